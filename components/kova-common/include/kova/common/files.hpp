#pragma once
// Files are never left half-written: content goes to a temporary name beside
// its target and is moved into place by a rename.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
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

// Reads a whole regular file (see RegularFile: a FIFO, device or socket is
// refused at once), refusing one longer than `limit` bytes.  Errors name the
// path.
Result<std::string> read_all(const std::filesystem::path& path, std::uint64_t limit = UINT64_MAX);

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

// Every file a library or the download cache reads is opened through this:
// `path` must be a regular file, or a symbolic link to one (a library
// assembled from links reads like one of copies).  A FIFO, a device, a socket
// or a directory in its place is refused at once, without waiting for a
// writer and without reading a byte.  The descriptor is closed on
// destruction.
class RegularFile {
 public:
  // Errors name the path ("{path}: not a regular file (a pipe)"); with
  // `bare`, they are the reason alone, for callers that put the path first
  // themselves.
  static Result<RegularFile> open(const std::filesystem::path& path, bool bare = false);
  RegularFile(RegularFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
  RegularFile& operator=(RegularFile&&) = delete;
  RegularFile(const RegularFile&) = delete;
  ~RegularFile();
  int fd() const { return fd_; }
  // The size when it was opened.
  std::uint64_t size() const { return size_; }
  // Hands the descriptor over (the caller closes it).
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Reads an open regular file through its descriptor: exactly the size it had
// when it was opened, the size its descriptor reported and the one its
// caller checked, handed to `take` a chunk at a time, so what is read is
// what was checked however the file changes meanwhile (bytes appended are
// not read).  A file that ends before that size (it was cut while read) is
// an error naming `path`.  Looks at the call's stop token between chunks.
Result<void> read_chunks(const RegularFile& file, const std::filesystem::path& path,
                         const std::function<void(std::string_view)>& take);

// The same, the bytes gathered into one string.
Result<std::string> read_opened(const RegularFile& file, const std::filesystem::path& path);

// What the entry at `path` is when it is not a regular file once links are
// followed: "Is a directory", "not a regular file (a pipe)", ...; empty for a
// regular file or when nothing is there (or its metadata cannot be read).
std::string irregular_kind(const std::filesystem::path& path);

}  // namespace kova::files
