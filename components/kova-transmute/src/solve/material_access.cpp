// What the transmutation asks of a material: its composition's names, its
// atom densities and a sum-mode copy holding new densities.
//
// A copy takes the densities as they are (atoms per barn-cm) and is described
// like its template (name, id, temperature, volume).
#include "kova_transmute/solve/material_access.hpp"

namespace kova_transmute::material_access {

std::vector<std::string> composition_names(const Material& m) {
  std::vector<std::string> out;
  out.reserve(m.composition.size());
  for (const auto& [name, _] : m.composition) out.push_back(name);
  return out;
}

kova::Result<Densities> atoms_per_barn_cm(const Material& m) {
  KOVA_TRY(const auto composition, m.get_atoms_per_barn_cm());
  return Densities(composition.begin(), composition.end());
}

Material from_nuclide_densities_with(const Densities& densities, const Material& tmpl, LoadedNuclides nuclides) {
  pelm_materials::material::Composition composition(densities.begin(), densities.end());
  return Material::from_nuclide_densities_with(std::move(composition), tmpl, std::move(nuclides));
}

}  // namespace kova_transmute::material_access
