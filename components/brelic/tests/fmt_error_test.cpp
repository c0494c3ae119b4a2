/*
 * Checks that fmt::g formats a double as the printf %g conversion does at a given precision, that
 * strip_zeros drops trailing fractional zeros and a bare point, and that an Error streams as its
 * message alone while keeping its kind and nuclide.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "brelic/error.hpp"
#include "brelic/fmt.hpp"

namespace {

using brelic::fmt::g;
using brelic::fmt::strip_zeros;

TEST(ClearanceNumberFormat, GMatchesPercentG) {
  struct Case {
    unsigned p;
    double x;
    const char* want;
  };
  // Worked cases: 999999.5 at precision 6 rounds to 1000000, whose exponent 6 reaches the
  // precision and so switches to 1e+06; precision 0 acts as 1, so 2.5 prints as 2.
  const Case cases[] = {
      {6, 123456789, "1.23457e+08"}, {6, 1e-5, "1e-05"},        {6, 0.0001234, "0.0001234"},
      {6, 100, "100"},               {6, 2.5, "2.5"},           {6, 1e100, "1e+100"},
      {6, 999999.5, "1e+06"},        {6, -0.5, "-0.5"},         {4, 11.2397, "11.24"},
      {4, 0.000012345, "1.234e-05"}, {6, 78.0, "78"},           {6, 1.10, "1.1"},
      {6, 0.00001, "1e-05"},         {6, 1000000, "1e+06"},     {6, 999999, "999999"},
      {6, 1.5e-7, "1.5e-07"},        {6, 0.0, "0"},             {6, -0.0, "-0"},
      {6, std::nan(""), "nan"},      {6, INFINITY, "inf"},      {6, -INFINITY, "-inf"},
      {0, 2.5, "2"},                 {1, 0.25, "0.2"},          {4, -123456, "-1.235e+05"},
      {4, 12.55, "12.55"},           {6, 1, "1"},               {6, 0.0001, "0.0001"},
  };
  for (const auto& c : cases) EXPECT_EQ(g(c.p, c.x), c.want) << c.p << " " << c.x;
}

TEST(ClearanceNumberFormat, StripZeros) {
  EXPECT_EQ(strip_zeros("1.500"), "1.5");
  EXPECT_EQ(strip_zeros("2.000"), "2");
  // Without a decimal point no zero is dropped.
  EXPECT_EQ(strip_zeros("100"), "100");
  EXPECT_EQ(strip_zeros("1000"), "1000");
  EXPECT_EQ(strip_zeros("0.0"), "0");
}

TEST(ClearanceErrors, DisplayIsTheMessageAlone) {
  auto e = brelic::error::Error::unknown_nuclide("Fe99", "no decay data for 'Fe99'.");
  std::ostringstream os;
  os << e;
  EXPECT_EQ(os.str(), "no decay data for 'Fe99'.");
  EXPECT_EQ(e.kind(), brelic::error::Kind::UnknownNuclide);
  EXPECT_EQ(e.nuclide(), "Fe99");
}

}  // namespace
