#pragma once
// The radionuclide production channels of a neutron evaluation as its MF=8,
// MF=9 and MF=10 data state them: per reaction MT, the final states the
// product can be left in.  A read only: no decay data is consulted, and a
// product is named by its ground-state name even for an excited state.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "endf/material.hpp"

namespace kova_convert::production {

// One final state of a production channel.
struct ProductionState {
  std::optional<double> excitation_energy_eV;  // absent when the evaluation states none
  std::optional<std::string> product;          // ground-state name; absent without a single nuclide
  std::string source;                          // "cross_section" (MF=10) or "yield" (MF=9)
  std::int64_t level_index = 0;                // the evaluation's LFS
};

// One (parent, MT) production channel.
struct ProductionChannel {
  std::string parent;
  std::vector<ProductionState> states;  // by level index
  std::optional<std::string> reaction;  // reaction type of the MT, when it has one
  std::int32_t mt = 0;
};

// The channels of the evaluation in ascending MT order; empty without
// MF=1 MT=451 or without production data.
std::vector<ProductionChannel> extract_production(const endf::material::Material& material);

}  // namespace kova_convert::production
