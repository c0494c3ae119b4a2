/*
 * Helpers the reader tests use to lay out input files. TempDir gives each test its own folder.
 * write_file_format goes through the project's IPC writer, with LZ4 optional, and
 * write_stream_format uses Arrow's stream writer directly. read_bytes and write_bytes let tests
 * copy a good file and corrupt it. energy_batch builds rows of the energy section. The writers
 * create parent directories and report failure through gtest assertions, which return only from
 * the helper, so the calling test records the failure but carries on.
 */
#include "arrow/ipc_fixture.hpp"

#include <atomic>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include <arrow/io/file.h>
#include <arrow/ipc/api.h>
#include <gtest/gtest.h>

#include "kova/common/arrow.hpp"
#include "nuclear_data_schema/schema.hpp"

namespace pelm_nuclide_test {

// The process id plus a process-wide counter keeps names apart between TempDirs in one process and
// between test processes running at once.
TempDir::TempDir() {
  static std::atomic<int> counter{0};
  path = std::filesystem::temp_directory_path() /
         ("pelm-nuclide-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(path);
}
TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path, ec);
}

void write_file_format(const std::filesystem::path& path, const std::shared_ptr<::arrow::Schema>& schema,
                       const BatchVec& batches, bool lz4) {
  std::filesystem::create_directories(path.parent_path());
  auto r = kova::arrow_util::write_ipc_file(path, schema, batches, kova::arrow_util::write_options(lz4));
  ASSERT_TRUE(r) << r.error().message();
}

// Writes the schema message and then each batch; with no batches the file holds a schema-only
// stream, which the empty-stream test reads.
void write_stream_format(const std::filesystem::path& path, const std::shared_ptr<::arrow::Schema>& schema,
                         const BatchVec& batches) {
  std::filesystem::create_directories(path.parent_path());
  auto sink = ::arrow::io::FileOutputStream::Open(path.string()).ValueOrDie();
  auto writer = ::arrow::ipc::MakeStreamWriter(sink, schema).ValueOrDie();
  for (const auto& b : batches) ASSERT_TRUE(writer->WriteRecordBatch(*b).ok());
  ASSERT_TRUE(writer->Close().ok());
  ASSERT_TRUE(sink->Close().ok());
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  // Truncates, so an empty string leaves a zero-length file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The list builder takes the declared field type so the item field matches the schema; grids must
// have at least as many entries as labels, and no labels gives a zero-row batch.
std::shared_ptr<::arrow::RecordBatch> energy_batch(const std::vector<std::string>& labels,
                                                   const std::vector<std::vector<double>>& grids) {
  auto schema = nuclear_data_schema::section("energy.arrow");
  ::arrow::StringBuilder label_builder;
  ::arrow::ListBuilder grid_builder(::arrow::default_memory_pool(), std::make_shared<::arrow::DoubleBuilder>(),
                                    schema->field(1)->type());
  // Values appended here belong to the list slot opened by the most recent grid_builder.Append().
  auto& values = static_cast<::arrow::DoubleBuilder&>(*grid_builder.value_builder());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    EXPECT_TRUE(label_builder.Append(labels[i]).ok());
    EXPECT_TRUE(grid_builder.Append().ok());
    EXPECT_TRUE(values.AppendValues(grids[i]).ok());
  }
  return ::arrow::RecordBatch::Make(schema, static_cast<std::int64_t>(labels.size()),
                                    {label_builder.Finish().ValueOrDie(), grid_builder.Finish().ValueOrDie()});
}

}  // namespace pelm_nuclide_test
