#pragma once
// One nuclide's continuous-energy neutron data, built from its ACE tables
// (one table per temperature): identity, the energy grid of each temperature,
// every reaction with its cross sections per temperature, the redundant sums,
// and the unresolved-resonance probability tables.
//
// Maps keyed by temperature label sort their keys as text ("1200K" before
// "294K"); `kts` keeps the order in which the temperatures were added.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "endf/ace.hpp"
#include "endf/ace_reaction.hpp"
#include "endf/error.hpp"
#include "endf/urr.hpp"

namespace endf::incident_neutron {

class IncidentNeutron {
 public:
  std::optional<double> atomic_weight_ratio;
  std::vector<double> kts;                     // eV, in order of addition
  std::optional<std::string> cached_name;      // returned by name() when set
  std::map<std::int32_t, reaction::Reaction> reactions;
  std::map<std::string, std::vector<double>> energy;  // label -> grid (eV)
  std::map<std::string, urr::ProbabilityTables> urr;
  std::uint32_t z = 0;
  std::uint32_t a = 0;
  std::uint32_t metastable = 0;

  // A model from one table; `metastable_conventions` is handed to
  // ace::get_metadata.
  static Result<IncidentNeutron> from_ace(const ace::Table& table, bool metastable_conventions);

  // Adds the temperature of another table of the same nuclide.  A table whose
  // temperature label is already present is ignored.  On failure the model
  // is unchanged.
  Result<void> add_temperature_from_ace(const ace::Table& table, bool metastable_conventions);

  // One label per kT, in the order of `kts`.
  std::vector<std::string> temperatures() const;

  // The cached name, else the GNDS name of (Z, A, state).
  std::string name() const;

  // The MTs of the reactions present that sum to `mt`, descending through
  // nested sums; [mt] when `mt` is present and none of its parts is.
  std::vector<std::int32_t> reaction_components(std::int32_t mt) const;

  // A reaction `mt` whose cross section at each temperature is the sum of
  // the components'.
  reaction::Reaction redundant_reaction(std::int32_t mt,
                                        const std::vector<std::int32_t>& components) const;
};

// The fifteen redundant MTs and the MTs each is the sum of, in visiting order.
const std::vector<std::int32_t>* sum_rule(std::int32_t mt);

}  // namespace endf::incident_neutron
