#pragma once
// Every library file the nuclide readers open goes through one process-wide
// storage object, so readers never touch the file system directly.
//
// Errors of the storage operations carry the operating system's text only
// ("No such file or directory"); callers put the path in front ("{}: {}").
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include <arrow/io/interfaces.h>
#include <nlohmann/json_fwd.hpp>

#include "kova/common/error.hpp"

namespace pelm_nuclide::storage::backend {

// A readable, seekable byte source (may be handed to another thread).
using ReadSeek = ::arrow::io::RandomAccessFile;
// A writable byte sink.
using WriteSink = ::arrow::io::OutputStream;

class Storage {
 public:
  virtual ~Storage() = default;
  virtual kova::Result<std::shared_ptr<ReadSeek>> open_read(const std::filesystem::path& path) const = 0;
  // Creates or truncates; new files get mode 0666 before the umask.
  virtual kova::Result<std::shared_ptr<WriteSink>> open_write(const std::filesystem::path& path) const = 0;
  // The whole file as UTF-8 text; other content is an error.
  virtual kova::Result<std::string> read_to_string(const std::filesystem::path& path) const = 0;
  // True when the file system reports metadata for the path (following links).
  virtual bool exists(const std::filesystem::path& path) const = 0;
};

// The local file system; no state.
class NativeStorage final : public Storage {
 public:
  kova::Result<std::shared_ptr<ReadSeek>> open_read(const std::filesystem::path& path) const override;
  kova::Result<std::shared_ptr<WriteSink>> open_write(const std::filesystem::path& path) const override;
  kova::Result<std::string> read_to_string(const std::filesystem::path& path) const override;
  bool exists(const std::filesystem::path& path) const override;
};

// The process-wide storage behind a read-write lock, created on first use
// holding a NativeStorage; never replaced, never freed.  Only ever read-locked.
struct StorageSlot {
  mutable std::shared_mutex lock;
  std::unique_ptr<Storage> storage;
};
const StorageSlot& STORAGE();

// The operations of STORAGE, each under the read lock (released before the
// result is used).
kova::Result<std::shared_ptr<ReadSeek>> open_read(const std::filesystem::path& path);
kova::Result<std::string> read_to_string(const std::filesystem::path& path);
bool exists(const std::filesystem::path& path);
// A small JSON file (a library record, a subset's MT list) read within the
// bounds of a record (nuclear_data_schema::library_record::read); nothing
// when it cannot be read, exceeds them or does not parse.
std::optional<nlohmann::json> read_json(const std::filesystem::path& path);

}  // namespace pelm_nuclide::storage::backend
