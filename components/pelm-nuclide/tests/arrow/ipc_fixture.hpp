#pragma once
// Small writers of Arrow IPC files for the reader tests.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>

namespace pelm_nuclide_test {

using BatchVec = std::vector<std::shared_ptr<::arrow::RecordBatch>>;

// A fresh folder under the system temporary directory, removed on destruction.
struct TempDir {
  TempDir();
  ~TempDir();
  std::filesystem::path path;
};

void write_file_format(const std::filesystem::path& path, const std::shared_ptr<::arrow::Schema>& schema,
                       const BatchVec& batches, bool lz4 = false);
void write_stream_format(const std::filesystem::path& path, const std::shared_ptr<::arrow::Schema>& schema,
                         const BatchVec& batches);
std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// A batch of the "energy.arrow" section: one row per (label, grid).
std::shared_ptr<::arrow::RecordBatch> energy_batch(const std::vector<std::string>& labels,
                                                   const std::vector<std::vector<double>>& grids);

}  // namespace pelm_nuclide_test
