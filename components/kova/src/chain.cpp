// The chain's small rules: the decay constant of a half-life (none for an
// absent, non-positive, non-finite or subnormal one, so stable means the same
// everywhere), decay-source scaling, fission-yield interpolation weights over
// the incident energies, and a nuclide's discrete photon lines.
#include "kova/chain.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include <kova/common/constants.hpp>

namespace kova::chain {

namespace {

// Key whose signed order is the IEEE 754 total order of the doubles:
// -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::int64_t total_order_key(double x) {
  auto bits = std::bit_cast<std::int64_t>(x);
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

bool total_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

}  // namespace

std::optional<double> decay_constant(std::optional<double> half_life) {
  if (!half_life || !(*half_life > 0.0) || !std::isfinite(*half_life)) return std::nullopt;
  const double lambda = kova::constants::LN2 / *half_life;
  // A subnormal half-life can give an infinite constant.
  if (!std::isfinite(lambda)) return std::nullopt;
  return lambda;
}

std::optional<double> decay_constant(const ChainNuclide& nuclide) { return decay_constant(nuclide.half_life); }

const std::vector<double>& DecaySource::energies() const {
  return std::visit([](const auto& d) -> const std::vector<double>& { return d.energies; },
                    distribution);
}

const std::vector<double>& DecaySource::intensities() const {
  return std::visit([](const auto& d) -> const std::vector<double>& { return d.intensities; },
                    distribution);
}

void DecaySource::scale_rates(double factor) {
  std::visit(
      [factor](auto& d) {
        for (double& v : d.intensities) v *= factor;
      },
      distribution);
  if (uncertainty && uncertainty->intensity_uncertainties) {
    // Make the record private to this source before writing into it.
    if (uncertainty.use_count() > 1) {
      uncertainty = std::make_shared<DecaySourceUncertainty>(*uncertainty);
    }
    for (double& v : *uncertainty->intensity_uncertainties) v *= factor;
  }
}

std::shared_ptr<const FissionYieldSet> FissionYieldSet::create(std::vector<FissionYield> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const FissionYield& a, const FissionYield& b) {
    return total_less(a.energy, b.energy);
  });
  return std::shared_ptr<const FissionYieldSet>(new FissionYieldSet(std::move(entries)));
}

std::optional<YieldWeights> FissionYieldSet::interp_weights(double energy) const {
  if (entries_.empty() || std::isnan(energy)) return std::nullopt;
  const std::size_t n = entries_.size();
  if (energy <= entries_.front().energy) return YieldWeights{0, 1.0, 0, 0.0};
  if (energy >= entries_.back().energy) return YieldWeights{n - 1, 1.0, n - 1, 0.0};
  // Here E_0 < energy < E_{n-1}, so the last entry at or below `energy` has a
  // successor.  Yield tables are short: a scan is as fast as a bisection and
  // stays well defined whatever the entries hold.
  std::size_t lo = 0;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    if (entries_[i].energy <= energy) lo = i;
  }
  const std::size_t hi = lo + 1;
  const double e_lo = entries_[lo].energy;
  const double e_hi = entries_[hi].energy;
  const double w_hi = (energy - e_lo) / (e_hi - e_lo);
  return YieldWeights{lo, 1.0 - w_hi, hi, w_hi};
}

std::vector<std::pair<double, double>> ChainNuclide::photon_line_entries() const {
  std::vector<std::pair<double, double>> pairs;
  for (const auto& source : sources) {
    if (source.particle != "photon") continue;
    const auto* lines = std::get_if<DiscreteSpectrum>(&source.distribution);
    if (lines == nullptr) continue;
    const std::size_t n = std::min(lines->energies.size(), lines->intensities.size());
    for (std::size_t i = 0; i < n; ++i) pairs.emplace_back(lines->energies[i], lines->intensities[i]);
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
  return pairs;
}

std::vector<std::pair<double, double>> ChainNuclide::photon_lines() const {
  const auto pairs = photon_line_entries();
  std::vector<std::pair<double, double>> merged;
  merged.reserve(pairs.size());
  for (const auto& p : pairs) {
    // IEEE equality: +0 and -0 merge, NaNs never do.
    if (!merged.empty() && merged.back().first == p.first) {
      merged.back().second += p.second;
    } else {
      merged.push_back(p);
    }
  }
  return merged;
}

}  // namespace kova::chain
