// The interacting-nuclide and distance-to-collision samplers.
#include "pelm_materials/material/collision.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "kova/common/panic.hpp"
#include "kova/common/text.hpp"
#include "pelm_nuclide/interpolation.hpp"

namespace pelm_materials::material::collision {

using pelm_nuclide::random::unit_from_mantissa;

kova::Result<void> check_energy(std::string_view operation, double energy) {
  if (!std::isfinite(energy))
    return kova::fail("{}: energy {} is not a finite number of eV", operation, kova::text::plain(energy));
  return {};
}

pelm_nuclide::random::SeededGenerator generator_for(std::optional<std::uint64_t> seed) {
  if (seed) return pelm_nuclide::random::SeededGenerator(*seed);
  return pelm_nuclide::random::SeededGenerator(std::array<std::uint64_t, 4>{
      0x6b6f76615f6d6174ULL, 0x9e3779b97f4a7c15ULL, 0xbf58476d1ce4e5b9ULL, 0x94d049bb133111ebULL});
}

double fast_total(const MaterialFastXS& fast, const std::vector<double>& grid, double energy) {
  // w is the smallest of the three lengths, so every index below stays inside grid, total_xs and
  // the declared point count even when these disagree.
  const std::size_t w = std::min<std::size_t>(
      {static_cast<std::size_t>(fast.point_count), grid.size(), fast.total_xs.size()});
  const auto& total = fast.total_xs;
  if (w == 0) return std::nan("");
  // At or below the first grid energy the first value is returned, and at or above the last the
  // last value, with no extrapolation.
  if (w == 1 || energy <= grid[0]) return total[0];
  if (energy >= grid[w - 1]) return total[w - 1];
  // `position` is the fractional bin of ln E. A zero or negative position, such as an energy
  // between a 0 eV grid start and MIN_ENERGY, selects bin 0. The cap keeps k at bin_count - 1 or
  // below, so start(k + 1) reads the last edge.
  const double position = (std::log(energy) - fast.log_energy_min) * fast.inverse_bin_width;
  std::uint64_t k = 0;
  if (position > 0.0)
    k = std::min<std::uint64_t>(fast.bin_count - 1,
                                static_cast<std::uint64_t>(std::min(position, static_cast<double>(fast.bin_count))));
  const auto start = [&](std::uint64_t g) -> std::size_t {
    if (fast.bin_index.empty()) return 0;
    return fast.bin_index[std::min<std::size_t>(g, fast.bin_index.size() - 1)];
  };
  // The scan runs from one past the interval holding edge k up to the interval holding edge k + 1.
  // For example, with start(k) = 10 and start(k+1) = 12 it checks grid[11] and grid[12]. If
  // grid[11] > E then b = 10; if not but grid[12] > E then b = 11; otherwise b = 12.
  const std::size_t lo = start(k) + 1;
  const std::size_t hi = std::min(start(k + 1) + 1, w);  // exclusive end of the scan
  std::size_t b = hi - 1;
  for (std::size_t i = lo; i < hi; ++i) {
    if (grid[i] > energy) {
      b = i - 1;
      break;
    }
  }
  // Clamping b to w - 2 keeps b + 1 a valid index for the interpolation.
  b = std::min(b, w - 2);
  return total[b] + (energy - grid[b]) / (grid[b + 1] - grid[b]) * (total[b + 1] - total[b]);
}

kova::Result<std::string> sample_interacting_nuclide(const Material& m, double energy,
                                                     pelm_nuclide::random::WordGenerator& g) {
  KOVA_TRY_VOID(check_energy("sample_interacting_nuclide", energy));
  if (!m.macroscopic_xs_neutron_total_by_nuclide)
    return kova::fail(
        "macroscopic_xs_neutron_total_by_nuclide is None: call calculate_macroscopic_xs with by_nuclide=true first");
  if (!m.sorted_nuclide_keys) kova::panic("sorted_nuclide_keys must be set when by_nuclide is enabled");
  const auto& names = *m.sorted_nuclide_keys;
  const auto& totals = *m.macroscopic_xs_neutron_total_by_nuclide;
  // With one nuclide, no random word is consumed.
  if (names.size() == 1) return names.front();

  const auto& grid = m.unified_grid;
  std::vector<std::pair<const std::string*, double>> kept;
  std::vector<std::optional<double>> values(names.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Nuclides with no stored total are reported as EMPTY in the failure message and never drawn.
    if (i >= totals.size() || totals[i].empty() || grid.empty()) continue;
    const double xs = pelm_nuclide::interpolation::interpolate_linear(grid, totals[i], energy);
    values[i] = xs;
    // Only positive totals take part, so a zero or NaN total can never be picked.
    if (xs > 0.0) {
      kept.emplace_back(&names[i], xs);
      sum += xs;
    }
  }
  if (kept.empty() || !(sum > 0.0)) {
    std::string details;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (values[i]) details += fmt::format("{}: xs = {}\n", names[i], kova::text::plain(*values[i]));
      else details += fmt::format("{}: EMPTY\n", names[i]);
    }
    return kova::fail("No nuclide has nonzero macroscopic total cross section at energy {}. Details:\n{}",
                      kova::text::plain(energy), details);
  }
  // t scales one uniform draw by the sum, and the first nuclide whose running total passes t is
  // chosen. For example, totals 0.2 and 0.6 give sum 0.8; a draw of 0.5 gives t = 0.4, so the
  // running totals 0.2 and then 0.8 select the second nuclide.
  const double t = unit_from_mantissa(g.next_u64()) * sum;
  double running = 0.0;
  for (const auto& [name, xs] : kept) {
    running += xs;
    if (running > t) return *name;
  }
  // An infinite sum makes every running total fall short of t = inf: pick
  // among the infinite cross sections instead (they dominate).
  if (std::isinf(sum)) {
    for (const auto& [name, xs] : kept)
      if (std::isinf(xs)) return *name;
  }
  kova::panic("Failed to sample nuclide: numerical error in sampling loop");
}

kova::Result<double> sample_distance_to_collision(const Material& m, double energy,
                                                  pelm_nuclide::random::WordGenerator& g) {
  KOVA_TRY_VOID(check_energy("sample_distance_to_collision", energy));
  double sigma = 0.0;
  // A fast table takes priority over the stored MT 1 vector, including when both are present.
  if (m.fast_xs) {
    sigma = fast_total(*m.fast_xs, m.unified_grid, energy);
  } else {
    auto it = m.macroscopic_xs_neutron.find(1);
    if (it == m.macroscopic_xs_neutron.end())
      return kova::fail(
          "sample_distance_to_collision: macroscopic_xs_neutron[1] missing. Did you call calculate_macroscopic_xs?");
    if (m.unified_grid.empty() || it->second.empty())
      return kova::fail(
          "sample_distance_to_collision: energy grid or cross section vector is empty. Did you call "
          "calculate_macroscopic_xs?");
    sigma = pelm_nuclide::interpolation::interpolate_linear(m.unified_grid, it->second, energy);
  }
  // Written as !(sigma > 0.0) so that NaN fails too, for example the NaN that fast_total returns
  // for an empty table.
  if (!(sigma > 0.0))
    return kova::fail(
        "sample_distance_to_collision: total cross section is zero or negative at energy {}. Check your nuclear "
        "data and energy grid.",
        kova::text::plain(energy));
  // For example, Sigma = 0.5 /cm and a draw of e^-1 give a distance of 2 cm.
  return -std::log(unit_from_mantissa(g.next_u64())) / sigma;
}

}  // namespace pelm_materials::material::collision
