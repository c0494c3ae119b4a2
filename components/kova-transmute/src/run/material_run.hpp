#pragma once
// The run of one many-material call of transmute_materials over its plan
// (material_plan): the phases that execute.  Holds: the plan is read-only
// while the run lasts; the starts are the run's, each moved into its stored
// history.
#include "kova/common/error.hpp"
#include "kova/common/float_block.hpp"
#include "kova_transmute/run/results.hpp"

#include "material_plan.hpp"

namespace kova_transmute::material_run {

// The collapses, every case solved with its replicas, the dilute-run
// indicators measured beside them, and the results, kept in `storage`.
// Fails with the first failing collapse or case in position order.
kova::Result<results::TransmutationResults> run_materials(const material_plan::Call& call,
                                                          const material_plan::MaterialPlan& plan,
                                                          material_plan::Starts starts,
                                                          kova::float_block::Storage storage);

}  // namespace kova_transmute::material_run
