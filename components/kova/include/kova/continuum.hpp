#pragma once
// A tabulated photon continuum (the `Tabular` alternative of a decay source):
// emissions per second per eV given at a list of energies with an ENDF
// interpolation law.  It is validated once and then read through this view,
// which admits only the two laws the system integrates exactly, histogram
// and linear-linear.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace kova::continuum {

// Why a continuum cannot be read.  The display text is a predicate without
// subject or final full stop; the user puts the continuum's name in front
// ("the decay photon continuum of Co60 {}").
struct UnreadableContinuum {
  enum class Kind : std::uint8_t {
    NoInterpolationLaw,
    UnsupportedLaw,    // law = the code
    LengthMismatch,    // count = energies, other = densities
    EnergyDescending,  // count = index
    EnergyNotFinite,   // count = index
    DensityInvalid,    // count = index
  };
  Kind kind = Kind::NoInterpolationLaw;
  std::uint8_t law = 0;
  std::size_t count = 0;
  std::size_t other = 0;

  std::string to_string() const;
  friend bool operator==(const UnreadableContinuum&, const UnreadableContinuum&) = default;
};

// Interpolation codes (the ENDF law minus one).
inline constexpr std::uint8_t HISTOGRAM = 0;
inline constexpr std::uint8_t LINEAR_LINEAR = 1;

// A validated, borrowed view: it lives no longer than the two lists.
class Continuum {
 public:
  // Checks, in this order: a law is stated and is histogram or linear-linear;
  // the lists have one density per energy; every energy is finite; energies
  // never descend (equal neighbours allowed); every density is finite and not
  // negative.  Empty lists and single points are valid.
  static std::expected<Continuum, UnreadableContinuum> create(std::span<const double> energies,
                                                              std::span<const double> densities,
                                                              std::uint8_t interpolation);

  // The density at x and its slope.  Outside [first, last] energy, for a NaN
  // and for fewer than two points: (0, 0).  The interval is [E_lo, E_hi] with
  // hi the first point above x (the last interval at the last energy); a
  // histogram, and an interval of zero width, give the left point's density
  // and slope 0.
  std::pair<double, double> value_and_slope(double x) const;

  std::span<const double> energies() const { return energies_; }
  std::span<const double> densities() const { return densities_; }
  std::uint8_t interpolation() const { return interpolation_; }

 private:
  Continuum(std::span<const double> e, std::span<const double> d, std::uint8_t law)
      : energies_(e), densities_(d), interpolation_(law) {}
  std::span<const double> energies_;
  std::span<const double> densities_;
  std::uint8_t interpolation_;
};

}  // namespace kova::continuum

template <>
struct fmt::formatter<kova::continuum::UnreadableContinuum> : fmt::formatter<std::string> {
  auto format(const kova::continuum::UnreadableContinuum& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.to_string(), ctx);
  }
};
