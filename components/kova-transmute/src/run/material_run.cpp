// The run of a many-material call over its plan: the collapses, the shared
// step settings, every case solved (and its replicas), the dilute-run
// indicators measured beside them, and the results stored.  Holds: the plan
// is read-only; the collapses are computed as on one thread, the outcomes
// kept in position order, and the first failure in position order is the
// one returned.
#include "material_run.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <map>
#include <string>
#include <unordered_set>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/task_arena.h>

#include "kova/common/out_of_memory.hpp"
#include "kova/common/parallel.hpp"
#include "kova/common/stop.hpp"
#include "kova/common/text.hpp"
#include "kova/cram.hpp"
#include "kova_transmute/run/preload.hpp"
#include "kova_transmute/solve/collapse.hpp"
#include "kova_transmute/solve/compiled_schedule.hpp"
#include "kova_transmute/solve/multigroup.hpp"
#include "kova_transmute/solve/transmutation_stepper.hpp"
#include "kova_transmute/uncertainty/replicas.hpp"

namespace kova_transmute::material_run {

namespace {

using collapse::CollapseRecord;
using material_plan::Call;
using material_plan::in_case;
using material_plan::MaterialPlan;
using material_plan::Starts;
using preload::activation_mts;
using replicas::run_replicas;
using request::BranchTablePtr;
using request::ChainFlags;
using request::ChainPtr;
using request::Material;
using request::MultigroupSpectrum;
using request::TransmuteCase;
using request::TransmuteStep;

// Spectrum share above an evaluation's top energy that is still accepted.
constexpr double ABOVE_EVALUATION_LIMIT = 0.001;
// What each thread may keep of the factorisations of the steps it solved.
constexpr std::size_t THREAD_FACTOR_BYTES = std::size_t{16} << 20;

struct FullCollapse {
  CollapseRecord record;
  self_shielding::ShieldingInfo shielding;
  std::shared_ptr<const branching_rule::BranchingReport> report;
};

// One case as the run reads it: its start and the collapse of each of its
// spectra.
struct PreparedCase {
  const Material& start;  // sum mode
  std::span<const std::size_t> collapse_of_spectrum;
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
  // The shielding information of its collapses, and of its dilute-run
  // indicators when merged (phase 5).
  self_shielding::ShieldingInfo shielding;
};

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

