// Flux-spectrum uncertainty: the per-replica bin deviates and their effect on
// the collapsed rates.
#include "kova_transmute/uncertainty/flux_uncertainty.hpp"

#include <algorithm>
#include <bit>

#include "kova_transmute/uncertainty/random_streams.hpp"

namespace kova_transmute::flux_uncertainty {

// Bit patterns of the bin boundaries and fluxes are folded into one 32-bit key. The first word
// mixes both lengths.
std::uint32_t spectrum_key(const std::vector<double>& boundaries, const std::vector<double>& masses) {
  using random_streams::mix64;
  // Bit patterns, with -0.0 read as +0.0 so that equal values hash alike.
  auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v); };
  std::uint64_t h = mix64(boundaries.size() ^ (static_cast<std::uint64_t>(masses.size()) << 32));
  for (double b : boundaries) h = mix64(h ^ bits(b));
  // A fixed word is mixed in between the two sequences.
  h = mix64(h ^ 0x6d617373u);  // separates the boundaries from the fluxes
  for (double m : masses) h = mix64(h ^ bits(m));
  // The high half is folded into the low half, and then the 32-bit finaliser is applied.
  return random_streams::fmix32(static_cast<std::uint32_t>(h ^ (h >> 32)));
}

std::vector<double> flux_deviates(const FluxError& error, std::uint64_t seed,
                                  std::uint64_t replica, std::uint32_t key,
                                  FluxCounters& counters) {
  using namespace random_streams;
  // Keying on the spectrum gives different spectra separate deviates for the same seed and
  // replica.
  std::uint64_t state = stream_state(seed, replica, key ^ FLUX_KEY);
  std::vector<double> d;
  if (const auto* sd = std::get_if<FluxError::StdDev>(&error.kind)) {
    auto z = standard_normals(state, sd->values.size());
    d.resize(z.size());
    // Independent relative deviates per bin: d_i = sd_i · z_i.
    for (std::size_t i = 0; i < z.size(); ++i) d[i] = sd->values[i] * z[i];
  } else {
    const auto& cov = std::get<FluxError::Covariance>(error.kind).covariance;
    const std::size_t n = cov.bins;
    auto z = standard_normals(state, n);
    d.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      double s = 0.0;
      // d = L z, where the lower triangle of L is read row-major from an n×n factor. Entries past
      // the end of the factor are skipped.
      for (std::size_t j = 0; j <= i; ++j) {
        std::size_t at = i * n + j;
        if (at < cov.factor.size()) s += cov.factor[at] * z[j];
      }
      d[i] = s;
    }
  }
  for (double& di : d) {
    counters.bins_sampled += 1;
    // Deviates are floored at -1 so that the perturbed flux 1 + d is never negative.
    if (di < -1.0) {
      di = -1.0;
      counters.bins_floored += 1;
    }
  }
  return d;
}

// Each rate is scaled by the group-weighted mean of (1 + d). For example, g = [2, 1] and d = [0.3,
// -0.3] give s = 3.3, w = 3 and factor 1.1.
kova::matrix::RateMap perturb_rates(const kova::matrix::RateMap& rates,
                                     const NuclideKindMap<std::vector<double>>& group_rates,
                                     const std::vector<double>& deviates) {
  kova::matrix::RateMap out = rates;
  for (auto& [nuclide, kinds] : out) {
    auto gn = group_rates.find(nuclide);
    if (gn == group_rates.end()) continue;
    for (auto& [kind, rate] : kinds) {
      auto gk = gn->second.find(kind);
      if (gk == gn->second.end()) continue;
      const auto& g = gk->second;
      double w = 0.0;
      for (double gi : g) w += gi;
      // A zero or NaN weight leaves the rate unchanged instead of dividing by it.
      if (!(w > 0.0)) continue;
      double s = 0.0;
      // Bins past the shorter vector are left out of s but still count in w.
      std::size_t n = std::min(g.size(), deviates.size());
      for (std::size_t i = 0; i < n; ++i) s += g[i] * (1.0 + deviates[i]);
      rate *= s / w;
    }
  }
  return out;
}

}  // namespace kova_transmute::flux_uncertainty
