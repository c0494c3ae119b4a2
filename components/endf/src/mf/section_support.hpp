#pragma once
// Small helpers shared by the MF section parsers (private to the component).
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace endf::mf::support {

// A real value converted to the signed integer type Int: truncated toward
// zero, saturating at the ends of Int's range, NaN as 0.  The one such
// conversion of the component (the ENDF-6 and ACE readers both use it).
template <std::signed_integral Int>
inline Int truncate_to(double v) noexcept {
  // 2^(bits - 1): exactly representable, one above Int's maximum.
  constexpr double limit = static_cast<double>(std::numeric_limits<Int>::max()) + 1.0;
  if (std::isnan(v)) return 0;
  if (v >= limit) return std::numeric_limits<Int>::max();
  if (v <= -limit) return std::numeric_limits<Int>::min();
  return static_cast<Int>(v);
}

// A real field converted to a 64-bit integer (ZA, ZAP and the like).
inline std::int64_t truncate(double v) noexcept { return truncate_to<std::int64_t>(v); }

// A count read from a record: zero or negative means none.
inline std::size_t count(std::int64_t n) noexcept {
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Column k of `values` cut in rows of `width`: positions k, k + width, ...
inline std::vector<double> column(const std::vector<double>& values, std::size_t width,
                                  std::size_t k) {
  std::vector<double> out;
  if (width == 0) return out;
  if (k < values.size()) out.reserve((values.size() - k + width - 1) / width);
  for (std::size_t i = k; i < values.size(); i += width) out.push_back(values[i]);
  return out;
}

// The value at `i`, or 0.0 past the end.
inline double value_at(const std::vector<double>& values, std::size_t i) noexcept {
  return i < values.size() ? values[i] : 0.0;
}

// values[from, to) clamped to the list: a part starting past the end is
// empty, a part running past it stops there.
inline std::vector<double> slice(const std::vector<double>& values, std::size_t from,
                                 std::size_t to) {
  if (to > values.size()) to = values.size();
  if (from >= to) return {};
  return {values.begin() + static_cast<std::ptrdiff_t>(from),
          values.begin() + static_cast<std::ptrdiff_t>(to)};
}

// Values from `from` on, alternating into `even` and `odd`.
inline void alternate(const std::vector<double>& values, std::size_t from, std::size_t to,
                      std::vector<double>& even, std::vector<double>& odd) {
  if (to > values.size()) to = values.size();
  for (std::size_t i = from; i < to; ++i) ((i - from) % 2 == 0 ? even : odd).push_back(values[i]);
}

}  // namespace endf::mf::support
