// The transmutation request checks and the driver.
#include "kova_transmute/run/material_transmute.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <unordered_set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/task_arena.h>

#include "kova/common/parallel.hpp"
#include "kova/common/stop.hpp"
#include "kova/common/text.hpp"
#include "kova/common/out_of_memory.hpp"
#include "kova/cram.hpp"
#include "kova_transmute/run/preload.hpp"
#include "kova_transmute/run/results_size.hpp"
#include "kova_transmute/solve/collapse.hpp"
#include "kova_transmute/solve/multigroup.hpp"
#include "kova_transmute/solve/transmutation_stepper.hpp"
#include "kova_transmute/uncertainty/replicas.hpp"
#include "pelm_nuclide/temperature.hpp"

#include "byte_keys.hpp"

namespace kova_transmute::material_transmute {

namespace {

using byte_keys::HashedKey;
using byte_keys::KeyWriter;
using byte_keys::number_classes;
using byte_keys::SpectrumBytes;
using collapse::CollapseRecord;
using kova::text::plain;
using preload::ActivationDataPlan;
using preload::activation_mts;
using preload::check_in_chain;
using preload::load_activation_data;
using preload::plan_activation_data;
using replicas::run_replicas;

// Spectrum share above an evaluation's top energy that is still accepted.
constexpr double ABOVE_EVALUATION_LIMIT = 0.001;
// What each thread may keep of the factorisations of the steps it solved.
constexpr std::size_t THREAD_FACTOR_BYTES = std::size_t{16} << 20;

const char* kind_text(const TransmuteStep& s) { return s.irradiation ? "an irradiation" : "a cooldown"; }

kova::Result<void> check_spectrum(const MultigroupSpectrum& sp, std::size_t s) {
  if (sp.boundaries.size() != sp.masses.size() + 1) {
    return kova::fail("spectrum {}: boundaries ({}) must be one longer than masses ({})", s, sp.boundaries.size(),
                      sp.masses.size());
  }
  for (std::size_t i = 0; i < sp.boundaries.size(); ++i) {
    if (!std::isfinite(sp.boundaries[i])) {
      return kova::fail("spectrum {}: boundary {} is {}, not a finite energy", s, i, plain(sp.boundaries[i]));
    }
  }
  for (std::size_t i = 1; i < sp.boundaries.size(); ++i) {
    if (!(sp.boundaries[i - 1] < sp.boundaries[i])) {
      return kova::fail("spectrum {}: boundaries must ascend strictly, but boundary {} is {} and boundary {} is {}", s,
                        i - 1, plain(sp.boundaries[i - 1]), i, plain(sp.boundaries[i]));
    }
  }
  for (const double m : sp.masses) {
    if (!std::isfinite(m) || m < 0.0) return kova::fail("spectrum {}: masses must be finite and non-negative", s);
  }
  if (sp.flux_error) {
    // The flux error must describe this spectrum's groups with usable numbers.
    const std::size_t groups = sp.masses.size();
    if (const auto* sd = std::get_if<flux_uncertainty::FluxError::StdDev>(&sp.flux_error->kind)) {
      if (sd->values.size() != groups) {
        return kova::fail("spectrum {}: the flux error gives {} standard deviations for {} groups", s,
                          sd->values.size(), groups);
      }
      for (const double v : sd->values) {
        if (!std::isfinite(v) || v < 0.0) {
          return kova::fail("spectrum {}: flux standard deviations must be finite and non-negative", s);
        }
      }
    } else {
      const auto& cov = std::get<flux_uncertainty::FluxError::Covariance>(sp.flux_error->kind).covariance;
      if (cov.bins != groups || cov.factor.size() != groups * groups) {
        return kova::fail("spectrum {}: the flux covariance covers {} groups, the spectrum has {}", s, cov.bins,
                          groups);
      }
      for (const double v : cov.factor) {
        if (!std::isfinite(v)) return kova::fail("spectrum {}: the flux covariance must be finite", s);
      }
    }
  }
  return {};
}

kova::Result<void> check_step(const TransmuteStep& st, std::size_t k, std::size_t spectra) {
  if (st.dt < 0.0) return kova::fail("step {}: dt = {} is negative", k, plain(st.dt));
  if (!std::isfinite(st.dt)) return kova::fail("step {}: dt = {} is not a finite duration", k, plain(st.dt));
  if (!st.irradiation) return {};
  if (st.irradiation->spectrum >= spectra) {
    return kova::fail("step {}: spectrum index {} out of range ({} spectra)", k, st.irradiation->spectrum, spectra);
  }
  const double rate = st.irradiation->rate;
  if (rate < 0.0) return kova::fail("step {}: rate = {} is negative", k, plain(rate));
  if (!std::isfinite(rate)) return kova::fail("step {}: rate = {} is not a finite flux", k, plain(rate));
  return {};
}

// "material {} (position {}): {}" when the request holds several cases.
kova::Error in_case(const kova::Error& e, const std::vector<TransmuteCase>& cases, std::size_t position) {
  if (cases.size() <= 1) return e;
  return e.wrap("material {} (position {}): {}", material_access::id_of(*cases[position].material), position);
}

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
    std::size_t size = 48 + material_access::temperature_label(sum_material).size();
    if (composition) {
      for (const auto& [name, _] : sum_material.composition) size += 16 + name.size();
    }
    for (const auto& [name, _] : sum_material.nuclides) size += 16 + name.size();
    w.bytes.reserve(size);
  }
  w.u64(shielding ? 1 : 0);
  if (shielding) w.f64(shielding->chord_cm);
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

struct FullCollapse {
  CollapseRecord record;
  self_shielding::ShieldingInfo shielding;
  std::shared_ptr<const branching_rule::BranchingReport> report;
};

struct PreparedCase {
  Material start;  // sum mode
  std::vector<std::size_t> collapse_of_spectrum;
  self_shielding::ShieldingInfo shielding;
  // Per spectrum: the key its collapse is shared by, and (dilute only) the
  // key that also holds the composition, which the results report.
  std::vector<std::pair<HashedKey, std::optional<HashedKey>>> keys;
};

struct CaseOutcome {
  std::vector<Material> inventories;  // while stepping; packed into `history` after
  results::MaterialHistory history;    // its start a stand-in until stored
  // The shared setting each solved step used; its rate table is handed to the
  // results when they are stored, on one thread, rather than here by every
  // thread at once on one shared counter.
  std::vector<std::uint32_t> edge_settings;
  std::optional<std::pair<uncertainty::Ensemble, uncertainty_info::Info>> uncertainty;
  // What the results keep of the case besides its history.
  results::CollapseInputs inputs;  // its per-step spectra made when stored
};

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

kova::Result<FullCollapse> make_collapse(const TransmuteCase& tc, const MultigroupSpectrum& sp, const Material& start,
                                         const ChainPtr& chain, const BranchTablePtr& branching,
                                         const branching_rule::RulesByParent& rules) {
  auto mts = activation_mts(*chain, branching.get());
  if (tc.shielding) {
    mts.insert(1);
    mts.insert(2);
  }
  const auto above = multigroup::spectrum_above_evaluation(start, sp.masses, sp.boundaries, mts);
  for (const auto& entry : above) {
    if (entry.share > ABOVE_EVALUATION_LIMIT) {
      return kova::fail(
          "{}% of the spectrum lies above {} eV, the last energy point in {}'s evaluation. No cross section exists "
          "there, so the rates on {} would be understated by that share. Cut the spectrum at the evaluation's top "
          "energy, or use a library evaluated to higher energy.",
          kova::text::fixed(entry.share * 100.0, 3), kova::text::sci(entry.top_energy, 4), entry.nuclide,
          entry.nuclide);
    }
  }
  auto collapsed =
      multigroup::collapse_with_lists(start, *chain, rules, sp.masses, sp.boundaries, tc.shielding, false);

  // Parents the collapse did not cover still split their inelastic scattering.
  std::vector<std::size_t> flux_groups;
  for (std::size_t g = 0; g < sp.masses.size(); ++g) {
    if (sp.masses[g] != 0.0) flux_groups.push_back(g);
  }
  for (const auto& [parent, parent_rules] : rules) {
    if (collapsed.list_rates.contains(parent)) continue;
    const pelm_nuclide::reaction::ReactionMap* reactions = nullptr;
    if (const auto it = start.nuclides.find(parent); it != start.nuclides.end() && it->second) {
      reactions = multigroup::reactions_at(*it->second, material_access::temperature_label(start));
    }
    std::vector<std::optional<branching_rule::ListRates>> rates;
    for (const auto& rule : parent_rules) {
      if (rule.reaction != "(n,n')") {
        rates.emplace_back();
        continue;
      }
      rates.emplace_back(branching_rule::fold_list(branching_rule::bind_rule(rule, reactions), sp.masses, sp.boundaries,
                                                   flux_groups, 1.0, nullptr));
    }
    collapsed.list_rates.emplace(parent, std::move(rates));
  }

  KOVA_TRY(auto folded, branching_rule::fold_branching_into_chain(chain, rules, collapsed.list_rates,
                                                                   collapsed.rates));
  folded.report.unmodelled_mt5 = branching_rule::measure_unmodelled_mt5(collapsed.rates, collapsed.mt5_rates);
  FullCollapse out;
  out.record = CollapseRecord{std::move(collapsed.rates), std::move(collapsed.fission_weights), folded.chain};
  out.shielding = std::move(collapsed.shielding_info);
  out.report = std::make_shared<const branching_rule::BranchingReport>(std::move(folded.report));
  return out;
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

// The rates a step is solved with: a cooldown, or a collapse at one flux
// magnitude.  One per distinct key, shared by every step and material using it.
struct SharedSetting {
  kova::matrix::RateMap rates;  // 1/s per atom
  const kova::matrix::WeightMap* weights = nullptr;
  const kova::chain::ChainMap* chain = nullptr;
  results::StepRateTablePtr table;
};
struct SharedSettings {
  // (collapse + 1, or 0 for a cooldown; flux magnitude bits) -> setting
  std::map<std::pair<std::size_t, std::uint64_t>, std::size_t> index;
  std::vector<SharedSetting> list;

  static std::pair<std::size_t, std::uint64_t> key(const TransmuteStep& step, const PreparedCase& pc) {
    if (!step.irradiation) return {0, 0};
    return {pc.collapse_of_spectrum[step.irradiation->spectrum] + 1,
            std::bit_cast<std::uint64_t>(step.irradiation->rate)};
  }
  std::size_t of(const TransmuteStep& step, const PreparedCase& pc) const { return index.at(key(step, pc)); }
};

SharedSettings shared_settings(const std::vector<TransmuteCase>& cases,
                               const std::vector<std::unique_ptr<PreparedCase>>& prepared,
                               const std::vector<FullCollapse>& collapses, const kova::chain::ChainMap& unfolded) {
  static const kova::matrix::WeightMap NO_WEIGHTS;
  SharedSettings out;
  std::vector<std::pair<std::size_t, double>> made;  // (collapse + 1 or 0, flux)
  for (std::size_t p = 0; p < cases.size(); ++p) {
    for (const auto& step : cases[p].steps()) {
      if (out.index.try_emplace(SharedSettings::key(step, *prepared[p]), made.size()).second) {
        made.emplace_back(SharedSettings::key(step, *prepared[p]).first,
                          step.irradiation ? step.irradiation->rate : 0.0);
      }
    }
  }
  out.list = kova::parallel::map_index(made.size(), [&](std::size_t i) {
    SharedSetting s;
    const auto [collapse, flux] = made[i];
    if (collapse == 0) {
      s.weights = &NO_WEIGHTS;
      s.chain = &unfolded;
    } else {
      const auto& c = collapses[collapse - 1].record;
      s.rates = multigroup::scale_rates(c.rates, flux);
      s.weights = &c.fission_weights;
      s.chain = c.chain.get();
    }
    s.table = std::make_shared<const results::StepRateTable>(kova::matrix::per_edge_rates(*s.chain, s.rates));
    return s;
  });
  return out;
}

// The schedule stepped material by material through ForwardEulerStepper, for
// what the compiled form does not cover.
kova::Result<void> step_one_by_one(const TransmuteCase& tc, const PreparedCase& pc, const SharedSettings& settings,
                                   ChainFlags flags, CaseOutcome& out) {
  const transmutation_stepper::ForwardEulerStepper stepper;
  out.inventories.reserve(tc.steps().size());  // `current` points into it
  out.edge_settings.reserve(tc.steps().size());
  const Material* current = &pc.start;
  for (const auto& step : tc.steps()) {
    kova::stop::check();  // a long schedule stops between its steps
    const std::size_t g = settings.of(step, pc);
    const auto& s = settings.list[g];
    KOVA_TRY(auto next, stepper.step(*current, *s.chain, s.rates, *s.weights, flags.reactions_loaded,
                                     flags.fission_yields_loaded, step.dt));
    out.edge_settings.push_back(static_cast<std::uint32_t>(g));
    out.inventories.push_back(std::move(next));
    current = &out.inventories.back();
  }
  return {};
}

kova::Result<CaseOutcome> run_case(const TransmuteCase& tc, const PreparedCase& pc,
                                   const std::vector<FullCollapse>& collapses, const SharedSettings& shared,
                                   const ChainPtr& unfolded_ptr, ChainFlags flags,
                                   const std::optional<uncertainty::UncertaintyRequest>& request,
                                   kova::cram::FactorCache* factors, results::IndexPool& indices,
                                   transmutation_stepper::CompiledSchedule::Patterns& patterns,
                                   const float_block::Storage& storage) {
  CaseOutcome out;
  // The case's own settings, compiled once with the material.
  std::vector<transmutation_stepper::StepSetting> settings;
  std::vector<std::size_t> used;  // shared setting of each of `settings`
  std::vector<std::pair<std::size_t, double>> plan;
  for (const auto& step : tc.steps()) {
    kova::stop::check_every(plan.size());  // a long schedule stops while it is planned, too
    const std::size_t g = shared.of(step, pc);
    auto it = std::find(used.begin(), used.end(), g);
    if (it == used.end()) {
      const auto& s = shared.list[g];
      settings.push_back({s.chain, &s.rates, s.weights});
      it = used.insert(used.end(), g);
    }
    plan.emplace_back(static_cast<std::size_t>(it - used.begin()), step.dt);
  }
  // The stored history starts from a stand-in; the driver puts the start
  // itself in when storing.  Packing compares each step's description with
  // the start's, so there the stand-in carries it; filling from rows reads
  // nothing of it.
  auto stand_in = [&] { return Material::from_nuclide_densities_with({}, pc.start, {}); };
  std::optional<transmutation_stepper::CompiledSchedule::Rows> rows;
  const auto compiled = transmutation_stepper::CompiledSchedule::compile(pc.start, settings, flags.reactions_loaded,
                                                                         flags.fission_yields_loaded, &patterns);
  if (compiled) {
    KOVA_TRY(rows, compiled->run_rows(plan, factors));
    // The densities go straight from the solver's rows into the block.
    if (rows) {
      out.history = results::MaterialHistory::from_rows(Material{}, compiled->names(), plan.size(), rows->densities,
                                                        rows->held, &indices, storage);
    } else {
      KOVA_TRY(out.inventories, compiled->run(pc.start, plan));
    }
    out.edge_settings.reserve(plan.size());
    for (const auto& [setting, _] : plan) out.edge_settings.push_back(static_cast<std::uint32_t>(used[setting]));
  } else {
    KOVA_TRY_VOID(step_one_by_one(tc, pc, shared, flags, out));
  }
  if (!rows) {
    // Packed here, in parallel, so that only the compact block outlives the case.
    out.inventories.resize(std::min(out.inventories.size(), out.edge_settings.size()));
    out.history = results::MaterialHistory::pack(stand_in(), std::move(out.inventories), storage);
    out.inventories = {};
  }
  if (request) {
    // The replicas start from the same composition with copies of the
    // collapses of this case's spectra, in spectrum order.
    std::vector<CollapseRecord> records;
    for (const std::size_t c : pc.collapse_of_spectrum) records.push_back(collapses[c].record);
    replicas::ReplicaSolve solve;
    solve.storage = storage;  // the replicas' inventories follow the budget too
    KOVA_TRY(auto ensemble, run_replicas(pc.start, tc.spectra(), tc.steps(), records, unfolded_ptr, flags, *request,
                                         tc.shielding, solve));
    out.uncertainty = std::move(ensemble);
  }
  return out;
}

}  // namespace

kova::Result<void> validate_request(const std::vector<TransmuteCase>& cases) {
  if (cases.empty()) return kova::fail("no materials to transmute");
  for (const auto& tc : cases) {
    if (!tc.material) return kova::fail("a transmutation case names no material");
  }
  if (cases.size() >= 2) {
    std::unordered_map<std::uint32_t, std::size_t> first_at;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const auto id = material_access::id_of(*cases[i].material);
      const auto [it, inserted] = first_at.emplace(id, i);
      if (!inserted) {
        return kova::fail(
            "materials at positions {} and {} both have id {}; the results are keyed by material id, so give each "
            "material a distinct one",
            it->second, i, id);
      }
    }
  }
  // Each case is checked on its own, in parallel; the first failing case is
  // the one reported.
  KOVA_TRY_VOID(kova::parallel::try_for_each_index(cases.size(), [&](std::size_t p) -> kova::Result<void> {
    const auto& tc = cases[p];
    for (std::size_t s = 0; s < tc.spectra().size(); ++s) {
      if (auto r = check_spectrum(tc.spectra()[s], s); !r) return std::unexpected(in_case(r.error(), cases, p));
    }
    for (std::size_t k = 0; k < tc.steps().size(); ++k) {
      kova::stop::check_every(k);
      if (auto r = check_step(tc.steps()[k], k, tc.spectra().size()); !r) {
        return std::unexpected(in_case(r.error(), cases, p));
      }
    }
    return {};
  }));
  const auto& first = cases.front().steps();
  return kova::parallel::try_for_each_index(cases.size() - 1, [&](std::size_t i) -> kova::Result<void> {
    const std::size_t p = i + 1;
    // A case holding the first case's schedule has its timeline.
    if (cases[p].schedule == cases.front().schedule) return {};
    const auto& steps = cases[p].steps();
    auto fail_here = [&](std::string message) {
      return std::unexpected(in_case(kova::Error(std::move(message)), cases, p));
    };
    if (steps.size() != first.size()) {
      return fail_here(fmt::format(
          "its schedule has {} steps and the first material's has {}; every material must share one timeline",
          steps.size(), first.size()));
    }
    for (std::size_t k = 0; k < steps.size(); ++k) {
      if (!(steps[k].dt == first[k].dt)) {
        return fail_here(fmt::format(
            "step {} lasts {} s and the first material's lasts {} s; every material must share one timeline", k,
            plain(steps[k].dt), plain(first[k].dt)));
      }
      if (steps[k].irradiation.has_value() != first[k].irradiation.has_value()) {
        return fail_here(fmt::format(
            "step {} is {} and the first material's is {}; every material must irradiate on the same steps", k,
            kind_text(steps[k]), kind_text(first[k])));
      }
    }
    return {};
  });
}

