#pragma once
// Numbers in clearance messages and reports are written the way the %g
// conversion of the C formatted-output functions writes them.

#include <string>
#include <string_view>

namespace brelic::fmt {

// Remove trailing zeros after a decimal point, then a trailing point.
// A text without a point is returned unchanged.
std::string strip_zeros(std::string_view s);

// %g with `precision` significant digits (0 counts as 1): "1.23457e+08",
// "0.0001234", "100", "nan", "inf", "-0".
std::string g(unsigned precision, double x);

}  // namespace brelic::fmt
