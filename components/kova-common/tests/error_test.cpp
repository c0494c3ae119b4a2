/*
 * Exercises the common error type. It covers formatted failures, propagation with KOVA_TRY, and
 * added context with wrap. Foreign errors (a component's own std::expected error, Arrow Result and
 * Status) are converted only where they cross into kova::Result. The out-of-memory mark must
 * survive propagation and wrapping, and out_of_memory and panic must throw typed exceptions with
 * formatted text. The files helpers must return failures as values naming the path.
 */
#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kova/common/arrow.hpp"
#include "kova/common/error.hpp"
#include "kova/common/out_of_memory.hpp"
#include "kova/common/panic.hpp"

namespace {
kova::Result<int> half(int x) {
  // fail formats its arguments into the message, so half(3) fails with "3 is odd".
  if (x % 2) return kova::fail("{} is odd", x);
  return x / 2;
}
kova::Result<int> quarter(int x) {
  // If half fails, KOVA_TRY returns its error from quarter unchanged, so quarter(3) reports "3 is
  // odd" with no added context. Otherwise h receives the value.
  KOVA_TRY(int h, half(x));
  auto q = half(h);
  // The first placeholder of wrap takes x and the second takes the inner message. For quarter(6),
  // h is 3, half(3) fails, and the result is "quarter of 6: 3 is odd".
  if (!q) return kova::fail(q.error().wrap("quarter of {}: {}", x));
  return *q;
}
}  // namespace

TEST(Error, PropagatesAndWrapsWithContext) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(3).error().message(), "3 is odd");
  EXPECT_EQ(quarter(6).error().message(), "quarter of 6: 3 is odd");
  // The error also formats through fmt, giving the same text as message().
  EXPECT_EQ(fmt::format("{}", quarter(6).error()), "quarter of 6: 3 is odd");
}

// A component's own error type: kinds its callers tell apart, one text each,
// and the conversion to the common error beside it.
namespace gauge {
struct Fault {
  int code = 0;
  friend bool operator==(const Fault&, const Fault&) = default;
};
// KOVA_TRY finds this to_error by argument-dependent lookup, because it sits beside Fault in
// namespace gauge, when a Fault crosses into kova::Result.
inline kova::Error to_error(const Fault& f) { return kova::Error(fmt::format("gauge fault {}", f.code)); }

std::expected<int, Fault> read(int x) {
  // Negative input fails with the absolute value as its code: read(-4) gives Fault{4}.
  if (x < 0) return std::unexpected(Fault{-x});
  return x * 10;
}
// Within the component the error travels unchanged.
std::expected<int, Fault> read_twice(int x) {
  KOVA_TRY(int once, read(x));
  // read_twice(3) reads 30, then read(5) gives 50. read_twice(2) reads 20, then read(-5) fails
  // with Fault{5}, which is returned as a Fault because this function's error type is Fault.
  KOVA_TRY(int twice, read(once - 25));
  return twice;
}
}  // namespace gauge

namespace {
// Crossing into the common error converts through the ADL-found to_error.
kova::Result<int> common_read(int x) {
  // This function returns kova::Result, so a Fault coming out of read_twice becomes an error with
  // the message "gauge fault N".
  KOVA_TRY(int v, gauge::read_twice(x));
  return v;
}
kova::Result<void> common_check(int x) {
  // KOVA_TRY_VOID propagates a failure and discards the value on success.
  KOVA_TRY_VOID(gauge::read(x));
  return {};
}
kova::Result<int> arrow_value(arrow::Result<int> r) {
  // The message of the converted error is the Status text, for example "Invalid: bad offsets".
  KOVA_TRY(int v, std::move(r));
  return v + 1;
}
kova::Result<void> arrow_status(arrow::Status st) {
  KOVA_TRY_VOID(st);
  return {};
}
}  // namespace

