// The memory and disk room of this process, read from Linux: MemAvailable,
// the tightest memory cgroup limit (v2 or v1) up to the hierarchy's root, the
// rlimits, the temporary directory's free space and the budget variable; the
// reading of a size such as "8 GiB"; and the tightest CPU quota up the same
// tree, in whole processors.
//
// A file or bound that cannot be read is no bound, never an error; page cache
// a cgroup could give back does not count as used.
#include "kova/common/machine.hpp"

#include <sys/resource.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace kova::machine {

namespace {

// A cgroup v1 limit this large means no limit (the kernel's "unlimited" is
// the largest page-aligned signed value).
constexpr std::uint64_t NO_LIMIT = std::uint64_t{1} << 60;

std::optional<std::uint64_t> number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return v;
}

std::optional<std::string> first_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

// The value of `key` in a file of "key value" or "key: value unit" lines
// (/proc/meminfo, /proc/self/status, a cgroup's memory.stat).
std::optional<std::uint64_t> keyed(const std::filesystem::path& path, std::string_view key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view l(line);
    if (l.size() <= key.size() || l.substr(0, key.size()) != key) continue;
    const char after = l[key.size()];
    if (after != ':' && after != ' ' && after != '\t') continue;
    return number(l.substr(key.size() + (after == ':' ? 1 : 0)));
  }
  return std::nullopt;
}

std::optional<std::uint64_t> kib(std::optional<std::uint64_t> v) {
  if (!v) return std::nullopt;
  return *v * 1024;
}

std::uint64_t less_used(std::uint64_t limit, std::uint64_t used) { return limit > used ? limit - used : 0; }

