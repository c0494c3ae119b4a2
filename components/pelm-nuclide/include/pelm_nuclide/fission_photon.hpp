#pragma once
// The energy released as prompt and delayed fission photons, as functions of
// the incident energy.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kova/common/error.hpp"

#include <expected>

namespace pelm_nuclide::fission_photon {

struct ReleaseFunction {
  // c0 + c1 E + c2 E^2 + ... (at least one coefficient)
  struct Polynomial {
    std::vector<double> coefficients;
    friend bool operator==(const Polynomial&, const Polynomial&) = default;
  };
  // Linear-linear in one region, clamped to the end values (at least 2 points).
  struct Tabulated {
    std::vector<double> x;
    std::vector<double> y;
    friend bool operator==(const Tabulated&, const Tabulated&) = default;
  };

  std::variant<Polynomial, Tabulated> function;

  // A table of one linear-linear region, or the reason it is refused, with
  // `label` first.  Multi-region tables and codes other than 2 are refused: a
  // silently linearised release would bias the photon production.
  static kova::Result<ReleaseFunction> from_tabulated(std::vector<double> x, std::vector<double> y,
                                                                    const std::vector<std::int32_t>& interpolation,
                                                                    const std::vector<std::int32_t>& breakpoints,
                                                                    std::string_view label);

  // The release at incident energy `e` (eV).  An empty polynomial gives 0; a
  // NaN energy gives NaN.
  double eval(double e) const;

  friend bool operator==(const ReleaseFunction&, const ReleaseFunction&) = default;
};

struct FissionPhotonRelease {
  ReleaseFunction prompt;
  ReleaseFunction delayed;
  friend bool operator==(const FissionPhotonRelease&, const FissionPhotonRelease&) = default;
};

}  // namespace pelm_nuclide::fission_photon
