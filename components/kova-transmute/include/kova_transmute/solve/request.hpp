#pragma once
// A transmutation request: each material with its own multigroup flux
// spectra, its schedule of irradiation and cooling steps and, when asked,
// self-shielding; and what the chain was loaded with.
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "kova/chain.hpp"
#include "kova_transmute/solve/flux_error.hpp"
#include "kova_transmute/solve/material_access.hpp"
#include "kova_transmute/solve/self_shielding.hpp"

namespace kova_transmute::request {

using material_access::Material;
using ChainPtr = std::shared_ptr<const kova::chain::ChainMap>;
using BranchTablePtr = std::shared_ptr<const kova::chain::BranchTable>;

// The shape of one flux spectrum; its magnitude is each step's `rate`.
struct MultigroupSpectrum {
  std::vector<double> boundaries;  // eV, strictly ascending, one more than masses
  std::vector<double> masses;      // share of the flux per group
  std::optional<kova_transmute::flux_error::FluxError> flux_error;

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

// The spectra of a schedule and the steps that index them.  Never changed
// once made: the cases of one schedule hold the same one, and any thread
// may read it while they do.
struct CaseSchedule {
  std::vector<MultigroupSpectrum> spectra;
  std::vector<TransmuteStep> steps;
};

// `spectra` and `steps` as a schedule cases can share.
inline std::shared_ptr<const CaseSchedule> share_schedule(std::vector<MultigroupSpectrum> spectra,
                                                          std::vector<TransmuteStep> steps) {
  return std::make_shared<const CaseSchedule>(CaseSchedule{std::move(spectra), std::move(steps)});
}

struct TransmuteCase {
  std::optional<self_shielding::Shielding> shielding;
  // Shared with the other cases of the same schedule; none reads as no
  // spectra and no steps.
  std::shared_ptr<const CaseSchedule> schedule;
  // The caller's material: the driver loads nuclear data into it and changes
  // nothing else.
  Material* material = nullptr;

  const std::vector<MultigroupSpectrum>& spectra() const { return (schedule ? *schedule : no_schedule()).spectra; }
  const std::vector<TransmuteStep>& steps() const { return (schedule ? *schedule : no_schedule()).steps; }

 private:
  static const CaseSchedule& no_schedule() {
    static const CaseSchedule none;
    return none;
  }
};

struct ChainFlags {
  bool reactions_loaded = false;
  bool fission_yields_loaded = false;
};

}  // namespace kova_transmute::request
