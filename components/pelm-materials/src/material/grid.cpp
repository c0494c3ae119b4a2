// The unified neutron energy grid of a material (the union of its nuclides'
// grids at one temperature) and every nuclide's microscopic cross sections
// interpolated onto it.
#include <algorithm>
#include <cmath>
#include <set>

#include "pelm_materials/material.hpp"
#include "pelm_nuclide/interpolation.hpp"
#include "pelm_nuclide/temperature.hpp"

namespace pelm_materials::material {

namespace {

// Points closer than this to the last kept point are merged (absolute, eV):
// distinct evaluated energies are far further apart than this.
constexpr double GRID_MERGE_EV = 1e-12;

// The energy grid of the loaded label `label` names (the label as loaded, or
// its canonical form, keys the grid).
const pelm_nuclide::buffer::F64Buffer* loaded_grid(const pelm_nuclide::nuclide::Nuclide& n, std::string_view label) {
  // A nuclide with no energy map gives no grid, so callers skip it instead of failing.
  if (!n.energy) return nullptr;
  const auto index = pelm_nuclide::temperature::find_label(label, n.loaded_temperatures);
  if (!index) return nullptr;
  const std::string& stored = n.loaded_temperatures[*index];
  auto it = n.energy->find(stored);
  // The grid may be keyed by the label exactly as stored or by the form strip_k returns for it, so
  // the stored form is tried first and the stripped form second.
  if (it == n.energy->end()) it = n.energy->find(std::string(pelm_nuclide::temperature::strip_k(stored)));
  return it == n.energy->end() ? nullptr : &it->second;
}

// The position of the loaded label `label` names, when the nuclide has a
// reaction map and an energy grid there.
std::optional<std::size_t> loaded_index(const pelm_nuclide::nuclide::Nuclide& n, std::string_view label) {
  const auto index = pelm_nuclide::temperature::find_label(label, n.loaded_temperatures);
  // The index must also fall inside reactions, which is indexed in step with loaded_temperatures,
  // so callers can use reactions[*index] without a range check.
  if (!index || *index >= n.reactions.size() || !loaded_grid(n, label)) return std::nullopt;
  return index;
}

}  // namespace

kova::Result<std::vector<std::int32_t>> Material::reaction_mts() {
  KOVA_TRY_VOID(ensure_nuclides_loaded());
  // A std::set removes MT numbers that several nuclides share and yields them in ascending order.
  std::set<std::int32_t> all;
  for (const auto& [name, nuclide] : nuclides) {
    if (!nuclide) continue;
    // A nuclide whose reaction_mts yields nothing adds no MT numbers.
    if (auto mts = nuclide->reaction_mts()) all.insert(mts->begin(), mts->end());
  }
  return std::vector<std::int32_t>(all.begin(), all.end());
}

kova::Result<std::vector<double>> Material::unified_energy_grid_neutron() {
  if (auto r = ensure_nuclides_loaded(); !r) return kova::fail(r.error().wrap("Error loading nuclides: {}"));
  KOVA_TRY(const std::string label, resolve_temperature(std::nullopt));
  return unified_energy_grid_neutron_at(label);
}

kova::Result<std::vector<double>> Material::unified_energy_grid_neutron_at(std::string_view t) {
  if (auto r = ensure_nuclides_loaded(); !r) return kova::fail(r.error().wrap("Error loading nuclides: {}"));
  // When the material has no temperature yet, the first one asked for becomes its own. Only the
  // grid for that own temperature is cached in unified_grid.
  if (temperature.empty()) assign_temperature(t);
  const bool own = t == temperature;
  // On a cache hit for the own temperature, the cached grid is returned without reloading or
  // re-merging.
  if (own && !unified_grid.empty()) return unified_grid;

  // This widens each nuclide to hold t where it offers it. Then every loaded nuclide must resolve
  // t among its available temperatures, or the whole call fails and names that nuclide.
  if (auto r = ensure_temperature_loaded(t); !r)
    return kova::fail(r.error().wrap("Error loading temperature '{}': {}", t));
  for (const auto& [name, nuclide] : nuclides) {
    if (!nuclide) continue;
    auto r = pelm_nuclide::temperature::resolve(t, nuclide->available_temperatures);
    if (!r) return kova::fail("Nuclide '{}': {}", name, r.error().message());
  }

  std::vector<double> all;
  const std::string key(t);
  // Only composition members are merged. A loaded nuclide missing from the composition, or with no
  // grid at t, adds no points.
  for (const auto& [name, amount] : composition) {
    auto it = nuclides.find(name);
    if (it == nuclides.end() || !it->second) continue;
    const auto* grid = loaded_grid(*it->second, key);
    if (!grid) continue;
    for (double e : *grid) {
      // NaN has no order, so it would corrupt the sort and the merge below; it is rejected
      // instead.
      if (std::isnan(e))
        return kova::fail("Nuclide '{}': energy grid at temperature '{}' holds a value that is not a number", name, t);
      all.push_back(e);
    }
  }
  std::sort(all.begin(), all.end());

  std::vector<double> grid;
  grid.reserve(all.size());
  for (double e : all) {
    // A point is kept only if it lies at least GRID_MERGE_EV above the last kept point. For
    // example, sorted 1.0, 1.0, 2.0 gives 1.0, 2.0. Each point is compared with the last kept
    // point, not with its neighbour.
    if (grid.empty() || e - grid.back() >= GRID_MERGE_EV) grid.push_back(e);
  }
  if (own) unified_grid = grid;
  return grid;
}

kova::Result<MicroscopicXS> Material::calculate_microscopic_xs_neutron(
    const std::optional<std::vector<std::int32_t>>& mt_filter) {
  if (auto r = ensure_nuclides_loaded(); !r) return kova::fail(r.error().wrap("Error loading nuclides: {}"));
  KOVA_TRY(const std::string label, resolve_temperature(std::nullopt));
  return calculate_microscopic_xs_neutron_at(label, mt_filter);
}

kova::Result<MicroscopicXS> Material::calculate_microscopic_xs_neutron_at(
    std::string_view t, const std::optional<std::vector<std::int32_t>>& mt_filter) {
  if (auto r = ensure_nuclides_loaded(); !r) return kova::fail(r.error().wrap("Error loading nuclides: {}"));
  KOVA_TRY(const std::vector<double> grid, unified_energy_grid_neutron_at(t));

  std::optional<std::set<std::int32_t>> filter;
  // With no filter, every MT is kept. A filter that is present but empty drops every reaction.
  if (mt_filter) filter.emplace(mt_filter->begin(), mt_filter->end());

  MicroscopicXS out;
  for (const auto& [name, amount] : composition) {
    auto it = nuclides.find(name);
    if (it == nuclides.end() || !it->second) continue;
    const auto& nuclide = *it->second;
    // A nuclide with no reaction map or no grid at t is skipped silently, so it has no entry in
    // the result.
    const auto index = loaded_index(nuclide, t);
    if (!index) continue;
    const auto& energies = *loaded_grid(nuclide, t);
    const std::size_t n = energies.size();

    std::map<std::int32_t, std::vector<double>> per_mt;
    for (const auto& [mt, reaction] : nuclide.reactions[*index]) {
      if (filter && !filter->contains(mt)) continue;
      if (!reaction) continue;
      // The reaction's values cover the nuclide grid from threshold_idx to the end. For example, n
      // = 100 and threshold 10 need exactly 90 values.
      const std::size_t threshold = reaction->threshold_idx;
      // A reaction whose values do not fit its grid is left out.
      if (threshold >= n || reaction->cross_section.size() != n - threshold) continue;
      const auto e = energies.values().subspan(threshold);
      const auto xs = reaction->cross_section.values();
      std::vector<double> values(grid.size());
      for (std::size_t i = 0; i < grid.size(); ++i)
        values[i] = grid[i] < e.front() ? 0.0 : pelm_nuclide::interpolation::interpolate_linear(e, xs, grid[i]);
      per_mt.emplace(mt, std::move(values));
    }
    // A nuclide with no reaction left after filtering gets no entry.
    if (!per_mt.empty()) out.emplace(name, std::move(per_mt));
  }
  return out;
}

}  // namespace pelm_materials::material
