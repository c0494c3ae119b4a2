#pragma once
// The five ENDF-6 interpolation laws (codes 1 to 5 of the INT fields).
#include <cstdint>

#include "endf/error.hpp"

namespace endf::univariate {

enum class Interpolation : std::uint8_t {
  Histogram = 1,     // y = y0 on [x0, x1)
  LinearLinear = 2,  // y linear in x
  LinearLog = 3,     // y linear in ln x
  LogLinear = 4,     // ln y linear in x
  LogLog = 5,        // ln y linear in ln x
};

// The law of an ENDF interpolation code; any code but 1..5 is BadInterpolation
// carrying the code in decimal.
Result<Interpolation> from_endf_code(std::int32_t code);

// The ENDF code of a law.
constexpr std::int32_t endf_code(Interpolation law) noexcept { return static_cast<std::int32_t>(law); }

}  // namespace endf::univariate
