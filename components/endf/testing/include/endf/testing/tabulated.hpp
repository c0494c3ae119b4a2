#pragma once
// A tabulated function built field by field: points, NBT breakpoints and
// interpolation laws exactly as given, unchecked, so tests can also state
// malformed tables.
#include <cstdint>
#include <utility>
#include <vector>

#include "endf/function.hpp"

namespace endf_test {

inline endf::function::Tabulated1D tabulated(std::vector<double> x, std::vector<double> y,
                                             std::vector<std::int32_t> nbt, std::vector<std::int32_t> law) {
  endf::function::Tabulated1D t;
  t.x = std::move(x);
  t.y = std::move(y);
  t.breakpoints = std::move(nbt);
  t.interpolation = std::move(law);
  return t;
}

}  // namespace endf_test
