#include "pelm_nuclide/storage/backend.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arrow/io/file.h>

namespace pelm_nuclide::storage::backend {

namespace {

std::string os_error(int err) { return std::strerror(err); }

// std::filesystem::path keeps an interior NUL that the C calls would cut at.
bool has_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// Opens `path` read-only, refusing directories (which open(2) accepts).
kova::Result<int> open_regular(const std::filesystem::path& path) {
  if (has_nul(path)) return kova::fail("path contains a NUL byte");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kova::fail("{}", os_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return kova::fail("{}", os_error(err));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kova::fail("{}", os_error(EISDIR));
  }
  return fd;
}

}  // namespace

kova::Result<std::shared_ptr<ReadSeek>> NativeStorage::open_read(const std::filesystem::path& path) const {
  KOVA_TRY(int fd, open_regular(path));
  auto file = ::arrow::io::ReadableFile::Open(fd);  // takes ownership of fd
  if (!file.ok()) {
    ::close(fd);
    return kova::fail("{}", file.status().message());
  }
  return std::shared_ptr<ReadSeek>(std::move(*file));
}

kova::Result<std::shared_ptr<WriteSink>> NativeStorage::open_write(const std::filesystem::path& path) const {
  if (has_nul(path)) return kova::fail("path contains a NUL byte");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return kova::fail("{}", os_error(errno));
  auto sink = ::arrow::io::FileOutputStream::Open(fd);
  if (!sink.ok()) {
    ::close(fd);
    return kova::fail("{}", sink.status().message());
  }
  return std::shared_ptr<WriteSink>(std::move(*sink));
}

kova::Result<std::string> NativeStorage::read_to_string(const std::filesystem::path& path) const {
  KOVA_TRY(int fd, open_regular(path));
  std::string out;
  char chunk[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return kova::fail("{}", os_error(err));
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!valid_utf8(out)) return kova::fail("stream did not contain valid UTF-8");
  return out;
}

bool NativeStorage::exists(const std::filesystem::path& path) const {
  if (has_nul(path)) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

const StorageSlot& STORAGE() {
  // Created once, on first use, and never freed: readers on other threads may
  // still be running while the process exits.
  static const StorageSlot* slot = [] {
    auto* s = new StorageSlot;
    s->storage = std::make_unique<NativeStorage>();
    return s;
  }();
  return *slot;
}

kova::Result<std::shared_ptr<ReadSeek>> open_read(const std::filesystem::path& path) {
  const auto& slot = STORAGE();
  std::shared_lock lock(slot.lock);
  return slot.storage->open_read(path);
}

kova::Result<std::string> read_to_string(const std::filesystem::path& path) {
  const auto& slot = STORAGE();
  std::shared_lock lock(slot.lock);
  return slot.storage->read_to_string(path);
}

bool exists(const std::filesystem::path& path) {
  const auto& slot = STORAGE();
  std::shared_lock lock(slot.lock);
  return slot.storage->exists(path);
}

}  // namespace pelm_nuclide::storage::backend
