#pragma once
// Python class TransmutationResults: the results store of one transmutation,
// answering inventories, rates, branching and self-shielding reports, production
// routes, the replica-ensemble uncertainties and the derived quantities with
// their spread.  The object never changes after it is made; every answer is a
// new Python value.  The members are defined in src/transmutation_results*.cpp,
// one file per concern.
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <kova_python/bind.hpp>

#include "kova/common/error.hpp"
#include "kova_transmute/run/results.hpp"
#include "kova_transmute/run/results_covariance.hpp"

namespace kova_python::transmutation_results {

struct PyTransmutationResults {
  kova_transmute::results::TransmutationResults value;

  static kova_python::bind::ClassDef<PyTransmutationResults> python_class();
};

// The members are defined in several files by concern; each adds its share
// to the class definition (after the properties, in this order).
namespace detail {
using ResultsClass = kova_python::bind::ClassDef<PyTransmutationResults>;
void add_composition_members(ResultsClass&);  // get_material ... get_nuclide_evolution
void add_rate_members(ResultsClass&);         // get_source_rates, get_reaction_rates, get_reaction_rate_spectrum
void add_report_members(ResultsClass&);       // isomeric branching, production routes, self-shielding
void add_uncertainty_members(ResultsClass&);  // the replica ensemble: spreads, breakdowns, coverage
}  // namespace detail

// A new Python TransmutationResults that owns `results` (moved in).  Throws
// bind::ErrorAlreadySet when the object cannot be made; the store is then
// dropped.
kova_python::bind::Object wrap(kova_transmute::results::TransmutationResults&& results);

// One tallied channel of a rate covariance: nuclide, reaction, target.
using RateChannel = std::tuple<std::string, std::string, std::optional<std::string>>;
// (nuclide, reaction, target, rate 1/s, standard deviation 1/s).
using RateUncertaintyRow =
    std::tuple<std::string, std::string, std::optional<std::string>, double, double>;

// The rows of a rate covariance (kova_transmute::results_covariance) as the
// tuples Python receives.
std::vector<RateUncertaintyRow> row_tuples(
    const std::vector<kova_transmute::results_covariance::RateUncertaintyRow>& rows);

}  // namespace kova_python::transmutation_results
