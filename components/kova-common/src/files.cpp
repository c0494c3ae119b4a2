// Atomic writes (a temporary beside the target, removed on failure, renamed
// into place), whole-file reads capped by a limit, names from records checked
// to stay inside their directory, and library files opened only when regular,
// so a pipe or device is refused at once.
#include "kova/common/files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kova/common/stop.hpp"
#include "kova/common/text.hpp"

namespace kova::files {

std::filesystem::path marked_beside(const std::filesystem::path& target, std::string_view marker) {
  static std::atomic<unsigned long> counter{0};
  return target.parent_path() / fmt::format(".{}{}{}-{}", target.filename().string(), marker,
                                            static_cast<long>(::getpid()), counter.fetch_add(1));
}

std::filesystem::path temp_beside(const std::filesystem::path& target) { return marked_beside(target, ".tmp-"); }

Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes) {
  auto tmp = temp_beside(target);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return fail("{}: cannot create file: {}", target.string(), std::strerror(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      std::error_code ignore;
      std::filesystem::remove(tmp, ignore);
      return fail("{}: write failed", target.string());
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, target, ec);
  if (ec) {
    std::error_code ignore;
    std::filesystem::remove(tmp, ignore);
    return fail("{}: {}", target.string(), ec.message());
  }
  return {};
}

Result<std::string> read_all(const std::filesystem::path& path, std::uint64_t limit) {
  KOVA_TRY(const auto file, RegularFile::open(path));
  if (file.size() > limit)
    return fail("{}: {} bytes, more than the {} bytes such a file may hold", path.string(), file.size(), limit);
  std::string s;
  s.reserve(static_cast<std::size_t>(file.size()));
  char chunk[1 << 16];
  while (true) {
    const ssize_t n = ::read(file.fd(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("{}: {}", path.string(), std::strerror(errno));
    }
    if (n == 0) break;
    // A file that grows while it is read is still held to the limit.
    if (static_cast<std::uint64_t>(n) > limit - std::min<std::uint64_t>(limit, s.size()))
      return fail("{}: more than the {} bytes such a file may hold", path.string(), limit);
    s.append(chunk, static_cast<std::size_t>(n));
  }
  return s;
}

Result<void> check_plain_name(std::string_view name) {
  const char* why = nullptr;
  if (name.empty())
    why = "it is empty";
  else if (name == "." || name == "..")
    why = "it names a directory, not a file in it";
  else if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
    why = "it holds a path separator";
  else if (name.find('\0') != std::string_view::npos)
    why = "it holds a NUL byte";
  if (why != nullptr) return fail("{} is not a plain file name ({})", text::quoted(name), why);
  return {};
}

Result<void> check_inside_name(std::string_view name) {
  if (name.starts_with('/'))
    return fail("{} is not a name inside the directory (it is an absolute path)", text::quoted(name));
  std::string_view rest = name;
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == name) return check_plain_name(name);
    if (part == "..")
      return fail("{} is not a name inside the directory (its \"..\" steps out of it)", text::quoted(name));
    if (auto ok = check_plain_name(part); !ok)
      return fail("{} is not a name inside the directory (component {}: {})", text::quoted(name),
                  text::quoted(part), ok.error().message());
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return {};
}

Result<std::filesystem::path> inside(const std::filesystem::path& dir, std::string_view name) {
  KOVA_TRY_VOID(check_inside_name(name));
  return dir / std::filesystem::path(std::string(name));
}

namespace {

// Why an entry of mode `mode` is not a regular file; empty when it is one.
std::string irregular_mode(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return std::strerror(EISDIR);
  return fmt::format("not a regular file ({})", S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                                : S_ISFIFO(mode)               ? "a pipe"
                                                : S_ISSOCK(mode)               ? "a socket"
                                                                               : "a special file");
}

}  // namespace

std::string irregular_kind(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return irregular_mode(st.st_mode);
}

Result<RegularFile> RegularFile::open(const std::filesystem::path& path, bool bare) {
  auto failed = [&](std::string why) {
    return bare ? fail("{}", why) : fail("{}: {}", path.string(), why);
  };
  if (path.native().find('\0') != std::string::npos) return failed("path contains a NUL byte");
  // O_NONBLOCK: opening a pipe must not wait for a writer.  The kind of
  // entry is known only once it is open (a link is followed), and nothing is
  // read before it is known.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    // A socket cannot be opened at all: say what it is rather than why.
    if (auto why = irregular_kind(path); !why.empty()) return failed(std::move(why));
    return failed(std::strerror(err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return failed(std::strerror(err));
  }
  RegularFile file(fd, static_cast<std::uint64_t>(st.st_size));
  if (auto why = irregular_mode(st.st_mode); !why.empty()) return failed(std::move(why));
  // Reads of a regular file never block; clear the flag anyway.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return file;
}

Result<void> read_chunks(const RegularFile& file, const std::filesystem::path& path,
                         const std::function<void(std::string_view)>& take) {
  std::string chunk(std::size_t{1} << 16, '\0');
  std::uint64_t done = 0;
  while (done < file.size()) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), file.size() - done));
    const ssize_t n = ::pread(file.fd(), chunk.data(), want, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("{}: {}", path.string(), std::strerror(errno));
    }
    if (n == 0)
      return fail("{}: ended after {} of its {} bytes while it was read (it was changed meanwhile)", path.string(),
                  done, file.size());
    stop::check();  // a large file read by a call asked to stop
    take(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    done += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<std::string> read_opened(const RegularFile& file, const std::filesystem::path& path) {
  std::string out;
  out.reserve(static_cast<std::size_t>(file.size()));
  KOVA_TRY_VOID(read_chunks(file, path, [&](std::string_view bytes) { out.append(bytes); }));
  return out;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kova::files