TEST(Error, TryConvertsForeignErrorsOnlyWhereTheyCrossIntoTheCommonOne) {
  EXPECT_EQ(gauge::read_twice(3).value(), 50);
  EXPECT_EQ(gauge::read_twice(-4).error(), gauge::Fault{4});
  EXPECT_EQ(gauge::read_twice(2).error(), gauge::Fault{5});

  struct Case {
    const char* name;
    kova::Result<int> got;
    std::optional<int> value;  // none: fails with `error`
    std::string error;
  };
  // Lifts a Result<void> into a Result<int> that holds 0 on success, so the void and int cases
  // share one table.
  auto as_int = [](kova::Result<void> r) -> kova::Result<int> {
    if (!r) return kova::fail(r.error());
    return 0;
  };
  const std::vector<Case> cases = {
      {"foreign value", common_read(3), 50, ""},
      {"foreign error, first call", common_read(-4), std::nullopt, "gauge fault 4"},
      {"foreign error, second call", common_read(2), std::nullopt, "gauge fault 5"},
      {"foreign error, void", as_int(common_check(-7)), std::nullopt, "gauge fault 7"},
      {"arrow result value", arrow_value(41), 42, ""},
      {"arrow result error", arrow_value(arrow::Status::Invalid("bad offsets")), std::nullopt,
       "Invalid: bad offsets"},
      {"arrow status ok", as_int(arrow_status(arrow::Status::OK())), 0, ""},
      {"arrow status error", as_int(arrow_status(arrow::Status::CapacityError("too long"))), std::nullopt,
       "Capacity error: too long"},
  };
  for (const auto& c : cases) {
    if (c.value) {
      // gtest evaluates the streamed message only on failure, so error() is read only when got
      // holds an error.
      ASSERT_TRUE(c.got) << c.name << ": " << c.got.error().message();
      EXPECT_EQ(*c.got, *c.value) << c.name;
    } else {
      ASSERT_FALSE(c.got) << c.name;
      EXPECT_EQ(c.got.error().message(), c.error) << c.name;
    }
  }
}

namespace {
// A step that runs out of memory somewhere below the caller.
kova::Result<int> reserve(int n) {
  // The size check comes before the sign check, so 101 fails as out of memory and -1 fails as a
  // plain error.
  if (n > 100) return kova::fail_out_of_memory("no room for {} cells", n);
  if (n < 0) return kova::fail("{} cells is not a size", n);
  return n;
}
kova::Result<int> reserve_twice(int n) {
  KOVA_TRY(int once, reserve(n));
  // For reserve_twice(60), the first reserve passes and reserve(120) fails out of memory. wrap
  // then gives "material 7: no room for 120 cells", and the mark is kept.
  auto twice = reserve(2 * once);
  if (!twice) return kova::fail(twice.error().wrap("material {}: {}", 7));
  return *twice;
}
}  // namespace

// Running out of memory is told apart from every other failure on the whole
// way up, so that the caller's boundary can raise MemoryError for it alone.
TEST(Error, OutOfMemoryStaysMarkedThroughTryAndWrap) {
  struct Case {
    const char* name;
    kova::Result<int> got;
    std::string message;
    bool out_of_memory;
  };
  const std::vector<Case> cases = {
      {"at once", reserve_twice(101), "no room for 101 cells", true},
      {"wrapped", reserve_twice(60), "material 7: no room for 120 cells", true},
      {"other failure", reserve_twice(-1), "-1 cells is not a size", false},
      {"made directly", kova::fail(kova::Error::out_of_memory("plain")), "plain", true},
      {"wrapped plain", kova::fail(kova::Error("plain").wrap("at {}: {}", 1)), "at 1: plain", false},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.name;
    EXPECT_EQ(c.got.error().message(), c.message) << c.name;
    EXPECT_EQ(c.got.error().is_out_of_memory(), c.out_of_memory) << c.name;
  }
  // Two errors with the same message but different out-of-memory marks compare unequal.
  EXPECT_NE(kova::Error::out_of_memory("x"), kova::Error("x"));
}

TEST(Error, OutOfMemoryExceptionIsABadAllocWithItsMessage) {
  try {
    kova::out_of_memory("no room for {} bytes", 64);
    // Reached only if out_of_memory returned instead of throwing.
    FAIL();
  } catch (const std::bad_alloc& e) {
    EXPECT_STREQ(e.what(), "no room for 64 bytes");
    // The thrown object is a kova::OutOfMemory, which derives from std::bad_alloc, so a handler
    // for bad_alloc also catches it.
    EXPECT_NE(dynamic_cast<const kova::OutOfMemory*>(&e), nullptr);
  }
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
  // The second write replaces the first, and afterwards the folder holds only the target, so no
  // temporary file is left behind.
  ASSERT_TRUE(kova::files::write_atomic(target, "second").has_value());
  EXPECT_EQ(kova::files::read_all(target).value(), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  // Failures are values naming the path, never exceptions.
  auto missing = kova::files::read_all(dir / "missing.txt");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find("missing.txt"), std::string::npos);
  auto folder = kova::files::read_all(dir);
  ASSERT_FALSE(folder.has_value());
  // Reading a directory fails with the system's "Is a directory" text in the message.
  EXPECT_NE(folder.error().message().find("Is a directory"), std::string::npos);
  // Writing into a missing subfolder fails instead of creating the folder.
  EXPECT_FALSE(kova::files::write_atomic(dir / "no" / "such.txt", "x").has_value());
  fs::remove_all(dir);
}
