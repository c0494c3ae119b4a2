#pragma once
// Small nuclide library directories for the reader tests, written with the
// declared section schemas and the project's IPC writer (one record batch per
// row for reactions.arrow and energy.arrow, as the converter writes them).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pelm_nuclide/testing/section_rows.hpp"

namespace nuclide_model_test {

struct ReactionRowData {
  std::int32_t mt = 0;
  std::vector<std::string> temperatures;
  std::vector<std::vector<double>> xs;   // one list per temperature
  std::vector<std::int32_t> thresholds;  // one per temperature
  bool redundant = false;
  double q_value = 0.0;
};

struct NuclideDirLayout {
  std::string name = "Fe56";
  std::int32_t z = 26;
  std::int32_t a = 56;
  double awr = 55.454;
  std::vector<std::string> temperatures = {"294"};
  std::vector<std::string> energy_labels = {"294"};
  std::vector<std::vector<double>> grids = {{1.0, 10.0, 100.0, 1000.0}};
  bool write_energy = true;
  std::vector<ReactionRowData> reactions;
  // Transport sections; written when set (an empty list writes an empty file).
  std::optional<std::vector<section_rows::Row>> products;
  std::optional<std::vector<section_rows::Row>> distributions;
  std::optional<std::string> version_json = std::string(R"({"format_version": 2})");

  void write(const std::filesystem::path& dir) const;
};

// A products.arrow row for a product of `mt`.
section_rows::Row product_row(std::int32_t mt, const std::string& particle, std::int32_t product_idx = 0,
                              std::int32_t n_distribution = 0);

// A plain nuclide at 294 with elastic (MT 2, neutron product) and capture
// (MT 102, photon product), full transport sections.
NuclideDirLayout simple_layout();

// A cross-sections-only nuclide at 294: every reaction on `grid`, one per
// (MT, cross sections on the grid), none with a threshold.
NuclideDirLayout cross_section_layout(const std::string& name, std::int32_t z, std::int32_t a, double awr,
                                      const std::vector<double>& grid,
                                      const std::vector<std::pair<std::int32_t, std::vector<double>>>& reactions);

}  // namespace nuclide_model_test
