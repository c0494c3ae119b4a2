// Loading the activation data a case needs before its spectra are collapsed.
#include "kova_transmute/run/preload.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kova/chain_traversal.hpp"
#include "kova/common/parallel.hpp"
#include "kova/reactions.hpp"
#include "kova_transmute/uncertainty/covariance_fold.hpp"
#include "pelm_nuclide/config.hpp"
#include "pelm_nuclide/nuclide_cache.hpp"

namespace kova_transmute::preload {

namespace {

using pelm_nuclide::load_scope::LoadScope;

// No request means no covariance. An empty source list counts as asking for every source, cross
// sections included.
bool covariance_wanted(const std::optional<uncertainty::UncertaintyRequest>& request) {
  if (!request) return false;
  return request->sources.empty() ||
         std::find(request->sources.begin(), request->sources.end(), uncertainty::Source::CrossSections) !=
             request->sources.end();
}

std::string first_line(const std::string& message) {
  // Keeps the text up to the first newline. A trailing '\r' is dropped only when a newline was
  // actually found. Example: "a\r\nb" gives "a", but a message of just "a\r" is returned whole.
  std::string line = message.substr(0, message.find('\n'));
  if (!line.empty() && line.back() == '\r' && line.size() < message.size()) line.pop_back();
  return line;
}

// Self-shielding needs each nuclide's total (MT 1, for the mixture), its
// elastic scattering (MT 2, the slowing-down source) and its absorption
// (MT 27, what removes neutrons). A nuclide loaded for a dilute run may have
// been read without them.
bool has_shielding_data(const pelm_nuclide::nuclide::Nuclide& nuclide) {
  const auto& mts = nuclide.load_scope.mts;
  // A record with no MT filter was loaded with every reaction, so it passes.
  return !mts || (mts->contains(1) && mts->contains(2) && mts->contains(27));
}

}  // namespace

// Gathers the MT numbers of every reaction the chain or the branching curves name. Names that map
// to no MT are skipped.
std::set<std::int32_t> activation_mts(const kova::chain::ChainMap& chain, const kova::chain::BranchTable* branching) {
  std::set<std::int32_t> mts;
  for (const auto& [_, nuc] : chain) {
    for (const auto& r : nuc.reactions) {
      if (const auto mt = kova::reactions::reaction_type_to_mt(r.type)) mts.insert(*mt);
    }
  }
  if (branching) {
    for (const auto& [_, reactions] : branching->curves) {
      for (const auto& [name, _curves] : reactions) {
        // "(n,n')" is mapped to MT 4 directly, before the general lookup is tried.
        if (name == "(n,n')") mts.insert(4);
        else if (const auto mt = kova::reactions::reaction_type_to_mt(name)) mts.insert(*mt);
      }
    }
  }
  // MT 5 is added whenever anything else was found, so an empty chain still yields an empty set.
  if (!mts.empty()) mts.insert(5);
  return mts;
}

// Fails only when the material names at least one nuclide and none of them is in the chain. An
// empty material passes, and a single match is enough.
kova::Result<void> check_in_chain(const Material& material, const kova::chain::ChainMap& chain) {
  std::set<std::string> names;
  for (const auto& [name, _] : material.composition) names.insert(name);
  for (const auto& [name, _] : material.nuclides) names.insert(name);
  if (!names.empty() &&
      std::none_of(names.begin(), names.end(), [&](const std::string& n) { return chain.contains(n); })) {
    return kova::fail(
        "none of the material's nuclides ({}) appear in the transmutation chain; check the chain covers this "
        "composition (metastables are spelled e.g. Am241_m1, not Am241m)",
        fmt::join(names, ", "));
  }
  return {};
}

kova::Result<void> preload_activation_data(Material& material, const kova::chain::ChainMap& chain,
                                           const kova::chain::BranchTable* branching,
                                           const std::optional<uncertainty::UncertaintyRequest>& uncertainty,
                                           const std::optional<self_shielding::Shielding>& shielding,
                                           bool irradiated) {
  // Calls plan_activation_data with no prefetched sources, then load_activation_data with no
  // served records, so the configuration is read and every needed record is loaded here.
  KOVA_TRY(const auto plan, plan_activation_data(material, chain, uncertainty, shielding, irradiated));
  return load_activation_data(material, plan, chain, branching, uncertainty, shielding);
}

// Looks up the cross-section source of every chain nuclide that has reactions, under a single hold
// of the configuration. A lookup that finds nothing is stored as empty and is later treated the
// same as an absent entry.
ConfiguredSources ConfiguredSources::read(const kova::chain::ChainMap& chain) {
  ConfiguredSources out;
  pelm_nuclide::config::with_config([&](const pelm_nuclide::config::Config& config) {
    for (const auto& [name, nuc] : chain) {
      if (!nuc.reactions.empty()) out.of.emplace(name, config.get_cross_section(name));
    }
  });
  return out;
}

kova::Result<ActivationDataPlan> plan_activation_data(const Material& material, const kova::chain::ChainMap& chain,
                                                      const std::optional<uncertainty::UncertaintyRequest>& uncertainty,
                                                      const std::optional<self_shielding::Shielding>& shielding,
                                                      bool irradiated, const ConfiguredSources* sources) {
  const bool covariance = covariance_wanted(uncertainty);

  KOVA_TRY_VOID(check_in_chain(material, chain));
  std::set<std::string> names;
  for (const auto& [name, _] : material.composition) names.insert(name);
  for (const auto& [name, _] : material.nuclides) names.insert(name);
  const std::vector<std::string> start(names.begin(), names.end());
  // Starts from every nuclide of the material and walks the chain with no generation limit, so the
  // set includes every product the material can reach.
  const auto reachable = kova::chain::walk(chain, start, kova::chain::NO_GENERATION_LIMIT);

  // The nuclides to load, in name order; the configuration is consulted
  // only for them.
  std::vector<const std::string*> needed;
  for (const auto& name : reachable) {
    const auto entry = chain.find(name);
    // Nuclides outside the chain or with no reactions need no cross sections.
    if (entry == chain.end() || entry->second.reactions.empty()) continue;
    const auto loaded = material.nuclides.find(name);
    // A nuclide is needed if it is not loaded, is loaded as null, lacks covariance that was asked
    // for, or lacks the self-shielding MTs when shielding is on.
    if (loaded == material.nuclides.end() || !loaded->second ||
        (covariance && !loaded->second->load_scope.covariance) ||
        (shielding && !has_shielding_data(*loaded->second))) {
      // Stores a pointer to the chain's own key, which avoids copying the name.
      needed.push_back(&entry->first);
    }
  }
  // Sorts by name so that the work order, and hence the loading order and any error text, does not
  // depend on the walk's order.
  std::sort(needed.begin(), needed.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  ActivationDataPlan plan;
  std::vector<std::string> unsourced;  // composition nuclides the irradiation would silently skip
  // A needed name with no source is an error only for an irradiation, and only if the material's
  // composition lists it and it has no loaded entry. Reachable products without a source are
  // simply left out.
  auto plan_from = [&](auto&& source_of) {
    for (const auto* name : needed) {
      if (auto source = source_of(*name)) {
        plan.work.emplace_back(*name, std::move(*source));
      } else if (irradiated && !material.nuclides.contains(*name) && material.composition.contains(*name)) {
        unsourced.push_back(*name);
      }
    }
  };
  // Prefetched sources are used without taking the configuration's lock.
  if (sources) {
    plan_from([&](const std::string& name) -> std::optional<std::string> {
      const auto it = sources->of.find(name);
      return it == sources->of.end() ? std::nullopt : it->second;
    });
  } else if (!needed.empty()) {  // the configuration's lock only when there is something to ask
    pelm_nuclide::config::with_config([&](const pelm_nuclide::config::Config& config) {
      plan_from([&](const std::string& name) { return config.get_cross_section(name); });
    });
  }
  if (!unsourced.empty()) {
    // Lists every unsourced nuclide at once. The pronoun follows the count: "it" for one nuclide,
    // "them" for more.
    return kova::fail(
        "no cross-section source is configured for {}, which the transmutation chain gives reactions, so the "
        "irradiation would leave {} untouched and return a decay-only result. Set one with "
        "kova.set_cross_section_data (a library keyword or directory, or an entry for the nuclide) before "
        "transmuting.",
        fmt::join(unsourced, ", "), unsourced.size() == 1 ? "it" : "them");
  }
  return plan;
}

namespace {

// Builds the read scope: the chain's activation MTs, plus 1, 2 and 27 when shielded. Temperatures
// are narrowed only for a non-empty label. Only cross sections are read, with covariance as asked.
LoadScope activation_scope(const std::string& temperature, const kova::chain::ChainMap& chain,
                           const kova::chain::BranchTable* branching, bool covariance, bool shielded) {
  LoadScope scope;
  auto mts = activation_mts(chain, branching);
  if (shielded) {
    mts.insert(1);
    mts.insert(2);
    mts.insert(27);
  }
  scope.mts = std::move(mts);
  if (!temperature.empty()) scope.temperatures = std::set<std::string>{temperature};
  scope.cross_sections_only = true;
  scope.covariance = covariance;
  return scope;
}

}  // namespace

// Loads one record with the same scope load_activation_data would use for a key of that
// temperature and shielding, so a record loaded here can be served in its place.
kova::Result<pelm_nuclide::nuclide::NuclidePtr> load_record(
    const ServedRecords::Key& key, const kova::chain::ChainMap& chain, const kova::chain::BranchTable* branching,
    const std::optional<uncertainty::UncertaintyRequest>& uncertainty) {
  const auto scope =
      activation_scope(key.temperature, chain, branching, covariance_wanted(uncertainty), key.shielded);
  return pelm_nuclide::nuclide::get_or_load_nuclide(key.name, pelm_nuclide::nuclide::SourceMap{{key.name, key.source}},
                                                    scope);
}

kova::Result<void> load_activation_data(Material& material, const ActivationDataPlan& plan,
                                        const kova::chain::ChainMap& chain, const kova::chain::BranchTable* branching,
                                        const std::optional<uncertainty::UncertaintyRequest>& uncertainty,
                                        const std::optional<self_shielding::Shielding>& shielding,
                                        const ServedRecords* served) {
  const bool covariance = covariance_wanted(uncertainty);
  const std::string& label = material_access::temperature_label(material);
  const auto& work = plan.work;
  if (!work.empty()) {
    struct Outcome {
      pelm_nuclide::nuclide::NuclidePtr nuclide;
      std::optional<std::string> failure;
    };
    // A composition nuclide that fails to load yields the first line of its error. A product that
    // fails yields null and no failure, so it is dropped quietly.
    auto outcome_of = [&](const std::string& name, const kova::Result<pelm_nuclide::nuclide::NuclidePtr>& loaded) {
      if (loaded) return Outcome{*loaded, std::nullopt};
      if (material.composition.contains(name)) return Outcome{nullptr, first_line(loaded.error().message())};
      return Outcome{nullptr, std::nullopt};  // an unreachable product's data is simply absent
    };
    std::vector<Outcome> outcomes(work.size());
    std::vector<std::size_t> unserved;
    for (std::size_t i = 0; i < work.size(); ++i) {
      const auto& [name, source] = work[i];
      // A served record is matched on name, source, temperature label and whether shielding is on.
      const auto* found = served ? served->find(name, source, label, shielding.has_value()) : nullptr;
      if (found) outcomes[i] = outcome_of(name, *found);
      else unserved.push_back(i);
    }
    if (!unserved.empty()) {
      // The scope is made only when something is not served.
      const LoadScope scope = activation_scope(label, chain, branching, covariance, shielding.has_value());
      // The remaining records load in parallel. Each result is written back by its index into
      // `work`, so outcomes keep the plan's order.
      const auto loaded = kova::parallel::map_index(unserved.size(), [&](std::size_t k) {
        const auto& [name, source] = work[unserved[k]];
        return outcome_of(name, pelm_nuclide::nuclide::get_or_load_nuclide(
                                    name, pelm_nuclide::nuclide::SourceMap{{name, source}}, scope));
      });
      for (std::size_t k = 0; k < unserved.size(); ++k) outcomes[unserved[k]] = loaded[k];
    }
    std::vector<std::string> failures;
    for (const auto& o : outcomes) {
      if (o.failure) failures.push_back(*o.failure);
    }
    // All failures are gathered and sorted before reporting, so the message is the same on every
    // run. If any failure occurs, nothing is inserted into the material.
    if (!failures.empty()) {
      std::sort(failures.begin(), failures.end());
      return kova::fail(
          "cross sections could not be loaded for {} nuclide(s) the material is made of, so it cannot activate:\n  {}",
          failures.size(), fmt::join(failures, "\n  "));
    }
    for (std::size_t i = 0; i < work.size(); ++i) {
      // Only records that loaded are stored. insert_or_assign replaces an earlier, narrower record
      // of the same nuclide.
      if (outcomes[i].nuclide) material.nuclides.insert_or_assign(work[i].first, std::move(outcomes[i].nuclide));
    }
  }

  // The temperature comes first. Derivations are widened only after the covariance is loaded,
  // since they are read from it.
  if (!label.empty()) KOVA_TRY_VOID(material.ensure_temperature_loaded(label));
  if (covariance) {
    KOVA_TRY_VOID(material.ensure_covariance_loaded());
    KOVA_TRY_VOID(ensure_derivations_loaded(material, chain));
  }
  return {};
}

// Widens a covariance-bearing record's MT filter so it covers what its covariance refers to. The
// set starts from the MTs of the chain's reactions, then grows through derived MTs in NC blocks
// and through the components of lumped reactions.
kova::Result<void> ensure_derivations_loaded(Material& material, const kova::chain::ChainMap& chain) {
  struct Item {
    std::string name;
    LoadScope scope;
  };
  std::vector<Item> items;
  for (const auto& [name, nuclide] : material.nuclides) {
    // Records with no filter already hold every MT. Records with no covariance have nothing to
    // widen.
    if (!nuclide || !nuclide->load_scope.mts || !nuclide->covariance) continue;
    const auto chain_it = chain.find(name);
    if (chain_it == chain.end()) continue;
    std::set<std::int32_t> needed;
    for (const auto& [_, mt] : covariance_fold::kinds_and_mts(chain_it->second.reactions)) needed.insert(mt);

    const auto blocks = covariance_fold::single_component_lumps(*nuclide->covariance);
    std::vector<std::int32_t> stack(needed.begin(), needed.end());
    // Works as a worklist: a derived MT is pushed only when it is new to `needed`, so each MT is
    // expanded once and the loop ends even if references are cyclic.
    while (!stack.empty()) {
      const std::int32_t mt = stack.back();
      stack.pop_back();
      for (const auto& block : blocks) {
        const auto* nc = std::get_if<pelm_nuclide::covariance::Nc>(&block.data);
        // Follows only blocks that pass all of these tests; any other block adds no derivations.
        if (!nc || block.mt != mt || nc->lty != 0 || !(block.mt1 == 0 || block.mt1 == mt) ||
            !(block.mat1 == 0 || block.mat1 == block.mat) || !(block.xmf1 == 0.0 || block.xmf1 == 3.0) ||
            block.xlfs1 != 0.0 || nc->xmti.empty()) {
          continue;
        }
        for (const double x : nc->xmti) {
          // Skips values that cannot be an int32 MT, so the cast below is defined. Example: 102.0
          // gives 102, while 102.5 or NaN is skipped.
          if (!std::isfinite(x) || std::trunc(x) != x || std::fabs(x) > 2147483647.0) continue;
          const auto derived = static_cast<std::int32_t>(x);
          if (needed.insert(derived).second) stack.push_back(derived);
        }
      }
    }
    for (const auto& [lump, components] : covariance_fold::lumped_reactions(*nuclide->covariance)) {
      // A lump that is needed brings in all of its component MTs.
      if (needed.contains(lump)) needed.insert(components.begin(), components.end());
    }
    const auto& filter = *nuclide->load_scope.mts;
    // If the existing filter already covers everything needed, there is no reload.
    if (std::all_of(needed.begin(), needed.end(), [&](std::int32_t mt) { return filter.contains(mt); })) continue;
    // Cloning keeps the record's temperatures and other scope settings; only the MT set is
    // widened.
    LoadScope scope = nuclide->load_scope.clone();
    scope.mts->insert(needed.begin(), needed.end());
    items.push_back({name, std::move(scope)});
  }
  for (auto& item : items) {
    const auto& nuclide = material.nuclides.at(item.name);
    // The record's own data path is preferred, with the configured source as a fallback. A nuclide
    // with neither is left as it was.
    std::optional<std::string> source = nuclide->data_path;
    if (!source) {
      source = pelm_nuclide::config::with_config(
          [&](const pelm_nuclide::config::Config& c) { return c.get_cross_section(item.name); });
    }
    if (!source) continue;
    // A failed reload returns at once. Items already reloaded earlier in this loop keep their
    // wider records.
    KOVA_TRY(auto wider, pelm_nuclide::nuclide::get_or_load_nuclide(
                             item.name, pelm_nuclide::nuclide::SourceMap{{item.name, *source}}, item.scope));
    material.nuclides.insert_or_assign(item.name, std::move(wider));
  }
  return {};
}

}  // namespace kova_transmute::preload
