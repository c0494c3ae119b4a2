#pragma once
// How much more memory this process may take, by each bound that applies to
// it, and how much disk the temporary directory has free.  Read from Linux:
// the physical memory available (/proc/meminfo), the memory cgroup's limit
// (cgroup v2 or v1, the process's own group and every group above it), and
// the soft limits RLIMIT_AS (ulimit -v, which counts every mapping, files
// included) and RLIMIT_DATA (ulimit -d, private writable memory only), each
// less what the process already uses against it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kova_transmute::memory_room {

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

// The environment variable that sets the resident budget of results.
inline constexpr const char* BUDGET_VARIABLE = "KOVA_MEMORY_BUDGET";

// A budget's bytes from its text: a number (decimals allowed) with an
// optional unit, B, kB/MB/GB/TB (powers of 1000) or KiB/MiB/GiB/TiB (and
// K/M/G/T, powers of 1024), blanks between allowed; none for a text that is
// not such a size.
std::optional<std::uint64_t> parse_size(std::string_view text);

// The room now, or the room a test put in place (ScopedRoom).
Room measure();

// The room the tightest memory limit leaves on the way from the process's
// group to its hierarchy's root, cgroup v2 and v1 alike, read from the
// process's group list (`cgroup`, as /proc/self/cgroup) and mount table
// (`mountinfo`, as /proc/self/mountinfo); none without a limit.  What the
// page cache holds and could give back does not count as used.
std::optional<std::uint64_t> cgroup_room(const std::filesystem::path& cgroup, const std::filesystem::path& mountinfo);

// While alive, measure() answers `room` on every thread: tests describe a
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

}  // namespace kova_transmute::memory_room
