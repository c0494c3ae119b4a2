/*
 * Test helpers for reading the converter's Arrow IPC files back and for making scratch
 * directories. read_back opens a file, records any failure as a non-fatal gtest expectation and
 * returns whatever schema, version and batches it managed to read, so a test keeps running and
 * then fails on the empty content. TempDir makes a fresh directory when constructed and removes it
 * when destroyed. The remaining helpers turn string, double and list-of-double columns into
 * vectors for comparison.
 */
#pragma once
// Reading back the files the writers produce, and a scratch directory.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <arrow/ipc/reader.h>

namespace pconv_test {

struct FileContent {
  std::shared_ptr<arrow::Schema> schema;
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  arrow::ipc::MetadataVersion version{};
};

inline FileContent read_back(const std::filesystem::path& path) {
  FileContent out;
  auto file = arrow::io::ReadableFile::Open(path.string());
  EXPECT_TRUE(file.ok()) << path;
  if (!file.ok()) return out;
  auto reader = arrow::ipc::RecordBatchFileReader::Open(*file);
  EXPECT_TRUE(reader.ok()) << reader.status().ToString();
  if (!reader.ok()) return out;
  out.schema = (*reader)->schema();
  out.version = (*reader)->version();
  for (int i = 0; i < (*reader)->num_record_batches(); ++i) {
    auto b = (*reader)->ReadRecordBatch(i);
    EXPECT_TRUE(b.ok());
    if (b.ok()) out.batches.push_back(*b);
  }
  return out;
}

// A fresh directory under the temporary directory, removed at the end.
class TempDir {
 public:
  // The process id and a process-wide counter keep names apart between concurrent test processes
  // and between directories of one process; remove_all clears anything left by an earlier run with
  // the same pid.
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("pconv-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::string> strings_of(const std::shared_ptr<arrow::Array>& a) {
  std::vector<std::string> out;
  auto s = std::static_pointer_cast<arrow::StringArray>(a);
  // Null entries appear as "<null>" so they can still be compared as strings.
  for (std::int64_t i = 0; i < s->length(); ++i) out.push_back(s->IsNull(i) ? "<null>" : s->GetString(i));
  return out;
}

inline std::vector<double> doubles_of(const std::shared_ptr<arrow::Array>& a) {
  std::vector<double> out;
  auto s = std::static_pointer_cast<arrow::DoubleArray>(a);
  for (std::int64_t i = 0; i < s->length(); ++i) out.push_back(s->Value(i));
  return out;
}

// The float values of list row `row` of a list-of-double column.
inline std::vector<double> list_doubles(const std::shared_ptr<arrow::Array>& a, std::int64_t row) {
  auto l = std::static_pointer_cast<arrow::ListArray>(a);
  return doubles_of(l->value_slice(row));
}

}  // namespace pconv_test
