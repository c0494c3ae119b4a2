#pragma once
// Builders for ENDF-6 card images used by the tests.
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace endf_test {

// One 80-column line: up to six data fields (each right-justified in 11
// columns), then MAT, MF, MT and a sequence number.
inline std::string line(std::initializer_list<std::string_view> fields, int mat, int mf, int mt) {
  std::string out;
  int k = 0;
  for (auto f : fields) {
    out += fmt::format("{:>11}", f);
    ++k;
  }
  for (; k < 6; ++k) out += std::string(11, ' ');
  out += fmt::format("{:>4}{:>2}{:>3}{:>5}", mat, mf, mt, 1);
  return out;
}

// Only the six data fields, no control columns (for record-level tests).
inline std::string data(std::initializer_list<std::string_view> fields) {
  std::string out;
  for (auto f : fields) out += fmt::format("{:>11}", f);
  return out;
}

inline std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The shared data folder, or empty when it is absent.
inline std::filesystem::path shared_data() {
  const char* env = std::getenv("KOVA_SHARED_DATA_DIR");
  std::filesystem::path p = env && *env ? env : KOVA_SHARED_DATA_DIR;
  if (p.empty() || !std::filesystem::is_directory(p / "endf")) return {};
  return p / "endf";
}

}  // namespace endf_test
