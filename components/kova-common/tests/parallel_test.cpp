#include <algorithm>
#include <atomic>
#include <chrono>
#include <expected>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_group.h>

#include "kova/common/panic.hpp"
#include "kova/common/error.hpp"
#include "kova/common/parallel.hpp"
#include "kova/common/testing/wait.hpp"

namespace par = kova::parallel;

using kova_test::wait_until;

namespace {
// A value with no empty state: the loops keep such values in slots.
struct Boxed {
  explicit Boxed(std::size_t v) : value(v) {}
  std::size_t value;
};
}  // namespace

TEST(Parallel, MapKeepsInputOrder) {
  auto squares = par::map_index(1000, [](std::size_t i) { return i * i; });
  ASSERT_EQ(squares.size(), 1000u);
  for (std::size_t i = 0; i < squares.size(); ++i) EXPECT_EQ(squares[i], i * i);
  std::vector<std::string> names = {"a", "bb", "ccc"};
  EXPECT_EQ(par::map(names, [](const std::string& s) { return s.size(); }), (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_TRUE(par::map_index(0, [](std::size_t i) { return i; }).empty());
  // Booleans, which a std::vector packs into shared words, filled by many threads at once.
  const auto odd = par::map_index(5000, [](std::size_t i) { return i % 2 == 1; });
  for (std::size_t i = 0; i < odd.size(); ++i) EXPECT_EQ(odd[i], i % 2 == 1) << i;
  auto boxed = par::map_index(300, [](std::size_t i) { return Boxed(3 * i); });
  ASSERT_EQ(boxed.size(), 300u);
  for (std::size_t i = 0; i < boxed.size(); ++i) EXPECT_EQ(boxed[i].value, 3 * i);
}

TEST(Parallel, TryMapReturnsLowestIndexError) {
  using R = kova::Result<int>;
  for (int threads : {1, 2, 8}) {
    auto r = par::with_threads(threads, [] {
      return par::try_map_index(500, [](std::size_t i) -> R {
        if (i == 431 || i == 97 || i == 250) return kova::fail("failed at {}", i);
        return static_cast<int>(i);
      });
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "failed at 97") << threads;
  }
  auto ok = par::try_map_index(10, [](std::size_t i) -> R { return static_cast<int>(i) * 2; });
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)[9], 18);
  // The same for values with no empty state.
  using B = kova::Result<Boxed>;
  for (int threads : {1, 8}) {
    auto r = par::with_threads(threads, [] {
      return par::try_map_index(400, [](std::size_t i) -> B {
        if (i == 377 || i == 120) return kova::fail("failed at {}", i);
        return Boxed(i);
      });
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "failed at 120") << threads;
  }
  auto boxed = par::try_map_index(50, [](std::size_t i) -> B { return Boxed(i + 1); });
  ASSERT_TRUE(boxed.has_value());
  EXPECT_EQ((*boxed)[49].value, 50u);
}

// A nested loop must finish however few threads there are.
TEST(Parallel, NestedMapWithOneAndTwoThreads) {
  for (int threads : {1, 2}) {
    auto sums = par::with_threads(threads, [] {
      EXPECT_LE(par::concurrency(), 2);
      return par::map_index(16, [](std::size_t i) {
        auto inner = par::map_index(64, [i](std::size_t j) { return i * j; });
        return std::accumulate(inner.begin(), inner.end(), std::size_t{0});
      });
    });
    for (std::size_t i = 0; i < sums.size(); ++i) EXPECT_EQ(sums[i], i * 2016) << threads;
  }
}

TEST(Parallel, PanicReachesCaller) {
  EXPECT_THROW(par::for_each_index(100,
                                   [](std::size_t i) {
                                     if (i == 50) kova::panic("row {}", i);
                                   }),
               kova::Panic);
}

TEST(Parallel, GlobalPoolUsesAllCpus) {
  EXPECT_GE(par::concurrency(), 1);
  std::atomic<int> n{0};
  par::for_each_index(1000, [&](std::size_t) { n.fetch_add(1); });
  EXPECT_EQ(n.load(), 1000);
}

TEST(Parallel, ClassesByContentSurviveSharedDigests) {
  // Digests by length: "ab", "cd" and "ef" share one without being equal.
  const std::vector<std::string> items{"ab", "cd", "ab", "x", "ef", "cd", "x", "ef", "ab", "yz"};
  const std::vector<std::size_t> want{0, 1, 0, 3, 4, 1, 3, 4, 0, 9};
  for (int threads : {1, 4}) {
    const auto classes = par::with_threads(threads, [&] {
      return par::classes_by_content(
          items.size(), [&](std::size_t i) { return items[i].size(); },
          [&](std::size_t a, std::size_t b) { return items[a] == items[b]; });
    });
    EXPECT_EQ(classes, want) << threads << " threads";
  }
  EXPECT_TRUE(par::classes_by_content(0, [](std::size_t) { return 0; }, [](std::size_t, std::size_t) { return true; })
                  .empty());
}

// A loop running in one side of `invoke` is cancelled when the other side
// throws.  It never hands back a vector with the values of the items it
// skipped: it throws in turn, and the caller gets the first exception.  The
// other side fails once the loop has started, and every item the loop starts
// waits for the cancellation, so the loop is cut short however fast or slow
// its items run.
TEST(Parallel, LoopCutShortByAFailureElsewhereGivesNoValues) {
  for (const int threads : {2, 4}) {
    // The sides run side by side, each on a thread of its own, even where the
    // machine has a single processor (the pool then has no thread beside the
    // caller's).
    const tbb::global_control pool(tbb::global_control::max_allowed_parallelism, threads);
    std::atomic<bool> started{false}, returned{false};
    std::atomic<std::size_t> missing{0};
    try {
      par::with_threads(threads, [&] {
        par::invoke(
            [&] {
              const auto values = par::map_index(20000, [&](std::size_t i) {
                started = true;
                wait_until([] { return tbb::is_current_task_group_canceling(); });
                return std::vector<std::size_t>{i};
              });
              returned = true;
              for (const auto& v : values) missing += v.empty() ? 1 : 0;
            },
            [&] {
              wait_until([&] { return started.load(); });
              kova::panic("failed elsewhere");
            });
      });
      ADD_FAILURE() << "the failure did not reach the caller";
    } catch (const kova::Panic& p) {
      EXPECT_EQ(p.message(), "failed elsewhere");
    }
    EXPECT_TRUE(started) << threads;
    EXPECT_FALSE(returned) << threads;
    EXPECT_EQ(missing.load(), 0u) << threads;
  }
}

// A thread knows whether it runs an item of a loop: inside items and the
// sides of `invoke`, nested or not, whichever thread runs them; not before
// or after.
TEST(Parallel, ThreadsKnowWhetherTheyRunALoopItem) {
  EXPECT_FALSE(par::in_loop());
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    par::with_threads(threads, [] {
      EXPECT_FALSE(par::in_loop());
      const auto inside = par::map_index(64, [](std::size_t) {
        const bool outer = par::in_loop();
        const auto nested = par::map_index(4, [](std::size_t) -> char { return par::in_loop(); });
        const bool after = par::in_loop();
        return outer && after && std::all_of(nested.begin(), nested.end(), [](char c) { return c != 0; });
      });
      for (std::size_t i = 0; i < inside.size(); ++i) EXPECT_TRUE(inside[i]) << i;
      std::atomic<int> sides{0};
      par::invoke([&] { sides += par::in_loop(); }, [&] { sides += par::in_loop(); });
      EXPECT_EQ(sides.load(), 2);
      EXPECT_FALSE(par::in_loop());
    });
  }
  EXPECT_FALSE(par::in_loop());
}
