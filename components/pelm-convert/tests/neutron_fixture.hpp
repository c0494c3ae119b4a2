/*
 * Builds an in-memory Fe56 incident-neutron model for the converter tests. One four-point energy
 * grid is shared by both temperature labels, and each cross section is a slice of that grid
 * starting at a threshold index. The total (MT 1) equals the pointwise sum of MTs 2, 16, 18 and
 * 102.
 */
#pragma once
// A small incident-neutron model built in memory: Fe56 at 294K and 600K on a
// four-point grid with elastic, (n,2n), fission, capture, total and heating.
#include "endf/incident_neutron.hpp"

namespace pconv_test {

inline endf::function::Tabulated1D xs_from(const std::vector<double>& grid, std::size_t idx,
                                           std::vector<double> y) {
  // Takes the grid from idx on and trims it to y's length, so y must not be longer than
  // grid.size() - idx. For MT 16, idx 2 gives x = {1e6, 2e7}.
  std::vector<double> x(grid.begin() + static_cast<std::ptrdiff_t>(idx), grid.end());
  x.resize(y.size());
  auto f = endf::function::Tabulated1D::new_(std::move(x), std::move(y));
  f.grid_index = idx;
  return f;
}

inline endf::incident_neutron::IncidentNeutron small_model() {
  endf::incident_neutron::IncidentNeutron m;
  m.z = 26;
  m.a = 56;
  m.atomic_weight_ratio = 55.454;
  m.kts = {294.0 * 8.617333262e-5, 600.0 * 8.617333262e-5};
  const std::vector<double> grid{1e-5, 1.0, 1e6, 2e7};
  for (const char* label : {"294K", "600K"}) m.energy[label] = grid;
  auto add = [&](std::int32_t mt, std::size_t idx, std::vector<double> y, bool redundant = false) {
    endf::reaction::Reaction r;
    r.mt = mt;
    r.redundant = redundant;
    r.q_value = mt == 16 ? -1.1e7 : 0.0;
    r.center_of_mass = mt == 2 || mt == 16;
    for (const char* label : {"294K", "600K"}) r.xs.emplace(label, xs_from(grid, idx, y));
    m.reactions.emplace(mt, r);
  };
  add(2, 0, {10.0, 5.0, 3.0, 1.0});
  add(16, 2, {0.0, 0.5});
  add(18, 0, {1.0, 1.0, 1.0, 1.0});
  add(102, 0, {2.0, 1.0, 0.5, 0.1});
  add(1, 0, {13.0, 7.0, 4.5, 2.6}, true);
  add(301, 0, {1.0, 2.0, 3.0, 4.0}, true);
  return m;
}

}  // namespace pconv_test
