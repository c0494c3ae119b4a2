#pragma once
// In-memory nuclides for the material tests: labels, energy grids and
// reactions without any library directory behind them.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pelm_materials/material.hpp"
#include "pelm_nuclide/nuclide.hpp"

namespace material_test {

struct ReactionSpec {
  std::int32_t mt = 0;
  std::vector<double> xs;
  std::size_t threshold = 0;
};

struct TemperatureSpec {
  std::string label;
  std::vector<double> grid;
  std::vector<ReactionSpec> reactions;
};

// A nuclide offering `offered` labels and holding the given temperatures as
// loaded (no data_path: it cannot be reloaded).
inline pelm_nuclide::nuclide::NuclidePtr make_nuclide(std::vector<std::string> offered,
                                                      const std::vector<TemperatureSpec>& loaded) {
  using namespace pelm_nuclide;
  nuclide::Nuclide n;
  n.available_temperatures = std::move(offered);
  n.energy.emplace();
  for (const auto& t : loaded) {
    n.loaded_temperatures.push_back(t.label);
    (*n.energy)[t.label] = buffer::F64Buffer::from_slice(t.grid);
    reaction::ReactionMap map;
    for (const auto& r : t.reactions) {
      auto reaction = std::make_shared<reaction::Reaction>();
      reaction->mt = r.mt;
      reaction->cross_section = buffer::F64Buffer::from_slice(r.xs);
      reaction->threshold_idx = r.threshold;
      map.emplace(r.mt, std::move(reaction));
    }
    n.reactions.push_back(std::move(map));
  }
  return std::make_shared<const nuclide::Nuclide>(std::move(n));
}

// A nuclide with labels only (no data).
inline pelm_nuclide::nuclide::NuclidePtr labels_only(std::vector<std::string> offered) {
  return make_nuclide(std::move(offered), {});
}

// A material of atom densities (atoms per barn-cm) given directly.
inline pelm_materials::material::Material sum_material(pelm_materials::material::Composition densities) {
  return *pelm_materials::material::Material::new_(std::move(densities), "atom", "sum", std::nullopt);
}

}  // namespace material_test
