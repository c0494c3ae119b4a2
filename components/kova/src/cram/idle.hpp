#pragma once
// How many of this process's processors other work leaves idle: what the
// CRAM48 sweep's helpers can use without taking a processor from anyone.
// Internal to the solver; its tests include this header by its path.
//
// The kernel counts, per processor, the time it spent on every task since
// boot (/proc/stat, in ticks of 1/sysconf(_SC_CLK_TCK) s).  Over a window of
// at least WINDOW seconds, the busy time of the processors this process may
// run on, less this process's own CPU time, is what other work took; what is
// left of those processors is idle for this process.  A processor shared by
// two threads that never sleep is a whole processor of work, so on a machine
// whose every processor already runs another process, nothing is left.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace kova::cram::idle {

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

// The processors other work leaves to this process, measured over the last
// window (the first call reads the processors running right now instead,
// /proc/loadavg, where this process may run on every processor); nullopt
// where the system does not say (no /proc, or a format not understood).
// Thread-safe; reads the kernel's counts at most once a WINDOW.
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

}  // namespace kova::cram::idle
