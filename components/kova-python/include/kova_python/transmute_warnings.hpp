#pragma once
// What a transmutation call warns about once it has run: composition nuclides
// the chain does not hold (carried unchanged as stable) and those an
// irradiation leaves to decay only, sampled cross-section uncertainty that
// misses part of the reaction rate, and isomer production lists left unused
// by a run without isomeric branching.  Each warning is one line per
// distinct message, whatever the number of materials that share it.
#include <optional>
#include <vector>

#include "kova/chain.hpp"
#include "kova_transmute/run/results.hpp"
#include "kova_transmute/solve/request.hpp"
#include "kova_transmute/uncertainty/uncertainty.hpp"

namespace kova_python::transmute {

// Gives the call's warnings (Python UserWarning) about every material of
// `cases`; needs the interpreter lock.
void warn_about_gaps(const std::vector<kova_transmute::request::TransmuteCase>& cases,
                     const kova::chain::ChainMap& chain,
                     const kova_transmute::results::TransmutationResults& results,
                     const std::optional<kova_transmute::uncertainty::UncertaintyRequest>& request);

// Gives one warning (Python UserWarning) when no branching subsection is set
// and the evaluations behind reactions the run drove list final states on
// isomers, naming those channels and the call that sets the branching; needs
// the interpreter lock.
void warn_about_unused_isomer_lists(const kova::chain::LoadedChain& chain,
                                    const kova_transmute::results::TransmutationResults& results);

}  // namespace kova_python::transmute
