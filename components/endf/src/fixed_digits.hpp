#pragma once
// The tail that the fixed-width integer forms of a tape share once their
// leading blanks are passed: an optional sign, one to `most` ASCII digits
// and blanks to the field's end.
#include <cstdint>

namespace endf::fixed_digits {

// Reads [p, end), which is not empty, into `out`; false when it is not of
// that form (the caller's plain reader then decides).  `most` is at most 18,
// so the digits always fit.
inline bool signed_digits(const char* p, const char* const end, long most, std::int64_t& out) noexcept {
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  const char* const first = p;
  std::uint64_t v = 0;  // wraps harmlessly on a run too long to keep
  for (; p < end; ++p) {
    const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (d >= 10) break;
    v = v * 10 + d;
  }
  if (p == first || p - first > most) return false;
  for (; p < end; ++p)
    if (*p != ' ') return false;
  out = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
  return true;
}

}  // namespace endf::fixed_digits
