#pragma once
// The records of a branching conversion: the rows of branching/branching.arrow
// and the facts of the final states behind them, the production states the
// MF=40 covariances are placed on, the covariance rows, and the counters and
// diagnostic lines returned to the caller.
//
// Energies are in eV, cross sections in barns, yields dimensionless.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "endf/function.hpp"
#include "endf/mf/covariance.hpp"
#include "endf/radionuclide_production.hpp"

namespace kova_convert::branching {

// How a final state of a reaction was placed on a level of the decay data.
enum class LevelRoute : std::uint8_t {
  Ground = 0,
  NoIsomers = 1,
  Energy = 2,
  NearEnergy = 3,
  LevelIndex = 4,
  SingleIsomer = 5,
  Unresolved = 6,
};

// "ground", "no_isomers", "energy", "near_energy", "level_index",
// "single_isomer", "unresolved".
std::string_view route_name(LevelRoute route) noexcept;

// The same route as the level matcher of the decay-data side names it.
LevelRoute from_endf(endf::radionuclide_production::LevelRoute route) noexcept;

// One final state behind a branching curve.
struct StateFacts {
  std::optional<std::int64_t> lmf;                 // MF=8 LMF of the state
  std::optional<double> level_energy_difference;   // state minus decay-data level, eV
  std::int64_t lfs = 0;                            // 0 is the ground state
  double level_energy = 0.0;                       // excitation of the state, eV
  // The MF=3 cross section of the state's MT, one shared curve per MT.
  std::shared_ptr<const endf::function::Tabulated1D> mf3_cross_section;
  std::int32_t mt = 0;
  bool list_complete = false;
  LevelRoute level_route = LevelRoute::Ground;
};

// One energy-dependent branching curve: the yield (MF=9) or partial cross
// section (MF=10) of one product level of one reaction of one parent.
struct BranchingRow {
  std::string nuclide;
  std::string reaction;
  std::string target;
  std::string quantity;  // "yield" or "cross_section"
  std::vector<double> energy;
  std::vector<double> values;
  std::vector<StateFacts> states;
  std::optional<std::string> normalisation;
};

// A final state of one MT, kept to place the MF=40 covariances on.
struct ProductionState {
  bool has_excitation = false;
  double excitation = 0.0;
  std::string target;
  std::optional<std::string> quantity;  // with energy and values, the record's last curve
  std::vector<double> energy;
  std::vector<double> values;
};

// (product ZAP, LFS) -> state, for one MT.
using ProductionStates = std::map<std::pair<std::int64_t, std::int64_t>, ProductionState>;

// Why an MF=40 subsection was not placed on a production state.
struct UnplacedState {
  enum class Kind { NoChainKind, NoMatch, Several, ExcitedWithoutExcitation };
  Kind kind = Kind::NoMatch;
  std::size_t count = 0;  // the number of candidates for Several
};

// One MF=40 sub-subsection with the placement of its state.
struct BranchingCovarianceRow {
  std::string nuclide;
  endf::mf::covariance::Mf33Subsection block;
  std::optional<std::string> reaction;
  std::optional<std::string> target;
  std::optional<std::string> target1;
  std::optional<std::vector<double>> energy;
  std::optional<std::vector<double>> values;
  std::optional<std::string> quantity;
  std::int64_t za = 0;
  double awr = 0.0;
  std::int64_t lis = 0;
  std::int64_t state_idx = 0;
  double qm = 0.0;
  double qi = 0.0;
  std::int64_t izap = 0;
  std::int64_t lfs = 0;
  std::int64_t subsection = 0;
  std::int32_t mat = 0;
  std::int32_t mt = 0;
};

// The counters and line lists of one branching conversion, in the order the
// caller reports them.
struct BranchingStats {
  std::uint64_t parents = 0;
  std::uint64_t parents_with_data = 0;
  std::uint64_t linearized_curves = 0;
  std::uint64_t merged_duplicate_groups = 0;
  std::vector<std::string> metastable_targets;
  std::map<std::string, std::uint64_t> level_routes;
  std::vector<std::string> flagged_levels;
  std::vector<std::string> partial_sum_mismatches;
  std::vector<std::string> skipped_states;
  std::vector<std::string> list_facts;
  std::map<std::string, std::uint64_t> list_counts;
  std::uint64_t mf40_sections = 0;
  std::uint64_t mf40_blocks = 0;
  std::map<std::int64_t, std::uint64_t> mf40_blocks_by_lb;
  std::uint64_t mf40_nc_blocks = 0;
  std::vector<std::string> mf40_unmatched_states;
  std::uint64_t mf40_states_without_chain_kind = 0;
  std::uint64_t mf40_on_yield_channels = 0;
  std::uint64_t mf40_mat1_naming_itself = 0;
  std::uint64_t mf40_cross_state_blocks = 0;
  std::vector<std::string> mf40_without_blocks;
  std::uint64_t mf40_blocks_outside_mf10 = 0;
  std::vector<std::string> mf40_partner_unresolved;
  std::vector<std::string> mf40_states_placed_by_excitation;

  // Adds every count of `other` and appends its line lists (the metastable
  // target list is left alone: the extractor keeps that as a set).
  void add(const BranchingStats& other);
};

}  // namespace kova_convert::branching
