#include <gtest/gtest.h>

#include "kova/common/error.hpp"
#include "kova/common/panic.hpp"

namespace {
kova::Result<int> half(int x) {
  if (x % 2) return kova::fail("{} is odd", x);
  return x / 2;
}
kova::Result<int> quarter(int x) {
  KOVA_TRY(int h, half(x));
  auto q = half(h);
  if (!q) return kova::fail(q.error().wrap("quarter of {}: {}", x));
  return *q;
}
}  // namespace

TEST(Error, PropagatesAndWrapsWithContext) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(3).error().message(), "3 is odd");
  EXPECT_EQ(quarter(6).error().message(), "quarter of 6: 3 is odd");
  EXPECT_EQ(fmt::format("{}", quarter(6).error()), "quarter of 6: 3 is odd");
}

TEST(Panic, CarriesFormattedMessage) {
  try {
    kova::panic("bad table {} at line {}", "mass", 3);
    FAIL();
  } catch (const kova::Panic& p) {
    EXPECT_STREQ(p.what(), "bad table mass at line 3");
  }
}
