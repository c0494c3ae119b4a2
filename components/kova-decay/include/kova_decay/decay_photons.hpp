#pragma once
// Time correction of decay-photon tallies.  A decay-photon transport run
// tallies, per radionuclide (the tally's parent bins), the response to one
// decay of it; the activity of that nuclide at a time of an irradiation
// schedule turns it into the shutdown dose rate at that time.  These
// activities are the time-correction factors.
#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kova/chain.hpp"
#include "kova/common/error.hpp"

namespace kova_decay::decay_photons {

// Nuclide name -> steps + 1 activities: entry 0 the start of the schedule
// (always 0), entry k the end of step k.
using FactorMap = std::unordered_map<std::string, std::vector<double>>;

// Corrected means and standard deviations, one array per time index.
struct CorrectedTally {
  std::vector<std::vector<double>> means;
  std::vector<std::vector<double>> std_devs;
};

// Time-correction factors of `names` over a schedule of step lengths (s) and
// per-step source rates (the production rate of the reaction products; 0 for
// a cooling step).  An emitter reachable from a reaction product evolves
// along its shortest decay path from that product; any other radioactive name
// counts as produced directly.
kova::Result<FactorMap> time_correction_factors(const std::vector<std::string>& names,
                                                const std::vector<double>& time_steps,
                                                const std::vector<double>& source_rates,
                                                const kova::chain::ChainMap& chain);

// Applies the factors at each of `time_indices` to a tally laid out as
// n_scores x n_parents x n_bins (score outermost, tally bin innermost).
// Combined: parents summed (standard deviations in quadrature) into
// n_scores x n_bins values; otherwise n_parents x n_scores x n_bins values.
// A parent without factors, or whose list ends before a time index,
// contributes nothing.
kova::Result<CorrectedTally> apply_time_correction(const std::vector<double>& means,
                                                   const std::vector<double>& std_devs,
                                                   const std::vector<std::string>& parent_names,
                                                   std::size_t n_scores, const FactorMap& factors,
                                                   const std::vector<std::size_t>& time_indices,
                                                   bool combine);

// The photon-emitting nuclides (ascending, each once) that the reactions of
// `names` produce directly or through decays of up to 25 nuclides.
std::vector<std::string> get_radionuclides_from_chain(const std::vector<std::string>& names,
                                                      const kova::chain::ChainMap& chain);

}  // namespace kova_decay::decay_photons