  static std::pair<std::size_t, std::uint64_t> key(const TransmuteStep& step,
                                                    std::span<const std::size_t> collapse_of_spectrum) {
    if (!step.irradiation) return {0, 0};
    return {collapse_of_spectrum[step.irradiation->spectrum] + 1,
            std::bit_cast<std::uint64_t>(step.irradiation->rate)};
  }
  std::size_t of(const TransmuteStep& step, std::span<const std::size_t> collapse_of_spectrum) const {
    return index.at(key(step, collapse_of_spectrum));
  }
};

SharedSettings shared_settings(const std::vector<TransmuteCase>& cases, const MaterialPlan& plan,
                               const std::vector<FullCollapse>& collapses, const kova::chain::ChainMap& unfolded) {
  static const kova::matrix::WeightMap NO_WEIGHTS;
  SharedSettings out;
  std::vector<std::pair<std::size_t, double>> made;  // (collapse + 1 or 0, flux)
  for (std::size_t p = 0; p < cases.size(); ++p) {
    for (const auto& step : cases[p].steps()) {
      if (out.index.try_emplace(SharedSettings::key(step, plan.collapses_of(p)), made.size()).second) {
        made.emplace_back(SharedSettings::key(step, plan.collapses_of(p)).first,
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
    const std::size_t g = settings.of(step, pc.collapse_of_spectrum);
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
                                   compiled_schedule::CompiledSchedule::Patterns& patterns,
                                   const kova::float_block::Storage& storage) {
  CaseOutcome out;
  // The case's own settings, compiled once with the material.
  std::vector<compiled_schedule::StepSetting> settings;
  std::vector<std::size_t> used;  // shared setting of each of `settings`
  std::vector<std::pair<std::size_t, double>> plan;
  for (const auto& step : tc.steps()) {
    kova::stop::check_every(plan.size());  // a long schedule stops while it is planned, too
    const std::size_t g = shared.of(step, pc.collapse_of_spectrum);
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
  std::optional<compiled_schedule::CompiledSchedule::Rows> rows;
  const auto compiled = compiled_schedule::CompiledSchedule::compile(pc.start, settings, flags.reactions_loaded,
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

using Outcome = kova::Result<std::unique_ptr<CaseOutcome>>;
using Inventories = decltype(results::TransmutationResults::inventories);

// Everything the run holds between its phases, besides the plan it reads.
// The phases run in the order they are declared below; each fills its own
// part and reads only the plan and what the phases before it filled.
struct Run {
  const Call& call;
  const MaterialPlan& plan;
  Starts starts;  // each moved into its stored history (phase 5)
  kova::float_block::Storage storage;
  // measure_indicators: per case, (spectrum, would-shield indicators)
  std::vector<std::vector<std::pair<std::size_t, std::map<std::string, double>>>> indicators;
  // run_cases
  std::vector<FullCollapse> collapses;
  SharedSettings settings;
  std::shared_ptr<const branching_rule::BranchingReport> empty_report =
      std::make_shared<const branching_rule::BranchingReport>();
  results::IndexPool indices;
  compiled_schedule::CompiledSchedule::Patterns patterns;  // materials with the same nuclides compile once
  // Each outcome is kept where its case ran: a vector of the outcomes
  // themselves would be megabytes for one thread to clear first.
  std::vector<Outcome> outcomes;
  std::optional<kova::Error> collapse_failure;
  // merge_shielding
  std::vector<Inventories::node_type> history_entries;
};

// The peak cross section of every reaction the dilute materials loaded,
// measured once per loaded reaction, so that most reactions skip the walk.
multigroup::PeakTable measure_peaks(const Run& r) {
  multigroup::PeakTable peaks;
  std::vector<const multigroup::Reaction*> loaded;
  std::map<std::string, std::unordered_set<const void*>> seen;  // temperature label -> records
  // Materials of one call mostly hold the very records the dilute one
  // before them held: those add nothing.  Told apart in parallel.
  std::vector<std::size_t> dilute;
  for (std::size_t p = 0; p < r.call.cases.size(); ++p) {
    if (!r.call.cases[p].shielding) dilute.push_back(p);
  }
  const auto repeats = kova::parallel::map_index(dilute.size(), [&](std::size_t i) -> char {
    if (i == 0) return 0;
    const Material& here = *r.starts[dilute[i]];
    const Material& before = *r.starts[dilute[i - 1]];
    const auto& nuclides = material_access::loaded_nuclides(here);
    const auto& previous = material_access::loaded_nuclides(before);
    return material_access::temperature_label(here) == material_access::temperature_label(before) &&
           std::equal(nuclides.begin(), nuclides.end(), previous.begin(), previous.end(),
                      [](const auto& x, const auto& y) { return x.second == y.second; });
  });
  for (std::size_t i = 0; i < dilute.size(); ++i) {
    if (repeats[i]) continue;
    const std::size_t p = dilute[i];
    const auto& label = material_access::temperature_label(*r.starts[p]);
    const auto& nuclides = material_access::loaded_nuclides(*r.starts[p]);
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
// Assumes: the plan; runs beside phase 4b and reads the starts as it does,
// writing only `indicators`.  The indicators feed only the reports.
void measure_indicators(Run& r) {
  const auto& cases = r.call.cases;
  r.indicators.resize(cases.size());
  const multigroup::PeakTable peaks = measure_peaks(r);
  // The materials of one collapse are measured together: each cross
  // section is walked for many of their densities at once.
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> uses(r.plan.distinct.size());  // (case, spectrum)
  for (std::size_t p = 0; p < cases.size(); ++p) {
    if (cases[p].shielding) continue;
    const auto used = r.plan.collapses_of(p);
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
    for (const auto& [p, s] : uses[c]) materials.push_back(r.starts[p].get());
    if (materials.empty()) return std::vector<std::map<std::string, double>>{};
    const auto& sp = cases[uses[c].front().first].spectra()[uses[c].front().second];
    return multigroup::dilute_indicators_together(materials, *r.call.chain, sp.masses, sp.boundaries, &peaks);
  });
  for (std::size_t c = 0; c < uses.size(); ++c) {
    for (std::size_t j = 0; j < uses[c].size(); ++j) {
      const auto [p, s] = uses[c][j];
      r.indicators[p].emplace_back(s, std::move(measured[c][j]));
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
Outcome run_one(Run& r, std::size_t p, tbb::enumerable_thread_specific<ThreadFactors>& thread_factors) {
  const auto& tc = r.call.cases[p];
  const PreparedCase pc{*r.starts[p], r.plan.collapses_of(p)};
  auto& mine = thread_factors.local();
  kova::cram::FactorCache* factors = mine.busy ? nullptr : &mine.cache;
  mine.busy = true;
  // An allocation that fails is this case's failure, told apart as one
  // that ran out of memory; the other cases and the store are let go of.
  auto outcome = [&]() -> kova::Result<CaseOutcome> {
    try {
      return run_case(tc, pc, r.collapses, r.settings, r.call.chain, r.call.flags, r.call.uncertainty, factors,
                      r.indices, r.patterns, r.storage);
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
  for (const std::size_t c : pc.collapse_of_spectrum) outcome->shielding.merge(r.collapses[c].shielding);
  outcome->inputs.shielding = tc.shielding;
  for (const auto& sp : tc.spectra()) outcome->inputs.spectra.push_back({sp.boundaries, sp.masses});
  return std::make_unique<CaseOutcome>(std::move(*outcome));
}

// Phase 4b: the collapses, the shared step settings, and every case.
// Assumes: the plan.  The collapses are independent of each other and run
// in parallel; each is computed exactly as on one thread, and the first
// failure in position order is the one reported (in `collapse_failure`).
// Several cases run in parallel; outcomes are kept in position order, and
// each case's own failure stays with it.
void run_cases(Run& r) {
  const auto& cases = r.call.cases;
  auto made = kova::parallel::try_map_index(r.plan.distinct.size(), [&](std::size_t i) -> kova::Result<FullCollapse> {
    const auto [p, s] = r.plan.distinct[i];
    auto one = make_collapse(cases[p], cases[p].spectra()[s], *r.starts[p], r.call.chain, r.call.branching,
                             r.plan.rules);
    if (!one) return std::unexpected(in_case(one.error(), cases, p));
    return one;
  });
  if (!made) {
    r.collapse_failure = std::move(made).error();
    return;
  }
  r.collapses = std::move(*made);
  r.settings = shared_settings(cases, r.plan, r.collapses, *r.call.chain);
  tbb::enumerable_thread_specific<ThreadFactors> thread_factors;
  auto run = [&](std::size_t p) { return run_one(r, p, thread_factors); };
  if (cases.size() == 1) r.outcomes.push_back(run(0));
  else r.outcomes = kova::parallel::map_index(cases.size(), run);
}

// Phase 5: each case's indicators merged into its shielding information,
// and its history's entry in the results made, in parallel.
// Assumes: phases 4a and 4b have both ended; nothing reads the starts any
// more, so each moves into its stored history.
void merge_shielding(Run& r) {
  const auto& cases = r.call.cases;
  r.history_entries.resize(cases.size());
  kova::parallel::for_each_index(cases.size(), [&](std::size_t p) {
    auto& indicators = r.indicators[p];
    if (r.outcomes[p]) {
      CaseOutcome& outcome = **r.outcomes[p];
      std::sort(indicators.begin(), indicators.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
      for (auto& [_, would_shield] : indicators) {
        self_shielding::ShieldingInfo info;
        info.would_shield = std::move(would_shield);
        outcome.shielding.merge(std::move(info));
      }
      outcome.history.start() = std::move(*r.starts[p]);
      Inventories one;
      one.emplace(material_access::id_of(*cases[p].material), std::move(outcome.history));
      r.history_entries[p] = one.extract(one.begin());
    }
    indicators = {};
  });
}

// Phase 6: the results.
// Assumes: every case succeeded (the first failure in position order is
// returned before this phase).  The ids are distinct, so each of the
// results' maps is filled by its own task, all at once; only moves, in
// position order within each map.
results::TransmutationResults store_results(Run& r) {
  const auto& cases = r.call.cases;
  auto& outcomes = r.outcomes;
  std::vector<double> durations;
  for (const auto& s : cases.front().steps()) durations.push_back(s.dt);
  auto store = results::TransmutationResults::create(std::move(durations));
  std::vector<std::uint32_t> ids(cases.size());
  std::vector<std::size_t> solved(cases.size());  // steps stored after the start
  for (std::size_t p = 0; p < cases.size(); ++p) {
    ids[p] = material_access::id_of(*cases[p].material);
    solved[p] = r.history_entries[p].mapped().size() - 1;
  }
  const std::vector<std::function<void()>> fills{
      [&] {
        store.inventories.reserve(cases.size());
        for (std::size_t p = 0; p < cases.size(); ++p) store.set_history(std::move(r.history_entries[p]));
      },
      [&] {
        store.step_rates.reserve(cases.size());
        step_list::StepIndexPool pool;
        for (std::size_t p = 0; p < cases.size(); ++p) {
          const auto& used = (*outcomes[p])->edge_settings;
          const std::size_t n = std::min(used.size(), solved[p]);
          if (n == 0) continue;
          pool.share(store.step_rates[ids[p]] = step_list::step_list_of<results::StepRateTablePtr>(
                         n, [&](std::size_t k) { return r.settings.list[used[k]].table; }));  // never null
        }
      },
      [&] {
        store.source_rates.reserve(cases.size());
        step_list::StepIndexPool pool;
        for (std::size_t p = 0; p < cases.size(); ++p) {
          const auto& steps = cases[p].steps();
          auto& list = store.source_rates[ids[p]] = step_list::step_list_of<double>(
              steps.size(), [&](std::size_t k) { return steps[k].irradiation ? steps[k].irradiation->rate : 0.0; });
          pool.share(list);
        }
      },
      [&] {
        store.branching_reports.reserve(cases.size());
        step_list::StepIndexPool pool;
        for (std::size_t p = 0; p < cases.size(); ++p) {
          const auto& steps = cases[p].steps();
          const auto collapse_of_spectrum = r.plan.collapses_of(p);
          pool.share(store.branching_reports[ids[p]] =
              step_list::step_list_of<std::shared_ptr<const branching_rule::BranchingReport>>(
                  steps.size(), [&](std::size_t k) {
                    const auto& s = steps[k];
                    return s.irradiation
                               ? r.collapses[collapse_of_spectrum[s.irradiation->spectrum]].report
                               : r.empty_report;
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
          store.shielding_info[ids[p]] = std::move((*outcomes[p])->shielding);
        }
      },
      [&] {
        store.collapse_inputs.reserve(cases.size());
        step_list::StepIndexPool pool;
        for (std::size_t p = 0; p < cases.size(); ++p) {
          auto& inputs = store.collapse_inputs[ids[p]] = std::move((*outcomes[p])->inputs);
          const auto& steps = cases[p].steps();
          inputs.step_spectrum =
              step_list::step_list_of<std::optional<std::size_t>>(steps.size(), [&](std::size_t k) {
                return steps[k].irradiation ? std::optional<std::size_t>(steps[k].irradiation->spectrum)
                                            : std::nullopt;
              });
          pool.share(inputs.step_spectrum);
        }
      },
  };
  kova::parallel::for_each_index(fills.size(), [&](std::size_t i) { fills[i](); });
  store.share_steps();
  store.collapse_reuse = std::make_pair(r.plan.reported, r.plan.requested);
  store.chain = r.call.chain;
  return store;
}

// Phase 7: what the call kept per material is let go of in parallel.
// Assumes: the results hold all they keep (phase 6), by move.
void release(Run& r) {
  kova::parallel::for_each_index(r.call.cases.size(), [&](std::size_t p) {
    [[maybe_unused]] const auto start = std::move(r.starts[p]);
    [[maybe_unused]] const auto outcome = std::move(r.outcomes[p]);
  });
}

}  // namespace

kova::Result<results::TransmutationResults> run_materials(const Call& call, const MaterialPlan& plan, Starts starts,
                                                          kova::float_block::Storage storage) {
  Run r{call, plan, std::move(starts), std::move(storage)};
  // The indicators are measured while the collapses are made and the cases
  // run.  The indicators' thread waits for its loops only on their own
  // tasks: were it to take up a case meanwhile, the indicators' serial steps
  // would wait for that case and could end last, on few threads.
  kova::parallel::invoke([&] { tbb::this_task_arena::isolate([&] { measure_indicators(r); }); },
                         [&] { run_cases(r); });
  if (r.collapse_failure) return std::unexpected(std::move(*r.collapse_failure));
  merge_shielding(r);
  for (std::size_t p = 0; p < call.cases.size(); ++p) {
    if (!r.outcomes[p]) return std::unexpected(in_case(r.outcomes[p].error(), call.cases, p));
  }
  auto store = store_results(r);
  release(r);
  return store;
}

}  // namespace kova_transmute::material_run
