// The processors left to this process: those other work leaves idle, from
// the kernel's per-processor tick counts, and no more than its CPU quota
// lets run (see machine.hpp).
#include "kova/common/machine.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>

#if defined(__linux__)
#include <fcntl.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>
#endif

namespace kova::machine {

namespace {

// The unsigned number at the front of `text` (after blanks), moving past it.
std::optional<std::uint64_t> next_count(std::string_view& text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  text.remove_prefix(start);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  if (!text.empty() && text.front() != ' ') return std::nullopt;  // "12x" is no count
  return value;
}

}  // namespace

std::optional<Busy> busy_ticks(std::string_view stat, const std::function<bool(int)>& mine) {
  Busy busy;
  while (!stat.empty()) {
    const std::size_t end = std::min(stat.find('\n'), stat.size());
    std::string_view line = stat.substr(0, end);
    stat.remove_prefix(std::min(end + 1, stat.size()));
    // "cpuN user nice system idle iowait irq softirq steal guest guest_nice";
    // the line "cpu " is the sum of them all.
    if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9') continue;
    line.remove_prefix(3);
    int number = 0;
    const auto [after, error] = std::from_chars(line.data(), line.data() + line.size(), number);
    if (error != std::errc()) continue;
    line.remove_prefix(static_cast<std::size_t>(after - line.data()));
    if (!mine(number)) continue;
    std::uint64_t counts[8] = {};
    int read = 0;
    while (read < 8) {
      const auto count = next_count(line);
      if (!count) break;
      counts[read++] = *count;
    }
    if (read < 4) continue;
    // Guest time is counted in user time too.
    busy.ticks += counts[0] + counts[1] + counts[2] + counts[5] + counts[6] + counts[7];
    ++busy.processors;
  }
  if (busy.processors == 0) return std::nullopt;
  return busy;
}

double left_idle(int processors, double busy, double own, double wall) {
  const double all = static_cast<double>(std::max(processors, 0));
  if (!(wall > 0.0)) return all;
  const double others = std::max(0.0, busy - std::max(own, 0.0)) / wall;
  return std::clamp(all - others, 0.0, all);
}

namespace {

struct State {
  std::mutex mutex;
  bool has_assumed = false;
  std::optional<double> assumed;
  bool unavailable = false;
  double since = -1.0;     // seconds of the last reading
  std::uint64_t busy = 0;  // busy ticks of this process's processors then
  int processors = 0;
  double own = 0.0;  // this process's CPU seconds then
  std::optional<double> estimate;
  std::optional<int> quota;  // the processors the CPU quota lets run, as last read
};

State& state() {
  static State* s = new State();  // never destroyed: sweeps may run at exit
  return *s;
}

// The idle processors, no more than the quota lets run; either alone where
// the other is not known.
std::optional<double> fewest(std::optional<double> idle, std::optional<int> quota) {
  if (!quota) return idle;
  return idle ? std::min(*idle, static_cast<double>(*quota)) : static_cast<double>(*quota);
}

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

#if defined(__linux__)
// The start of a file under /proc, up to the first line for which `more`
// says false (the tick counts come first in /proc/stat, ahead of a line of
// interrupt counts that can be long), or the whole of it.
template <class More>
std::optional<std::string> read_head(const char* path, More&& more) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[4096];
  std::size_t scanned = 0;
  bool done = false;
  while (!done && text.size() < (std::size_t{1} << 20)) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
    for (std::size_t end; (end = text.find('\n', scanned)) != std::string::npos; scanned = end + 1) {
      if (!more(std::string_view(text).substr(scanned, end - scanned))) {
        text.resize(scanned);
        done = true;
        break;
      }
    }
  }
  ::close(fd);
  return text;
}

double own_cpu_seconds() {
  timespec ts{};
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0.0;
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// The processors running a task right now, less the calling thread, left
// from `processors`: the first estimate, before a window has been read;
// nullopt where this process may not run on every processor (the count is
// the machine's).
std::optional<double> idle_now(int processors) {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (online != processors) return std::nullopt;
  const auto text = read_head("/proc/loadavg", [](std::string_view) { return true; });
  if (!text) return std::nullopt;
  // "0.52 0.58 0.59 3/168 12345": the fourth field is running/threads.
  std::string_view fields(*text);
  for (int skip = 0; skip < 3; ++skip) {
    const std::size_t blank = fields.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    fields.remove_prefix(blank + 1);
  }
  int running = 0;
  const auto [end, error] = std::from_chars(fields.data(), fields.data() + fields.size(), running);
  if (error != std::errc() || end == fields.data() || running < 1) return std::nullopt;
  return std::clamp(static_cast<double>(processors - (running - 1)), 0.0, static_cast<double>(processors));
}
#endif

}  // namespace

std::optional<double> processors() {
  State& s = state();
  const std::lock_guard lock(s.mutex);
  if (s.has_assumed) return s.assumed;
  if (s.unavailable) return fewest(std::nullopt, s.quota);
#if defined(__linux__)
  const double now = steady_seconds();
  if (s.since >= 0.0 && now - s.since < WINDOW) return fewest(s.estimate, s.quota);
  s.quota = cgroup_processors("/proc/self/cgroup", "/proc/self/mountinfo");
  cpu_set_t mask;
  CPU_ZERO(&mask);
  const bool masked = ::sched_getaffinity(0, sizeof mask, &mask) == 0;
  auto mine = [&](int n) { return !masked || (n >= 0 && n < CPU_SETSIZE && CPU_ISSET(n, &mask)); };
  const auto text = read_head("/proc/stat", [](std::string_view line) { return line.substr(0, 3) == "cpu"; });
  const auto busy = text ? busy_ticks(*text, mine) : std::nullopt;
  if (!busy) {
    s.unavailable = true;
    return fewest(std::nullopt, s.quota);
  }
  const double own = own_cpu_seconds();
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const double tick = 1.0 / static_cast<double>(ticks > 0 ? ticks : 100);
  if (s.since >= 0.0 && busy->processors == s.processors && busy->ticks >= s.busy) {
    s.estimate = left_idle(busy->processors, static_cast<double>(busy->ticks - s.busy) * tick, own - s.own,
                           now - s.since);
  } else if (s.since < 0.0) {
    s.estimate = idle_now(busy->processors);
  }
  // (Processors that came or went, or counts that went back, start a new
  // window with the last estimate.)
  s.since = now;
  s.busy = busy->ticks;
  s.processors = busy->processors;
  s.own = own;
  return fewest(s.estimate, s.quota);
#else
  s.unavailable = true;
  return std::nullopt;
#endif
}

int affordable(std::optional<double> idle) {
  if (!idle) return INT_MAX;
  const double whole = std::clamp(std::floor(*idle + 0.25), 0.0, 1e6);
  return whole >= 1.0 ? static_cast<int>(whole) - 1 : 0;  // none for a NaN
}

bool spare() { return affordable(processors()) >= 1; }

void assume(std::optional<double> count) {
  State& s = state();
  const std::lock_guard lock(s.mutex);
  s.has_assumed = count.has_value();
  s.assumed = count;
}

}  // namespace kova::machine
