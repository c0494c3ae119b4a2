#pragma once
// Production of radioactive final states by neutron reactions, and the
// isomeric states those products can be left in.
//
// A neutron evaluation lists the final states of a reaction in MF=8 (product
// ZAP, level number LFS, excitation energy ELFS, and LMF, the file carrying
// the state's data); MF=9 gives each state's production as a multiplicity of
// the MF=3 cross section and MF=10 as a partial cross section.  Decay
// evaluations give the isomer table (half-life, excitation energy and level
// number of each state m of each (Z, A)), on which a production level is
// placed.
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "endf/function.hpp"
#include "endf/material.hpp"

namespace endf::radionuclide_production {

// One final state of one reaction MT.
struct RadionuclideProduction {
  std::int64_t zap = 0;  // 1000 Z + A of the product
  std::int64_t lfs = 0;  // final-state level number
  double qm = 0.0;       // eV
  double qi = 0.0;       // eV
  std::optional<double> elfs;       // MF=8 excitation energy, eV
  std::optional<std::int64_t> lmf;  // MF=8 file number of the state's data
  std::optional<function::Tabulated1D> yields;         // MF=9 multiplicity
  std::optional<function::Tabulated1D> cross_section;  // MF=10, barns
};

// MT -> the MT's final states, in the order they were first met.
using ProductionChannels = std::map<std::int32_t, std::vector<RadionuclideProduction>>;

// The production channels of every MT with MF=9 or MF=10 data.
ProductionChannels radionuclide_production(const material::Material& material);

// One state of the decay data as read.
struct RawIsomer {
  std::optional<double> half_life;
  std::optional<double> elis;
  std::optional<std::pair<double, std::int64_t>> isomeric_transition;  // (Q, RFS)
  std::int64_t lis = 0;
};

struct Isomer {
  std::optional<double> half_life;
  std::optional<double> excitation_energy;  // eV
  std::int64_t level = 0;                    // LIS
};

// (Z, A) -> m -> state; m = 0 is the ground state.
using IsomerTable = std::map<std::pair<std::int64_t, std::int64_t>, std::map<std::int64_t, Isomer>>;

// The isomer table of a set of decay evaluations; materials without parsed
// MF=8 MT=457 data are passed over.
IsomerTable isomer_table_from_materials(const std::vector<material::Material>& materials);

enum class LevelRoute { Ground, NoIsomers, Energy, NearEnergy, LevelIndex, SingleIsomer, Unresolved };

// "ground", "no_isomers", "energy", "near_energy", "level_index",
// "single_isomer", "unresolved".
std::string_view route_text(LevelRoute route);

struct LevelMatch {
  LevelRoute route = LevelRoute::Unresolved;
  std::int64_t isomer = 0;
  bool index_conflict = false;
  std::int64_t index_isomer = 0;
  friend bool operator==(const LevelMatch&, const LevelMatch&) = default;
};

// Places a production level (product Z, A, level LFS, excitation energy when
// known) on an isomer of the table.
LevelMatch resolve_level(std::int64_t z, std::int64_t a, std::int64_t lfs,
                         std::optional<double> excitation, double tolerance,
                         const IsomerTable& table);

}  // namespace endf::radionuclide_production
