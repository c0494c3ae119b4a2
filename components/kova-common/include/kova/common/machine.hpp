#pragma once
// What this process may still take of the machine it runs on: the memory
// left (and the disk of the temporary directory), for the estimate of what a
// call's results will hold; and the processors left, for the threads that
// help a solve beside the calling one.  Read from Linux; a file or bound that
// cannot be read is no bound, never an error.
//
// Memory: the physical memory available (/proc/meminfo), the memory
// cgroup's limit (cgroup v2 or v1, the process's own group and every group
// above it), and the soft limits RLIMIT_AS (ulimit -v, which counts every
// mapping, files included) and RLIMIT_DATA (ulimit -d, private writable
// memory only), each less what the process already uses against it.
//
// Processors: the fewest of those the affinity mask lets this process run
// on, those the CPU cgroup's quota lets run (cgroup v2 or v1, every group up
// the tree), and those other work leaves idle.  The kernel counts, per
// processor, the time it spent on every task since boot (/proc/stat, in
// ticks of 1/sysconf(_SC_CLK_TCK) s).  Over a window of at least WINDOW
// seconds, the busy time of the processors this process may run on, less
// this process's own CPU time, is what other work took; what is left of
// those processors is idle for this process.  A processor shared by two
// threads that never sleep is a whole processor of work, so on a machine
// whose every processor already runs another process, nothing is left.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kova::machine {

// ------------------------------------------------------------------ memory left

struct Room {
  // Bytes the process may still take; none where a bound does not apply (no
  // limit set) or cannot be read.
  std::optional<std::uint64_t> physical;       // MemAvailable
  std::optional<std::uint64_t> cgroup;         // the tightest group's limit less its use
  std::optional<std::uint64_t> address_space;  // RLIMIT_AS less the address space mapped
  std::optional<std::uint64_t> data;           // RLIMIT_DATA less the private writable memory
  // Threads the process runs now (a pool not yet started adds its stacks and
  // heaps to the address space when it starts).
  std::uint64_t threads = 1;
  // Where temporary files go and what it has free (none when unknown).
  std::filesystem::path temporary_directory;
  std::optional<std::uint64_t> disk;
  // The resident budget the user set (the text of KOVA_MEMORY_BUDGET; none
  // when unset: the default applies).
  std::optional<std::string> budget;
};

// The bound of `room` a process meets first: the fewest bytes any of its
// memory bounds leaves, and which bound that is ("the physical memory
// available", "the memory cgroup's limit", "RLIMIT_DATA, set by ulimit -d",
// "RLIMIT_AS, set by ulimit -v"); none where no bound is known.
struct MemoryBound {
  std::uint64_t bytes = 0;
  const char* name = "";
  bool address_space = false;  // RLIMIT_AS: what is mapped counts, files too
};
std::optional<MemoryBound> tightest_memory(const Room& room);

// The environment variable that sets the resident budget of results.
inline constexpr const char* BUDGET_VARIABLE = "KOVA_MEMORY_BUDGET";

// A budget's bytes from its text: a number (decimals allowed) with an
// optional unit, B, kB/MB/GB/TB (powers of 1000) or KiB/MiB/GiB/TiB (and
// K/M/G/T, powers of 1024), blanks between allowed; none for a text that is
// not such a size.
std::optional<std::uint64_t> parse_size(std::string_view text);

// The room now, or the room a test put in place (ScopedRoom).
Room room();

// The room the tightest memory limit leaves on the way from the process's
// group to its hierarchy's root, cgroup v2 and v1 alike, read from the
// process's group list (`cgroup`, as /proc/self/cgroup) and mount table
// (`mountinfo`, as /proc/self/mountinfo); none without a limit.  What the
// page cache holds and could give back does not count as used.
std::optional<std::uint64_t> cgroup_memory(const std::filesystem::path& cgroup,
                                           const std::filesystem::path& mountinfo);

// While alive, room() answers `room` on every thread: tests describe a
// machine instead of needing one.
class ScopedRoom {
 public:
  explicit ScopedRoom(Room room);
  ~ScopedRoom();
  ScopedRoom(const ScopedRoom&) = delete;
  ScopedRoom& operator=(const ScopedRoom&) = delete;

 private:
  std::optional<Room> previous_;
};

// ------------------------------------------------------------------ processors left

// The whole processors the tightest CPU quota lets run on the way from the
// process's group to its hierarchy's root (cgroup v2 `cpu.max`, "200000
// 100000" being two processors and "max 100000" none; v1
// `cpu.cfs_quota_us` over `cpu.cfs_period_us`, -1 being none), read from the
// same files as cgroup_memory; at least one; none without a quota.
std::optional<int> cgroup_processors(const std::filesystem::path& cgroup, const std::filesystem::path& mountinfo);

// The shortest window the kernel's tick counts are read over: ten ticks of
// each processor at 100 ticks a second.
inline constexpr double WINDOW = 0.1;

// The busy ticks (user, nice, system, irq, softirq and steal: everything
// but idle and iowait) summed over the processors of /proc/stat text `stat`
// that `mine` keeps (by number), and how many there were; nullopt where no
// processor of `mine` has a line that reads (a line of fewer than four
// counts, or a count that is no number, does not).
struct Busy {
  std::uint64_t ticks = 0;
  int processors = 0;
};
std::optional<Busy> busy_ticks(std::string_view stat, const std::function<bool(int)>& mine);

// The processors left to this process over a window of `wall` seconds in
// which `processors` processors were busy for `busy` seconds, `own` of
// them this process's: between 0 and `processors`.
double left_idle(int processors, double busy, double own, double wall);

// The processors left to this process: those other work leaves idle of the
// processors its affinity mask names, measured over the last window (the
// first call reads the processors running right now instead, /proc/loadavg,
// where this process may run on every processor), and no more than its CPU
// quota lets run (cgroup_processors); nullopt where the system says neither
// (no /proc, or a format not understood).  Thread-safe; reads the kernel's
// counts at most once a WINDOW.
std::optional<double> processors();

// The threads beside the calling one that `idle` processors afford: one
// fewer than those, the caller taking one (a quarter of a processor short
// of a whole one still counts: the kernel's tick counts are that coarse
// over a short window); none for a NaN; no bound (INT_MAX) where not known.
int affordable(std::optional<double> idle);

// Whether a thread beside the calling one would find a processor that
// other work leaves idle (or the system does not say).  On a machine whose
// every processor runs other work, a second thread only takes a
// processor's time from someone, the calling thread among them.
bool spare();

// For tests: processors() answers `count` from now on; nullopt: it measures
// again.
void assume(std::optional<double> count);

}  // namespace kova::machine
