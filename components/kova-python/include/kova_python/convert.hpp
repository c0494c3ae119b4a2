#pragma once
// The six conversion functions of kova._core: the transmutation library
// converter (convert_transmutation, convert_branching,
// radionuclide_production) and the transport library converter
// (convert_neutron_xs, convert_neutron_transport, convert_photon).
//
// Each function binds its arguments, makes its own argument checks
// (ValueError), hands the paths on unchanged to the converter and turns the
// converter's failure into RuntimeError carrying its message.  The
// interpreter lock stays held for the whole call.
//
// The hooks are declared in kova_python/module.hpp
// (add_transmutation_conversion_functions, add_transport_conversion_functions);
// the helpers below are the result conversions, kept visible for reuse.
#include <vector>

#include "kova_convert/branching/types.hpp"
#include "kova_convert/production.hpp"
#include "kova_python/bind.hpp"

namespace kova_python::convert {

// The coverage dictionary of a branching conversion: one key per field of
// BranchingStats, in field order; inner dictionaries in ascending key order.
bind::Object branching_stats_dict(const kova_convert::branching::BranchingStats& stats);

// One dictionary per production channel: "parent", "mt", "reaction",
// "states" (each state: "excitation_energy_eV", "level_index", "product",
// "source").
bind::Object production_list(const std::vector<kova_convert::production::ProductionChannel>& channels);

}  // namespace kova_python::convert
