// The planning phases of a many-material call: what each material loads,
// the loads, the sum-mode starts, which spectra and collapses are alike, and
// the branching rules.  Holds: the phases run in order on a call that passed
// validate_request, and each material receives the records it would on one
// thread.
#include "material_plan.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "kova/common/parallel.hpp"
#include "kova/common/stop.hpp"
#include "kova_transmute/run/preload.hpp"
#include "pelm_nuclide/temperature.hpp"

#include "byte_keys.hpp"

namespace kova_transmute::material_plan {

namespace {

using byte_keys::HashedKey;
using byte_keys::KeyWriter;
using byte_keys::number_classes;
using byte_keys::SpectrumBytes;
using preload::ActivationDataPlan;
using preload::check_in_chain;
using preload::load_activation_data;
using preload::plan_activation_data;

using Plan = kova::Result<ActivationDataPlan>;

// ------------------------------------------------------------ collapse key

// The identity of one collapse.  A spectrum enters it as its class (the
// first spectrum of the call with the same bytes).  The composition enters
// it always for the collapse a user is told about (`collapse_reuse`), but the
// cross sections of a dilute collapse do not depend on it: with
// `shared_rates` the key leaves it out for dilute runs, so materials with the
// same loaded data share the collapsed rates, and each material measures its
// own dilute-run indicators.
std::string collapse_key(const std::optional<self_shielding::Shielding>& shielding, std::size_t spectrum_class,
                         const Material& sum_material, bool shared_rates) {
  const bool composition = shielding || !shared_rates;
  KeyWriter w;
  {
    // Written once into a buffer of its size.
    std::size_t size = 64 + material_access::temperature_label(sum_material).size();
    if (composition) {
      for (const auto& [name, _] : sum_material.composition) size += 16 + name.size();
    }
    for (const auto& [name, _] : sum_material.nuclides) size += 16 + name.size();
    w.bytes.reserve(size);
  }
  w.u64(shielding ? 1 : 0);
  if (shielding) {
    w.f64(shielding->chord_cm);
    w.u64(static_cast<std::uint64_t>(shielding->lump));
    w.f64(shielding->aspect);
  }
  w.u64(spectrum_class);
  w.text(material_access::temperature_label(sum_material));
  if (composition) {
    w.u64(sum_material.composition.size());
    for (const auto& [name, density] : sum_material.composition) {  // std::map: ascending bytes
      w.text(name);
      w.f64(density);
    }
  }
  w.u64(sum_material.nuclides.size());
  for (const auto& [name, nuclide] : sum_material.nuclides) {
    w.text(name);
    w.u64(reinterpret_cast<std::uintptr_t>(nuclide.get()));
  }
  return std::move(w.bytes);
}

std::string drive_check_message(const Material& material, const kova::chain::ChainMap& chain) {
  std::vector<std::string> driven;
  for (const auto& [name, nuc] : chain) {
    if (!nuc.reactions.empty()) driven.push_back(name);
  }
  std::sort(driven.begin(), driven.end());
  return fmt::format(
      "this chain drives none of the material's nuclides, so the irradiation would produce nothing and every step "
      "would return the starting composition.\n  material holds: {}\n  chain has reactions for: {}\nA chain is "
      "scoped to the nuclides it was built from, so build one for this material rather than reusing one built for "
      "another.",
      fmt::join(material_access::composition_names(material), " "),
      driven.empty() ? std::string("nothing") : fmt::format("{}", fmt::join(driven, " ")));
}

bool drives_any(const Material& material, const kova::chain::ChainMap& chain) {
  for (const auto& [name, _] : material.composition) {
    const auto it = chain.find(name);
    if (it != chain.end() && !it->second.reactions.empty()) return true;
  }
  return false;
}

kova::Result<branching_rule::RulesByParent> build_list_rules(const kova::chain::ChainMap& chain,
                                                             const BranchTablePtr& branching) {
  branching_rule::RulesByParent rules;
  if (!branching) return rules;
  for (const auto& [parent, reactions] : branching->curves) {
    if (!chain.contains(parent)) continue;
    std::vector<const std::string*> names;
    for (const auto& [name, _] : reactions) names.push_back(&name);
    std::sort(names.begin(), names.end(), [](const auto* a, const auto* b) { return *a < *b; });
    std::vector<branching_rule::ListRule> list;
    for (const auto* name : names) {
      std::shared_ptr<const branching_rule::CurveList> curves(branching, &reactions.at(*name));
      KOVA_TRY(auto rule, branching_rule::ListRule::create(parent, *name, std::move(curves)));
      if (rule) list.push_back(std::move(*rule));
    }
    if (!list.empty()) rules.emplace(parent, std::move(list));
  }
  return rules;
}

// How many of the first `planned` materials must load their data in order
// (see transmute_materials): through the last one that is the first to ask
// for a nuclide from a source at a temperature and shielding, or that may
// load more than its plan (other temperatures, covariances).  `asked`
// receives every distinct (nuclide, source, temperature, shielding) asked.
std::size_t serial_load_count(const std::vector<TransmuteCase>& cases,
                              std::span<const kova::Result<ActivationDataPlan>* const> plans, std::size_t planned,
                              const std::optional<uncertainty::UncertaintyRequest>& uncertainty,
                              std::vector<preload::ServedRecords::Key>& asked) {
  if (uncertainty) return planned;
  // Per material, in parallel: whether it may load more than its plan, and
  // whether it asks just what the material before it asked (then it asks
  // nothing new).
  struct Asks {
    bool repeats = false;
    bool loads_more = false;
  };
  const auto asks = kova::parallel::map_index(planned, [&](std::size_t p) {
    Asks out;
    const auto& material = *cases[p].material;
    const std::string& temperature = material_access::temperature_label(material);
    const std::string_view label = pelm_nuclide::temperature::strip_k(temperature);
    if (!label.empty()) {
      for (const auto& [_, nuclide] : material.nuclides) {
        if (nuclide && !pelm_nuclide::temperature::find_label(label, nuclide->loaded_temperatures)) {
          out.loads_more = true;
        }
      }
    }
    out.repeats = p > 0 && cases[p].shielding.has_value() == cases[p - 1].shielding.has_value() &&
                  temperature == material_access::temperature_label(*cases[p - 1].material) &&
                  (plans[p] == plans[p - 1] || (*plans[p])->work == (*plans[p - 1])->work);
    return out;
  });
  // Views into the plans, so that asking again allocates nothing.
  std::set<preload::ServedRecords::View> seen;
  std::size_t serial = 0;
  for (std::size_t p = 0; p < planned; ++p) {
    const std::string& temperature = material_access::temperature_label(*cases[p].material);
    const bool shielded = cases[p].shielding.has_value();
    bool first = asks[p].loads_more;
    if (!asks[p].repeats) {
      for (const auto& [name, source] : (*plans[p])->work) {
        if (seen.insert({name, source, temperature, shielded}).second) {
          first = true;
          asked.push_back({name, source, temperature, shielded});
        }
      }
    }
    if (first) serial = p + 1;
  }
  return serial;
}

// Everything the planning phases hold between them.  The phases run in the
// order they are declared below; each fills its own part and reads only what
// the phases before it filled.  The run receives `plan` and `starts`; the
// rest is let go of when planning ends.
struct Planner {
  const Call& call;
  // plan_loads
  preload::ConfiguredSources sources;
  std::vector<Plan> made_plans;               // one per distinct plan
  std::vector<const Plan*> plans;             // per case
  std::size_t planned = 0;                    // cases before the first failed plan
  std::vector<std::size_t> spectrum_classes;  // per flat spectrum: its first equal one
  // load_cases
  preload::ServedRecords served;
  Starts starts;
  // Per case and spectrum: the key its collapse is shared by, and (dilute
  // only) the key that also holds the composition, which the results report.
  std::vector<std::vector<std::pair<HashedKey, std::optional<HashedKey>>>> keys;
  // plan_loads (first_spectrum), the branching rules and number_collapses
  MaterialPlan plan;
};

bool irradiates(const TransmuteCase& tc) {
  return std::any_of(tc.steps().begin(), tc.steps().end(), [](const auto& s) { return s.irradiation; });
}
bool has_flux(const TransmuteCase& tc) {
  return std::any_of(tc.steps().begin(), tc.steps().end(),
                     [](const auto& s) { return s.irradiation && s.irradiation->rate > 0.0; });
}

// Phase 1: what each material loads, and which spectra are alike.
// Assumes: the request passed validate_request.  Materials with the same
// nuclides and loaded records under the same kind of steps plan alike, so
// each distinct plan is made once, in parallel, and shared; the checks and
// chain walks read one material each.  Nothing is loaded yet.
void plan_loads(Planner& pl) {
  const auto& cases = pl.call.cases;
  const auto& chain = *pl.call.chain;
  pl.sources = preload::ConfiguredSources::read(chain);
  auto plan_keys = kova::parallel::map_index(cases.size(), [&](std::size_t p) {
    const auto& tc = cases[p];
    KeyWriter w;
    w.u64((irradiates(tc) ? 1 : 0) | (has_flux(tc) ? 2 : 0) | (tc.shielding ? 4 : 0));
    w.u64(tc.material->composition.size());
    for (const auto& [name, _] : tc.material->composition) w.text(name);
    w.u64(tc.material->nuclides.size());
    for (const auto& [name, nuclide] : tc.material->nuclides) {
      w.text(name);
      w.u64(reinterpret_cast<std::uintptr_t>(nuclide.get()));
    }
    return HashedKey(std::move(w.bytes));
  });
  const auto same_plan = kova::parallel::classes_by_content(
      cases.size(), [&](std::size_t p) { return plan_keys[p].hash; },
      [&](std::size_t x, std::size_t y) { return plan_keys[x].text == plan_keys[y].text; });
  std::vector<std::size_t> planners;  // the first material of each distinct plan
  const auto plan_slot = number_classes(same_plan, planners);
  pl.made_plans = kova::parallel::map_index(planners.size(), [&](std::size_t i) -> Plan {
    const auto& tc = cases[planners[i]];
    KOVA_TRY_VOID(check_in_chain(*tc.material, chain));
    if (irradiates(tc) && !drives_any(*tc.material, chain)) {
      return std::unexpected(kova::Error(drive_check_message(*tc.material, chain)));
    }
    return plan_activation_data(*tc.material, chain, pl.call.uncertainty, tc.shielding, has_flux(tc), &pl.sources);
  });
  // The keys are let go of in parallel: they were made on many threads.
  kova::parallel::for_each_index(cases.size(), [&](std::size_t p) { plan_keys[p] = HashedKey(std::string()); });
  pl.plans.resize(cases.size());
  for (std::size_t p = 0; p < cases.size(); ++p) pl.plans[p] = &pl.made_plans[plan_slot[p]];
  while (pl.planned < cases.size() && *pl.plans[pl.planned]) ++pl.planned;
  // The spectra of every case told apart by their bytes, in parallel.
  auto& first_spectrum = pl.plan.first_spectrum;
  first_spectrum.assign(cases.size() + 1, 0);
  for (std::size_t p = 0; p < cases.size(); ++p) {
    first_spectrum[p + 1] = first_spectrum[p] + cases[p].spectra().size();
  }
  std::vector<const MultigroupSpectrum*> all_spectra;
  all_spectra.reserve(first_spectrum.back());
  for (const auto& tc : cases) {
    for (const auto& sp : tc.spectra()) all_spectra.push_back(&sp);
  }
  pl.spectrum_classes = kova::parallel::classes_by_content(
      all_spectra.size(), [&](std::size_t i) { return SpectrumBytes(*all_spectra[i]).digest(); },
      [&](std::size_t x, std::size_t y) { return SpectrumBytes(*all_spectra[x]) == SpectrumBytes(*all_spectra[y]); });
}

// Loads one case's data into its material and makes its sum-mode start
// and collapse keys.
kova::Result<void> load_case(Planner& pl, std::size_t p) {
  const auto& tc = pl.call.cases[p];
  KOVA_TRY_VOID(load_activation_data(*tc.material, **pl.plans[p], *pl.call.chain, pl.call.branching.get(),
                                     pl.call.uncertainty, tc.shielding, &pl.served));
  KOVA_TRY(auto start, tc.material->density_units.kind == pelm_materials::material::DensityUnits::Sum
                           ? kova::Result<Material>(tc.material->clone())
                           : tc.material->to_sum_mode());
  auto made = std::make_unique<Material>(std::move(start));
  std::vector<std::pair<HashedKey, std::optional<HashedKey>>> keys;
  for (std::size_t s = 0; s < tc.spectra().size(); ++s) {
    const std::size_t spectrum = pl.spectrum_classes[pl.plan.first_spectrum[p] + s];
    HashedKey key(collapse_key(tc.shielding, spectrum, *made, true));
    // A shielded key holds the composition already.
    std::optional<HashedKey> shown;
    if (!tc.shielding) shown.emplace(collapse_key(tc.shielding, spectrum, *made, false));
    keys.emplace_back(std::move(key), std::move(shown));
  }
  pl.starts[p] = std::move(made);
  pl.keys[p] = std::move(keys);
  return {};
}

// Phase 2: nuclear data into the callers' materials, and sum-mode copies.
// Assumes: the plans of phase 1.  A load can widen a nuclide's shared
// record, so which record a material receives depends on the loads before
// it.  Up to the last material that is the first to ask for some nuclide
// at some scope, the loads run in order; every later material only asks
// for what an earlier one asked for, is served the records already loaded,
// and loads in parallel.  So every material receives the records it would
// on one thread.  Fails with the first failing case in position order.
kova::Result<void> load_cases(Planner& pl) {
  const auto& cases = pl.call.cases;
  std::vector<preload::ServedRecords::Key> asked;
  const std::size_t serial = serial_load_count(cases, pl.plans, pl.planned, pl.call.uncertainty, asked);
  // Each case is prepared in its own place, made where it is loaded.
  pl.starts.resize(pl.planned);
  pl.keys.resize(pl.planned);
  for (std::size_t p = 0; p < serial; ++p) {
    kova::stop::check();
    auto one = load_case(pl, p);
    if (!one) return std::unexpected(in_case(one.error(), cases, p));
  }
  {
    // Every later material asks only for records the loads so far put in
    // the shared cache, and the cache answers each ask with the one record
    // it holds: each is looked up once and handed to all of them.
    std::vector<preload::ServedRecords::Key> keys;
    if (serial < pl.planned) keys = std::move(asked);
    auto records = kova::parallel::map_index(keys.size(), [&](std::size_t k) {
      return preload::load_record(keys[k], *pl.call.chain, pl.call.branching.get(), pl.call.uncertainty);
    });
    for (std::size_t k = 0; k < keys.size(); ++k) pl.served.records.emplace(std::move(keys[k]), std::move(records[k]));
  }
  KOVA_TRY_VOID(kova::parallel::try_for_each_index(pl.planned - serial, [&](std::size_t i) -> kova::Result<void> {
    auto one = load_case(pl, serial + i);
    if (!one) return std::unexpected(in_case(one.error(), cases, serial + i));
    return {};
  }));
  if (pl.planned < cases.size()) return std::unexpected(in_case(pl.plans[pl.planned]->error(), cases, pl.planned));
  return {};
}

// Phase 3: one collapse per distinct key, numbered in the order the keys
// first appear (material by material, spectrum by spectrum).
// Assumes: every case is prepared (phase 2), with its keys.  The keys are
// let go of here, in parallel: they were made on many threads.
void number_collapses(Planner& pl) {
  auto& plan = pl.plan;
  // The keys of every (case, spectrum), told apart in parallel.
  std::vector<FirstUse> uses;
  uses.reserve(plan.first_spectrum.back());
  for (std::size_t p = 0; p < pl.call.cases.size(); ++p) {
    for (std::size_t s = 0; s < pl.keys[p].size(); ++s) uses.push_back({p, s});
  }
  auto key = [&](std::size_t u) -> const HashedKey& {
    return pl.keys[uses[u].position][uses[u].spectrum].first;
  };
  auto shown = [&](std::size_t u) -> const HashedKey& {
    const auto& [k, composition] = pl.keys[uses[u].position][uses[u].spectrum];
    return composition ? *composition : k;
  };
  const auto same_key = kova::parallel::classes_by_content(
      uses.size(), [&](std::size_t u) { return key(u).hash; },
      [&](std::size_t x, std::size_t y) { return key(x) == key(y); });
  const auto same_shown = kova::parallel::classes_by_content(
      uses.size(), [&](std::size_t u) { return shown(u).hash; },
      [&](std::size_t x, std::size_t y) { return shown(x) == shown(y); });
  std::vector<std::size_t> firsts;
  // The uses are the flat spectra in order: each case's spectra, case by case.
  plan.collapse_of = number_classes(same_key, firsts);
  for (const std::size_t u : firsts) plan.distinct.push_back(uses[u]);
  for (std::size_t u = 0; u < uses.size(); ++u) {
    ++plan.requested;
    if (same_shown[u] == u) ++plan.reported;
  }
  kova::parallel::for_each_index(pl.keys.size(), [&](std::size_t p) { pl.keys[p] = {}; });
}

}  // namespace

kova::Result<Planned> plan_materials(const Call& call) {
  Planner pl{call};
  plan_loads(pl);
  KOVA_TRY_VOID(load_cases(pl));
  KOVA_TRY(pl.plan.rules, build_list_rules(*call.chain, call.branching));
  number_collapses(pl);
  return Planned{std::move(pl.plan), std::move(pl.starts)};
}

}  // namespace kova_transmute::material_plan
