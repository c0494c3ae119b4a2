#pragma once
// Thin helpers over Arrow C++ (from the pyarrow wheel): the conversion of
// Arrow's status to the common error (so `KOVA_TRY` accepts `arrow::Status`
// and `arrow::Result<T>`), the same with the file it concerns, and an atomic
// IPC file writer.
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include <arrow/api.h>
#include <arrow/ipc/api.h>

#include "kova/common/error.hpp"

namespace arrow {

// A failed Arrow call as the common error: Arrow's own text ("Invalid: ...").
inline kova::Error to_error(const Status& st) { return kova::Error(st.ToString()); }

}  // namespace arrow

namespace kova::arrow_util {

// A failed Arrow call on a file as the common error: the file, a colon and
// Arrow's own text ("{file}: Invalid: ...").
std::unexpected<Error> fail_on(std::string_view file, const arrow::Status& status);

// IPC write options used by our writers: V5 metadata, 64-byte alignment,
// optionally LZ4-frame compressed buffers.
arrow::ipc::IpcWriteOptions write_options(bool lz4);

// Writes `batches` (all with `schema`) as one IPC file, atomically: the file
// is built under a temporary name beside `path` and renamed into place.
// Errors name the path.
Result<void> write_ipc_file(const std::filesystem::path& path,
                            const std::shared_ptr<arrow::Schema>& schema,
                            const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches,
                            const arrow::ipc::IpcWriteOptions& options);

}  // namespace kova::arrow_util
