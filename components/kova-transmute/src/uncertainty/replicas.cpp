// The replica driver of one material's case.
#include "kova_transmute/uncertainty/replicas.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <kova/chain_screening.hpp>
#include <kova/chain_traversal.hpp>
#include <kova/common/parallel.hpp>

#include "kova_transmute/solve/compiled_schedule.hpp"
#include "kova_transmute/solve/multigroup.hpp"
#include "kova_transmute/uncertainty/covariance_fold.hpp"
#include "kova_transmute/uncertainty/flux_uncertainty.hpp"
#include "kova_transmute/uncertainty/quantity_coverage.hpp"
#include "replicas_compiled.hpp"

namespace kova_transmute::replicas {

std::vector<uncertainty::Inventory> densities_of(const std::vector<material_access::Material>& materials) {
  std::vector<uncertainty::Inventory> out;
  out.reserve(materials.size());
  for (const auto& m : materials) out.emplace_back(m.composition.begin(), m.composition.end());
  return out;
}

namespace {

using uncertainty::Ensemble;
using uncertainty_info::Info;
using uncertainty::Inventory;
using uncertainty::Source;
using collapse::replica_steps;
using decay_branching_uncertainty::ChainEdits;

constexpr std::size_t BATCH = 64;
constexpr std::size_t DEFAULT_CAP = 1024;
constexpr std::size_t NOMINAL_PUSHES = 128;
constexpr std::size_t MIN_REPLICAS_FOR_TEST = 128;
constexpr double SETTLE_TOLERANCE = 0.02;
constexpr double PROBE_FLOOR = 1e-6;

struct FluxPlan {
  flux_uncertainty::FluxError error;
  multigroup::GroupRates group_rates;
  std::uint32_t key = 0;  // stream key of the spectrum's content
  // The spectrum whose draw this one takes: the first equal to it in
  // content and flux error (itself when it is the first).
  std::size_t drawn_as = 0;
};

struct ReplicaOutcome {
  std::vector<Inventory> inventories;  // stepped one step at a time
  // Or solved compiled: the rows over the compiled names.
  std::optional<compiled_schedule::CompiledSchedule::Rows> rows;
  std::map<std::string, double> half_lives;
  std::uint64_t rates_sampled = 0;
  flux_uncertainty::FluxCounters flux;
  std::uint64_t branchings_sampled = 0;
  std::uint64_t branchings_floored = 0;
  std::uint64_t statistical_floored = 0;
  std::uint64_t statistical_sampled = 0;
};

// Everything the replicas share, built once per call.
struct Preparation {
  material_access::Densities initial;
  std::vector<double> fluence;
  std::unordered_set<std::string> populated;
  covariance_fold::Coverage coverage;
  covariance_sample::SigmaReport report;
  std::vector<covariance_sample::Sampler> samplers;
  // For each spectrum, the spectrum whose cross-section draw it takes (see
  // cross_section_draws); a draw shared by equal spectra is counted once.
  std::vector<std::size_t> xs_drawn_as;
  std::vector<std::optional<FluxPlan>> flux_plans;
  std::optional<ReplicaChains> chains;
  std::optional<decay_branching_uncertainty::HalfLifeSampling> half_lives;
  std::optional<decay_branching_uncertainty::Candidates> branching;
  std::set<std::string> decay_energies_perturbed, no_decay_energy_uncertainty, decay_energy_uncertainty_not_carried;
};

bool carriable(double sigma, double energy) {
  if (!std::isfinite(sigma) || !(energy > 0.0)) return false;
  double r = sigma / energy;
  return r > 0.0 && std::isfinite(r * r);
}

// Decay-energy screening of one unstable nuclide.
void screen_decay_energy(const kova::chain::ChainNuclide& n, Preparation& prep) {
  bool component_sigma = false, ok = true;
  for (const auto& c : n.decay_energy_components) {
    if (!c || !c->uncertainty || !(*c->uncertainty > 0.0)) continue;
    component_sigma = true;
    if (!carriable(*c->uncertainty, c->value)) ok = false;
  }
  if (!component_sigma && n.decay_energy_uncertainty && *n.decay_energy_uncertainty > 0.0)
    ok = carriable(*n.decay_energy_uncertainty, n.decay_energy);
  bool sigma = decay_branching_uncertainty::has_decay_energy_sigma(n);
  if (!ok) {
    prep.decay_energy_uncertainty_not_carried.insert(n.name);
    if (sigma) prep.decay_energies_perturbed.insert(n.name);
  } else if (sigma) {
    prep.decay_energies_perturbed.insert(n.name);
  } else if (n.decay_energy > 0.0) {
    prep.no_decay_energy_uncertainty.insert(n.name);
  }
}

std::vector<std::string> start_names(const Material& material) {
  std::vector<std::string> names = material_access::composition_names(material);
  for (const auto& [name, nuc] : material_access::loaded_nuclides(material)) names.push_back(name);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace

std::vector<std::map<std::string, double>> variances_of(const Ensemble& ensemble, std::size_t n) {
  std::vector<std::map<std::string, double>> out(n);
  for (std::size_t i = 0; i < n; ++i)
    for (const auto& [name, sd] : ensemble.std_dev_at(i))
      if (sd > 0.0) out[i].emplace(name, sd * sd);
  return out;
}

ChainPtr replica_chains(const std::unordered_set<std::string>& reachable, const kova::chain::ChainMap& chain) {
  kova::chain::ChainMap out;
  for (const auto& [name, nuc] : chain)
    if (reachable.contains(name)) out.emplace(name, nuc.clone());
  return std::make_shared<const kova::chain::ChainMap>(std::move(out));
}
namespace {

// The inputs of one case as the phases of run_replicas read them.  Only the
// spectra that have a collapse take part in the draws (`spectrum_count` is
// the shorter of the two lists); a spectrum without a folded chain of its own
// reads the unfolded one.
struct Case {
  const Material& material;
  const std::vector<MultigroupSpectrum>& spectra;
  const std::vector<TransmuteStep>& steps;
  const std::vector<CollapseRecord>& collapsed;
  const ChainPtr& unfolded_ptr;
  const kova::chain::ChainMap& unfolded;
  ChainFlags flags;
  const uncertainty::UncertaintyRequest& request;
  const std::optional<self_shielding::Shielding>& shielding;
  const ReplicaSolve& solve_with;
  std::size_t spectrum_count;
  bool xs_on, flux_on, hl_on, db_on, de_on;  // the sources the request draws

  const kova::chain::ChainMap& chain_of(std::size_t i) const {
    return collapsed[i].chain ? *collapsed[i].chain : unfolded;
  }
  // Equal group boundaries and group masses: the same spectrum in content.
  bool same_content(std::size_t a, std::size_t b) const {
    return spectra[a].boundaries == spectra[b].boundaries && spectra[a].masses == spectra[b].masses;
  }
};

// Initial densities (atoms per barn-cm), the fluence each spectrum delivers
// (rate x dt summed over its irradiation steps) and, returned, the length of
// the whole schedule.
kova::Result<double> schedule_totals(const Case& c, Preparation& prep) {
  KOVA_TRY(prep.initial, material_access::atoms_per_barn_cm(c.material));
  prep.fluence.assign(c.spectra.size(), 0.0);
  double total_time = 0.0;
  for (const auto& s : c.steps) {
    total_time += s.dt;
    if (s.irradiation && s.irradiation->spectrum < prep.fluence.size())
      prep.fluence[s.irradiation->spectrum] += s.irradiation->rate * s.dt;
  }
  return total_time;
}

// The nuclides the irradiation populates, the bound of the sigma report (only
// when cross sections are drawn).  Every reaction counts with the fluence of
// its spectrum; the screening walks one chain holding the reactions of every
// spectrum (the first spectrum's chain, or the unfolded one, with the other
// spectra's reactions appended), without branching, over the whole schedule
// with the fluence-weighted rates spread evenly over it.
void screen_populated(const Case& c, double total_time, Preparation& prep) {
  if (!(c.xs_on && !c.steps.empty() && c.spectrum_count > 0 && total_time > 0.0)) return;
  const auto& collapsed = c.collapsed;
  std::map<std::string, std::map<std::string, double>> r;
  for (std::size_t i = 0; i < c.spectrum_count; ++i)
    for (const auto& [nuc, kinds] : collapsed[i].rates)
      for (const auto& [kind, rate] : kinds) r[nuc][kind] += rate * prep.fluence[i];
  kova::chain::ChainMap screening = c.chain_of(0);
  for (std::size_t i = 1; i < c.spectrum_count; ++i) {
    if (!collapsed[i].chain) continue;
    for (auto& [name, nuc] : screening)
      if (auto it = collapsed[i].chain->find(name); it != collapsed[i].chain->end())
        nuc.reactions.insert(nuc.reactions.end(), it->second.reactions.begin(), it->second.reactions.end());
  }
  const kova::chain::BranchTable no_branching;
  auto rate = [&](std::string_view nuclide, std::string_view reaction, double x) {
    auto n = r.find(std::string(nuclide));
    if (n == r.end()) return 0.0;
    auto k = n->second.find(std::string(reaction));
    return k == n->second.end() ? 0.0 : k->second / x;
  };
  auto populated = kova::chain::populated_nuclides(screening, no_branching, prep.initial, rate, total_time, total_time);
  prep.populated.insert(populated.begin(), populated.end());
}

// For each spectrum, the spectrum whose cross-section draw it takes: the
// first one equal to it in content and in collapsed rates (itself when none
// before it is).
std::vector<std::size_t> cross_section_draws(const Case& c) {
  std::vector<std::size_t> same_as(c.spectrum_count);
  for (std::size_t i = 0; i < c.spectrum_count; ++i) {
    same_as[i] = i;
    for (std::size_t j = 0; j < i; ++j)
      if (c.same_content(i, j) && c.collapsed[i].rates == c.collapsed[j].rates) {
        same_as[i] = j;
        break;
      }
  }
  return same_as;
}

// A nuclide folded under several distinct spectra draws its cross sections
// from its covariance across them: the samplers of those spectra are coupled
// so that one set of standard normals per nuclide serves all of them.
kova::Result<void> couple_across_spectra(const Case& c, const std::vector<std::size_t>& same_as, Preparation& prep) {
  std::map<std::string, std::vector<std::size_t>> several;
  for (std::size_t i = 0; i < c.spectrum_count; ++i)
    if (same_as[i] == i)
      for (const auto& [name, f] : prep.samplers[i].factors) several[name].push_back(i);
  std::erase_if(several, [](const auto& kv) { return kv.second.size() < 2; });
  std::map<std::string, covariance_fold::AcrossSpectra> across;
  if (!several.empty()) {
    std::vector<covariance_fold::SpectrumInputs> inputs;
    for (std::size_t i = 0; i < c.spectrum_count; ++i)
      inputs.push_back({&c.chain_of(i), &c.collapsed[i].rates, c.spectra[i].masses, c.spectra[i].boundaries});
    KOVA_TRY(across, covariance_fold::fold_across_spectra(c.material, inputs, several, c.shielding));
  }
  covariance_sample::couple(prep.samplers, across, same_as);
  return {};
}

// Cross sections, per spectrum: the folded covariance of its collapsed rates
// (on its own chain, self-shielded as the collapse was), the factors a
// sampler draws correlated rate multipliers from (an empty sampler when cross
// sections are not drawn), the coupling across spectra, and each spectrum's
// rows of the sigma report.
kova::Result<void> fold_cross_sections(const Case& c, Preparation& prep) {
  prep.xs_drawn_as = cross_section_draws(c);
  const std::vector<std::size_t>& same_as = prep.xs_drawn_as;
  for (std::size_t i = 0; i < c.spectrum_count; ++i) {
    covariance_sample::Sampler sampler;
    if (c.xs_on) {
      KOVA_TRY(auto fold, covariance_fold::fold_rate_covariance(c.material, c.chain_of(i), c.collapsed[i].rates,
                                                                c.spectra[i].masses, c.spectra[i].boundaries,
                                                                c.shielding));
      prep.coverage.absorb(std::move(fold.coverage));
      for (const auto& name : prep.coverage.perturbed) prep.coverage.no_covariance_data.erase(name);
      sampler = covariance_sample::Sampler::make(fold.covariances);
    }
    prep.samplers.push_back(std::move(sampler));
  }
  if (c.xs_on && c.spectrum_count > 1) KOVA_TRY_VOID(couple_across_spectra(c, same_as, prep));
  for (std::size_t i = 0; i < c.spectrum_count; ++i)
    prep.report.add(i, prep.samplers[i], c.collapsed[i].rates, prep.initial, prep.populated, prep.fluence[i]);
  return {};
}

// How many spectra carry a flux sigma and how many do not, each distinct
// spectrum counted once.
struct FluxTally {
  std::uint64_t with_flux = 0, without_flux = 0;
  bool any_with_flux = false, any_without_flux = false;
};

// Flux plans, one per spectrum (none for a spectrum without a flux error or
// when the flux is not drawn): the error, the per-group reaction rates a
// drawn group-flux deviation moves the collapsed rates by, and the stream key
// of the spectrum's content.  Spectra equal in content and flux error share
// one draw and are counted once, as are equal spectra without an error.
FluxTally plan_flux(const Case& c, Preparation& prep) {
  FluxTally tally;
  for (std::size_t i = 0; i < c.spectrum_count; ++i) {
    const auto& spectrum = c.spectra[i];
    if (c.flux_on && spectrum.flux_error) {
      std::size_t drawn_as = i;
      for (std::size_t j = 0; j < i; ++j)
        if (prep.flux_plans[j] && c.same_content(i, j) && prep.flux_plans[j]->error == *spectrum.flux_error) {
          drawn_as = j;
          break;
        }
      prep.flux_plans.push_back(FluxPlan{*spectrum.flux_error,
                                         multigroup::per_group_reaction_rates(c.material, c.chain_of(i), spectrum.masses,
                                                                              spectrum.boundaries, c.shielding),
                                         flux_uncertainty::spectrum_key(spectrum.boundaries, spectrum.masses),
                                         drawn_as});
      tally.any_with_flux = true;
      if (drawn_as == i) ++tally.with_flux;
    } else {
      prep.flux_plans.emplace_back();
      if (!c.flux_on) continue;
      tally.any_without_flux = true;
      bool counted = false;
      for (std::size_t j = 0; j < i && !counted; ++j)
        counted = !prep.flux_plans[j] && c.same_content(i, j);
      if (!counted) ++tally.without_flux;
    }
  }
  return tally;
}

// Half-lives and decay branchings: the chains restricted to the nuclides
// reachable from the material's (`unfolded_reach`, through the unfolded
// chain, or through any spectrum's folded one), which a replica's decay-data
// edits are applied to, and the candidates drawn, screened on the restricted
// unfolded chain.
void prepare_decay_data(const Case& c, const std::vector<std::string>& starts,
                        const kova::chain::NameSet& unfolded_reach, Preparation& prep) {
  if (!(c.hl_on || c.db_on)) return;
  kova::chain::NameSet reachable = unfolded_reach;
  for (std::size_t i = 0; i < c.spectrum_count; ++i)
    if (c.collapsed[i].chain) {
      auto more = kova::chain::walk(*c.collapsed[i].chain, starts, kova::chain::NO_GENERATION_LIMIT);
      reachable.insert(more.begin(), more.end());
    }
  ReplicaChains chains;
  chains.unfolded = replica_chains(reachable, c.unfolded);
  for (std::size_t i = 0; i < c.spectrum_count; ++i) chains.spectra.push_back(replica_chains(reachable, c.chain_of(i)));
  if (c.hl_on) prep.half_lives = decay_branching_uncertainty::half_life_candidates(*chains.unfolded);
  if (c.db_on) prep.branching = decay_branching_uncertainty::candidates(*chains.unfolded);
  prep.chains = std::move(chains);
}

// Decay energies: every unstable nuclide reachable through the unfolded chain
// (`unfolded_reach`) is screened (perturbed, without a sigma, or a sigma too
// wide to carry).
void screen_decay_energies(const Case& c, const kova::chain::NameSet& unfolded_reach, Preparation& prep) {
  if (!c.de_on) return;
  for (const auto& name : unfolded_reach) {
    auto it = c.unfolded.find(name);
    if (it == c.unfolded.end() || !it->second.half_life || !(*it->second.half_life > 0.0)) continue;
    screen_decay_energy(it->second, prep);
  }
}

// Whether replicas draw decay branchings: some parent has two modes with a sigma.
bool draws_two_modes(const Preparation& prep) {
  return prep.branching && !prep.branching->two_modes.empty();
}

// The coverage report: the fold's coverage and sigma report, the sources
// applied, what is not perturbed (sources not asked for in front) and the
// screening of every decay datum and spectrum.
kova::Result<Info> coverage_info(const Case& c, const Preparation& prep, const FluxTally& flux) {
  KOVA_TRY(Info info, Info::from_fold(prep.coverage, prep.report));
  if (c.request.sources.empty()) {
    for (Source s : uncertainty::ALL_SOURCES)
      if (s != Source::Statistical) info.sources.emplace_back(uncertainty::source_name(s));
  } else {
    for (Source s : c.request.sources)
      if (s != Source::Statistical) info.sources.emplace_back(uncertainty::source_name(s));
  }
  std::vector<std::string> front;
  if (c.spectrum_count > 0) {
    if (!flux.any_with_flux)
      front.push_back("flux spectrum");
    else if (flux.any_without_flux)
      front.push_back("flux spectrum (spectra without a sigma only)");
  }
  if (!c.xs_on) front.push_back("activation cross section (MF=33)");
  if (!c.de_on) front.push_back("decay energy");
  if (!c.db_on)
    front.push_back("decay branching ratio");
  else if (draws_two_modes(prep))
    front.push_back("decay emission per branch (line intensities and decay energy follow the nominal branching)");
  if (!c.hl_on) front.push_back("half-life");
  info.not_perturbed.insert(info.not_perturbed.begin(), front.begin(), front.end());
  if (c.shielding) info.not_perturbed.push_back("self-shielding correction");
  if (prep.half_lives) {
    for (const auto& h : prep.half_lives->half_lives_perturbed) info.half_lives_perturbed.insert(h.name);
    info.no_half_life_uncertainty = prep.half_lives->no_half_life_uncertainty;
    info.half_life_uncertainty_not_carried = prep.half_lives->half_life_uncertainty_not_carried;
  }
  if (prep.branching) {
    for (const auto& t : prep.branching->two_modes) info.decay_branchings_perturbed.insert(t.parent);
    info.no_decay_branching_uncertainty = prep.branching->no_decay_branching_uncertainty;
    info.decay_branchings_three_or_more_modes = prep.branching->decay_branchings_three_or_more_modes;
    info.decay_branchings_unequal_sigmas = prep.branching->decay_branchings_unequal_sigmas;
    info.decay_branchings_too_wide = prep.branching->decay_branchings_too_wide;
  }
  info.decay_energies_perturbed = prep.decay_energies_perturbed;
  info.no_decay_energy_uncertainty = prep.no_decay_energy_uncertainty;
  info.decay_energy_uncertainty_not_carried = prep.decay_energy_uncertainty_not_carried;
  info.spectra_with_flux_sigma = flux.with_flux;
  info.spectra_without_flux_sigma = flux.without_flux;
  return info;
}

// What the spread covers of the case's quantities: each nuclide's share made
// without a reaction whose uncertainty is not drawn (a channel without
// covariance data, or every reaction when cross sections are not drawn),
// each uncovered channel's largest share in making a reported quantity and
// each quantity's least covered share, with the composition index where
// they hold.
kova::Result<void> measure_coverage(const Case& c, Info& info) {
  KOVA_TRY(auto measured, quantity_coverage::measure(c.material, c.steps, c.collapsed, c.unfolded, c.flags,
                                                     info.channels_without_covariance, !c.xs_on));
  info.covered_fraction = std::move(measured.covered);
  for (auto& [channel, share] : measured.channels) {
    info.uncovered_quantity_at.emplace(channel, share.step + 1);
    info.uncovered_quantity_share.emplace(channel, std::pair{std::move(share.quantity), share.share});
  }
  for (auto& least : measured.least_covered)
    info.least_covered_quantity.emplace(std::move(least.quantity), std::pair{least.share, least.step + 1});
  return {};
}

// A case with nothing to draw: every replica is the nominal solve, pushed
// `samples` times (NOMINAL_PUSHES by default), so the ensemble holds the
// nominal mean with no spread.  Decay-energy draws, if any, happen in the
// ensemble itself (seeded with the request's seed).
kova::Result<std::pair<Ensemble, Info>> nominal_only(const Case& c, Ensemble& ensemble, Info& info) {
  auto nominal = replica_steps(c.material, c.steps, c.collapsed, c.unfolded, c.flags);
  if (!nominal) return kova::fail(nominal.error());
  const std::size_t n = c.request.samples ? static_cast<std::size_t>(*c.request.samples) : NOMINAL_PUSHES;
  auto inv = densities_of(*nominal);
  for (std::size_t i = 0; i < n; ++i) ensemble.push_with_half_lives(inv, {});
  ensemble.fold_absences();
  info.samples = n;
  info.converged = true;
  if (c.request.attribution) ensemble.attribution = uncertainty::Attribution{};
  return std::pair{std::move(ensemble), std::move(info)};
}

// One replica.  Replica r is a pure function of the preparation, the seed and
// r: each draw comes from its own stream keyed by (seed, r) and by what is
// drawn (half-lives; branchings; a spectrum's group-flux deviates, keyed by
// its content; a spectrum's cross-section normals, per nuclide), so replicas
// can run in any order and on any thread.  What the replicas share is read
// only.
struct ReplicaRun {
  const Case& c;
  const Preparation& prep;
  bool any_half_life;    // some half-life is drawn
  bool two_modes_drawn;  // some branching is drawn
  // Every replica draws half-lives or branching ratios when any are drawn,
  // and is then solved on chains holding them.
  bool edit;
  // The case compiled once (or none): each replica solves its own values on
  // the one pattern, on the chains it would be stepped on.
  const CompiledReplicas* compiled;

  // Half-lives, then branching ratios, of the parents with two modes.
  ChainEdits draw_decay_data(std::uint64_t r, ReplicaOutcome& out) const {
    ChainEdits edits;
    if (any_half_life)
      edits.half_lives = decay_branching_uncertainty::sample_half_lives(prep.half_lives->half_lives_perturbed,
                                                                        c.request.seed, r);
    if (two_modes_drawn) {
      edits.branching = decay_branching_uncertainty::sample(prep.branching->two_modes, c.request.seed, r,
                                                            out.branchings_floored);
      out.branchings_sampled = edits.branching.size();
    }
    return edits;
  }

  // The rates of every collapse, spectrum by spectrum: first the flux draw
  // (a spectrum sharing another's draw reuses its deviates) moves the
  // collapsed rates group by group, then the cross-section sampler
  // multiplies them by its correlated factors.
  std::vector<kova::matrix::RateMap> draw_rates(std::uint64_t r, ReplicaOutcome& out) const {
    const auto& collapsed = c.collapsed;
    std::vector<kova::matrix::RateMap> rates(collapsed.size());
    std::vector<std::vector<double>> flux_drawn(collapsed.size());
    for (std::size_t k = 0; k < collapsed.size(); ++k) {
      if (k < c.spectrum_count && prep.flux_plans[k]) {
        const auto& plan = *prep.flux_plans[k];
        if (plan.drawn_as == k)
          flux_drawn[k] = flux_uncertainty::flux_deviates(plan.error, c.request.seed, r, plan.key, out.flux);
        rates[k] = flux_uncertainty::perturb_rates(collapsed[k].rates, plan.group_rates, flux_drawn[plan.drawn_as]);
      } else {
        rates[k] = collapsed[k].rates;
      }
      if (k < c.spectrum_count) {
        auto [perturbed, count] = prep.samplers[k].perturb(rates[k], c.request.seed, r);
        rates[k] = std::move(perturbed);
        if (k >= prep.xs_drawn_as.size() || prep.xs_drawn_as[k] == k) out.rates_sampled += count;
      }
    }
    return rates;
  }

  // The replica stepped one step at a time: records holding the drawn rates,
  // on chains with the drawn decay data when it drew any.
  kova::Result<std::vector<Inventory>> stepped(std::vector<kova::matrix::RateMap>& rates, const ChainEdits& edits,
                                               bool drawn) const {
    const auto& collapsed = c.collapsed;
    std::vector<CollapseRecord> records;
    records.reserve(collapsed.size());
    for (std::size_t k = 0; k < collapsed.size(); ++k) {
      CollapseRecord rec;
      rec.rates = std::move(rates[k]);
      rec.chain = drawn && k < prep.chains->spectra.size()
                      ? std::make_shared<const kova::chain::ChainMap>(ChainEdits::apply(edits, *prep.chains->spectra[k]))
                      : collapsed[k].chain;
      rec.fission_weights = collapsed[k].fission_weights;
      records.push_back(std::move(rec));
    }
    ChainPtr cooldown = drawn ? std::make_shared<const kova::chain::ChainMap>(ChainEdits::apply(edits, *prep.chains->unfolded))
                             : c.unfolded_ptr;
    return solve_stepped(c.material, c.steps, records, cooldown ? *cooldown : no_chain(), c.flags);
  }

  // Draws, then the compiled solve when it serves (the replica drew decay
  // data exactly when the compiled chains hold it, and its draws keep the
  // pattern), else the stepped one.
  kova::Result<ReplicaOutcome> operator()(std::uint64_t r) const {
    ReplicaOutcome out;
    ChainEdits edits = draw_decay_data(r, out);
    std::vector<kova::matrix::RateMap> rates = draw_rates(r, out);
    const bool drawn = prep.chains && (!edits.half_lives.empty() || !edits.branching.empty());
    if (compiled && drawn == edit) {
      std::vector<const kova::matrix::RateMap*> draws;
      draws.reserve(rates.size());
      for (const auto& map : rates) draws.push_back(&map);
      KOVA_TRY(out.rows, compiled_rows(*compiled, draws, &edits.half_lives, &edits.branching));
      if (out.rows) {
        out.half_lives = std::move(edits.half_lives);
        return out;
      }
    }
    KOVA_TRY(out.inventories, stepped(rates, edits, drawn));
    out.half_lives = std::move(edits.half_lives);
    return out;
  }
};

// The convergence probe of the ensemble's last step: the standard deviations
// of the nuclides whose mean is within PROBE_FLOOR of the largest.
std::vector<std::pair<std::string, double>> probe_last_step(const Ensemble& ensemble) {
  const auto& last = ensemble.moments.back();
  double m = 0.0;
  for (const auto& [name, mo] : last) m = std::max(m, std::fabs(mo.mean));
  std::vector<std::string> probes;
  if (m > 0.0)
    for (const auto& [name, mo] : last)
      if (std::fabs(mo.mean) >= m * PROBE_FLOOR) probes.push_back(name);
  return uncertainty::convergence_probe(probes, last);
}

// Whether the probe settled between two batches: every probed nuclide was
// probed before, and each nonzero standard deviation moved by at most
// SETTLE_TOLERANCE of the larger of the two (at least one being nonzero).
bool settled(const std::vector<std::pair<std::string, double>>& previous,
             const std::vector<std::pair<std::string, double>>& current) {
  std::map<std::string, double> prev(previous.begin(), previous.end());
  bool ok = true, any = false;
  for (const auto& [name, sd] : current) {
    auto it = prev.find(name);
    if (it == prev.end()) {
      ok = false;
      break;
    }
    double d = std::max(std::fabs(it->second), std::fabs(sd));
    if (d == 0.0) continue;
    any = true;
    if (!(std::fabs(sd - it->second) / d <= SETTLE_TOLERANCE)) {
      ok = false;
      break;
    }
  }
  return ok && any;
}

// The replicas' blocks are made over the nuclides the compiled rows of the
// first batch hold: the other columns would be dropped at the end, every
// block being made again (for an ensemble in temporary files, seconds of
// paging).  A nuclide that only a later replica holds widens them then.
void use_held_columns(const std::vector<ReplicaOutcome>& batch, const uncertainty::NuclideIndexPtr& names,
                      std::size_t steps, Ensemble& ensemble) {
  if (!names || !ensemble.inventories.empty()) return;
  const std::size_t n = names->size();
  std::vector<char> used(n, 0);
  bool any = false;
  for (const auto& o : batch) {
    if (!o.rows) continue;
    any = true;
    const std::size_t cells = std::min({o.rows->held.size(), o.rows->densities.size(), steps * n});
    for (std::size_t cell = 0; cell < cells; ++cell)
      if (o.rows->held[cell]) used[cell % n] = 1;
  }
  if (!any || std::all_of(used.begin(), used.end(), [](char u) { return u != 0; })) return;
  uncertainty::NuclideIndex kept;
  for (std::size_t c = 0; c < n; ++c)
    if (used[c]) kept.push_back((*names)[c]);
  ensemble.inventories.use_index(std::make_shared<const uncertainty::NuclideIndex>(std::move(kept)));
}

// Replicas run in parallel batches of BATCH and are pushed into the ensemble
// in replica order (so the ensemble does not depend on the threads).  A
// batch is pushed on one thread while the next one is solved on the others.
// A request without a sample count runs until the probe settles between two
// batches (from MIN_REPLICAS_FOR_TEST replicas on) or DEFAULT_CAP replicas;
// the batch solved meanwhile is then dropped.
kova::Result<void> run_batches(const Case& c, const ReplicaRun& run, Ensemble& ensemble, Info& info) {
  const auto& request = c.request;
  const std::size_t cap = request.samples ? static_cast<std::size_t>(*request.samples) : DEFAULT_CAP;
  bool converged = request.samples.has_value();
  std::vector<std::pair<std::string, double>> previous;
  std::uint64_t flux_sampled = 0, flux_floored = 0;
  using Batch = kova::Result<std::vector<ReplicaOutcome>>;
  auto solve = [&](std::size_t from, std::size_t to) -> Batch {
    return kova::parallel::try_map_index(to - from, [&](std::size_t i) { return run(from + i); });
  };
  auto push = [&](std::vector<ReplicaOutcome>& batch) {
    for (auto& o : batch) {
      info.rates_sampled += o.rates_sampled;
      info.half_lives_sampled += o.half_lives.size();
      info.decay_branchings_sampled += o.branchings_sampled;
      info.decay_branchings_floored += o.branchings_floored;
      info.statistical_floored += o.statistical_floored;
      info.statistical_sampled += o.statistical_sampled;
      flux_sampled += o.flux.bins_sampled;
      flux_floored += o.flux.bins_floored;
      if (c.solve_with.counts) ++(o.rows ? c.solve_with.counts->compiled : c.solve_with.counts->stepped);
      if (o.rows) {
        ensemble.push_rows(run.compiled->names, c.steps.size(), std::move(o.rows->densities), o.rows->held,
                           std::move(o.half_lives));
      } else {
        ensemble.push_with_half_lives(std::move(o.inventories), std::move(o.half_lives));
      }
    }
    batch.clear();  // each replica's rows are given up once pushed
  };
  std::size_t done = 0;
  Batch batch = cap > 0 ? solve(0, std::min(cap, BATCH)) : Batch{};
  while (done < cap) {
    const std::size_t end = std::min(cap, done + BATCH);
    if (!batch) return std::unexpected(std::move(batch).error());
    if (done == 0 && run.compiled) use_held_columns(*batch, run.compiled->names, c.steps.size(), ensemble);
    Batch next;
    if (end < cap) {
      kova::parallel::invoke([&] { push(*batch); }, [&] { next = solve(end, std::min(cap, end + BATCH)); });
    } else {
      push(*batch);
    }
    if (!request.samples && !ensemble.moments.empty()) {
      auto current = probe_last_step(ensemble);
      if (end >= MIN_REPLICAS_FOR_TEST && !previous.empty() && !current.empty() && settled(previous, current)) {
        converged = true;
        done = end;
        break;
      }
      previous = std::move(current);
    }
    done = end;
    batch = std::move(next);
  }
  ensemble.fold_absences();
  // The blocks keep the nuclides some replica holds.
  ensemble.inventories.compact();
  info.samples = ensemble.replicas();
  info.converged = converged;
  info.flux_bins_sampled = flux_sampled;
  info.flux_bins_floored = flux_floored;
  return {};
}

// Attribution: the variance by source (the ensemble's own when one source is
// applied, else a run of the case per source, each alone and with the same
// seed) and the first-order contributors, from the data this run prepared.
kova::Result<void> attribute(const Case& c, const Preparation& prep, const Info& info, Ensemble& ensemble) {
  std::vector<Source> applied;
  for (const auto& name : info.sources)
    if (auto s = uncertainty::parse_source(name)) applied.push_back(*s);
  uncertainty::Attribution attribution;
  if (applied.size() == 1) {
    attribution.by_source.emplace(info.sources.front(), variances_of(ensemble, c.steps.size()));
  } else {
    for (Source s : applied) {
      uncertainty::UncertaintyRequest one = c.request;
      one.sources = {s};
      one.attribution = false;
      ReplicaSolve inner_solve = c.solve_with;
      inner_solve.measure_coverage = false;  // the ensembles by source are kept for their variances only
      KOVA_TRY(auto inner, run_replicas(c.material, c.spectra, c.steps, c.collapsed, c.unfolded_ptr, c.flags, one,
                                        c.shielding, inner_solve));
      attribution.by_source[std::string(uncertainty::source_name(s))] = variances_of(inner.first, c.steps.size());
    }
  }
  const bool xs_applied = std::find(applied.begin(), applied.end(), Source::CrossSections) != applied.end();
  KOVA_TRY(attribution.contributors,
           first_order_contributors(c.material, c.steps, c.collapsed, c.unfolded_ptr, c.flags, prep.chains,
                                    xs_applied ? &prep.samplers : nullptr,
                                    prep.half_lives ? &*prep.half_lives : nullptr,
                                    prep.branching ? &*prep.branching : nullptr, c.solve_with.solver));
  ensemble.attribution = std::move(attribution);
  return {};
}

}  // namespace

// Prepares every perturbation once (phases in order: schedule totals,
// populated nuclides, cross sections, flux, decay data, decay energies, the
// coverage report), then runs the replicas to settling and, when asked,
// attributes the variance.
kova::Result<std::pair<Ensemble, Info>> run_replicas(const Material& material,
                                                     const std::vector<MultigroupSpectrum>& spectra,
                                                     const std::vector<TransmuteStep>& steps,
                                                     const std::vector<CollapseRecord>& collapsed,
                                                     const ChainPtr& unfolded_ptr, ChainFlags flags,
                                                     const uncertainty::UncertaintyRequest& request,
                                                     const std::optional<self_shielding::Shielding>& shielding,
                                                     const ReplicaSolve& solve_with) {
  const Case c{material,
               spectra,
               steps,
               collapsed,
               unfolded_ptr,
               unfolded_ptr ? *unfolded_ptr : no_chain(),
               flags,
               request,
               shielding,
               solve_with,
               std::min(spectra.size(), collapsed.size()),
               request.has(Source::CrossSections),
               request.has(Source::FluxSpectrum),
               request.has(Source::HalfLife),
               request.has(Source::DecayBranching),
               request.has(Source::DecayEnergy)};
  Preparation prep;
  KOVA_TRY(const double total_time, schedule_totals(c, prep));
  screen_populated(c, total_time, prep);
  KOVA_TRY_VOID(fold_cross_sections(c, prep));
  const FluxTally flux = plan_flux(c, prep);
  const auto starts = start_names(material);
  // The unfolded chain is walked once for the decay-data chains and the
  // decay-energy screening.
  const kova::chain::NameSet unfolded_reach =
      c.hl_on || c.db_on || c.de_on ? kova::chain::walk(c.unfolded, starts, kova::chain::NO_GENERATION_LIMIT)
                                    : kova::chain::NameSet{};
  prepare_decay_data(c, starts, unfolded_reach, prep);
  screen_decay_energies(c, unfolded_reach, prep);
  KOVA_TRY(Info info, coverage_info(c, prep, flux));
  if (solve_with.measure_coverage) KOVA_TRY_VOID(measure_coverage(c, info));

  Ensemble ensemble(steps.size(), prep.decay_energies_perturbed.empty()
                                      ? std::nullopt
                                      : std::optional<std::uint64_t>(request.seed));
  ensemble.inventories.use_storage(solve_with.storage);
  const bool any_half_life = prep.half_lives && !prep.half_lives->half_lives_perturbed.empty();
  const bool two_modes_drawn = draws_two_modes(prep);
  const bool any_sampler = std::any_of(prep.samplers.begin(), prep.samplers.end(), [](const auto& s) { return !s.empty(); });
  const bool any_flux = std::any_of(prep.flux_plans.begin(), prep.flux_plans.end(), [](const auto& p) { return p.has_value(); });
  if (!any_half_life && !two_modes_drawn && !any_sampler && !any_flux) return nominal_only(c, ensemble, info);

  const bool edit = prep.chains && (any_half_life || two_modes_drawn);
  // Compiling needs every spectrum's collapse to have its own record (and,
  // when replicas edit decay data, its own restricted chain).
  std::unique_ptr<CompiledReplicas> compiled;
  if (solve_with.solver == ReplicaSolver::Compiled && collapsed.size() == c.spectrum_count &&
      (!edit || prep.chains->spectra.size() == c.spectrum_count)) {
    compiled = compile_replicas(material, steps, collapsed, c.unfolded, edit ? &*prep.chains : nullptr, flags);
  }
  const ReplicaRun run{c, prep, any_half_life, two_modes_drawn, edit, compiled.get()};
  KOVA_TRY_VOID(run_batches(c, run, ensemble, info));
  if (request.attribution) KOVA_TRY_VOID(attribute(c, prep, info, ensemble));
  return std::pair{std::move(ensemble), std::move(info)};
}

}  // namespace kova_transmute::replicas
