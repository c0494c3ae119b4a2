// Staging and swapping library directories: a stage under the target's
// advisory lock, swapped in by one rename (an exchange where the file system
// has one), leftovers of dead processes cleared by the next writer, and the
// digests of every file recorded and verified.  Waiting for the lock looks at
// the stop token between tries.
#include "kova/common/library_dir.hpp"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kova/common/files.hpp"
#include "kova/common/sha256.hpp"
#include "kova/common/stop.hpp"
#include "kova/common/text.hpp"

namespace kova::library_dir {

namespace fs = std::filesystem;

bool process_gone(long pid) {
  if (pid <= 0) return false;
  if (pid == static_cast<long>(::getpid())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

namespace {

constexpr std::string_view STAGING = ".staging-";
constexpr std::string_view OLD = ".old-";
constexpr std::string_view TMP = ".tmp-";

// A target named by its final component: "lib/" and "lib/." name "lib".
fs::path normal_target(const fs::path& target) {
  fs::path p = fs::absolute(target).lexically_normal();
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  return p;
}

// The process id in "{prefix}{pid}-{n}" after `prefix`; none when the rest
// does not read so.
std::optional<long> pid_after(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  long pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc{} || end == name.data() || end == name.data() + name.size() || *end != '-')
    return std::nullopt;
  return pid;
}

// rename with RENAME_EXCHANGE: both paths must exist; atomic on Linux file
// systems that support it.
bool exchange(const fs::path& a, const fs::path& b) {
#if defined(SYS_renameat2)
  constexpr unsigned RENAME_EXCHANGE_FLAG = 1u << 1;
  return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE_FLAG) == 0;
#else
  (void)a;
  (void)b;
  errno = ENOSYS;
  return false;
#endif
}

Result<void> link_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path rel = it->path().lexically_relative(from);
    const std::string leaf = it->path().filename().string();
    // Leftovers of other runs are not carried into the new library.
    if (leaf.starts_with(".") &&
        (leaf.find(STAGING) != std::string::npos || leaf.find(OLD) != std::string::npos ||
         leaf.find(TMP) != std::string::npos)) {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    const fs::path dest = to / rel;
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(status)) {
      fs::copy_symlink(it->path(), dest, ec);
    } else if (fs::is_directory(status)) {
      fs::create_directory(dest, ec);
    } else {
      fs::create_hard_link(it->path(), dest, ec);
      if (ec) {
        ec.clear();
        fs::copy_file(it->path(), dest, ec);
      }
    }
    if (ec) return fail("{}: {}", it->path().string(), ec.message());
  }
  if (ec) return fail("{}: {}", from.string(), ec.message());
  return {};
}

}  // namespace

