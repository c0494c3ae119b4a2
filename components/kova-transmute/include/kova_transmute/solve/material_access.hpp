#pragma once
// The few things the transmutation driver, the stepper and the results store
// ask of a material, in one place: id, temperature label, volume, atom
// densities (atoms per barn-cm), the map of loaded nuclear data, and the
// sum-mode copies the stepper produces.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kova/common/error.hpp"
#include "pelm_materials/material.hpp"

namespace kova_transmute::material_access {

using Material = pelm_materials::material::Material;
// Nuclide name -> loaded nuclear data.
using LoadedNuclides = pelm_materials::material::NuclideMap;
// Nuclide name -> atoms per barn-cm.
using Densities = std::unordered_map<std::string, double>;

// The id results are keyed by: the material's own, or 0 without one.
inline std::uint32_t id_of(const Material& m) { return m.id.value_or(0); }
inline const std::string& temperature_label(const Material& m) { return m.temperature; }
inline const LoadedNuclides& loaded_nuclides(const Material& m) { return m.nuclides; }

// Names of the composition (not of the loaded data), ascending.
std::vector<std::string> composition_names(const Material& m);

// Atom densities in atoms per barn-cm, or the material's message.
kova::Result<Densities> atoms_per_barn_cm(const Material& m);

// A sum-mode material holding `densities`, described like `tmpl` (name, id,
// temperature, volume), with the given loaded data.
Material from_nuclide_densities_with(const Densities& densities, const Material& tmpl, LoadedNuclides nuclides);

}  // namespace kova_transmute::material_access
