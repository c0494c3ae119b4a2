#pragma once
#include <filesystem>
#include <memory>

#include <arrow/api.h>

#include "kova/common/error.hpp"

namespace kova::testing {
// A record batch with every column kind the library files use, nulls
// included, and schema metadata.
std::shared_ptr<arrow::RecordBatch> arrow_fixture_batch();
// Writes it as an LZ4-frame compressed, 64-byte aligned IPC file.
Result<void> write_arrow_fixture(const std::filesystem::path& path);
}  // namespace kova::testing
