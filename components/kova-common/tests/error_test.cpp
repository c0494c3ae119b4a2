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

#include <filesystem>

#include "kova/common/files.hpp"

TEST(Files, AtomicWriteAndReadBack) {
  namespace fs = std::filesystem;
  auto dir = fs::temp_directory_path() / fmt::format("kova-files-{}", ::testing::UnitTest::GetInstance()->random_seed());
  fs::create_directories(dir);
  auto target = dir / "a.txt";
  ASSERT_TRUE(kova::files::write_atomic(target, "first").has_value());
  ASSERT_TRUE(kova::files::write_atomic(target, "second").has_value());
  EXPECT_EQ(kova::files::read_all(target).value(), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  // Failures are values naming the path, never exceptions.
  auto missing = kova::files::read_all(dir / "missing.txt");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find("missing.txt"), std::string::npos);
  auto folder = kova::files::read_all(dir);
  ASSERT_FALSE(folder.has_value());
  EXPECT_NE(folder.error().message().find("Is a directory"), std::string::npos);
  EXPECT_FALSE(kova::files::write_atomic(dir / "no" / "such.txt", "x").has_value());
  fs::remove_all(dir);
}
