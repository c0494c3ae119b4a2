#pragma once
// Asks a TransmutationResults everything its getters answer, through the
// C++ cores the Python getters call: every material held and one that is
// not, every composition and schedule step and one past the last, a handful
// of nuclides (those the results hold, and one they may not), every derived
// quantity over the replicas (on the results' own chain), and every report.
// Whatever the results hold, each answer must come back: a getter that reads
// past a record or through a null pointer stops the process (the sanitizers
// say where).  Every text an answer holds must be UTF-8, as Python makes a
// str of it; the first one that is not is reported.
//
// Used by the fuzz target of the results-state reader on every state it
// reads, and by its tests.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "../src/run/results_state_format.hpp"
#include "kova/chain.hpp"
#include "kova/common/text.hpp"
#include "kova_transmute/run/results.hpp"

namespace kova_transmute::every_getter {

namespace detail {

namespace res = kova_transmute::results;
using kova_transmute::results_state::detail::Added;
using kova_transmute::results_state::detail::for_each_added;
using kova_transmute::results_state::detail::Members;
using kova_transmute::results_state::detail::Record;

template <typename T>
bool utf8(const T& x);

template <typename... T>
bool all_utf8(const T&... x) {
  return (utf8(x) && ...);
}

// Whether every text `x` holds is well-formed UTF-8.
template <typename T>
bool utf8(const T& x) {
  if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return kova::text::valid_utf8(x);
  } else if constexpr (std::is_same_v<T, derived::Estimate> || std::is_same_v<T, derived::LineEstimate>) {
    return true;
  } else if constexpr (std::is_same_v<T, pelm_materials::material::Material>) {
    return all_utf8(x.name, x.nuclide_order, x.composition, x.temperature, x.photon_data);
  } else if constexpr (std::is_same_v<T, res::ProductionRoute>) {
    for (const auto& link : x.links) {
      if (!all_utf8(link.parent, link.kind, link.target)) return false;
    }
    return utf8(x.text());
  } else if constexpr (std::is_same_v<T, res::IsomericChannel>) {
    return all_utf8(x.parent, x.reaction, x.split);
  } else if constexpr (std::is_same_v<T, res::UncertaintyBreakdown>) {
    return all_utf8(x.by_source, x.contributors);
  } else if constexpr (std::is_same_v<T, results_covariance::RateUncertaintyRow>) {
    return all_utf8(x.nuclide, x.reaction, x.target);
  } else if constexpr (std::is_same_v<T, kova::chain::FissionYieldSet>) {
    return utf8(x.entries());
  } else if constexpr (Record<T>) {
    bool ok = std::apply([](const auto&... m) { return all_utf8(m...); }, Members<T>::of(x));
    for_each_added<T>(x, [&](std::uint64_t, auto fields) {
      ok = ok && std::apply([](const auto&... m) { return all_utf8(m...); }, fields);
    });
    return ok;
  } else if constexpr (requires { x.has_value(); }) {  // an optional
    return !x.has_value() || utf8(*x);
  } else if constexpr (requires { x.get(); }) {  // a shared pointer
    return !x || utf8(*x);
  } else if constexpr (requires { x.first; x.second; }) {
    return all_utf8(x.first, x.second);
  } else if constexpr (requires { std::tuple_size<T>::value; }) {  // a tuple or an array
    return std::apply([](const auto&... m) { return all_utf8(m...); }, x);
  } else if constexpr (requires { x.valueless_by_exception(); }) {  // a variant
    return std::visit([](const auto& v) { return utf8(v); }, x);
  } else if constexpr (std::ranges::range<T>) {
    return std::ranges::all_of(x, [](const auto& v) { return utf8(v); });
  } else {
    static_assert(sizeof(T) == 0, "no texts known for this type");
  }
}

// A getter's answer: its value, or its message (which becomes the text of
// a Python exception).
template <typename T>
bool utf8(const kova::Result<T>& x) {
  if (!x) return kova::text::valid_utf8(x.error().message());
  if constexpr (std::is_void_v<T>) {
    return true;
  } else {
    return utf8(*x);
  }
}

// A few names to ask of every material: those its compositions hold, and
// one the results may not.
inline std::vector<std::string> some_nuclides(const res::TransmutationResults& r) {
  constexpr std::size_t MOST = 6;
  std::set<std::string> names{"Co60"};
  for (const auto& [_, history] : r.inventories) {
    if (history.empty()) continue;
    for (const auto& [name, __] : history.start().composition) {
      if (names.size() >= MOST) break;
      names.insert(name);
    }
    if (history.index()) {
      for (const auto& name : *history.index()) {
        if (names.size() >= MOST) break;
        names.insert(name);
      }
    }
  }
  return {names.begin(), names.end()};
}

}  // namespace detail

