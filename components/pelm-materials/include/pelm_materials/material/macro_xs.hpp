#pragma once
// The fast lookup table of a material's macroscopic total cross section.
//
// The unified energy grid of a material can hold hundreds of thousands of
// points.  Sampling a distance to collision needs Sigma_t(E) millions of
// times, so instead of bisecting the whole grid the range ln(E_min)..ln(E_max)
// is cut into 8192 equal bins in ln E; each bin edge remembers the grid
// interval that holds it, and a lookup is one logarithm, one table read and a
// short forward scan inside one bin.
#include <cstdint>
#include <optional>
#include <vector>

namespace pelm_materials::material {

struct MaterialFastXS {
  // Number of bins in ln E (2^13); there are BIN_COUNT + 1 edges.
  static constexpr std::uint64_t BIN_COUNT = 8192;
  // Lowest energy the table starts from (eV): a grid starting at 0 eV starts
  // the logarithmic bins here.
  static constexpr double MIN_ENERGY = 1e-11;

  // For each edge g = 0..8192, the index of the grid interval holding the
  // edge energy.
  std::vector<std::uint32_t> bin_index;
  // The macroscopic total (1/cm) on the unified grid.
  std::vector<double> total_xs;
  double log_energy_min = 0.0;
  double inverse_bin_width = 0.0;
  std::uint64_t bin_count = BIN_COUNT;
  std::uint64_t point_count = 0;

  // The table of `total` on `grid` (ascending, eV).  None with fewer than two
  // points, a total of another length, a grid that is not finite, or a grid
  // whose top lies at or below MIN_ENERGY (no width to bin).
  static std::optional<MaterialFastXS> new_(const std::vector<double>& grid, const std::vector<double>& total);

  // Sigma_t at `energy` by the table: end values outside `grid`, linear
  // interpolation between grid points inside.  `grid` is the grid the table
  // was built on.
  double lookup(const std::vector<double>& grid, double energy) const;

  friend bool operator==(const MaterialFastXS&, const MaterialFastXS&) = default;
};

}  // namespace pelm_materials::material
