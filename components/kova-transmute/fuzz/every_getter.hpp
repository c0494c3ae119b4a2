#pragma once
// Asks a TransmutationResults everything its getters answer, through the
// C++ cores the Python getters call: every material held and one that is
// not, every composition and schedule step and one past the last, a handful
// of nuclides (those the results hold, and one they may not), the nuclides
// and rate parents the answers name, handed back as a caller would, every
// derived quantity over the replicas (on the results' own chain), the atom
// densities every quantity of a stepped Material starts from, and every
// report.  Whatever the results hold, each answer must come back: a getter
// that reads past a record or through a null pointer stops the process (the
// sanitizers say where).  Results that loaded answer every getter: the first
// getter that fails instead is reported with its message, as is the first
// answer holding a text that is not UTF-8 (Python makes a str of each).  A
// refusal is an answer only where Python asks nothing (a step beyond the
// material's range, where it raises IndexError itself), for the
// reaction-rate spectrum of rates collapsed with a superseded self-shielding
// model, which says why it cannot be made again, and for what the results
// were not given: the activity, decay heat and photon lines of a material
// without a volume, the contact dose of a composition holding no nuclide at
// a positive density (a material of zero densities), the atom densities of
// a Material of no nuclides.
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
#include "pelm_nuclide/nuclide_name.hpp"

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

// Every getter's answer for `results`: the first getter that failed, with
// its message, or whose answer holds a text that is not UTF-8; or none.
inline std::optional<std::string> answer_every_getter(const results::TransmutationResults& r) {
  using detail::utf8;
  std::optional<std::string> bad;
  // `refusal_answers`: a refusal is the getter's answer here.
  const auto take = [&](std::string_view getter, const auto& answer, bool refusal_answers = false) {
    if (bad) return;
    if constexpr (requires { answer.error(); }) {
      if (!answer && !refusal_answers) {
        bad = std::string(getter) + " failed: " + answer.error().message();
        return;
      }
    }
    if (!utf8(answer)) bad = std::string(getter) + " answered a text that is not UTF-8";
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
    const auto inputs = r.collapse_inputs.find(id);
    const bool superseded = inputs != r.collapse_inputs.end() && inputs->second.shielding_superseded;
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
      // Python asks a step only within the material's range (a composition
      // index below `compositions`, a schedule step below one less) and
      // raises IndexError itself beyond it: there a refusal is an answer.
      const bool beyond = step >= compositions;
      const bool beyond_schedule = step + 1 >= compositions;
      const auto material = r.material_at(id, step);
      take("get_material", material);
      if (material) {
        // What every quantity of the Material it answers starts from
        // (Material.activity, decay_heat ...): none for a Material of no
        // nuclides.
        take("get_material(...).activity", material->get_atoms_per_barn_cm(), material->composition.empty());
      }
      const auto composition = r.get_material_nuclides(id, step);
      take("get_material_nuclides", composition);
      const auto inventories = r.uncertainty_inventories(id, step);
      take("get_uncertainty_inventories", inventories);
      // A composition holding nothing at a positive density (a material of
      // zero densities), nominal or in a replica, has no contact dose: no
      // attenuation to divide by.
      const auto nothing = [](const auto& composition) {
        return std::none_of(composition.begin(), composition.end(), [](const auto& c) { return c.second > 0.0; });
      };
      const bool matterless = (composition && nothing(*composition)) ||
                              (inventories && std::any_of(inventories->begin(), inventories->end(), nothing));
      // An activity, a decay heat or decay-photon lines in total need the
      // material's volume.
      const bool no_volume = material && !material->volume;
      const auto* rates = r.get_reaction_rates(id, step);
      if (rates) take("get_reaction_rates", *rates);
      if (const auto* report = r.get_branching_report(id, step)) take("get_branching_report", *report);
      take("get_isomeric_branching", r.get_isomeric_branching(id, step));
      take("get_reaction_rate_uncertainty", r.get_reaction_rate_uncertainty(id, step), beyond_schedule);
      for (const auto& [getter, quantity] : totals) {
        const bool dose = quantity.kind == DerivedQuantity::Kind::ContactDose;
        take(getter, r.derived_total(id, step, chain, quantity), beyond || (dose ? matterless : no_volume));
      }
      take("get_activity_uncertainty", r.activity_uncertainty_by_nuclide(id, step, chain), beyond || no_volume);
      take("get_decay_heat_uncertainty", r.decay_heat_uncertainty_by_nuclide(id, step, chain), beyond || no_volume);
      take("get_contact_dose_uncertainty", r.contact_dose_uncertainty_by_nuclide(id, step, chain, false, 2.0),
           beyond || matterless);
      take("get_decay_photon_spectrum_uncertainty", r.photon_spectrum_uncertainty(id, step, chain),
           beyond || no_volume);
      // A nuclide's channels in the step's rates, or a channel it may not have.
      const auto kinds_of = [&](const std::string& nuclide) {
        std::vector<std::string> kinds;
        if (rates) {
          if (const auto parent = rates->find(nuclide); parent != rates->end()) {
            for (const auto& [kind, _] : parent->second) kinds.push_back(kind);
          }
        }
        std::sort(kinds.begin(), kinds.end());
        if (kinds.empty()) kinds.push_back("(n,gamma)");
        return kinds;
      };
      for (const auto& nuclide : nuclides) {
        take("get_nuclide_density", r.get_nuclide_density(id, nuclide, step));
        take("get_nuclide_uncertainty", r.get_nuclide_uncertainty(id, nuclide, step));
        take("get_uncertainty_breakdown", r.uncertainty_breakdown(id, nuclide, step));
        take("get_production_routes", r.get_production_routes(id, nuclide, step, 2, 3), beyond_schedule);
        take("get_reaction_rate_spectrum", r.get_reaction_rate_spectrum(id, nuclide, kinds_of(nuclide).front(), step),
             superseded || beyond_schedule);
      }
      // The names the answers hold are handed back as nuclide arguments,
      // which Python reads as nuclide names: the composition's nuclides and
      // the parents the rates name, with each channel of theirs.
      std::set<std::string> named;
      if (composition) {
        for (const auto& [name, _] : *composition) named.insert(name);
      }
      if (rates) {
        for (const auto& [parent, _] : *rates) named.insert(parent);
      }
      for (const auto& name : named) {
        take("a nuclide argument named by an answer", pelm_nuclide::nuclide_name::canonical(name));
        if (bad) break;
        for (const auto& kind : kinds_of(name)) {
          take("get_reaction_rate_spectrum", r.get_reaction_rate_spectrum(id, name, kind, step),
               superseded || beyond_schedule);
        }
        take("get_production_routes", r.get_production_routes(id, name, step, 2, 3), beyond_schedule);
      }
    }
  }
  return bad;
}

}  // namespace kova_transmute::every_getter
