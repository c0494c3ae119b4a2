#pragma once
// Chains built in memory for the reader and exporter tests, small helpers
// that write Arrow IPC files with hand-chosen columns, and the folder a test
// writes its files in.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>

#include "kova/chain.hpp"

namespace kova::fixture {

// A chain that uses every optional field the exporter writes: decay-energy
// components with and without uncertainties, decay modes with uncertainties
// and an "sf" mode, reactions with and without Q, discrete and tabular
// sources (with and without interpolation law, uncertainties and
// covariances), evaluated independent and cumulative yields, and a yield set
// shared by two nuclides.
chain::ChainMap full_chain();

// One column of a hand-made file: name, type, values as Arrow JSON.
struct Column {
  std::string name;
  std::shared_ptr<arrow::DataType> type;
  std::string json;
  bool nullable = true;
};

// The bytes of an Arrow IPC file holding one batch of `columns`.
std::string ipc_file(const std::vector<Column>& columns,
                     std::shared_ptr<const arrow::KeyValueMetadata> metadata = nullptr);

std::shared_ptr<arrow::DataType> list_f64();
std::shared_ptr<arrow::DataType> list_str();

// The plain column types, by the short names the hand-made files use.
inline const std::shared_ptr<arrow::DataType> utf8 = arrow::utf8();
inline const std::shared_ptr<arrow::DataType> f64 = arrow::float64();
inline const std::shared_ptr<arrow::DataType> i32 = arrow::int32();

// A fresh folder under the system's temporary folder, named by the process
// and a count, removed with everything in it (made writable first) when it
// goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kova::fixture
