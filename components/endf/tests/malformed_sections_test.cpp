// Malformed input never crashes or over-allocates: real sections cut short
// at every line, and with count fields replaced by huge or negative values,
// either parse or fail with an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "endf/material.hpp"
#include "endf/records.hpp"
#include "endf/section.hpp"
#include "endf_text.hpp"

namespace {

namespace fs = std::filesystem;

// The first section of each kind in `path`, up to `max_lines` lines long.
std::vector<std::pair<std::pair<int, int>, std::string>> samples(const fs::path& path,
                                                                std::size_t max_lines) {
  std::vector<std::pair<std::pair<int, int>, std::string>> out;
  auto materials = endf::material::get_materials(path);
  if (!materials || materials->empty()) return out;
  std::set<int> seen;
  for (const auto& [key, text] : materials->front().raw) {
    if (!endf::material::has_parser(key.first, key.second)) continue;
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) > max_lines) continue;
    if (!seen.insert(key.first * 1000 + (key.first == 7 ? key.second : 0)).second) continue;
    out.emplace_back(key, text);
  }
  return out;
}

TEST(MalformedSections, TruncatedAndCorruptedRealSectionsNeverCrash) {
  const fs::path dir = endf_test::data_dir() / "endf";
  ENDF_TEST_REQUIRE_DATA(dir);
  std::vector<std::pair<std::pair<int, int>, std::string>> all;
  for (const char* file :
       {"neutron/n-013_Al_027-ENDF8.0.endf", "neutron/n-028_Ni_063-ENDF8.0.endf",
        "neutron/n-026_Fe_056-TENDL19.endf", "neutron/n-004_Be_009-ENDF8.0.endf",
        "neutron/n-094_Pu_241-ENDF8.0.endf", "neutron/endf-b8.1/n-029_Cu_065.endf",
        "neutron/endf-b8.1/n-041_Nb_093.endf", "atom/atrelax-092_U_000-ENDF8.0.endf",
        "tsl/tsl-HinZrH-ENDF8.0.endf"}) {
    auto s = samples(dir / file, 150);
    all.insert(all.end(), s.begin(), s.end());
  }
  ASSERT_GT(all.size(), 20u);
  const std::vector<std::string> corrupt_counts = {" 999999999", "-999999999", "4000000000",
                                                   "          "};
  std::size_t failures = 0, runs = 0;
  for (const auto& [key, text] : all) {
    const auto lines = endf::records::split_lines(text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
      // Cut short after n lines.
      std::string cut;
      for (std::size_t i = 0; i < n; ++i) cut.append(lines[i]).push_back('\n');
      auto r = endf::material::parse_section(key.first, key.second, cut);
      failures += !r;
      ++runs;
      // One count field (L1, L2, N1 or N2) of line n replaced.
      for (std::size_t field = 2; field < 6; ++field) {
        std::string bad;
        for (std::size_t i = 0; i < lines.size(); ++i) {
          std::string l(lines[i]);
          if (i == n && l.size() >= 11 * (field + 1)) {
            const std::string& c = corrupt_counts[(n + field) % corrupt_counts.size()];
            l.replace(11 * field, 11, " " + c);
          }
          bad.append(l).push_back('\n');
        }
        auto b = endf::material::parse_section(key.first, key.second, bad);
        failures += !b;
        ++runs;
      }
    }
  }
  // Cutting a section short fails it at least whenever nothing is left.
  EXPECT_GT(failures, all.size());
  EXPECT_GT(runs, failures);
}

}  // namespace