std::optional<std::uint64_t> rlimit_room(int resource, std::optional<std::uint64_t> used) {
  rlimit r{};
  if (::getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return less_used(static_cast<std::uint64_t>(r.rlim_cur), used.value_or(0));
}

std::vector<std::string> split(std::string_view s, char by) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto at = s.find(by, start);
    out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

struct Mount {
  std::string root;         // the path of the hierarchy mounted there
  std::filesystem::path at;  // where
  std::string type;
  std::string options;  // the super options (a v1 mount names its controllers there)
};

std::vector<Mount> cgroup_mounts(const std::filesystem::path& mountinfo) {
  std::vector<Mount> out;
  std::ifstream in(mountinfo);
  std::string line;
  while (std::getline(in, line)) {
    const auto dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    const auto before = split(std::string_view(line).substr(0, dash), ' ');
    const auto after = split(std::string_view(line).substr(dash + 3), ' ');
    if (before.size() < 5 || after.size() < 3) continue;
    if (after[0] != "cgroup" && after[0] != "cgroup2") continue;
    out.push_back({before[3], before[4], after[0], after[2]});
  }
  return out;
}

// The tightest of the bounds `here` reads in each group directory on the way
// from `group` up to the mount's root (`here(directory)`, none where the
// group sets no bound).
template <class T, class Here>
std::optional<T> tightest_up_the_tree(const Mount& m, const std::string& group, Here&& here) {
  if (group.compare(0, m.root.size(), m.root) != 0) return std::nullopt;
  std::filesystem::path dir = m.at / std::filesystem::path(group.substr(m.root.size())).relative_path();
  std::optional<T> tightest;
  for (int depth = 0; depth < 64; ++depth) {
    if (const std::optional<T> bound = here(dir)) tightest = tightest ? std::min(*tightest, *bound) : *bound;
    if (dir == m.at || !dir.has_relative_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return tightest;
}

// The tightest bound of the groups of `controller` on the way from the
// process's groups (in the v2 hierarchy, and in the v1 hierarchy that mounts
// `controller`) up to their roots, `here(directory, v2)` reading one group's.
template <class T, class Here>
std::optional<T> tightest_of_groups(const std::filesystem::path& cgroup, const std::filesystem::path& mountinfo,
                                    std::string_view controller, Here&& here) {
  std::ifstream in(cgroup);
  std::string line;
  std::optional<std::string> v2_group, v1_group;
  while (std::getline(in, line)) {
    const auto fields = split(line, ':');
    if (fields.size() < 3) continue;
    const std::string path = line.substr(fields[0].size() + fields[1].size() + 2);
    if (fields[0] == "0" && fields[1].empty()) v2_group = path;
    for (const auto& c : split(fields[1], ',')) {
      if (c == controller) v1_group = path;
    }
  }
  std::optional<T> tightest;
  auto take = [&](std::optional<T> bound) {
    if (bound) tightest = tightest ? std::min(*tightest, *bound) : *bound;
  };
  for (const auto& m : cgroup_mounts(mountinfo)) {
    if (m.type == "cgroup2" && v2_group) {
      take(tightest_up_the_tree<T>(m, *v2_group, [&](const std::filesystem::path& dir) { return here(dir, true); }));
    }
    if (m.type == "cgroup" && v1_group) {
      const auto options = split(m.options, ',');
      if (std::find(options.begin(), options.end(), controller) != options.end()) {
        take(tightest_up_the_tree<T>(m, *v1_group, [&](const std::filesystem::path& dir) { return here(dir, false); }));
      }
    }
  }
  return tightest;
}

// The room a group's own memory limit leaves; what the page cache holds and
// could give back does not count as used.
std::optional<std::uint64_t> memory_of_group(const std::filesystem::path& dir, bool v2) {
  const auto limit_text = first_line(dir / (v2 ? "memory.max" : "memory.limit_in_bytes"));
  const auto limit = limit_text ? number(*limit_text) : std::nullopt;
  if (!limit || *limit >= NO_LIMIT) return std::nullopt;
  const auto used = first_line(dir / (v2 ? "memory.current" : "memory.usage_in_bytes"));
  std::uint64_t in_use = used ? number(*used).value_or(0) : 0;
  const auto cache = keyed(dir / "memory.stat", v2 ? "inactive_file" : "total_inactive_file");
  in_use -= std::min(in_use, cache.value_or(0));
  return less_used(*limit, in_use);
}

// A group's own CPU quota, in processors' worth of time per period: v2's
// cpu.max holds the quota and the period ("max" for no quota), v1's the
// quota (-1 for none) and the period in two files, both in microseconds.
std::optional<double> quota_of_group(const std::filesystem::path& dir, bool v2) {
  std::optional<std::uint64_t> quota, period;
  if (v2) {
    const auto line = first_line(dir / "cpu.max");
    if (!line) return std::nullopt;
    const auto fields = split(*line, ' ');
    quota = number(fields[0]);  // "max" is no number
    if (fields.size() >= 2) period = number(fields[1]);
  } else {
    const auto quota_text = first_line(dir / "cpu.cfs_quota_us");
    const auto period_text = first_line(dir / "cpu.cfs_period_us");
    quota = quota_text ? number(*quota_text) : std::nullopt;  // "-1" is no count
    period = period_text ? number(*period_text) : std::nullopt;
  }
  if (!quota || !period || *period == 0) return std::nullopt;
  return static_cast<double>(*quota) / static_cast<double>(*period);
}

}  // namespace

std::optional<std::uint64_t> cgroup_memory(const std::filesystem::path& cgroup,
                                           const std::filesystem::path& mountinfo) {
  return tightest_of_groups<std::uint64_t>(cgroup, mountinfo, "memory", memory_of_group);
}

std::optional<int> cgroup_processors(const std::filesystem::path& cgroup, const std::filesystem::path& mountinfo) {
  const auto quota = tightest_of_groups<double>(cgroup, mountinfo, "cpu", quota_of_group);
  if (!quota) return std::nullopt;
  // Rounded down: the kernel holds a group to its quota in every period,
  // stopping all of its threads once they have used it up until the next
  // period begins.  The whole processors of a quota run flat out without
  // being stopped; a quota of 1.5 rounded up to two would let two threads run
  // until both are stopped for a quarter of each period, the calling thread
  // among them, so helpers sized by it would slow the work they help.  At
  // least one: the calling thread runs whatever the quota.
  return static_cast<int>(std::clamp(std::floor(*quota), 1.0, 1e6));
}

namespace {

std::mutex override_mutex;
std::optional<Room> override_room;

}  // namespace

Room room() {
  {
    const std::lock_guard lock(override_mutex);
    if (override_room) return *override_room;
  }
  Room r;
  r.physical = kib(keyed("/proc/meminfo", "MemAvailable"));
  r.cgroup = cgroup_memory("/proc/self/cgroup", "/proc/self/mountinfo");
  r.address_space = rlimit_room(RLIMIT_AS, kib(keyed("/proc/self/status", "VmSize")));
  r.data = rlimit_room(RLIMIT_DATA, kib(keyed("/proc/self/status", "VmData")));
  r.threads = std::max<std::uint64_t>(1, keyed("/proc/self/status", "Threads").value_or(1));
  std::error_code ec;
  r.temporary_directory = std::filesystem::temp_directory_path(ec);
  if (ec) r.temporary_directory = "/tmp";
  struct statvfs fs {};
  if (::statvfs(r.temporary_directory.c_str(), &fs) == 0) {
    r.disk = static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
  }
  if (const char* budget = std::getenv(BUDGET_VARIABLE); budget && *budget) r.budget = budget;
  return r;
}

std::optional<MemoryBound> tightest_memory(const Room& room) {
  const std::pair<std::optional<std::uint64_t>, MemoryBound> bounds[] = {
      {room.physical, {0, "the physical memory available", false}},
      {room.cgroup, {0, "the memory cgroup's limit", false}},
      {room.data, {0, "RLIMIT_DATA, set by ulimit -d", false}},
      {room.address_space, {0, "RLIMIT_AS, set by ulimit -v", true}}};
  std::optional<MemoryBound> tightest;
  for (const auto& [bytes, bound] : bounds) {
    if (!bytes || (tightest && tightest->bytes <= *bytes)) continue;
    tightest = bound;
    tightest->bytes = *bytes;
  }
  return tightest;
}

std::optional<std::uint64_t> parse_size(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  std::size_t end = 0;
  while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
  double number = 0.0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, number);
  if (ec != std::errc() || ptr != text.data() + end || end == 0) return std::nullopt;
  std::string_view unit = text.substr(end);
  while (!unit.empty() && blank(unit.front())) unit.remove_prefix(1);
  std::string lower;
  for (const char c : unit) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, double> units[] = {
      {"", 1.0},       {"b", 1.0},       {"kb", 1e3},      {"mb", 1e6},      {"gb", 1e9},
      {"tb", 1e12},    {"k", 1024.0},    {"kib", 1024.0},  {"m", 1048576.0}, {"mib", 1048576.0},
      {"g", 1073741824.0}, {"gib", 1073741824.0}, {"t", 1099511627776.0}, {"tib", 1099511627776.0}};
  for (const auto& [name, scale] : units) {
    if (lower != name) continue;
    const double bytes = number * scale;
    if (!std::isfinite(bytes) || bytes >= 1.8e19) return std::nullopt;
    return static_cast<std::uint64_t>(bytes);
  }
  return std::nullopt;
}

ScopedRoom::ScopedRoom(Room room) {
  const std::lock_guard lock(override_mutex);
  previous_ = std::move(override_room);
  override_room = std::move(room);
}

ScopedRoom::~ScopedRoom() {
  const std::lock_guard lock(override_mutex);
  override_room = std::move(previous_);
}

}  // namespace kova::machine
