#include "kova/common/files.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <unistd.h>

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

}  // namespace kova::files
