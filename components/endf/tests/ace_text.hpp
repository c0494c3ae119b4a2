/*
 * Builds the text of a small ACE table for the reader tests. It writes either a legacy or a
 * 2.0-style header, then four lines of 16 IZ/AW pairs, two lines of NXS words, four lines of JXS
 * words and the XSS values four to a line. Tests set the fields, and a few of them, such as the
 * word override or the comment count, are used to produce malformed texts.
 */
#pragma once
// Writes small ACE tables as text (legacy or 2.0-style header) for the tests
// of the ACE readers.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace ace_test {

struct TableText {
  std::string name = "1001.80c";
  double awr = 0.999167;
  double kt = 2.5301e-8;
  std::array<std::int64_t, 17> nxs{};  // 1-based
  std::array<std::int64_t, 33> jxs{};  // 1-based
  // Written as given, with no padding in front; the reader adds its own unused first value.
  std::vector<double> xss;
  int v2_comments = -1;  // >= 0: 2.0-style header with that many comment lines
  // When set, this is written verbatim in place of NXS(2), after one space.
  std::string nxs_word_override;

  std::string text() const {
    std::string out;
    if (v2_comments < 0) {
      out += fmt::format("{:>10} {:12.6f} {:12.4e} 01/01/26\n", name, awr, kt);
      out += "comment line of the table                                    mat9999\n";
    } else {
      out += fmt::format("2.0.1 {:>24} ENDF/B\n", name);
      out += fmt::format("{:12.6f} {:12.4e} 2026-01-01 {}\n", awr, kt, v2_comments);
      for (int i = 0; i < v2_comments; ++i) out += "a comment line\n";
    }
    for (int line = 0; line < 4; ++line) {
      // The IZ values count from 1 to 16 and every AW is 0, so the first pair read back starts
      // with 1.
      for (int k = 0; k < 4; ++k) out += fmt::format("{:7d}{:11.0f}", 1 + line * 4 + k, 0.0);
      out += "\n";
    }
    for (int line = 0; line < 2; ++line) {
      for (int k = 1; k <= 8; ++k) {
        const int i = line * 8 + k;
        if (i == 2 && !nxs_word_override.empty())
          out += " " + nxs_word_override;
        else
          out += fmt::format("{:9d}", nxs[static_cast<std::size_t>(i)]);
      }
      out += "\n";
    }
    for (int line = 0; line < 4; ++line) {
      for (int k = 1; k <= 8; ++k) out += fmt::format("{:9d}", jxs[static_cast<std::size_t>(line * 8 + k)]);
      out += "\n";
    }
    for (std::size_t i = 0; i < xss.size(); ++i) {
      out += fmt::format("{:20.11E}", xss[i]);
      if (i % 4 == 3 || i + 1 == xss.size()) out += "\n";
    }
    return out;
  }
};

}  // namespace ace_test