namespace {

using Plan = kova::Result<ActivationDataPlan>;
using Outcome = kova::Result<std::unique_ptr<CaseOutcome>>;
using Inventories = decltype(results::TransmutationResults::inventories);

// The first (case, spectrum) that uses a collapse.
struct FirstUse {
  std::size_t position;
  std::size_t spectrum;
};

// Everything one call of transmute_materials holds between its phases.  The
// phases run in the order they are declared below; each fills its own part
// and reads only what the phases before it filled.
struct Batch {
  std::vector<TransmuteCase>& cases;
  ChainPtr chain;
  const BranchTablePtr& branching;
  ChainFlags flags;
  const std::optional<uncertainty::UncertaintyRequest>& uncertainty;
  std::optional<float_block::Storage> storage;

  // plan_loads
  preload::ConfiguredSources sources;
  std::vector<Plan> made_plans;                // one per distinct plan
  std::vector<const Plan*> plans;              // per case
  std::size_t planned = 0;                     // cases before the first failed plan
  std::vector<std::size_t> first_spectrum;     // flat index of each case's first spectrum
  std::vector<std::size_t> spectrum_classes;   // per flat spectrum: its first equal one
  // load_cases
  preload::ServedRecords served;
  std::vector<std::unique_ptr<PreparedCase>> prepared;
  // number_collapses
  branching_rule::RulesByParent rules;
  std::vector<FirstUse> distinct;  // per collapse
  std::uint64_t requested = 0;
  std::uint64_t reported = 0;  // the collapses, composition included
  // measure_indicators: per case, (spectrum, would-shield indicators)
  std::vector<std::vector<std::pair<std::size_t, std::map<std::string, double>>>> indicators;
  // run_cases
  std::vector<FullCollapse> collapses;
  SharedSettings settings;
  std::shared_ptr<const branching_rule::BranchingReport> empty_report =
      std::make_shared<const branching_rule::BranchingReport>();
  results::IndexPool indices;
  transmutation_stepper::CompiledSchedule::Patterns patterns;  // materials with the same nuclides compile once
  // Each outcome is kept where its case ran: a vector of the outcomes
  // themselves would be megabytes for one thread to clear first.
  std::vector<Outcome> outcomes;
  std::optional<kova::Error> collapse_failure;
  // merge_shielding
  std::vector<Inventories::node_type> history_entries;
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
void plan_loads(Batch& b) {
  const auto& cases = b.cases;
  const auto& chain = *b.chain;
  b.sources = preload::ConfiguredSources::read(chain);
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
  b.made_plans = kova::parallel::map_index(planners.size(), [&](std::size_t i) -> Plan {
    const auto& tc = cases[planners[i]];
    KOVA_TRY_VOID(check_in_chain(*tc.material, chain));
    if (irradiates(tc) && !drives_any(*tc.material, chain)) {
      return std::unexpected(kova::Error(drive_check_message(*tc.material, chain)));
    }
    return plan_activation_data(*tc.material, chain, b.uncertainty, tc.shielding, has_flux(tc), &b.sources);
  });
  // The keys are let go of in parallel: they were made on many threads.
  kova::parallel::for_each_index(cases.size(), [&](std::size_t p) { plan_keys[p] = HashedKey(std::string()); });
  b.plans.resize(cases.size());
  for (std::size_t p = 0; p < cases.size(); ++p) b.plans[p] = &b.made_plans[plan_slot[p]];
  while (b.planned < cases.size() && *b.plans[b.planned]) ++b.planned;
  // The spectra of every case told apart by their bytes, in parallel.
  b.first_spectrum.assign(cases.size() + 1, 0);
  for (std::size_t p = 0; p < cases.size(); ++p) {
    b.first_spectrum[p + 1] = b.first_spectrum[p] + cases[p].spectra().size();
  }
  std::vector<const MultigroupSpectrum*> all_spectra;
  all_spectra.reserve(b.first_spectrum.back());
  for (const auto& tc : cases) {
    for (const auto& sp : tc.spectra()) all_spectra.push_back(&sp);
  }
  b.spectrum_classes = kova::parallel::classes_by_content(
      all_spectra.size(), [&](std::size_t i) { return SpectrumBytes(*all_spectra[i]).digest(); },
      [&](std::size_t x, std::size_t y) { return SpectrumBytes(*all_spectra[x]) == SpectrumBytes(*all_spectra[y]); });
}

// Loads one case's data into its material and prepares its sum-mode start
// and collapse keys.
kova::Result<PreparedCase> load_case(Batch& b, std::size_t p) {
  auto& tc = b.cases[p];
  KOVA_TRY_VOID(load_activation_data(*tc.material, **b.plans[p], *b.chain, b.branching.get(), b.uncertainty,
                                     tc.shielding, &b.served));
  KOVA_TRY(auto start, tc.material->density_units.kind == pelm_materials::material::DensityUnits::Sum
                           ? kova::Result<Material>(tc.material->clone())
                           : tc.material->to_sum_mode());
  PreparedCase out{std::move(start), {}, {}, {}};
  for (std::size_t s = 0; s < tc.spectra().size(); ++s) {
    const std::size_t spectrum = b.spectrum_classes[b.first_spectrum[p] + s];
    HashedKey key(collapse_key(tc.shielding, spectrum, out.start, true));
    // A shielded key holds the composition already.
    std::optional<HashedKey> shown;
    if (!tc.shielding) shown.emplace(collapse_key(tc.shielding, spectrum, out.start, false));
    out.keys.emplace_back(std::move(key), std::move(shown));
  }
  return out;
}

// Phase 2: nuclear data into the callers' materials, and sum-mode copies.
// Assumes: the plans of phase 1.  A load can widen a nuclide's shared
// record, so which record a material receives depends on the loads before
// it.  Up to the last material that is the first to ask for some nuclide
// at some scope, the loads run in order; every later material only asks
// for what an earlier one asked for, is served the records already loaded,
// and loads in parallel.  So every material receives the records it would
// on one thread.  Fails with the first failing case in position order.
kova::Result<void> load_cases(Batch& b) {
  auto& cases = b.cases;
  std::vector<preload::ServedRecords::Key> asked;
  const std::size_t serial = serial_load_count(cases, b.plans, b.planned, b.uncertainty, asked);
  // Each case is prepared in its own place, made where it is loaded.
  b.prepared.resize(b.planned);
  for (std::size_t p = 0; p < serial; ++p) {
    kova::stop::check();
    auto one = load_case(b, p);
    if (!one) return std::unexpected(in_case(one.error(), cases, p));
    b.prepared[p] = std::make_unique<PreparedCase>(std::move(*one));
  }
  {
    // Every later material asks only for records the loads so far put in
    // the shared cache, and the cache answers each ask with the one record
    // it holds: each is looked up once and handed to all of them.
    std::vector<preload::ServedRecords::Key> keys;
    if (serial < b.planned) keys = std::move(asked);
    auto records = kova::parallel::map_index(keys.size(), [&](std::size_t k) {
      return preload::load_record(keys[k], *b.chain, b.branching.get(), b.uncertainty);
    });
    for (std::size_t k = 0; k < keys.size(); ++k) b.served.records.emplace(std::move(keys[k]), std::move(records[k]));
  }
  KOVA_TRY_VOID(kova::parallel::try_for_each_index(b.planned - serial, [&](std::size_t i) -> kova::Result<void> {
    auto one = load_case(b, serial + i);
    if (!one) return std::unexpected(in_case(one.error(), cases, serial + i));
    b.prepared[serial + i] = std::make_unique<PreparedCase>(std::move(*one));
    return {};
  }));
  if (b.planned < cases.size()) return std::unexpected(in_case(b.plans[b.planned]->error(), cases, b.planned));
  return {};
}

// Phase 3: one collapse per distinct key, numbered in the order the keys
// first appear (material by material, spectrum by spectrum).
// Assumes: every case is prepared (phase 2), with its keys.  The keys stay
// with their cases; each case lets go of its own when it runs.
void number_collapses(Batch& b) {
  auto& prepared = b.prepared;
  // The keys of every (case, spectrum), told apart in parallel.
  std::vector<FirstUse> uses;
  uses.reserve(b.first_spectrum.back());
  for (std::size_t p = 0; p < b.cases.size(); ++p) {
    for (std::size_t s = 0; s < prepared[p]->keys.size(); ++s) uses.push_back({p, s});
  }
  auto key = [&](std::size_t u) -> const HashedKey& {
    return prepared[uses[u].position]->keys[uses[u].spectrum].first;
  };
  auto shown = [&](std::size_t u) -> const HashedKey& {
    const auto& [k, composition] = prepared[uses[u].position]->keys[uses[u].spectrum];
    return composition ? *composition : k;
  };
  const auto same_key = kova::parallel::classes_by_content(
      uses.size(), [&](std::size_t u) { return key(u).hash; },
      [&](std::size_t x, std::size_t y) { return key(x) == key(y); });
  const auto same_shown = kova::parallel::classes_by_content(
      uses.size(), [&](std::size_t u) { return shown(u).hash; },
      [&](std::size_t x, std::size_t y) { return shown(x) == shown(y); });
  std::vector<std::size_t> firsts;
  const auto collapse_of = number_classes(same_key, firsts);
  for (const std::size_t u : firsts) b.distinct.push_back(uses[u]);
  for (std::size_t u = 0; u < uses.size(); ++u) {
    ++b.requested;
    if (same_shown[u] == u) ++b.reported;
    prepared[uses[u].position]->collapse_of_spectrum.push_back(collapse_of[u]);
  }
}

// The peak cross section of every reaction the dilute materials loaded,
// measured once per loaded reaction, so that most reactions skip the walk.
multigroup::PeakTable measure_peaks(const Batch& b) {
  multigroup::PeakTable peaks;
  std::vector<const multigroup::Reaction*> loaded;
  std::map<std::string, std::unordered_set<const void*>> seen;  // temperature label -> records
  // Materials of one call mostly hold the very records the dilute one
  // before them held: those add nothing.  Told apart in parallel.
  std::vector<std::size_t> dilute;
  for (std::size_t p = 0; p < b.cases.size(); ++p) {
    if (!b.cases[p].shielding) dilute.push_back(p);
  }
  const auto repeats = kova::parallel::map_index(dilute.size(), [&](std::size_t i) -> char {
    if (i == 0) return 0;
    const Material& here = b.prepared[dilute[i]]->start;
    const Material& before = b.prepared[dilute[i - 1]]->start;
    const auto& nuclides = material_access::loaded_nuclides(here);
    const auto& previous = material_access::loaded_nuclides(before);
    return material_access::temperature_label(here) == material_access::temperature_label(before) &&
           std::equal(nuclides.begin(), nuclides.end(), previous.begin(), previous.end(),
                      [](const auto& x, const auto& y) { return x.second == y.second; });
  });
  for (std::size_t i = 0; i < dilute.size(); ++i) {
    if (repeats[i]) continue;
    const std::size_t p = dilute[i];
    const auto& label = material_access::temperature_label(b.prepared[p]->start);
    const auto& nuclides = material_access::loaded_nuclides(b.prepared[p]->start);
    auto& records = seen[label];
    for (const auto& [_, nuclide] : nuclides) {
      if (!nuclide || !records.insert(nuclide.get()).second) continue;
      const auto* reactions = multigroup::reactions_at(*nuclide, label);
      if (!reactions) continue;
      for (const auto& [mt, reaction] : *reactions) {
        if (reaction && peaks.try_emplace(reaction.get()).second) loaded.push_back(reaction.get());
      }
    }
  }
  auto measured = kova::parallel::map_index(loaded.size(), [&](std::size_t i) {
    return multigroup::dilute_peak(*loaded[i]);
  });
  for (std::size_t i = 0; i < loaded.size(); ++i) peaks[loaded[i]] = measured[i];
  return peaks;
}

// Phase 4a: each dilute material's own indicators, once per distinct
// collapse it uses.
// Assumes: phase 3; runs beside phase 4b and reads the prepared starts as
// it does, writing only `indicators`.  The indicators feed only the reports.
void measure_indicators(Batch& b) {
  b.indicators.resize(b.cases.size());
  const multigroup::PeakTable peaks = measure_peaks(b);
  // The materials of one collapse are measured together: each cross
  // section is walked for many of their densities at once.
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> uses(b.distinct.size());  // (case, spectrum)
  for (std::size_t p = 0; p < b.cases.size(); ++p) {
    if (b.cases[p].shielding) continue;
    const auto& used = b.prepared[p]->collapse_of_spectrum;
    for (std::size_t s = 0; s < used.size(); ++s) {
      if (std::find(used.begin(), used.begin() + static_cast<std::ptrdiff_t>(s), used[s]) !=
          used.begin() + static_cast<std::ptrdiff_t>(s)) {
        continue;  // once per distinct collapse of the case
      }
      uses[used[s]].emplace_back(p, s);
    }
  }
  auto measured = kova::parallel::map_index(uses.size(), [&](std::size_t c) {
    std::vector<const Material*> materials;
    for (const auto& [p, s] : uses[c]) materials.push_back(&b.prepared[p]->start);
    if (materials.empty()) return std::vector<std::map<std::string, double>>{};
    const auto& sp = b.cases[uses[c].front().first].spectra()[uses[c].front().second];
    return multigroup::dilute_indicators_together(materials, *b.chain, sp.masses, sp.boundaries, &peaks);
  });
  for (std::size_t c = 0; c < uses.size(); ++c) {
    for (std::size_t j = 0; j < uses[c].size(); ++j) {
      const auto [p, s] = uses[c][j];
      b.indicators[p].emplace_back(s, std::move(measured[c][j]));
    }
  }
}

// What the thread of one case keeps of the factorisations it solved:
// materials of one call mostly solve the same matrices over the same step
// lengths.  A thread that starts a case while its own case waits for tasks
// (a large matrix) solves it without the cache.
struct ThreadFactors {
  kova::cram::FactorCache cache{THREAD_FACTOR_BYTES};
  bool busy = false;
};

// Runs case `p` and makes the rest of what the results keep of it, on the
// case's own thread so that storing only moves it.
Outcome run_one(Batch& b, std::size_t p, tbb::enumerable_thread_specific<ThreadFactors>& thread_factors) {
  b.prepared[p]->keys = {};
  auto& mine = thread_factors.local();
  kova::cram::FactorCache* factors = mine.busy ? nullptr : &mine.cache;
  mine.busy = true;
  // An allocation that fails is this case's failure, told apart as one
  // that ran out of memory; the other cases and the store are let go of.
  auto outcome = [&]() -> kova::Result<CaseOutcome> {
    try {
      return run_case(b.cases[p], *b.prepared[p], b.collapses, b.settings, b.chain, b.flags, b.uncertainty, factors,
                      b.indices, b.patterns, *b.storage);
    } catch (const kova::OutOfMemory& e) {
      return std::unexpected(kova::Error::out_of_memory(e.message()));
    } catch (const std::bad_alloc&) {
      return std::unexpected(kova::Error::out_of_memory(
          "an allocation failed while the material was stepped: the call needs more memory than the process may "
          "use"));
    }
  }();
  if (factors) mine.busy = false;
  if (!outcome) return std::unexpected(std::move(outcome).error());
  const auto& tc = b.cases[p];
  auto& pc = *b.prepared[p];
  for (const std::size_t c : pc.collapse_of_spectrum) pc.shielding.merge(b.collapses[c].shielding);
  outcome->inputs.shielding = tc.shielding;
  for (const auto& sp : tc.spectra()) outcome->inputs.spectra.push_back({sp.boundaries, sp.masses});
  return std::make_unique<CaseOutcome>(std::move(*outcome));
}

// Phase 4b: the collapses, the shared step settings, and every case.
// Assumes: phase 3.  The collapses are independent of each other and run
// in parallel; each is computed exactly as on one thread, and the first
// failure in position order is the one reported (in `collapse_failure`).
// Several cases run in parallel; outcomes are kept in position order, and
// each case's own failure stays with it.
void run_cases(Batch& b) {
  auto made = kova::parallel::try_map_index(b.distinct.size(), [&](std::size_t i) -> kova::Result<FullCollapse> {
    const auto [p, s] = b.distinct[i];
    auto one = make_collapse(b.cases[p], b.cases[p].spectra()[s], b.prepared[p]->start, b.chain, b.branching, b.rules);
    if (!one) return std::unexpected(in_case(one.error(), b.cases, p));
    return one;
  });
  if (!made) {
    b.collapse_failure = std::move(made).error();
    return;
  }
  b.collapses = std::move(*made);
  b.settings = shared_settings(b.cases, b.prepared, b.collapses, *b.chain);
  tbb::enumerable_thread_specific<ThreadFactors> thread_factors;
  auto run = [&](std::size_t p) { return run_one(b, p, thread_factors); };
  if (b.cases.size() == 1) b.outcomes.push_back(run(0));
  else b.outcomes = kova::parallel::map_index(b.cases.size(), run);
}

// Phase 5: each case's indicators merged into its shielding information,
// and its history's entry in the results made, in parallel.
// Assumes: phases 4a and 4b have both ended; nothing reads the prepared
// starts any more, so each moves into its stored history.
void merge_shielding(Batch& b) {
  b.history_entries.resize(b.cases.size());
  kova::parallel::for_each_index(b.cases.size(), [&](std::size_t p) {
    auto& pc = *b.prepared[p];
    auto& indicators = b.indicators[p];
    std::sort(indicators.begin(), indicators.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (auto& [_, would_shield] : indicators) {
      self_shielding::ShieldingInfo info;
      info.would_shield = std::move(would_shield);
      pc.shielding.merge(std::move(info));
    }
    indicators = {};
    if (b.outcomes[p]) {
      (*b.outcomes[p])->history.start() = std::move(pc.start);
      Inventories one;
      one.emplace(material_access::id_of(*b.cases[p].material), std::move((*b.outcomes[p])->history));
      b.history_entries[p] = one.extract(one.begin());
    }
  });
}

// Phase 6: the results.
// Assumes: every case succeeded (the first failure in position order is
// returned before this phase).  The ids are distinct, so each of the
// results' maps is filled by its own task, all at once; only moves, in
// position order within each map.
results::TransmutationResults store_results(Batch& b) {
  const auto& cases = b.cases;
  auto& outcomes = b.outcomes;
  std::vector<double> durations;
  for (const auto& s : cases.front().steps()) durations.push_back(s.dt);
  auto store = results::TransmutationResults::create(std::move(durations));
  std::vector<std::uint32_t> ids(cases.size());
  std::vector<std::size_t> solved(cases.size());  // steps stored after the start
  for (std::size_t p = 0; p < cases.size(); ++p) {
    ids[p] = material_access::id_of(*cases[p].material);
    solved[p] = b.history_entries[p].mapped().size() - 1;
  }
  const std::vector<std::function<void()>> fills{
      [&] {
        store.inventories.reserve(cases.size());
        for (std::size_t p = 0; p < cases.size(); ++p) store.set_history(std::move(b.history_entries[p]));
      },
      [&] {
        store.step_rates.reserve(cases.size());
        results::StepIndexPool pool;
        for (std::size_t p = 0; p < cases.size(); ++p) {
          const auto& used = (*outcomes[p])->edge_settings;
          const std::size_t n = std::min(used.size(), solved[p]);
          if (n == 0) continue;
          pool.share(store.step_rates[ids[p]] = results::step_list_of<results::StepRateTablePtr>(
                         n, [&](std::size_t k) { return b.settings.list[used[k]].table; }));  // never null
        }
      },
      [&] {
        store.source_rates.reserve(cases.size());
        results::StepIndexPool pool;
        for (std::size_t p = 0; p < cases.size(); ++p) {
          const auto& steps = cases[p].steps();
          auto& list = store.source_rates[ids[p]] = results::step_list_of<double>(
              steps.size(), [&](std::size_t k) { return steps[k].irradiation ? steps[k].irradiation->rate : 0.0; });
          pool.share(list);
        }
      },
      [&] {
        store.branching_reports.reserve(cases.size());
        results::StepIndexPool pool;
        for (std::size_t p = 0; p < cases.size(); ++p) {
          const auto& steps = cases[p].steps();
          pool.share(store.branching_reports[ids[p]] =
              results::step_list_of<std::shared_ptr<const branching_rule::BranchingReport>>(
                  steps.size(), [&](std::size_t k) {
                    const auto& s = steps[k];
                    return s.irradiation
                               ? b.collapses[b.prepared[p]->collapse_of_spectrum[s.irradiation->spectrum]].report
                               : b.empty_report;
                  }));
        }
      },
      [&] {
        for (std::size_t p = 0; p < cases.size(); ++p) {
          if (!(*outcomes[p])->uncertainty) continue;
          store.ensembles.insert_or_assign(ids[p], std::move((*outcomes[p])->uncertainty->first));
          store.uncertainty_info.insert_or_assign(ids[p], std::move((*outcomes[p])->uncertainty->second));
        }
      },
      [&] {
        store.shielding_info.reserve(cases.size());
        for (std::size_t p = 0; p < cases.size(); ++p) {
          store.shielding_info[ids[p]] = std::move(b.prepared[p]->shielding);
        }
      },
      [&] {
        store.collapse_inputs.reserve(cases.size());
        results::StepIndexPool pool;
        for (std::size_t p = 0; p < cases.size(); ++p) {
          auto& inputs = store.collapse_inputs[ids[p]] = std::move((*outcomes[p])->inputs);
          const auto& steps = cases[p].steps();
          inputs.step_spectrum =
              results::step_list_of<std::optional<std::size_t>>(steps.size(), [&](std::size_t k) {
                return steps[k].irradiation ? std::optional<std::size_t>(steps[k].irradiation->spectrum)
                                            : std::nullopt;
              });
          pool.share(inputs.step_spectrum);
        }
      },
  };
  kova::parallel::for_each_index(fills.size(), [&](std::size_t i) { fills[i](); });
  store.share_steps();
  store.collapse_reuse = std::make_pair(b.reported, b.requested);
  store.chain = b.chain;
  return store;
}

// Phase 7: what the call kept per material is let go of in parallel.
// Assumes: the results hold all they keep (phase 6), by move.
void release(Batch& b) {
  kova::parallel::for_each_index(b.cases.size(), [&](std::size_t p) {
    [[maybe_unused]] const auto prepared_case = std::move(b.prepared[p]);
    [[maybe_unused]] const auto outcome = std::move(b.outcomes[p]);
  });
}

}  // namespace

kova::Result<results::TransmutationResults> transmute_materials(
    std::vector<TransmuteCase>& cases, const ChainPtr& chain_ptr, const BranchTablePtr& branching, ChainFlags flags,
    const std::optional<uncertainty::UncertaintyRequest>& uncertainty, bool steps_to_copy) {
  static const kova::chain::ChainMap EMPTY_CHAIN;
  const ChainPtr chain = chain_ptr ? chain_ptr : ChainPtr(ChainPtr(), &EMPTY_CHAIN);
  // Before any work, and before the worker threads start (their stacks and
  // heaps take address space): what the results will hold, and where.
  std::optional<float_block::Storage> storage;
  if (!cases.empty() &&
      std::all_of(cases.begin(), cases.end(), [](const TransmuteCase& c) { return c.material != nullptr; })) {
    std::vector<const Material*> materials(cases.size());
    for (std::size_t p = 0; p < cases.size(); ++p) materials[p] = cases[p].material;
    KOVA_TRY(storage, results_size::plan(materials, cases.front().steps(), *chain, uncertainty, steps_to_copy));
  }
  KOVA_TRY_VOID(validate_request(cases));

  Batch b{cases, chain, branching, flags, uncertainty, std::move(storage)};
  plan_loads(b);
  KOVA_TRY_VOID(load_cases(b));
  KOVA_TRY(b.rules, build_list_rules(*chain, branching));
  number_collapses(b);
  // The indicators are measured while the collapses are made and the cases
  // run.  The indicators' thread waits for its loops only on their own
  // tasks: were it to take up a case meanwhile, the indicators' serial steps
  // would wait for that case and could end last, on few threads.
  kova::parallel::invoke([&] { tbb::this_task_arena::isolate([&] { measure_indicators(b); }); },
                         [&] { run_cases(b); });
  if (b.collapse_failure) return std::unexpected(std::move(*b.collapse_failure));
  merge_shielding(b);
  for (std::size_t p = 0; p < cases.size(); ++p) {
    if (!b.outcomes[p]) return std::unexpected(in_case(b.outcomes[p].error(), cases, p));
  }
  auto store = store_results(b);
  release(b);
  return store;
}

kova::Result<results::TransmutationResults> transmute_material_shielded(
    Material& material, const std::vector<MultigroupSpectrum>& spectra, const std::vector<TransmuteStep>& steps,
    const ChainPtr& chain, const BranchTablePtr& branching, ChainFlags flags,
    const std::optional<uncertainty::UncertaintyRequest>& uncertainty, std::optional<double> chord_cm) {
  std::vector<TransmuteCase> cases(1);
  auto& tc = cases.front();
  tc.schedule = share_schedule(spectra, steps);
  tc.material = &material;
  if (chord_cm) tc.shielding = self_shielding::Shielding{*chord_cm};
  return transmute_materials(cases, chain, branching, flags, uncertainty);
}

}  // namespace kova_transmute::material_transmute
