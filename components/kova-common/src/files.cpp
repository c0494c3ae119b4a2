#include "kova/common/files.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

Result<std::string> read_all(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return fail("{}: Is a directory", path.string());
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("{}: {}", path.string(), std::strerror(errno));
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("{}: read failed", path.string());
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

Result<RegularFile> RegularFile::open(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a pipe must not wait for a writer; O_NOFOLLOW: a
  // link in place of the file is refused (ELOOP).
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) return fail("{}: a symbolic link, not a regular file", path.string());
    return fail("{}: {}", path.string(), std::strerror(err));
  }
  RegularFile file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("{}: {}", path.string(), std::strerror(errno));
  if (!S_ISREG(st.st_mode))
    return fail("{}: not a regular file ({})", path.string(),
                S_ISDIR(st.st_mode) ? "a directory" : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                      : S_ISFIFO(st.st_mode)                       ? "a pipe"
                                                                                                   : "a special file");
  // Reads of a regular file never block; clear the flag anyway.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return file;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kova::files
