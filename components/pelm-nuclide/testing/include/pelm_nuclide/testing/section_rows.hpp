#pragma once
// Record batches of the declared library sections, built cell by cell for the
// tests of the secondary-distribution, fission, URR and covariance readers.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <arrow/api.h>

namespace section_rows {

using Cell = std::variant<std::monostate, std::int32_t, double, std::string, bool, std::vector<double>,
                          std::vector<std::int32_t>, std::vector<std::string>>;
// Column name -> cell; a column a row does not name is null in that row.
using Row = std::map<std::string, Cell>;

// A batch with `schema`'s columns (in its order) holding `rows`.  Throws
// std::runtime_error when a cell does not fit its column.
std::shared_ptr<::arrow::RecordBatch> make_batch(const std::shared_ptr<::arrow::Schema>& schema,
                                                 const std::vector<Row>& rows);

// `schema` without the named columns.
std::shared_ptr<::arrow::Schema> without(const std::shared_ptr<::arrow::Schema>& schema,
                                         const std::vector<std::string>& names);

// A fresh folder under the temporary directory, removed with its contents.
struct ScratchDir {
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::filesystem::path path;
};

// Writes `batch` as an IPC file at dir/file.
void write_section(const std::filesystem::path& dir, const std::string& file,
                   const std::shared_ptr<::arrow::RecordBatch>& batch);

}  // namespace section_rows
