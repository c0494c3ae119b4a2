#pragma once
// The depletion chain built from ENDF-6 decay, fission-product-yield and
// neutron evaluations: which nuclides exist, what they decay into, which
// neutron reactions lead where (with Q values), and what fission produces.
//
// A nuclide is in the chain only when a decay evaluation names it; a product
// without decay data is redirected to a nearby nuclide that has some, or
// dropped.  Energies in eV, times in seconds.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "endf/decay.hpp"
#include "endf/error.hpp"
#include "endf/material.hpp"

namespace endf::chain {

// One row of the chain builder's reaction table.
struct ChainReaction {
  std::string_view name;
  std::vector<std::int32_t> mts;  // tried in order
  std::int32_t dz = 0;
  std::int32_t da = 0;
  std::vector<std::string_view> light_products;
};

// The 84 neutron reactions the chain builder knows, in table order.
const std::vector<ChainReaction>& CHAIN_REACTIONS();
// The names of CHAIN_REACTIONS in table order.
std::vector<std::string> chain_reaction_names();

struct DecayBranch {
  std::string type;
  std::optional<std::string> target;
  double branching_ratio = 0.0;
  double branching_ratio_uncertainty = 0.0;
  double evaluated_branching_ratio = 0.0;
};

struct ReactionPath {
  std::string type;
  std::optional<std::string> target;
  double Q = 0.0;
  double branching_ratio = 1.0;
};

using Pair = std::pair<double, double>;

struct Nuclide {
  std::string name;
  std::optional<double> half_life;
  std::optional<double> half_life_uncertainty;
  double decay_energy = 0.0;
  std::optional<double> decay_energy_uncertainty;
  std::optional<Pair> decay_energy_beta, decay_energy_gamma, decay_energy_alpha;
  std::optional<std::string> decay_energy_source;
  std::vector<DecayBranch> decay_modes;
  std::vector<ReactionPath> reactions;
  // energy label -> product -> yield
  std::map<std::string, std::map<std::string, double>> fission_yields;
  std::optional<decay::FissionProductYields> fission_product_yields;
  std::optional<std::string> fission_yield_parent;

  // The incident energies of `fission_yields` as numbers, ascending (labels
  // that do not read as finite numbers are skipped).
  std::vector<double> yield_energies() const;
};

// nuclide -> MT -> Q (eV)
using QValues = std::map<std::string, std::map<std::int32_t, double>>;

struct ReplacedEnergy {
  std::string nuclide;
  double before = 0.0;
  double after = 0.0;
};

// What the placeholder decay-energy fill did.
struct DecayEnergyFill {
  std::string library;
  std::vector<ReplacedEnergy> replaced;
  std::vector<std::string> half_life_mismatch;
  std::vector<std::string> unfilled;
};

struct Chain {
  std::vector<Nuclide> nuclides;

  static Result<Chain> from_endf(const std::vector<material::Material>& decay,
                                 const std::vector<material::Material>& fpy,
                                 const QValues& q_values,
                                 const std::vector<std::string>& reactions);

  // Replaces every `reaction` path of each parent by one path per target,
  // carrying the target's fraction and the replaced path's Q value.
  Result<void> set_branch_ratios(
      const std::map<std::string, std::map<std::string, double>>& parents,
      std::string_view reaction);

  // Replaces placeholder decay energies with those of a second library's
  // genuine evaluations whose half-life agrees within 25 %.
  Result<DecayEnergyFill> fill_placeholder_decay_energies(
      const std::vector<material::Material>& fill, std::string_view library);
};

// The Q values of one neutron evaluation's MF=3 sections, by MT.
void collect_q_values(const material::Material& material, QValues& q_values);

// The nuclide with decay data nearest to a product that has none.
std::optional<std::string> replace_missing(std::string_view name,
                                           const std::map<std::string, decay::Decay>& decays);

// The nuclide whose fission yields stand in for one without its own.
std::string replace_missing_fpy(std::string_view name,
                                const std::map<std::string, decay::FissionProductYields>& yields,
                                const std::map<std::string, decay::Decay>& decays);

// Shortest decimal text that reads back to the same value, positional, no
// fractional part for whole numbers ("0", "0.0253", "500000").
std::string energy_label(double energy);

}  // namespace endf::chain
