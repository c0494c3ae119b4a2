// Macroscopic cross sections: Sigma_MT(E) = sum over nuclides of
// N_i (atoms per barn-cm) * sigma_i,MT(E) (barns), in 1/cm, on the unified
// grid; the caches the sampling code reads; the mean free path 1 / Sigma_t;
// and the logarithmic lookup table of Sigma_t.
#include "pelm_materials/material/macro_xs.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "pelm_materials/material.hpp"
#include "pelm_nuclide/interpolation.hpp"

namespace pelm_materials::material {

namespace {
// MT 1 is the total. The fast table, the per-nuclide totals and the mean free path use only this
// reaction.
constexpr std::int32_t MT_TOTAL = 1;
}

// ------------------------------------------------------------ fast lookup

std::optional<MaterialFastXS> MaterialFastXS::new_(const std::vector<double>& grid, const std::vector<double>& total) {
  const std::size_t n = grid.size();
  // At least two points are needed to form one interval, and the totals must match the grid point
  // for point.
  if (n < 2 || total.size() != n) return std::nullopt;
  // Bin indices are 32-bit.
  if (n > std::size_t{0xFFFFFFFFu}) return std::nullopt;
  // The lower end is clamped to MIN_ENERGY, so a first energy of zero still has a finite log. h is
  // the log width of each of BIN_COUNT equal bins.
  const double log_min = std::log(std::max(grid.front(), MIN_ENERGY));
  const double log_max = std::log(grid.back());
  const double h = (log_max - log_min) / static_cast<double>(BIN_COUNT);
  // A grid that is not finite, or that ends at or below MIN_ENERGY, has no
  // width to cut into bins.
  if (!std::isfinite(log_min) || !std::isfinite(log_max) || !(h > 0.0) || !std::isfinite(1.0 / h))
    return std::nullopt;

  MaterialFastXS table;
  table.bin_index.resize(BIN_COUNT + 1);
  std::size_t i = 0;
  // For each of the BIN_COUNT + 1 edges, i moves forward to the first point at or above the edge,
  // capped at n - 1. The stored i - 1 starts the search at or before the interval holding the
  // edge. Because the edges rise, i never moves back. For example, grid 1, 2, 4, 8 with an edge at
  // 3 stops at 4 and stores 1, the interval [2, 4].
  for (std::uint64_t g = 0; g <= BIN_COUNT; ++g) {
    const double edge = std::exp(log_min + static_cast<double>(g) * h);
    while (i <= n - 2 && !(edge <= grid[i])) ++i;
    if (i > n - 2) i = n - 1;
    table.bin_index[g] = static_cast<std::uint32_t>(i > 0 ? i - 1 : 0);
  }
  table.total_xs = total;
  table.log_energy_min = log_min;
  table.inverse_bin_width = 1.0 / h;
  table.bin_count = BIN_COUNT;
  table.point_count = n;
  return table;
}

double MaterialFastXS::lookup(const std::vector<double>& grid, double energy) const {
  const std::size_t n = std::min<std::size_t>(grid.size(), total_xs.size());
  if (n == 0) return std::nan("");
  // An energy at or below the first point clamps to the first total, and so does NaN, because the
  // comparison fails. An energy at or above the last point clamps to the last total.
  if (!(energy > grid.front())) return total_xs.front();
  if (energy >= grid[n - 1]) return total_xs[n - 1];
  const double position = (std::log(energy) - log_energy_min) * inverse_bin_width;
  // The bin number is clamped to 0 to bin_count - 1 and to the table size, so any finite energy
  // inside the grid maps to a valid table entry.
  std::uint64_t g = position > 0.0 ? static_cast<std::uint64_t>(std::min(position, double(bin_count - 1))) : 0;
  g = std::min<std::uint64_t>(g, bin_index.empty() ? 0 : bin_index.size() - 1);
  std::size_t i = bin_index.empty() ? 0 : bin_index[g];
  // The table gives a starting point at or before the right interval. A short forward scan then
  // finds i with grid[i] <= energy < grid[i + 1]. The cap at n - 2 keeps i + 1 inside the grid.
  i = std::min(i, n - 2);
  while (i + 1 < n - 1 && grid[i + 1] <= energy) ++i;
  const double x0 = grid[i], x1 = grid[i + 1];
  // Two equal points give an interval of zero width, so the left value is returned instead of
  // dividing by zero.
  if (x1 == x0) return total_xs[i];
  // For example, points 1 and 2 with totals 10 and 20 and an energy of 1.5 give 15.
  return total_xs[i] + (energy - x0) * (total_xs[i + 1] - total_xs[i]) / (x1 - x0);
}

// ---------------------------------------------------------- macroscopic XS

kova::Result<MacroscopicResult> Material::calculate_macroscopic_xs(const std::vector<std::int32_t>& mt_filter,
                                                                   bool by_nuclide) {
  if (auto r = ensure_nuclides_loaded(); !r) return kova::fail(r.error().wrap("Error loading nuclides: {}"));
  KOVA_TRY(const std::string label, resolve_temperature(std::nullopt));
  return calculate_macroscopic_xs_at(label, mt_filter, by_nuclide);
}

kova::Result<MacroscopicResult> Material::calculate_macroscopic_xs_at(std::string_view t,
                                                                      const std::vector<std::int32_t>& mt_filter,
                                                                      bool by_nuclide) {
  if (auto r = ensure_nuclides_loaded(); !r) return kova::fail(r.error().wrap("Error loading nuclides: {}"));
  if (temperature.empty()) assign_temperature(t);
  const bool own = t == temperature;

  KOVA_TRY(std::vector<double> grid, unified_energy_grid_neutron_at(t));

  const std::set<std::int32_t> wanted(mt_filter.begin(), mt_filter.end());
  // A per-nuclide breakdown is built only from MT 1, so that MT must have been requested.
  if (by_nuclide && !wanted.contains(MT_TOTAL))
    return kova::fail(
        "If by_nuclide is true, mt_filter must contain 1 (total). Otherwise, per-nuclide total cross section makes no "
        "sense.");

  std::shared_ptr<const MicroscopicXS> micro;
  // Cached microscopic data is reused only at the own temperature, and only when every requested
  // MT was in the filter the cache was built with.
  if (own && per_nuclide_xs) {
    const auto& cached = per_nuclide_xs->first;
    const bool covered = std::all_of(mt_filter.begin(), mt_filter.end(), [&](std::int32_t mt) {
      return std::find(cached.begin(), cached.end(), mt) != cached.end();
    });
    if (covered) micro = per_nuclide_xs->second;
  }
  if (!micro) {
    KOVA_TRY(MicroscopicXS computed, calculate_microscopic_xs_neutron_at(t, mt_filter));
    micro = std::make_shared<const MicroscopicXS>(std::move(computed));
    // The cache is replaced with this call's filter, so a later request for an MT outside it
    // computes again.
    if (own) per_nuclide_xs.emplace(mt_filter, micro);
  }

  MacroscopicXS result;
  // Zeroed vectors are made only for requested MTs that at least one nuclide has. A requested MT
  // that no nuclide has is absent from the result.
  for (const auto& [name, per_mt] : *micro)
    for (const auto& [mt, values] : per_mt)
      if (wanted.contains(mt)) result.try_emplace(mt, grid.size(), 0.0);

  KOVA_TRY(const Composition densities, get_atoms_per_barn_cm());

  std::map<std::string, std::vector<double>> totals_by_nuclide;
  // The composition is keyed in byte order of the names, so the sums
  // accumulate in that order whatever order the data was loaded in.
  for (const auto& [name, amount] : composition) {
    const auto d = densities.find(name);
    const auto m = micro->find(name);
    const bool have = d != densities.end() && m != micro->end();
    if (by_nuclide) {
      // When by_nuclide is set, every composition member gets a vector, filled with zeros when it
      // has no density or no data.
      std::vector<double> own_total(grid.size(), 0.0);
      if (have) {
        if (auto total = m->second.find(MT_TOTAL); total != m->second.end())
          for (std::size_t i = 0; i < grid.size() && i < total->second.size(); ++i)
            own_total[i] = d->second * total->second[i];
      }
      totals_by_nuclide.emplace(name, std::move(own_total));
    }
    if (!have) continue;
    for (const auto& [mt, values] : m->second) {
      auto target = result.find(mt);
      if (target == result.end()) continue;
      // Each reaction adds N_i times sigma point by point. For example, 0.02 atoms per barn-cm
      // times 5 barns adds 0.1 per cm.
      for (std::size_t i = 0; i < grid.size() && i < values.size(); ++i) target->second[i] += d->second * values[i];
    }
  }

  // Results are cached only at the own temperature. The per-nuclide lists run in step with
  // sorted_nuclide_keys, in map key order, and a call without by_nuclide clears both.
  if (own) {
    if (by_nuclide) {
      std::vector<std::string> keys;
      std::vector<std::vector<double>> lists;
      for (auto& [name, list] : totals_by_nuclide) {
        keys.push_back(name);
        lists.push_back(std::move(list));
      }
      sorted_nuclide_keys = std::move(keys);
      macroscopic_xs_neutron_total_by_nuclide = std::move(lists);
    } else {
      sorted_nuclide_keys.reset();
      macroscopic_xs_neutron_total_by_nuclide.reset();
    }
    macroscopic_xs_neutron = result;
    // The fast lookup table is rebuilt only when the result holds a total.
    if (auto total = result.find(MT_TOTAL); total != result.end()) fast_xs = MaterialFastXS::new_(grid, total->second);
  }
  return MacroscopicResult{std::move(grid), std::move(result)};
}

kova::Result<std::optional<double>> Material::mean_free_path_neutron(double energy) {
  // A missing total is computed on demand at the material's own temperature. If no nuclide has MT
  // 1, there is no mean free path.
  if (!macroscopic_xs_neutron.contains(MT_TOTAL)) {
    KOVA_TRY_VOID(calculate_macroscopic_xs({MT_TOTAL}, false));
    if (!macroscopic_xs_neutron.contains(MT_TOTAL)) return std::optional<double>{};
  }
  const auto& total = macroscopic_xs_neutron.at(MT_TOTAL);
  if (total.empty() || unified_grid.empty()) return std::optional<double>{};
  // A grid and total of different lengths print an error and give no value instead of
  // interpolating.
  if (total.size() != unified_grid.size()) {
    std::fputs("Error: Energy grid and cross section lengths don't match\n", stderr);
    return std::optional<double>{};
  }
  // The mean free path in cm is 1 / Sigma_t. For example, 0.5 per cm gives 2 cm. A Sigma of zero
  // or below gives no value.
  const double sigma = pelm_nuclide::interpolation::interpolate_linear(unified_grid, total, energy);
  // A NaN energy gives a NaN Sigma: no mean free path.
  if (!(sigma > 0.0)) return std::optional<double>{};
  return std::optional<double>(1.0 / sigma);
}

}  // namespace pelm_materials::material
