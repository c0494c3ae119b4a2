#pragma once
// Uncertainty of a multigroup flux spectrum and its sampling.
//
// A spectrum's flux error is either one relative standard deviation per group
// or the full relative group-flux covariance, held as its lower-triangular
// Cholesky factor.  Per replica and spectrum a vector of relative bin
// deviates is drawn and applied to the collapsed rates through each
// channel's per-group partial rates.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <kova/matrix.hpp>

#include "kova_transmute/solve/flux_error.hpp"

namespace kova_transmute::flux_uncertainty {

using flux_error::FluxError;
using flux_error::RelativeFluxCovariance;

// Bin deviates drawn and floored, summed over spectra and replicas.
struct FluxCounters {
  std::uint64_t bins_sampled = 0;
  std::uint64_t bins_floored = 0;
};

// The stream key of a spectrum's flux errors, a hash of its content (group
// boundaries and normalised group fluxes): spectra equal in content draw the
// same errors, whichever source object or material they come from; different
// spectra draw independent ones.
std::uint32_t spectrum_key(const std::vector<double>& boundaries, const std::vector<double>& masses);

// Relative bin deviates of the spectrum with stream key `key` in one replica
// (floored at -1, so a bin's flux never goes negative); updates the counters.
std::vector<double> flux_deviates(const FluxError& error, std::uint64_t seed,
                                  std::uint64_t replica, std::uint32_t key,
                                  FluxCounters& counters);

// nuclide -> channel kind -> value
template <typename V>
using NuclideKindMap = std::map<std::string, std::map<std::string, V>>;

// A copy of `rates` with every (nuclide, kind) that has per-group partial
// rates g scaled by sum(g_i (1 + d_i)) / sum(g_i) (left as is when the
// partials do not sum above 0).
kova::matrix::RateMap perturb_rates(const kova::matrix::RateMap& rates,
                                     const NuclideKindMap<std::vector<double>>& group_rates,
                                     const std::vector<double>& deviates);

}  // namespace kova_transmute::flux_uncertainty
