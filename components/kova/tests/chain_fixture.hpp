#pragma once
// Chains built in memory for the reader and exporter tests, and small helpers
// that write Arrow IPC files with hand-chosen columns.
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

}  // namespace kova::fixture
