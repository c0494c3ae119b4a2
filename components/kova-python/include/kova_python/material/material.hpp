#pragma once
// Python class Material: a homogeneous material (composition, density, name,
// id, volume, temperature) with its nuclear data and the quantities derived
// from them.  The members are defined in several files; each adds its share
// to the class definition through one of the `add_*_members` functions.
#include <optional>
#include <string_view>

#include <kova_python/bind.hpp>

#include "kova/chain.hpp"
#include "kova/common/error.hpp"
#include "kova_python/material/enrichment.hpp"
#include "pelm_materials/material.hpp"

namespace kova_python::material::material {

struct PyMaterial {
  pelm_materials::material::Material value;

  static kova_python::bind::ClassDef<PyMaterial> python_class();
  // A new Python Material owning `m`.
  static kova_python::bind::Object into_pyobject(pelm_materials::material::Material&& m);
};

// One composition entry (a nuclide, an element or a chemical formula, with
// an optional enrichment) as nuclide name -> amount.
kova::Result<pelm_materials::material::Composition> expand_composition_entry(
    std::string_view key, std::string_view fraction_type,
    const std::optional<enrichment::PyEnriched>& enrichment, double amount);

// The temperature label of a temperature in kelvin: the plain decimal form
// (600.0 -> "600"); "temperature must be a finite number" otherwise.
kova::Result<std::string> temperature_label(double kelvin);

namespace detail {
using MaterialClass = kova_python::bind::ClassDef<PyMaterial>;
void add_construction_members(MaterialClass&);  // from_atom_densities, mix_materials
void add_property_members(MaterialClass&);      // properties, small queries, text forms
void add_cross_section_members(MaterialClass&); // nuclear data, cross sections, samplers
void add_decay_members(MaterialClass&);         // activity, decay heat, photons, contact dose
void add_clearance_members(MaterialClass&);     // clearance_index, clearance_indices
void add_transmute_members(MaterialClass&);     // transmute

// Warns (UserWarning) once, naming them, when `material` holds nuclides the
// chain does not know at all: `quantity` ("activity", ...) takes them as
// stable.  A warning turned into an error raises (throws ErrorAlreadySet).
void warn_unknown_to_chain(const pelm_materials::material::Material& material, const kova::chain::ChainMap& chain,
                           std::string_view quantity);
}  // namespace detail

}  // namespace kova_python::material::material
