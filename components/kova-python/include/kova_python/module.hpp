#pragma once
// The extension module kova._core: its definition, the exec step and the
// hooks the exec step calls, one per item of the module table, in table
// order.  A hook adds its items (in the order the table lists them) and
// throws bind::ErrorAlreadySet (or any error of the layer) on failure.
//
// Every hook is declared here and called by the exec step in src/module.cpp.
// To add an item: define it in the hook of its step (or declare a new hook
// here and call it from the exec table at its place).
#include <Python.h>

#include <string_view>

#include "kova_python/bind.hpp"

namespace kova_python {

// The package that holds the extension module.
inline constexpr std::string_view PACKAGE = "kova";

// The module definition handed to the interpreter by PyInit__core.
PyModuleDef* core_module_def();

// The exec step (the definition's only slot): 0, or -1 with the error set.
int exec_core(PyObject* module) noexcept;

// Attaches a filled submodule: rehomes it, adds it to `parent` under the last
// component of its `__name__`, and enters it in sys.modules as
// "kova._core.<name>" and "kova.<name>".
void add_submodule(PyObject* parent, PyObject* child, std::string_view name);

// Sets `__module__` to "kova._core" on every class in the module's
// dictionary.  Keys are all read as text before anything changes; a class
// whose `__module__` cannot be set is skipped.
void rehome(PyObject* module);

// ---- the exec table's hooks, in order ------------------------------------------------
using bind::Module;

void add_dose_classes(Module&);                       // 1  DoseCoefficients, PhotonCoefficients
void add_material_class(Module&);                     // 2  Material
void add_clearance_class(Module&);                    // 3  ClearanceResult
void add_photon_continuum_class(Module&);             // 4  PhotonContinuum
void add_enrichment(Module&);                         // 5  Enriched, then enriched
void add_nuclide_class(Module&);                      // 6  Nuclide
void add_reaction_class(Module&);                     // 7  Reaction
void add_chain_class(Module&);                        // 8  TransmutationChain
void add_element_class(Module&);                      // 9  Element
void add_transmutation_results(Module&);              // 10 TransmutationResults, then transmute
void add_transmute_function(Module&);                 // 10 (second half) transmute
void add_estimate_classes(Module&);                   // 11 Estimate, LineEstimate
void add_data_uncertainty_class(Module&);             // 12 DataUncertainty
void add_schedule_items(Module&);                     // 13 NeutronSource, Pulse, Cooldown, PulseSchedule,
                                                      //    cooldown_steps, DoseResult
void add_group_structure_functions(Module&);          // 14 group_structure, group_structure_names
void add_transmutation_conversion_functions(Module&); // 15 convert_transmutation, convert_branching,
                                                      //    radionuclide_production
void add_transport_conversion_functions(Module&);     // 16 convert_neutron_xs, convert_neutron_transport,
                                                      //    convert_photon
void add_arrow_reader_functions(Module&);             // 17 read_nuclide_from_arrow, read_element_from_arrow
void add_settings_functions(Module&);                 // 18 the twelve data-source settings functions
void add_pickle_state_functions(Module&);         // private _core attributes behind pickling
void add_library_schema_function(Module&);        // private: _section_schema, for the tests' fixtures

namespace source::angular {
void register_distribution_classes(Module&);          // 19 sources: Isotropic ... CylindricalRing,
                                                      //    fusion_neutron_spectrum, tokamak_*
}
namespace shapes {
void register_shape_classes(Module&);                 // 20 shapes: SphereLump ... WireLump
}

// 21 data, in this order:
void add_data_dose_functions(Module&);       // dose_coefficients, mass_attenuation_coefficient,
                                             // mass_energy_absorption_coefficient
void add_data_reference_functions(Module&);  // natural_abundance, natural_abundance_records, split_nuclide,
                                             // element_nuclides, element_names, reaction_names
void add_data_cache_functions(Module&);      // clear_nuclide_cache
void add_data_atomic_functions(Module&);     // atomic_symbol, atomic_number

void add_material_collections(Module&);      // 22 materials: MaterialCollection, pnnl, collections
void add_decay_photon_functions(Module&);    // 23 _decay_photons: get_radionuclides_from_chain

}  // namespace kova_python
