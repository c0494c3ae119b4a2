#pragma once
// Builders of ENDF-6 section text for the section-parser tests, and a small
// splitter that cuts the sections of the first material out of a tape file.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "endf/records.hpp"

namespace endf_test {

// A real in an 11-column ENDF field, as many digits as fit.
inline std::string real_field(double v) {
  for (int digits = 9; digits >= 0; --digits) {
    std::string s = fmt::format("{:.{}e}", v, digits);  // 1.234567e+05
    const auto e = s.find('e');
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    const char sign = exp[0];
    std::string mag = exp.substr(1);
    while (mag.size() > 1 && mag[0] == '0') mag.erase(0, 1);
    std::string out = mant + sign + mag;
    if (out.size() <= 11) return std::string(11 - out.size(), ' ') + out;
  }
  return std::string(11, '?');
}

inline std::string int_field(std::int64_t v) { return fmt::format("{:>11}", v); }

// Builds the lines of one section; control columns carry MAT 125, the given
// MF and MT and no sequence number.
class Text {
 public:
  explicit Text(int mf = 1, int mt = 1) : mf_(mf), mt_(mt) {}

  // A line from six data fields given as text.
  Text& line(const std::string& fields) {
    std::string l = fields;
    l.resize(66, ' ');
    text += l + fmt::format("{:>4}{:>2}{:>3}\n", 125, mf_, mt_);
    return *this;
  }
  Text& cont(double c1, double c2, std::int64_t l1, std::int64_t l2, std::int64_t n1,
             std::int64_t n2) {
    return line(real_field(c1) + real_field(c2) + int_field(l1) + int_field(l2) + int_field(n1) +
                int_field(n2));
  }
  Text& reals(const std::vector<double>& values) {
    for (std::size_t i = 0; i < values.size(); i += 6) {
      std::string l;
      for (std::size_t k = i; k < values.size() && k < i + 6; ++k) l += real_field(values[k]);
      line(l);
    }
    return *this;
  }
  // A LIST whose NPL is the number of values.
  Text& list(double c1, double c2, std::int64_t l1, std::int64_t l2, std::int64_t n2,
             const std::vector<double>& values) {
    cont(c1, c2, l1, l2, static_cast<std::int64_t>(values.size()), n2);
    return reals(values);
  }
  Text& pairs(const std::vector<std::int64_t>& nbt, const std::vector<std::int64_t>& codes) {
    for (std::size_t i = 0; i < nbt.size(); i += 3) {
      std::string l;
      for (std::size_t k = i; k < nbt.size() && k < i + 3; ++k)
        l += int_field(nbt[k]) + int_field(codes[k]);
      line(l);
    }
    return *this;
  }
  // A TAB1 with one linear-linear region.
  Text& tab1(double c1, double c2, std::int64_t l1, std::int64_t l2, const std::vector<double>& x,
             const std::vector<double>& y) {
    const auto n = static_cast<std::int64_t>(x.size());
    cont(c1, c2, l1, l2, 1, n);
    pairs({n}, {2});
    std::vector<double> xy;
    for (std::size_t i = 0; i < x.size(); ++i) {
      xy.push_back(x[i]);
      xy.push_back(y[i]);
    }
    return reals(xy);
  }
  // A TAB2 header with one region of `nz` entries under `code`.
  Text& tab2(double c1, double c2, std::int64_t l1, std::int64_t l2, std::int64_t nz,
             std::int64_t code = 2) {
    cont(c1, c2, l1, l2, 1, nz);
    return pairs({nz}, {code});
  }

  std::string text;

 private:
  int mf_;
  int mt_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::filesystem::path data_dir() {
  if (const char* env = std::getenv("KOVA_SHARED_DATA_DIR"); env && *env) return env;
  return KOVA_SHARED_DATA_DIR;
}

// The sections of the first material of a tape, keyed by (MF, MT), each the
// text of its lines up to (not including) its SEND line.
inline std::map<std::pair<int, int>, std::string> sections_of(const std::string& tape) {
  std::map<std::pair<int, int>, std::string> out;
  const auto lines = endf::records::split_lines(tape);
  auto control = [](std::string_view l, std::size_t a, std::size_t b) {
    return static_cast<int>(endf::records::int_endf(endf::records::cut(l, a, b)));
  };
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto l = lines[i];
    const int mat = control(l, 66, 70);
    const int mf = control(l, 70, 72);
    const int mt = control(l, 72, 75);
    if (mat == -1) break;
    if (mat == 0 && !out.empty()) break;  // MEND of the first material
    if (mf == 0 || mt == 0) continue;
    std::string& s = out[{mf, mt}];
    s.append(l);
    s.push_back('\n');
  }
  return out;
}

}  // namespace endf_test

#define ENDF_TEST_REQUIRE_DATA(path)                                               \
  do {                                                                             \
    if (!std::filesystem::exists(path))                                            \
      GTEST_SKIP() << "shared data not available: " << (path).string();            \
  } while (0)
