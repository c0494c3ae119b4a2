#pragma once
// A transmutation request: each material with its own multigroup flux
// spectra, its schedule of irradiation and cooling steps and, when asked,
// self-shielding; and what the chain was loaded with.
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "kova/chain.hpp"
#include "kova_transmute/driver/material_access.hpp"
#include "kova_transmute/driver/self_shielding.hpp"
#include "kova_transmute/uncertainty/flux_uncertainty.hpp"

namespace kova_transmute::request {

using material_access::Material;
using ChainPtr = std::shared_ptr<const kova::chain::ChainMap>;
using BranchTablePtr = std::shared_ptr<const kova::chain::BranchTable>;

// The shape of one flux spectrum; its magnitude is each step's `rate`.
struct MultigroupSpectrum {
  std::vector<double> boundaries;  // eV, strictly ascending, one more than masses
  std::vector<double> masses;      // share of the flux per group
  std::optional<flux_uncertainty::FluxError> flux_error;

  MultigroupSpectrum clone() const { return *this; }
};

struct Irradiation {
  std::size_t spectrum = 0;  // index into the case's spectra
  double rate = 0.0;         // flux magnitude, n/cm^2/s
};

struct TransmuteStep {
  double dt = 0.0;                         // s
  std::optional<Irradiation> irradiation;  // absent: a cooldown
};

struct TransmuteCase {
  std::optional<self_shielding::Shielding> shielding;
  std::vector<MultigroupSpectrum> spectra;
  std::vector<TransmuteStep> steps;
  // The caller's material: the driver loads nuclear data into it and changes
  // nothing else.
  Material* material = nullptr;
};

struct ChainFlags {
  bool reactions_loaded = false;
  bool fission_yields_loaded = false;
};

}  // namespace kova_transmute::request
