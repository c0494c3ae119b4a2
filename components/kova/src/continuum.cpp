// Validation and evaluation of a tabulated photon continuum.
#include "kova/continuum.hpp"

#include <cmath>

namespace kova::continuum {

namespace {

std::string law_name(std::uint8_t code) {
  switch (code) {
    case 0: return "histogram";
    case 1: return "linear-linear";
    case 2: return "linear-log";
    case 3: return "log-linear";
    case 4: return "log-log";
    default: return fmt::format("with interpolation code {}", code);
  }
}

// Builds the error value with its kind and up to two counts, both zero unless given; `law` is left
// at its default, so the UnsupportedLaw case sets it afterwards.
UnreadableContinuum unreadable(UnreadableContinuum::Kind kind, std::size_t count = 0, std::size_t other = 0) {
  UnreadableContinuum e;
  e.kind = kind;
  e.count = count;
  e.other = other;
  return e;
}

}  // namespace

// Each message begins with a verb, so it reads as the end of a sentence about the continuum;
// `count` holds either a length or the index of the first bad entry.
std::string UnreadableContinuum::to_string() const {
  switch (kind) {
    case Kind::NoInterpolationLaw:
      return "states no interpolation law, so its integral is not known. The chain's decay/sources.arrow was "
             "written before the interpolation column existed: regenerate it with a current converter, or use "
             "a transmutation data release whose decay/sources.arrow carries that column";
    case Kind::UnsupportedLaw:
      return fmt::format("is tabulated {}, a law this build does not integrate", law_name(law));
    case Kind::LengthMismatch:
      return fmt::format("pairs {} energies with {} densities, so it has no single reading", count, other);
    case Kind::EnergyDescending:
      return fmt::format("has energy {} below the one before it; a continuum is tabulated ascending", count);
    case Kind::EnergyNotFinite:
      return fmt::format("has energy {} that is not a finite number", count);
    case Kind::DensityInvalid:
      return fmt::format(
          "has density {} negative or not a finite number; an emission rate is finite and not negative", count);
  }
  return {};
}

// The checks run in a fixed order and the first failure is returned, so energies {1, NaN, 0}
// report EnergyNotFinite at index 1 rather than a descent at index 2. Empty spans pass every
// check.
std::expected<Continuum, UnreadableContinuum> Continuum::create(std::span<const double> energies,
                                                                std::span<const double> densities,
                                                                std::uint8_t interpolation) {
  using Kind = UnreadableContinuum::Kind;
  // 255 is the code that marks an absent law, and it gets its own message rather than the
  // unsupported-law one.
  if (interpolation == 255) return std::unexpected(unreadable(Kind::NoInterpolationLaw));
  if (interpolation != HISTOGRAM && interpolation != LINEAR_LINEAR) {
    auto e = unreadable(Kind::UnsupportedLaw);
    e.law = interpolation;
    return std::unexpected(e);
  }
  if (energies.size() != densities.size()) {
    return std::unexpected(unreadable(Kind::LengthMismatch, energies.size(), densities.size()));
  }
  for (std::size_t i = 0; i < energies.size(); ++i) {
    if (!std::isfinite(energies[i])) return std::unexpected(unreadable(Kind::EnergyNotFinite, i));
  }
  // The comparison is not strict, so a repeated energy is accepted as a step.
  for (std::size_t i = 1; i < energies.size(); ++i) {
    if (energies[i] < energies[i - 1]) return std::unexpected(unreadable(Kind::EnergyDescending, i));
  }
  for (std::size_t i = 0; i < densities.size(); ++i) {
    if (!std::isfinite(densities[i]) || densities[i] < 0) {
      return std::unexpected(unreadable(Kind::DensityInvalid, i));
    }
  }
  return Continuum(energies, densities, interpolation);
}

// Returns the density and its slope at x. An x outside the tabulated range, a NaN x, or a table of
// fewer than two points gives {0, 0}, because the negated comparisons also fail on NaN.
std::pair<double, double> Continuum::value_and_slope(double x) const {
  const std::size_t n = energies_.size();
  if (n < 2 || !(x >= energies_.front()) || !(x <= energies_.back())) return {0.0, 0.0};
  // u = the number of energies at or below x (at least 1 here).
  std::size_t lo_count = 0;
  std::size_t hi_count = n;
  while (lo_count < hi_count) {
    const std::size_t mid = lo_count + (hi_count - lo_count) / 2;
    if (energies_[mid] <= x) {
      lo_count = mid + 1;
    } else {
      hi_count = mid;
    }
  }
  // The search returns the count of energies not above x. At the last energy this count is n, so
  // it is clamped to n - 1. With energies {1, 2, 3} and x = 3, hi is 2 and lo is 1, and the line
  // gives densities[2].
  const std::size_t hi = std::min(lo_count, n - 1);
  const std::size_t lo = hi - 1;
  // A zero-width interval, where the last two energies are equal, or a histogram gives the left
  // density with a flat slope.
  if (energies_[lo] >= energies_[hi] || interpolation_ == HISTOGRAM) return {densities_[lo], 0.0};
  const double slope = (densities_[hi] - densities_[lo]) / (energies_[hi] - energies_[lo]);
  return {densities_[lo] + (x - energies_[lo]) * slope, slope};
}

}  // namespace kova::continuum
