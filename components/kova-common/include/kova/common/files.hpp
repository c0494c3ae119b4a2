#pragma once
// Files are never left half-written: content goes to a temporary name beside
// its target and is moved into place by a rename.
#include <filesystem>
#include <string_view>

#include "kova/common/error.hpp"

namespace kova::files {

// A fresh name beside `target` (".<name><marker><pid>-<counter>"), same
// folder so the final rename stays on one file system.  The process id lets a
// later run tell a dead process's leftovers from a running one's.
std::filesystem::path marked_beside(const std::filesystem::path& target, std::string_view marker);

// A fresh temporary name beside `target` (".<name>.tmp-<pid>-<counter>").
std::filesystem::path temp_beside(const std::filesystem::path& target);

// Writes `bytes` to `target` atomically.  Errors name the target.
Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// Reads a whole file.  Errors name the path.
Result<std::string> read_all(const std::filesystem::path& path);

// Names that a library file, a manifest or a server hands us become paths
// only through these checks, so that a recorded name cannot reach outside
// the directory it is read against.
//
// A plain name is one directory entry: not empty, not "." or "..", and
// without '/', '\\' or NUL.  The error quotes the name.
Result<void> check_plain_name(std::string_view name);
// A '/'-separated relative name whose every component is a plain name (so
// neither absolute nor climbing with ".."): "subset/mts.json" passes,
// "a/../../x" and "/dev/zero" do not.  The error quotes the name.
Result<void> check_inside_name(std::string_view name);
// `dir / name` after check_inside_name.
Result<std::filesystem::path> inside(const std::filesystem::path& dir, std::string_view name);

// Opens `path` for reading only when it is a regular file itself: a symbolic
// link (as the last component), a device, a pipe or a directory is refused
// without blocking.  The descriptor is closed on destruction.
class RegularFile {
 public:
  static Result<RegularFile> open(const std::filesystem::path& path);
  RegularFile(RegularFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  RegularFile& operator=(RegularFile&&) = delete;
  RegularFile(const RegularFile&) = delete;
  ~RegularFile();
  int fd() const { return fd_; }

 private:
  explicit RegularFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kova::files
