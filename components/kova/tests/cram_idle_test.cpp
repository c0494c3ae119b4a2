// The processors other work leaves to the CRAM48 sweep's helpers, and how
// many helpers that affords.
#include "../src/cram/coupled_block.hpp"
#include "../src/cram/idle.hpp"

#include <chrono>
#include <climits>
#include <limits>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <kova/common/parallel.hpp>

namespace {

using kova::cram::Helpers;
namespace idle = kova::cram::idle;

// Every test of this program finds every processor idle, so that the tests
// of threads and helpers run them whatever else the machine runs (the
// tests run side by side); the measure itself is tested below.
class EveryProcessorIdle : public ::testing::Environment {
 public:
  void SetUp() override { idle::assume(std::numeric_limits<double>::infinity()); }
};
[[maybe_unused]] const auto* const every_processor_idle =
    ::testing::AddGlobalTestEnvironment(new EveryProcessorIdle);

// Ticks per processor: user nice system idle iowait irq softirq steal guest
// guest_nice; busy is all but idle and iowait (guest is inside user).
constexpr const char* STAT =
    "cpu  1000 10 500 9000 50 0 0 0 0 0\n"
    "cpu0 10 1 5 100 2 3 4 6 9 0\n"
    "cpu1 20 0 10 200 70 0 0 0 0 0\n"
    "cpu3 7 0 0 50\n"
    "cpu4 1 2 x 4 0 0 0 0 0 0\n"
    "cpu5 1 2 3\n"
    "cpux 1 2 3 4 5 6 7 8\n"
    "cpu6 5 5 5 5 5 5 5 5 5 5 5 5\n"
    "intr 123 4 5 6\n"
    "ctxt 99\n";

TEST(CramIdle, BusyTicksAreThoseOfTheProcessorsThisProcessMayUse) {
  struct Case {
    std::set<int> mine;
    std::optional<std::uint64_t> ticks;
    int processors;
  };
  const std::vector<Case> cases = {
      {{0, 1, 3, 4, 5, 6}, 29 + 30 + 7 + 30, 4},  // cpu4 (no number) and cpu5 (three counts) do not read
      {{1}, 30, 1},
      {{0, 6}, 29 + 30, 2},  // counts past the tenth are left alone
      {{3}, 7, 1},           // an older kernel's four counts
      {{2}, std::nullopt, 0},
      {{4, 5}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const auto busy = idle::busy_ticks(STAT, [&](int n) { return c.mine.count(n) > 0; });
    ASSERT_EQ(busy.has_value(), c.ticks.has_value()) << c.mine.size();
    if (!busy) continue;
    EXPECT_EQ(busy->ticks, *c.ticks);
    EXPECT_EQ(busy->processors, c.processors);
  }
  for (const char* text : {"", "intr 1 2 3\n", "cpu 1 2 3 4\n", "cpu0", "cpu0 \n", "cpu0 1 2 3 -4\n"}) {
    EXPECT_FALSE(idle::busy_ticks(text, [](int) { return true; })) << text;
  }
}

TEST(CramIdle, WhatOtherWorkLeavesIsWhatTheProcessorsDidNotDoForOthers) {
  struct Case {
    int processors;
    double busy, own, wall, left;
  };
  const std::vector<Case> cases = {
      {8, 8.0, 0.0, 1.0, 0.0},    // eight processes spinning, none of them this one
      {8, 8.0, 1.0, 1.0, 1.0},    // seven, and this process's own thread
      {8, 7.2, 0.9, 0.9, 1.0},    // the same over 0.9 s
      {8, 4.0, 0.0, 1.0, 4.0},    // half the machine
      {8, 0.0, 0.0, 1.0, 8.0},    // a free machine
      {8, 3.0, 8.0, 1.0, 8.0},    // this process's time counted where the kernel had not yet
      {8, 16.0, 0.0, 1.0, 0.0},   // more than the processors could do: none left
      {8, 4.0, 0.0, 0.0, 8.0},    // no window
      {1, 0.5, 0.0, 1.0, 0.5},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(idle::left_idle(c.processors, c.busy, c.own, c.wall), c.left)
        << c.processors << " " << c.busy << " " << c.own << " " << c.wall;
  }
}

TEST(CramIdle, HelpersAreWhatTheIdleProcessorsAffordAndNoMore) {
  struct Case {
    std::optional<double> idle;
    int helpers;
  };
  const std::vector<Case> cases = {
      {std::nullopt, INT_MAX},  // not known: no bound
      {0.0, 0},  {0.7, 0}, {1.0, 0}, {1.7, 0}, {1.8, 1}, {2.0, 1}, {7.9, 7}, {8.0, 7},
      {std::numeric_limits<double>::infinity(), 999999},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {-1.0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(idle::affordable(c.idle), c.helpers) << (c.idle ? *c.idle : -99.0);
  }
  // A sweep with helpers leading starts no more than the idle processors
  // afford: none on a machine whose every processor runs other work.
  kova::parallel::with_threads(4, [] {
    const Helpers::Rates lead{1e-9, 2e-9, Helpers::SAMPLES, Helpers::SAMPLES};
    for (const auto& [idle_processors, helpers] : std::vector<std::pair<double, int>>{
             {8.0, 3}, {3.0, 2}, {2.0, 1}, {1.0, 0}, {0.3, 0}}) {
      Helpers::reset(lead, -1, idle_processors);
      EXPECT_EQ(Helpers::choose(9), helpers) << idle_processors << " idle";
    }
    Helpers::reset();
  });
}

TEST(CramIdle, TheMeasureIsWithinTheProcessors) {
  // Measured on this machine, whatever else runs on it: between none and
  // every processor this process may use, and read again only once a
  // window has passed.
  idle::assume(std::nullopt);
  const auto first = idle::processors();
  if (!first) GTEST_SKIP() << "the system does not say how busy its processors are";
  const double all = static_cast<double>(std::thread::hardware_concurrency());
  EXPECT_GE(*first, 0.0);
  EXPECT_LE(*first, all);
  std::this_thread::sleep_for(std::chrono::duration<double>(idle::WINDOW * 1.5));
  const auto measured = idle::processors();
  ASSERT_TRUE(measured);
  EXPECT_GE(*measured, 0.0);
  EXPECT_LE(*measured, all);
  const auto start = std::chrono::steady_clock::now();
  const auto again = idle::processors();
  if (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(idle::WINDOW)) {
    EXPECT_EQ(again, measured);  // within the window: the same estimate
  }
  Helpers::reset();
}

}  // namespace
