#pragma once
// Isomeric branching from ENDF-6 neutron evaluations.
//
// For every parent and reaction, each final state of a radioactive product
// listed in MF=9 (yield) or MF=10 (partial cross section) is placed on the
// ground state or an isomer of the product as the decay data knows it, and
// its curve becomes one branching row.  The MF=40 covariances of the states
// are placed on the same states.  Counters and diagnostic lines record how
// well the evaluation and the decay data agree; nothing here fails.
//
// `extract_one` only reads the extractor, so many files can be extracted at
// once; `absorb` (in input-file order) and `finish` run on one thread.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "endf/material.hpp"
#include "endf/radionuclide_production.hpp"
#include "kova_convert/branching/types.hpp"

namespace kova_convert::branching {

// The defaults of `convert_branching`: the energy tolerance (eV) of placing
// a level on an isomer, and the relative tolerance of a curve's
// linearisation.
inline constexpr double DEFAULT_TOL_EV = 3000.0;
inline constexpr double DEFAULT_LINEARIZE_TOL = 0.001;

// What one evaluation contributed.
struct BranchingPartial {
  std::vector<BranchingRow> rows;
  std::vector<BranchingCovarianceRow> covariance_rows;
  BranchingStats stats;
  std::set<std::string> metastable_targets;
  // Set when the evaluation cannot be converted (a curve that would need too
  // many points); the rows are then empty.
  std::optional<std::string> failure;
};

// What `finish` hands to the writers.
struct BranchingResult {
  std::vector<BranchingRow> rows;
  std::vector<BranchingCovarianceRow> covariance_rows;
  BranchingStats stats;
};

class BranchingExtractor {
 public:
  BranchingExtractor(std::map<std::int64_t, std::string> reaction_types,
                     endf::radionuclide_production::IsomerTable isomers, double tol_ev,
                     double linearize_tol);

  // The branching rows, covariance rows and counters of one evaluation.
  BranchingPartial extract_one(const endf::material::Material& material) const;

  // Adds one evaluation's results; call in input-file order.
  void absorb(BranchingPartial partial);

  // Merges duplicate rows and completes the counters.
  BranchingResult finish() &&;

  // The isomers the production lists of one evaluation place a final state
  // on, by reaction ("(n,n')" -> {"Nb93_m1"}), as `extract_one` places them;
  // no curve is read.  Empty for an evaluation without MF=1 MT=451 or
  // without lists that name an isomer.
  std::map<std::string, std::set<std::string>> listed_isomers(const endf::material::Material& material) const;

 private:
  // The isomer (0: the ground state) a final state of product (z, a) is
  // placed on, with the excitation energy the placing used.
  std::pair<endf::radionuclide_production::LevelMatch, std::optional<double>> place(
      const endf::radionuclide_production::RadionuclideProduction& state, std::int64_t z, std::int64_t a) const;

  std::map<std::int64_t, std::string> types_;
  endf::radionuclide_production::IsomerTable isomers_;
  double tol_ev_;
  double linearize_tol_;
  std::vector<BranchingRow> rows_;
  std::vector<BranchingCovarianceRow> covariance_rows_;
  BranchingStats stats_;
  std::set<std::string> metastable_;
};

// The block of MF=1 MT=451 text under the line "Normalization to other
// libraries", up to the next line starting with "*"; absent without one.
std::optional<std::string> normalisation_block(const endf::material::Material& material);

// "{symbol}{A}" or "{symbol}{A}_m{m}"; "?" for the symbol beyond Z = 118.
std::string nuclide_name(std::int64_t z, std::int64_t a, std::int64_t m);

// ---- internal steps, exposed for the tests -----------------------------------

// Per MT: the production states the MF=40 subsections are placed on.
using StatesByMt = std::map<std::int32_t, ProductionStates>;

// Places the MF=40 covariances of `material` and appends the covariance rows
// and MF=40 counters to `partial`.
void place_covariances(const endf::material::Material& material, const std::string& parent,
                       std::int64_t own_za, const std::map<std::int64_t, std::string>& types,
                       const endf::radionuclide_production::IsomerTable& isomers, double tol_ev,
                       const StatesByMt& states, BranchingPartial& partial);

}  // namespace kova_convert::branching
