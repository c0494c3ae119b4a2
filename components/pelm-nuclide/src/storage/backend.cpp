// The native storage object and the process-wide slot every reader goes
// through.  Only regular files (or links to one) are opened, so a pipe or
// device in a library never blocks or floods a reader; a path with an interior
// NUL is refused.  Errors carry the system's text; callers add the path.
#include "pelm_nuclide/storage/backend.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arrow/io/file.h>
#include <nlohmann/json.hpp>
#include "kova/common/files.hpp"
#include "kova/common/text.hpp"
#include "nuclear_data_schema/library_record.hpp"

namespace pelm_nuclide::storage::backend {

namespace {

std::string os_error(int err) { return std::strerror(err); }

// std::filesystem::path keeps an interior NUL that the C calls would cut at.
bool has_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}


// Opens `path` read-only when it is a regular file (or a link to one): a
// directory, FIFO, device or socket is refused at once, so a pipe left in a
// library never blocks a reader and a device never feeds it endless bytes.
kova::Result<int> open_regular(const std::filesystem::path& path) {
  if (has_nul(path)) return kova::fail("path contains a NUL byte");
  KOVA_TRY(auto file, kova::files::RegularFile::open(path, /*bare=*/true));
  return file.release();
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
  if (!kova::text::valid_utf8(out)) return kova::fail("stream did not contain valid UTF-8");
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

std::optional<nlohmann::json> read_json(const std::filesystem::path& path) {
  auto value = nuclear_data_schema::library_record::read(path);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace pelm_nuclide::storage::backend
