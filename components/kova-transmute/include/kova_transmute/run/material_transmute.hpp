#pragma once
// Transmutation of one or more materials over one shared schedule of
// irradiation and cooling steps.
//
// Each material brings its own multigroup flux spectra and its own schedule;
// every schedule must have the same durations and irradiate on the same
// steps.  The driver loads the activation data the chain can reach, collapses
// cross sections once per distinct (spectrum, flux error, temperature, loaded
// data, self-shielding chord, and the composition only when self-shielded),
// folds isomeric branching into the chain for each collapse, steps every
// material through the schedule with CRAM48 and returns the results keyed by
// material id.
#include <optional>
#include <vector>

#include "kova/common/error.hpp"
#include "kova_transmute/run/results.hpp"
#include "kova_transmute/solve/request.hpp"
#include "kova_transmute/uncertainty/uncertainty.hpp"

namespace kova_transmute::material_transmute {

using request::BranchTablePtr;
using request::ChainFlags;
using request::CaseSchedule;
using request::ChainPtr;
using request::Material;
using request::MultigroupSpectrum;
using request::share_schedule;
using request::TransmuteCase;
using request::TransmuteStep;

// Transmutes every case over their shared timeline.  Before any work the
// call estimates what its results will hold, decides where they go and
// refuses, with an error marked out_of_memory, what fits neither in memory
// nor on disk (results_size::plan, called here only); `steps_to_copy` is
// the caller's word to the estimate that each material's copy of the
// schedule is yet to be made.
kova::Result<results::TransmutationResults> transmute_materials(
    std::vector<TransmuteCase>& cases, const ChainPtr& chain, const BranchTablePtr& branching, ChainFlags flags,
    const std::optional<uncertainty::UncertaintyRequest>& uncertainty, bool steps_to_copy = false);

// One material; `shielding` requests self-shielding of that lump (a bare
// chord stands for a lump of unknown form).
kova::Result<results::TransmutationResults> transmute_material_shielded(
    Material& material, const std::vector<MultigroupSpectrum>& spectra, const std::vector<TransmuteStep>& steps,
    const ChainPtr& chain, const BranchTablePtr& branching, ChainFlags flags,
    const std::optional<uncertainty::UncertaintyRequest>& uncertainty,
    const std::optional<self_shielding::Shielding>& shielding);

// The request checks made before any data is read (empty request, distinct
// ids, spectra, steps, shared timeline).
kova::Result<void> validate_request(const std::vector<TransmuteCase>& cases);

}  // namespace kova_transmute::material_transmute
