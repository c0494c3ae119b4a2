/*
 * Gives each converter test its own temporary directory, which is deleted when the object goes out
 * of scope. Small readers load a whole file as bytes, parse it as JSON, or decode it as an Arrow
 * file that must hold exactly one record batch. The cell accessors look a column up by name and
 * cast it to the expected array type, so a test reads one value with a single call. A missing
 * column throws instead of returning null.
 */
#pragma once
// Shared helpers of the converter tests: a scratch directory per test, JSON
// and Arrow read-back.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include <arrow/api.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kova/chain_arrow.hpp"

namespace convert_test {

// A fresh empty directory removed at the end of the test.
class Scratch {
 public:
  // The name joins the suite name, the test name and a random number, so repeated or parallel runs
  // of the same test get different directories. The remove_all call clears anything left under
  // that name before the directory is created.
  Scratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("kova-convert-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
            std::to_string(rd()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~Scratch() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& path() const { return dir_; }
  std::filesystem::path operator/(const std::string& s) const { return dir_ / s; }

 private:
  std::filesystem::path dir_;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

inline nlohmann::json read_json(const std::filesystem::path& p) {
  return nlohmann::json::parse(slurp(p));
}

// The single record batch of an Arrow file.
inline std::shared_ptr<arrow::RecordBatch> read_batch(const std::filesystem::path& p) {
  auto batches = kova::chain_arrow::read_arrow_bytes(slurp(p));
  // An unreadable file fails the test through EXPECT and returns null. A file with zero batches or
  // with several batches also returns null, but without a failure, so callers must check the
  // pointer.
  EXPECT_TRUE(batches) << p << ": " << (batches ? "" : batches.error().message());
  if (!batches || batches->size() != 1) return nullptr;
  return batches->front();
}

// The column `col`; a missing column fails the test and throws.
inline std::shared_ptr<arrow::Array> column(const arrow::RecordBatch& b, const std::string& col) {
  auto a = b.GetColumnByName(col);
  if (!a) throw std::runtime_error("no column " + col);
  return a;
}

inline std::string str_at(const arrow::RecordBatch& b, const std::string& col, int64_t row) {
  // static_pointer_cast does no type check, so the column must really hold strings. A null cell
  // comes back as the text "<null>" rather than an empty string.
  auto a = std::static_pointer_cast<arrow::StringArray>(column(b, col));
  return a->IsNull(row) ? std::string("<null>") : a->GetString(row);
}

inline double f64_at(const arrow::RecordBatch& b, const std::string& col, int64_t row) {
  return std::static_pointer_cast<arrow::DoubleArray>(column(b, col))->Value(row);
}

inline bool null_at(const arrow::RecordBatch& b, const std::string& col, int64_t row) {
  return column(b, col)->IsNull(row);
}

}  // namespace convert_test