// Every getter's answer for `results`; the name of the first getter whose
// answer holds a text that is not UTF-8, or none.
inline std::optional<std::string> answer_every_getter(const results::TransmutationResults& r) {
  using detail::utf8;
  std::optional<std::string> bad;
  const auto take = [&](const char* getter, const auto& answer) {
    if (!bad && !utf8(answer)) bad = getter;
  };
  static const kova::chain::ChainMap NO_CHAIN;
  const kova::chain::ChainMap& chain = r.chain ? *r.chain : NO_CHAIN;
  const auto nuclides = detail::some_nuclides(r);
  std::vector<std::uint32_t> ids;
  for (const auto& [id, _] : r.inventories) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  // And an id not held (0 where the largest id is taken, which may be held).
  ids.push_back(ids.empty() || ids.back() == UINT32_MAX ? 0 : ids.back() + 1);

  using derived::DerivedQuantity;
  const std::pair<const char*, DerivedQuantity> totals[] = {
      {"get_activity_uncertainty", DerivedQuantity::activity()},
      {"get_decay_heat_uncertainty", DerivedQuantity::decay_heat()},
      {"get_contact_dose_uncertainty", DerivedQuantity::contact_dose(true, 1.5)}};
  for (const std::uint32_t id : ids) {
    const auto history = r.inventories.find(id);
    const std::size_t compositions = history == r.inventories.end() ? 0 : history->second.size();
    take("get_source_rates", r.get_source_rates(id));
    if (const auto* info = r.get_self_shielding_info(id)) take("get_self_shielding_info", *info);
    if (const auto* info = r.get_data_uncertainty_info(id)) take("get_data_uncertainty_info", *info);
    for (const auto& nuclide : nuclides) {
      take("get_nuclide_evolution", r.get_nuclide_evolution(id, nuclide));
      take("get_nuclide_uncertainty_evolution", r.get_nuclide_uncertainty_evolution(id, nuclide));
    }
    for (std::size_t step = 0; step <= compositions; ++step) {
      take("get_material", r.material_at(id, step));
      take("get_material_nuclides", r.get_material_nuclides(id, step));
      const auto* rates = r.get_reaction_rates(id, step);
      if (rates) take("get_reaction_rates", *rates);
      if (const auto* report = r.get_branching_report(id, step)) take("get_branching_report", *report);
      take("get_isomeric_branching", r.get_isomeric_branching(id, step));
      take("get_reaction_rate_uncertainty", r.get_reaction_rate_uncertainty(id, step));
      take("get_uncertainty_inventories", r.uncertainty_inventories(id, step));
      for (const auto& [getter, quantity] : totals) take(getter, r.derived_total(id, step, chain, quantity));
      take("get_activity_uncertainty", r.activity_uncertainty_by_nuclide(id, step, chain));
      take("get_decay_heat_uncertainty", r.decay_heat_uncertainty_by_nuclide(id, step, chain));
      take("get_contact_dose_uncertainty", r.contact_dose_uncertainty_by_nuclide(id, step, chain, false, 2.0));
      take("get_decay_photon_spectrum_uncertainty", r.photon_spectrum_uncertainty(id, step, chain));
      for (const auto& nuclide : nuclides) {
        take("get_nuclide_density", r.get_nuclide_density(id, nuclide, step));
        take("get_nuclide_uncertainty", r.get_nuclide_uncertainty(id, nuclide, step));
        take("get_uncertainty_breakdown", r.uncertainty_breakdown(id, nuclide, step));
        take("get_production_routes", r.get_production_routes(id, nuclide, step, 2, 3));
        // A channel the step's rates hold, where they hold one.
        std::string kind = "(n,gamma)";
        if (rates) {
          if (const auto parent = rates->find(nuclide); parent != rates->end() && !parent->second.empty())
            kind = parent->second.begin()->first;
        }
        take("get_reaction_rate_spectrum", r.get_reaction_rate_spectrum(id, nuclide, kind, step));
      }
    }
  }
  return bad;
}

}  // namespace kova_transmute::every_getter
