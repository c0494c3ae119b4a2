#pragma once
// The decay, reactions and fission-yields subsections of a transmutation
// library, written from the depletion chain.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "endf/chain.hpp"
#include "endf/decay.hpp"
#include "endf/material.hpp"
#include "kova_convert/sections.hpp"

namespace kova_convert {

// One row of decay/sources.arrow before it is written.
struct SourceRow {
  std::optional<endf::decay::SpectrumCovariance> covariance;
  std::string particle;
  std::string type;  // "discrete" or "tabular"
  std::vector<double> energies;
  std::vector<double> intensities;
  std::string radiation;
  std::optional<std::vector<double>> intensity_uncertainties;
  std::optional<std::vector<double>> energy_uncertainties;
  std::optional<std::int32_t> interpolation;
  double normalization = 0.0;
  double normalization_uncertainty = 0.0;
};

// nuclide name -> its radiation sources, names in byte order.
using SourceMap = std::map<std::string, std::vector<SourceRow>>;

// The radiation sources of every decay evaluation that reads; an evaluation
// without decay data is passed over, one whose spectra cannot be turned into
// sources fails the whole collection.
Result<SourceMap> decay_sources(const std::vector<endf::material::Material>& materials);

// decay/nuclides.arrow, decay/decay_modes.arrow and decay/sources.arrow.
Result<void> write_decay(const std::vector<endf::chain::Nuclide>& nuclides,
                         const SourceMap& sources, const std::filesystem::path& directory);

// reactions/reactions.arrow: one row per reaction path.
Result<void> write_reactions(const endf::chain::Chain& chain, const std::filesystem::path& dir);

// fission_yields/fission_yields.arrow, and evaluated_yields.arrow and
// aliases.arrow when they have rows (a stale file of that name is removed
// otherwise).
Result<void> write_fission_yields(const std::vector<endf::chain::Nuclide>& nuclides,
                                  const std::filesystem::path& directory);

}  // namespace kova_convert
