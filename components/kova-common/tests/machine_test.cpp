// What the process may still take of the machine: the memory room its
// cgroups leave and the sizes a budget is written in; the processors its CPU
// quota lets run, those other work leaves idle, and the threads they afford.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kova/common/machine.hpp"

namespace {

namespace fs = std::filesystem;
namespace machine = kova::machine;

// A fresh directory, removed after the test.
struct Scratch {
  fs::path dir;
  Scratch() {
    dir = fs::temp_directory_path() /
          fmt::format("kova-machine-{}-{}", ::getpid(), ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Scratch() { fs::remove_all(dir); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

// A process's cgroups as the kernel shows them: its group list, the mount
// table and the groups' files, written under a scratch directory.
struct Groups {
  const Scratch& scratch;
  std::string mounts;
  void mount(const std::string& root, const std::string& at, const std::string& type, const std::string& options) {
    mounts += fmt::format("36 25 0:30 {} {} rw,nosuid - {} {} {}\n", root, (scratch.dir / at).string(), type, type, options);
  }
  void file(const std::string& path, const std::string& text) const {
    const fs::path p = scratch.dir / path;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text << "\n";
  }
  // The group list and mount table written, and their paths.
  std::pair<fs::path, fs::path> proc(const std::string& groups) const {
    file("proc/cgroup", groups);
    file("proc/mountinfo", mounts);
    return {scratch.dir / "proc/cgroup", scratch.dir / "proc/mountinfo"};
  }
  std::optional<std::uint64_t> memory(const std::string& groups) const {
    const auto [cgroup, mountinfo] = proc(groups);
    return machine::cgroup_memory(cgroup, mountinfo);
  }
  std::optional<int> processors(const std::string& groups) const {
    const auto [cgroup, mountinfo] = proc(groups);
    return machine::cgroup_processors(cgroup, mountinfo);
  }
};

// ------------------------------------------------------------------ memory left

TEST(MachineMemory, TheTightestCgroupLimitUpTheTreeLessWhatItUses) {
  struct Case {
    const char* name;
    std::function<void(Groups&)> make;
    std::string groups;
    std::optional<std::uint64_t> room;
  };
  const std::vector<Case> cases{
      {"v2: the parent's limit, its reclaimable cache not counted",
       [](Groups& g) {
         g.mount("/", "unified", "cgroup2", "rw");
         g.file("unified/user.slice/job/memory.max", "max");
         g.file("unified/user.slice/job/memory.current", "250000");
         g.file("unified/user.slice/memory.max", "1000000");
         g.file("unified/user.slice/memory.current", "400000");
         g.file("unified/user.slice/memory.stat", "active_file 5\ninactive_file 100000\nshmem 0");
       },
       "0::/user.slice/job", 700000},
      {"v2: the group's own limit is tighter",
       [](Groups& g) {
         g.mount("/", "unified", "cgroup2", "rw");
         g.file("unified/a/b/memory.max", "300000");
         g.file("unified/a/b/memory.current", "100000");
         g.file("unified/a/memory.max", "1000000");
         g.file("unified/a/memory.current", "100000");
       },
       "0::/a/b", 200000},
      {"v2: no limit anywhere", [](Groups& g) { g.mount("/", "unified", "cgroup2", "rw"); g.file("unified/a/memory.max", "max"); },
       "0::/a", std::nullopt},
      {"v1: the kernel's unlimited, then a limit above",
       [](Groups& g) {
         g.mount("/", "memory", "cgroup", "rw,memory");
         g.mount("/", "cpu", "cgroup", "rw,cpu");
         g.file("memory/docker/abc/memory.limit_in_bytes", "9223372036854771712");
         g.file("memory/docker/abc/memory.usage_in_bytes", "100");
         g.file("memory/docker/memory.limit_in_bytes", "2000000");
         g.file("memory/docker/memory.usage_in_bytes", "600000");
         g.file("memory/docker/memory.stat", "cache 100000\ntotal_inactive_file 100000");
       },
       "5:cpu,cpuacct:/docker/abc\n4:memory:/docker/abc\n0::/", 1500000},
      {"v1 in a container: the group mounted as the root",
       [](Groups& g) {
         g.mount("/docker/abc", "memory", "cgroup", "rw,memory");
         g.file("memory/memory.limit_in_bytes", "5000000");
         g.file("memory/memory.usage_in_bytes", "1000000");
       },
       "4:memory:/docker/abc", 4000000},
      {"v1 and v2 both limit: the tighter",
       [](Groups& g) {
         g.mount("/", "memory", "cgroup", "rw,memory");
         g.mount("/", "unified", "cgroup2", "rw");
         g.file("memory/job/memory.limit_in_bytes", "5000000");
         g.file("memory/job/memory.usage_in_bytes", "0");
         g.file("unified/job/memory.max", "3000000");
         g.file("unified/job/memory.current", "0");
       },
       "4:memory:/job\n0::/job", 3000000},
      {"over its limit: no room", [](Groups& g) {
         g.mount("/", "unified", "cgroup2", "rw");
         g.file("unified/a/memory.max", "1000");
         g.file("unified/a/memory.current", "5000");
       },
       "0::/a", 0},
      {"the group is not below the mount", [](Groups& g) {
         g.mount("/other", "memory", "cgroup", "rw,memory");
         g.file("memory/memory.limit_in_bytes", "1000");
       },
       "4:memory:/docker/abc", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    Groups g{scratch, {}};
    c.make(g);
    EXPECT_EQ(g.memory(c.groups), c.room);
  }
}

TEST(MachineMemory, SizesAreReadInDecimalAndBinaryUnits) {
  const std::pair<const char*, std::uint64_t> sizes[] = {
      {"800000000", 800'000'000}, {"2GB", 2'000'000'000}, {"1.5 GiB", 1'610'612'736}, {"512k", 524'288},
      {" 3 mb ", 3'000'000},      {"7B", 7},             {"1T", 1'099'511'627'776}};
  for (const auto& [text, bytes] : sizes) {
    EXPECT_EQ(machine::parse_size(text), bytes) << text;
  }
  for (const char* text : {"two gigabytes", "2 GBs", "-1GB", "1e9", "", "GB", "1.5.2MB", "20000000000 GB"}) {
    EXPECT_EQ(machine::parse_size(text), std::nullopt) << text;
  }
}

// ------------------------------------------------------------------ processors left

TEST(MachineProcessors, TheTightestCpuQuotaUpTheTreeInWholeProcessors) {
  struct Case {
    const char* name;
    std::function<void(Groups&)> make;
    std::string groups;
    std::optional<int> processors;
  };
  const std::vector<Case> cases{
      {"v2: two processors' time per period",
       [](Groups& g) {
         g.mount("/", "unified", "cgroup2", "rw");
         g.file("unified/job/cpu.max", "200000 100000");
       },
       "0::/job", 2},
      {"v2: no quota",
       [](Groups& g) {
         g.mount("/", "unified", "cgroup2", "rw");
         g.file("unified/job/cpu.max", "max 100000");
       },
       "0::/job", std::nullopt},
      {"v2: a part of a processor left over is not a processor",
       [](Groups& g) {
         g.mount("/", "unified", "cgroup2", "rw");
         g.file("unified/job/cpu.max", "250000 100000");
       },
       "0::/job", 2},
      {"v2: less than one processor still runs the calling thread",
       [](Groups& g) {
         g.mount("/", "unified", "cgroup2", "rw");
         g.file("unified/job/cpu.max", "50000 100000");
       },
       "0::/job", 1},
      {"v2: the parent's quota is tighter, over a longer period",
       [](Groups& g) {
         g.mount("/", "unified", "cgroup2", "rw");
         g.file("unified/user.slice/job/cpu.max", "max 100000");
         g.file("unified/user.slice/cpu.max", "300000 200000");
         g.file("unified/cpu.max", "800000 100000");
       },
       "0::/user.slice/job", 1},
      {"v2: a file that does not read is no quota",
       [](Groups& g) {
         g.mount("/", "unified", "cgroup2", "rw");
         g.file("unified/a/b/cpu.max", "max");
         g.file("unified/a/cpu.max", "100000 0");
         g.file("unified/cpu.max", "100000 abc");
       },
       "0::/a/b", std::nullopt},
      {"v1: no quota in the group, four processors above it",
       [](Groups& g) {
         g.mount("/", "memory", "cgroup", "rw,memory");
         g.mount("/", "cpu,cpuacct", "cgroup", "rw,cpu,cpuacct");
         g.file("cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "-1");
         g.file("cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000");
         g.file("cpu,cpuacct/docker/cpu.cfs_quota_us", "400000");
         g.file("cpu,cpuacct/docker/cpu.cfs_period_us", "100000");
       },
       "5:cpu,cpuacct:/docker/abc\n4:memory:/docker/abc\n0::/", 4},
      {"v1 in a container: the group mounted as the root",
       [](Groups& g) {
         g.mount("/docker/abc", "cpu", "cgroup", "rw,cpu");
         g.file("cpu/cpu.cfs_quota_us", "150000");
         g.file("cpu/cpu.cfs_period_us", "100000");
       },
       "1:cpu:/docker/abc", 1},
      {"v1: a quota under another controller's hierarchy is not read",
       [](Groups& g) {
         g.mount("/", "memory", "cgroup", "rw,memory");
         g.file("memory/job/cpu.cfs_quota_us", "100000");
         g.file("memory/job/cpu.cfs_period_us", "100000");
       },
       "4:memory:/job\n1:cpu:/job", std::nullopt},
      {"v1 and v2 both set a quota: the tighter",
       [](Groups& g) {
         g.mount("/", "cpu", "cgroup", "rw,cpu");
         g.mount("/", "unified", "cgroup2", "rw");
         g.file("cpu/job/cpu.cfs_quota_us", "300000");
         g.file("cpu/job/cpu.cfs_period_us", "100000");
         g.file("unified/job/cpu.max", "600000 100000");
       },
       "1:cpu:/job\n0::/job", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    Groups g{scratch, {}};
    c.make(g);
    EXPECT_EQ(g.processors(c.groups), c.processors);
  }
}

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

TEST(MachineProcessors, BusyTicksAreThoseOfTheProcessorsThisProcessMayUse) {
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
    const auto busy = machine::busy_ticks(STAT, [&](int n) { return c.mine.count(n) > 0; });
    ASSERT_EQ(busy.has_value(), c.ticks.has_value()) << c.mine.size();
    if (!busy) continue;
    EXPECT_EQ(busy->ticks, *c.ticks);
    EXPECT_EQ(busy->processors, c.processors);
  }
  for (const char* text : {"", "intr 1 2 3\n", "cpu 1 2 3 4\n", "cpu0", "cpu0 \n", "cpu0 1 2 3 -4\n"}) {
    EXPECT_FALSE(machine::busy_ticks(text, [](int) { return true; })) << text;
  }
}

TEST(MachineProcessors, WhatOtherWorkLeavesIsWhatTheProcessorsDidNotDoForOthers) {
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
    EXPECT_DOUBLE_EQ(machine::left_idle(c.processors, c.busy, c.own, c.wall), c.left)
        << c.processors << " " << c.busy << " " << c.own << " " << c.wall;
  }
}

TEST(MachineProcessors, ThreadsBesideTheCallerAreWhatTheIdleProcessorsAfford) {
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
    EXPECT_EQ(machine::affordable(c.idle), c.helpers) << (c.idle ? *c.idle : -99.0);
  }
}

TEST(MachineProcessors, TheMeasureIsWithinTheProcessorsAndTheQuota) {
  // Measured on this machine, whatever else runs on it: between none and
  // every processor this process may use, no more than its CPU quota lets
  // run, and read again only once a window has passed.
  machine::assume(std::nullopt);
  const auto first = machine::processors();
  if (!first) GTEST_SKIP() << "the system does not say how busy its processors are";
  const double all = static_cast<double>(std::thread::hardware_concurrency());
  const auto quota = machine::cgroup_processors("/proc/self/cgroup", "/proc/self/mountinfo");
  const double most = quota ? std::min(all, static_cast<double>(*quota)) : all;
  EXPECT_GE(*first, 0.0);
  EXPECT_LE(*first, most);
  std::this_thread::sleep_for(std::chrono::duration<double>(machine::WINDOW * 1.5));
  // The window of `measured` opens inside the call, after `start`: when the
  // second call ends less than a window after `start`, it came within that
  // window, however long this thread waited between the calls.
  const auto start = std::chrono::steady_clock::now();
  const auto measured = machine::processors();
  ASSERT_TRUE(measured);
  EXPECT_GE(*measured, 0.0);
  EXPECT_LE(*measured, most);
  const auto again = machine::processors();
  if (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(machine::WINDOW)) {
    EXPECT_EQ(again, measured);  // within the window: the same estimate
  }
  // What a test assumes is answered as it is, quota or not.
  machine::assume(3.5);
  EXPECT_EQ(machine::processors(), 3.5);
  machine::assume(std::nullopt);
}

}  // namespace
