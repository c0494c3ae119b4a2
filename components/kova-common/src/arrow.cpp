// A failed Arrow call on a file as the common error, the IPC write options
// every library file uses (V5 metadata, 64-byte alignment, LZ4 frame
// compression when asked) and the atomic IPC file writer: the file is written
// beside its target and renamed into place.
#include "kova/common/arrow.hpp"

#include <arrow/io/file.h>
#include <arrow/util/compression.h>

#include "kova/common/files.hpp"

namespace kova::arrow_util {

std::unexpected<Error> fail_on(std::string_view file, const arrow::Status& status) {
  return fail(arrow::to_error(status).wrap("{}: {}", file));
}

arrow::ipc::IpcWriteOptions write_options(bool lz4) {
  auto o = arrow::ipc::IpcWriteOptions::Defaults();
  o.alignment = 64;
  o.metadata_version = arrow::ipc::MetadataVersion::V5;
  if (lz4) {
    auto codec = arrow::util::Codec::Create(arrow::Compression::LZ4_FRAME);
    if (codec.ok()) o.codec = std::move(*codec);
  }
  return o;
}

Result<void> write_ipc_file(const std::filesystem::path& path,
                            const std::shared_ptr<arrow::Schema>& schema,
                            const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches,
                            const arrow::ipc::IpcWriteOptions& options) {
  auto tmp = files::temp_beside(path);
  auto write = [&]() -> arrow::Status {
    ARROW_ASSIGN_OR_RAISE(auto sink, arrow::io::FileOutputStream::Open(tmp.string()));
    ARROW_ASSIGN_OR_RAISE(auto writer, arrow::ipc::MakeFileWriter(sink, schema, options));
    for (const auto& b : batches) ARROW_RETURN_NOT_OK(writer->WriteRecordBatch(*b));
    ARROW_RETURN_NOT_OK(writer->Close());
    return sink->Close();
  };
  auto st = write();
  std::error_code ec;
  if (!st.ok()) {
    std::filesystem::remove(tmp, ec);
    return fail_on(path.string(), st);
  }
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignore;
    std::filesystem::remove(tmp, ignore);
    return fail("{}: {}", path.string(), ec.message());
  }
  return {};
}

}  // namespace kova::arrow_util
