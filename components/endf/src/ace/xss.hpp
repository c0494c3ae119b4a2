#pragma once
// Reading positions of an ACE XSS array (private to the ACE readers).
//
// Positions are one-based ACE positions used directly as indexes (the array
// keeps a placeholder at 0).  A position outside the array reads as 0, as the
// format's readers expect of a table cut short; positions and locators read
// from the array are clamped well inside 64 bits so sums of a few of them
// cannot overflow.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

namespace endf::ace::detail {

inline constexpr std::int64_t POSITION_LIMIT = std::int64_t{1} << 60;

inline std::int64_t clamp_position(std::int64_t p) noexcept {
  return std::clamp(p, -POSITION_LIMIT, POSITION_LIMIT);
}

// a + b on clamped positions.
inline std::int64_t add(std::int64_t a, std::int64_t b) noexcept {
  return clamp_position(clamp_position(a) + clamp_position(b));
}

// A value truncated toward zero, NaN as 0, clamped to the position range.
inline std::int64_t truncate(double v) noexcept {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(POSITION_LIMIT)) return POSITION_LIMIT;
  if (v <= -static_cast<double>(POSITION_LIMIT)) return -POSITION_LIMIT;
  return static_cast<std::int64_t>(v);
}

class Xss {
 public:
  explicit Xss(std::span<const double> xss) : xss_(xss) {}
  std::span<const double> span() const noexcept { return xss_; }
  std::size_t size() const noexcept { return xss_.size(); }
  bool contains(std::int64_t i) const noexcept {
    return i >= 0 && static_cast<std::uint64_t>(i) < xss_.size();
  }
  double at(std::int64_t i) const noexcept { return contains(i) ? xss_[static_cast<std::size_t>(i)] : 0.0; }
  std::int64_t integer(std::int64_t i) const noexcept { return truncate(at(i)); }
  // A count: truncated, negative and NaN as 0.
  std::size_t count(std::int64_t i) const noexcept {
    const std::int64_t v = integer(i);
    return v > 0 ? static_cast<std::size_t>(v) : 0;
  }

 private:
  std::span<const double> xss_;
};

}  // namespace endf::ace::detail
