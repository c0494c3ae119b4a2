#pragma once
// How the schedule of one case is solved for a replica or a first-order
// perturbation: compiled once into one pattern that each solve fills with
// its own values, or stepped one step at a time through ForwardEulerStepper.
// Shared by the replica driver (replicas.cpp) and the first-order
// attribution (replicas_first_order.cpp).  Holds: a compiled solve gives the
// densities the stepped one gives, to the last bit, and refuses (none) a
// draw that would change the pattern rather than solving it differently.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kova/common/error.hpp"
#include "kova/matrix.hpp"
#include "kova_transmute/solve/compiled_schedule.hpp"
#include "kova_transmute/uncertainty/replicas.hpp"

namespace kova_transmute::replicas {

// An empty chain, the cooldown of a case given no unfolded chain.
const kova::chain::ChainMap& no_chain();

// The schedule stepped one step at a time with `records` (per spectrum) and
// the `cooldown` chain, as densities per step.
kova::Result<std::vector<uncertainty::Inventory>> solve_stepped(const Material& material,
                                                                const std::vector<TransmuteStep>& steps,
                                                                const std::vector<CollapseRecord>& records,
                                                                const kova::chain::ChainMap& cooldown,
                                                                ChainFlags flags);

// The case's schedule compiled once for every replica: the settings its
// steps are solved with (the nominal collapses' rates at each pulse's flux
// magnitude, the chains a replica's edits apply to, the cooldown chain),
// the compiled pattern and the template of its values.
struct CompiledReplicas {
  std::vector<kova::matrix::RateMap> scaled;  // per setting (empty for a cooldown)
  std::vector<compiled_schedule::StepSetting> settings;
  std::vector<std::pair<std::size_t, double>> plan;  // (setting, dt) per step
  std::optional<compiled_schedule::CompiledSchedule> schedule;
  std::optional<compiled_schedule::CompiledSchedule::Template> values;
  uncertainty::NuclideIndexPtr names;
};

// None when the compiled form does not cover the case.  `step_chains` are the
// chains a replica's decay-data edits apply to (when it draws any); the
// chains are those ForwardEulerStepper would step each replica with.
std::unique_ptr<CompiledReplicas> compile_replicas(const Material& material, const std::vector<TransmuteStep>& steps,
                                                   const std::vector<CollapseRecord>& collapsed,
                                                   const kova::chain::ChainMap& unfolded,
                                                   const ReplicaChains* step_chains, ChainFlags flags);

// One deterministic solve through `plan` with drawn rates (per spectrum) and
// decay data: the rows of every step, or none when the draw would change the
// pattern (the caller steps it instead).
kova::Result<std::optional<compiled_schedule::CompiledSchedule::Rows>> compiled_rows(
    const CompiledReplicas& plan, std::span<const kova::matrix::RateMap* const> rates,
    const std::map<std::string, double>* half_lives, const std::map<std::string, std::vector<double>>* branching);

// The same solve as densities per step.
std::optional<kova::Result<std::vector<uncertainty::Inventory>>> solve_compiled(
    const CompiledReplicas& plan, std::span<const kova::matrix::RateMap* const> rates,
    const std::map<std::string, double>* half_lives, const std::map<std::string, std::vector<double>>* branching);

}  // namespace kova_transmute::replicas