void clean_leftovers(const fs::path& raw_target) {
  const fs::path target = normal_target(raw_target);
  const fs::path parent = target.parent_path();
  const std::string name = target.filename().string();
  std::error_code ec;
  const bool target_missing = !fs::exists(fs::symlink_status(target, ec));
  std::optional<fs::path> restore;
  std::vector<fs::path> remove;
  const std::string staging_prefix = "." + name + std::string(STAGING);
  const std::string old_prefix = "." + name + std::string(OLD);
  for (auto it = fs::directory_iterator(parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string leaf = it->path().filename().string();
    if (auto pid = pid_after(leaf, staging_prefix); pid && process_gone(*pid)) remove.push_back(it->path());
    if (auto pid = pid_after(leaf, old_prefix); pid && process_gone(*pid)) {
      // A swap that was cut between its two renames left the old library
      // here and nothing at the target: put it back.
      if (target_missing && !restore)
        restore = it->path();
      else
        remove.push_back(it->path());
    }
  }
  if (restore) fs::rename(*restore, target, ec);
  for (const auto& p : remove) fs::remove_all(p, ec);

  // Temporary files of single-file writes inside the target.
  std::vector<fs::path> temps;
  for (auto it = fs::recursive_directory_iterator(target, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string leaf = it->path().filename().string();
    if (!leaf.starts_with(".")) continue;
    const auto at = leaf.rfind(TMP);
    if (at != std::string::npos) {
      if (auto pid = pid_after(std::string_view(leaf).substr(at), TMP); pid && process_gone(*pid))
        temps.push_back(it->path());
    }
  }
  for (const auto& p : temps) fs::remove_all(p, ec);
  // A version.json.tmp of an interrupted nuclide write has no owner to ask.
  fs::remove(target / "version.json.tmp", ec);
}

namespace {

// The lock file of `target`: ".{name}.lock" beside it, there only while a
// writer holds it.
fs::path lock_path(const fs::path& target) { return target.parent_path() / ("." + target.filename().string() + ".lock"); }

bool same_file(int fd, const fs::path& path) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// Waits for the exclusive advisory lock of `target` and returns its open
// descriptor.  The kernel drops the lock when the holder closes it or dies,
// so a killed writer never blocks the next one.  The holder removes the file
// before it lets go, so a waiter that wins the lock on a removed (or since
// replaced) file tries again on the one the name now holds.  While waiting,
// the call's stop token is looked at between tries.
Result<int> lock_target(const fs::path& target) {
  const fs::path path = lock_path(target);
  while (true) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return fail("{}: {}", path.string(), std::strerror(errno));
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      // A file system without advisory locks: write as before, unserialised.
      if (err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS) return fd;
      if (err != EWOULDBLOCK && err != EINTR) {
        ::close(fd);
        return fail("{}: {}", path.string(), std::strerror(err));
      }
      try {
        stop::check();
      } catch (...) {
        ::close(fd);
        throw;
      }
      ::usleep(20'000);
    }
    if (same_file(fd, path)) return fd;
    ::close(fd);
  }
}

}  // namespace

Result<Stage> Stage::begin(const fs::path& raw_target) {
  const fs::path target = normal_target(raw_target);
  if (!target.has_filename() || target == target.root_path())
    return fail("{}: a library directory needs a name", raw_target.string());
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail("{}: {}", target.parent_path().string(), ec.message());
  // One writer at a time from here to commit: a second conversion into the
  // same library waits, then stages from what the first one committed.
  KOVA_TRY(const int lock, lock_target(target));
  Stage stage(target, {}, lock);
  clean_leftovers(target);
  stage.dir_ = files::marked_beside(target, STAGING);
  fs::remove_all(stage.dir_, ec);
  fs::create_directory(stage.dir_, ec);
  if (ec) return fail("{}: {}", stage.dir_.string(), ec.message());
  return stage;
}

Result<Stage> Stage::begin_from_current(const fs::path& raw_target) {
  KOVA_TRY(Stage stage, begin(raw_target));
  std::error_code ec;
  if (fs::is_directory(stage.target_, ec)) KOVA_TRY_VOID(link_tree(stage.target_, stage.dir_));
  return stage;
}

Stage::Stage(Stage&& other) noexcept
    : target_(std::move(other.target_)), dir_(std::move(other.dir_)), done_(other.done_), lock_(other.lock_) {
  other.done_ = true;
  other.lock_ = -1;
}

Stage::~Stage() {
  if (!done_ && !dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  unlock();
}

void Stage::unlock() noexcept {
  if (lock_ < 0) return;
  ::unlink(lock_path(target_).c_str());  // still ours: we hold it
  ::close(lock_);                        // drops the flock
  lock_ = -1;
}

Result<void> Stage::commit() {
  auto done = swap_in();
  if (done) unlock();
  return done;
}

Result<void> Stage::swap_in() {
  if (done_) return fail("{}: the staged library was already committed", target_.string());
  std::error_code ec;
  const auto status = fs::symlink_status(target_, ec);
  if (!fs::exists(status)) {
    fs::rename(dir_, target_, ec);
    if (ec) return fail("{}: {}", target_.string(), ec.message());
    done_ = true;
    return {};
  }
  if (!fs::is_directory(status))
    return fail("{}: exists and is not a directory", target_.string());
  if (exchange(dir_, target_)) {
    // dir_ now holds the old library.
    done_ = true;
    fs::remove_all(dir_, ec);
    return {};
  }
  // No atomic exchange on this file system: two renames; a kill between them
  // leaves the old library under its ".old-" name, which the next run puts
  // back.
  const fs::path old = files::marked_beside(target_, OLD);
  fs::rename(target_, old, ec);
  if (ec) return fail("{}: {}", target_.string(), ec.message());
  fs::rename(dir_, target_, ec);
  if (ec) {
    std::error_code ignore;
    fs::rename(old, target_, ignore);
    return fail("{}: {}", target_.string(), ec.message());
  }
  done_ = true;
  fs::remove_all(old, ec);
  return {};
}

Result<std::map<std::string, FileRecord>> file_records(const fs::path& dir, const std::set<std::string>& skip) {
  std::map<std::string, FileRecord> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string leaf = it->path().filename().string();
    if (leaf.starts_with(".")) {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    const std::string rel = it->path().lexically_relative(dir).generic_string();
    if (skip.contains(rel)) continue;
    // The size is the number of bytes hashed: the size of the descriptor.
    KOVA_TRY(const auto file, files::RegularFile::open(it->path()));
    KOVA_TRY(auto digest, sha256::file_hex(file, it->path()));
    out[rel] = FileRecord{std::move(digest), file.size()};
  }
  if (ec) return fail("{}: {}", dir.string(), ec.message());
  return out;
}

Result<std::map<std::string, std::string>> digests(const fs::path& dir, const std::set<std::string>& skip) {
  KOVA_TRY(const auto records, file_records(dir, skip));
  std::map<std::string, std::string> out;
  for (const auto& [name, record] : records) out.emplace(name, record.sha256);
  return out;
}

namespace {

std::string listed(const std::set<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out.empty() ? std::string("none") : out;
}

}  // namespace

Result<void> verify_digests(const fs::path& dir, const std::map<std::string, std::string>& recorded,
                            const std::set<std::string>& section_files,
                            const std::map<std::string, std::uint64_t>& sizes, std::uint64_t ceiling,
                            Contents contents) {
  for (const auto& [name, digest] : recorded) {
    // The record is data: a name in it is checked before it becomes a path.
    if (auto ok = files::check_inside_name(name); !ok)
      return fail("{}: records a SHA-256 for {}: {}", dir.string(), text::quoted(name), ok.error().message());
    if (!section_files.contains(name))
      return fail("{}: records a SHA-256 for {}, which is not one of the files a library keeps here ({})",
                  dir.string(), text::quoted(name), listed(section_files));
    const fs::path path = dir / name;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec)))
      return fail("{}: missing; the library records it with SHA-256 {}", path.string(), digest);
    KOVA_TRY(const auto file, files::RegularFile::open(path));
    if (const auto size = sizes.find(name); size != sizes.end()) {
      if (file.size() != size->second)
        return fail("{}: {} bytes, where the library records {} bytes for it (the file is damaged or comes from "
                    "another conversion)",
                    path.string(), file.size(), size->second);
    } else if (file.size() > ceiling) {
      return fail("{}: {} bytes, more than the {} bytes a library file may hold", path.string(), file.size(),
                  ceiling);
    }
    if (contents == Contents::sized) continue;
    KOVA_TRY(const std::string found, sha256::file_hex(file, path));
    if (found != digest)
      return fail("{}: SHA-256 {} differs from the {} the library records for it (the file is damaged or "
                  "comes from another conversion)",
                  path.string(), found, digest);
  }
  for (const auto& name : section_files) {
    if (recorded.contains(name)) continue;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir / name, ec)))
      return fail("{}: not part of the conversion that wrote this library (it records no SHA-256 for it)",
                  (dir / name).string());
  }
  return {};
}

}  // namespace kova::library_dir
