// The first-order attribution of one case's variance: each datum stepped by
// STEP in turn, the schedule re-solved, the change scaled by the datum's
// sigma (or a nuclide's covariance factor).  Holds: the nominal solve and
// every re-solve go the same way (compiled where it serves, stepped where it
// cannot), so a sensitivity is the difference of two solves of one kind.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <kova/common/parallel.hpp>

#include "kova_transmute/uncertainty/replicas.hpp"
#include "replicas_compiled.hpp"

namespace kova_transmute::replicas {

namespace {

using decay_branching_uncertainty::ChainEdits;
using uncertainty::Inventory;

// Relative step of the first-order perturbations.
constexpr double STEP = 0.001;

// A change per schedule step and nuclide: a sensitivity, or a variance.
using PerStep = std::vector<std::map<std::string, double>>;

// The change of each nuclide at each step per unit relative step, from the
// perturbed densities `rho` and the nominal `rho0`.
std::vector<std::map<std::string, double>> sensitivity(const std::vector<Inventory>& rho,
                                                       const std::vector<Inventory>& rho0) {
  std::vector<std::map<std::string, double>> out(std::max(rho.size(), rho0.size()));
  static const Inventory EMPTY;
  for (std::size_t s = 0; s < out.size(); ++s) {
    const Inventory& a = s < rho.size() ? rho[s] : EMPTY;
    const Inventory& b = s < rho0.size() ? rho0[s] : EMPTY;
    auto value = [](const Inventory& m, const std::string& k) {
      auto it = m.find(k);
      return it == m.end() ? 0.0 : it->second;
    };
    for (const auto& [k, v] : a) out[s][k] = (v - value(b, k)) / STEP;
    for (const auto& [k, v] : b)
      if (!a.contains(k)) out[s][k] = (0.0 - v) / STEP;
  }
  return out;
}

// Records and cooldown chain with decay-data edits applied to the step chains.
std::pair<std::vector<CollapseRecord>, ChainPtr> edited(const std::vector<CollapseRecord>& records,
                                                        const ReplicaChains& chains, const ChainEdits& edits) {
  std::vector<CollapseRecord> out = records;
  for (std::size_t k = 0; k < out.size() && k < chains.spectra.size(); ++k)
    out[k].chain = std::make_shared<const kova::chain::ChainMap>(ChainEdits::apply(edits, *chains.spectra[k]));
  return {std::move(out), std::make_shared<const kova::chain::ChainMap>(ChainEdits::apply(edits, *chains.unfolded))};
}

// The nominal solve of one case and the re-solves of its first-order
// perturbations.  Each solve goes through the schedule compiled once (rate
// perturbations on the records' own chains, decay-data perturbations on the
// step chains their edits apply to) and is stepped where the compiled form
// cannot serve.
struct FirstOrder {
  const Material& material;
  const std::vector<TransmuteStep>& steps;
  const std::vector<CollapseRecord>& records;
  const kova::chain::ChainMap& chain;
  ChainFlags flags;
  const std::optional<ReplicaChains>& step_chains;
  std::unique_ptr<CompiledReplicas> on_records, on_step_chains;
  std::vector<const kova::matrix::RateMap*> nominal;  // the records' rates
  std::vector<Inventory> rho0;                        // the nominal densities per step

  // The schedule solved with `rates` per spectrum; `stepped()` makes the
  // records to step where the compiled solve cannot serve.
  template <class Stepped>
  kova::Result<std::vector<Inventory>> solve_rates(const std::vector<const kova::matrix::RateMap*>& rates,
                                                   Stepped&& stepped) const {
    if (on_records) {
      if (auto compiled = solve_compiled(*on_records, rates, nullptr, nullptr)) return std::move(*compiled);
    }
    return solve_stepped(material, steps, stepped(), chain, flags);
  }

  // The sensitivity to one decay-data edit (the nominal rates, the edited
  // step chains).
  kova::Result<PerStep> decay_sensitivity(const ChainEdits& edits) const {
    if (on_step_chains) {
      if (const auto compiled = solve_compiled(*on_step_chains, nominal, &edits.half_lives, &edits.branching)) {
        if (!*compiled) return std::unexpected(compiled->error());
        return sensitivity(**compiled, rho0);
      }
    }
    auto [recs, cooldown] = edited(records, *step_chains, edits);
    KOVA_TRY(auto rho, solve_stepped(material, steps, recs, *cooldown, flags));
    return sensitivity(rho, rho0);
  }
};

// One cross-section perturbation: channel `channel` of the nuclide's factor
// in one spectrum.
struct ChannelJob {
  std::size_t spectrum;
  std::string nuclide;
  std::size_t channel;
};

// The channels perturbed: those of every sampled nuclide whose collapsed rate
// in that spectrum is positive, spectrum by spectrum.
std::vector<ChannelJob> channel_jobs(const std::vector<CollapseRecord>& records,
                                     const std::vector<covariance_sample::Sampler>& samplers) {
  std::vector<ChannelJob> jobs;
  for (std::size_t k = 0; k < std::min(records.size(), samplers.size()); ++k)
    for (const auto& [name, f] : samplers[k].factors) {
      auto n = records[k].rates.find(name);
      if (n == records[k].rates.end()) continue;
      for (std::size_t i = 0; i < f.kinds.size(); ++i)
        if (auto r = n->second.find(f.kinds[i]); r != n->second.end() && r->second > 0.0) jobs.push_back({k, name, i});
    }
  return jobs;
}

// step -> target -> accumulated loading vector on a nuclide's normals.
using Loading = std::vector<std::map<std::string, std::vector<double>>>;

// Adds a channel's loading: its sensitivity times row `i` of the nuclide's
// factor (the response of the target to each of the nuclide's standard
// normals).  The spectra of one case share the normals, so loadings from
// several spectra add before squaring.
void accumulate_loading(Loading& acc, const PerStep& s, const covariance_sample::Factor& f, std::size_t i) {
  const std::size_t w = f.columns();
  if (acc.size() < s.size()) acc.resize(s.size());
  for (std::size_t step = 0; step < s.size(); ++step)
    for (const auto& [t, v] : s[step]) {
      auto& a = acc[step][t];
      if (a.size() < w) a.resize(w, 0.0);
      for (std::size_t j = 0; j < w; ++j) a[j] += v * f.matrix[i * w + j];
    }
}

// The variance a loading carries: the sum of its squares (the normals being
// independent), kept where positive.
PerStep loading_variance(const Loading& acc) {
  PerStep v(acc.size());
  for (std::size_t s = 0; s < acc.size(); ++s)
    for (const auto& [t, a] : acc[s]) {
      double sum = 0.0;
      for (double x : a) sum += x * x;
      if (sum > 0.0) v[s][t] = sum;
    }
  return v;
}

// Cross sections: each channel of each spectrum's rates stepped by STEP in
// turn (in parallel), its sensitivity projected on the nuclide's factor; one
// contributor per nuclide (all its channels) and one per nuclide and channel.
kova::Result<void> cross_section_contributors(const FirstOrder& fo,
                                              const std::vector<covariance_sample::Sampler>& samplers,
                                              std::vector<uncertainty::Contributor>& out) {
  const auto& records = fo.records;
  const std::vector<ChannelJob> jobs = channel_jobs(records, samplers);
  auto sens = kova::parallel::try_map_index(jobs.size(), [&](std::size_t j) -> kova::Result<PerStep> {
    const auto& job = jobs[j];
    const auto& kind = samplers[job.spectrum].factors.at(job.nuclide).kinds[job.channel];
    auto perturbed = records[job.spectrum].rates;
    perturbed.at(job.nuclide).at(kind) *= 1.0 + STEP;
    auto rates = fo.nominal;
    rates[job.spectrum] = &perturbed;
    KOVA_TRY(auto rho, fo.solve_rates(rates, [&] {
               auto copy = records;
               copy[job.spectrum].rates = perturbed;
               return copy;
             }));
    return sensitivity(rho, fo.rho0);
  });
  if (!sens) return std::unexpected(std::move(sens).error());
  std::map<std::string, Loading> whole;
  std::map<std::pair<std::string, std::string>, Loading> channel;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    const auto& f = samplers[jobs[j].spectrum].factors.at(jobs[j].nuclide);
    accumulate_loading(whole[jobs[j].nuclide], (*sens)[j], f, jobs[j].channel);
    accumulate_loading(channel[{jobs[j].nuclide, f.kinds[jobs[j].channel]}], (*sens)[j], f, jobs[j].channel);
  }
  for (const auto& [name, acc] : whole) out.push_back({"cross_sections", name, loading_variance(acc), std::nullopt});
  for (const auto& [key, acc] : channel)
    out.push_back({"cross_sections", key.first, loading_variance(acc), key.second});
  return {};
}

// The nuclides whose decay data is worth perturbing: the material's and
// those of the nominal inventory at any step.
std::set<std::string> relevant_nuclides(const Material& material, const std::vector<Inventory>& rho0) {
  std::set<std::string> relevant;
  for (const auto& n : material_access::composition_names(material)) relevant.insert(n);
  for (const auto& step : rho0)
    for (const auto& [n, v] : step) relevant.insert(n);
  return relevant;
}

// A sensitivity to a relative step, as the variance a datum of relative
// sigma `factor` carries: (s x factor)^2, kept where positive.
PerStep scaled_variance(const PerStep& s, double factor) {
  PerStep v(s.size());
  for (std::size_t i = 0; i < s.size(); ++i)
    for (const auto& [t, x] : s[i]) {
      double c = (x * factor) * (x * factor);
      if (c > 0.0) v[i][t] = c;
    }
  return v;
}

// Half-lives: each relevant perturbed half-life lengthened by STEP in turn,
// its sensitivity scaled by the half-life's relative sigma.
kova::Result<void> half_life_contributors(const FirstOrder& fo,
                                          const decay_branching_uncertainty::HalfLifeSampling& half_lives,
                                          const std::set<std::string>& relevant,
                                          std::vector<uncertainty::Contributor>& out) {
  std::vector<decay_branching_uncertainty::HalfLifeCandidate> kept;
  for (const auto& c : half_lives.half_lives_perturbed)
    if (relevant.contains(c.name)) kept.push_back(c);
  auto sens = kova::parallel::try_map_index(kept.size(), [&](std::size_t j) {
    ChainEdits e;
    e.half_lives[kept[j].name] = kept[j].half_life * (1.0 + STEP);
    return fo.decay_sensitivity(e);
  });
  if (!sens) return std::unexpected(std::move(sens).error());
  for (std::size_t j = 0; j < kept.size(); ++j)
    out.push_back({"half_life", kept[j].name, scaled_variance((*sens)[j], kept[j].sigma / kept[j].half_life),
                   std::nullopt});
  return {};
}

// Decay branchings: for each relevant parent with two modes, the first
// mode's ratio moved by STEP of the smaller ratio d (the second taking the
// rest of the total, so the total is kept), the sensitivity scaled by
// sigma / d.
kova::Result<void> branching_contributors(const FirstOrder& fo,
                                          const decay_branching_uncertainty::Candidates& branching,
                                          const std::set<std::string>& relevant,
                                          std::vector<uncertainty::Contributor>& out) {
  std::vector<decay_branching_uncertainty::TwoModes> kept;
  for (const auto& t : branching.two_modes)
    if (relevant.contains(t.parent)) kept.push_back(t);
  auto sens = kova::parallel::try_map_index(kept.size(), [&](std::size_t j) {
    const auto& t = kept[j];
    double d = std::min(t.ratio, t.total - t.ratio);
    std::vector<double> ratios(2, 0.0);
    ratios[t.first] = t.ratio + STEP * d;
    ratios[t.second] = t.total - (t.ratio + STEP * d);
    ChainEdits e;
    e.branching[t.parent] = ratios;
    return fo.decay_sensitivity(e);
  });
  if (!sens) return std::unexpected(std::move(sens).error());
  for (std::size_t j = 0; j < kept.size(); ++j) {
    double d = std::min(kept[j].ratio, kept[j].total - kept[j].ratio);
    out.push_back({"decay_branching", kept[j].parent, scaled_variance((*sens)[j], kept[j].sigma / d), std::nullopt});
  }
  return {};
}

// Drops the contributors that reach nothing and sorts the rest by reach (the
// summed variance at the last step, largest first), then source, nuclide and
// reaction (a whole-nuclide contributor before its channels).
void rank_contributors(std::vector<uncertainty::Contributor>& out) {
  using uncertainty::Contributor;
  std::erase_if(out, [](const Contributor& c) {
    return std::all_of(c.variance.begin(), c.variance.end(), [](const auto& m) { return m.empty(); });
  });
  auto reach = [](const Contributor& c) {
    double s = 0.0;
    if (!c.variance.empty())
      for (const auto& [t, v] : c.variance.back()) s += v;
    return s;
  };
  std::stable_sort(out.begin(), out.end(), [&](const Contributor& a, const Contributor& b) {
    double ra = reach(a), rb = reach(b);
    if (ra != rb) return ra > rb;
    if (a.source != b.source) return a.source < b.source;
    if (a.nuclide != b.nuclide) return a.nuclide < b.nuclide;
    if (a.reaction.has_value() != b.reaction.has_value()) return !a.reaction.has_value();
    return a.reaction.value_or("") < b.reaction.value_or("");
  });
}

}  // namespace

kova::Result<std::vector<uncertainty::Contributor>> first_order_contributors(
    const Material& material, const std::vector<TransmuteStep>& steps, const std::vector<CollapseRecord>& records,
    const ChainPtr& chain_ptr, ChainFlags flags, const std::optional<ReplicaChains>& step_chains,
    const std::vector<covariance_sample::Sampler>* samplers,
    const decay_branching_uncertainty::HalfLifeSampling* half_lives,
    const decay_branching_uncertainty::Candidates* branching, ReplicaSolver solver) {
  const kova::chain::ChainMap& chain = chain_ptr ? *chain_ptr : no_chain();
  FirstOrder fo{material, steps, records, chain, flags, step_chains, nullptr, nullptr, {}, {}};
  for (const auto& record : records) fo.nominal.push_back(&record.rates);
  if (solver == ReplicaSolver::Compiled) {
    fo.on_records = compile_replicas(material, steps, records, chain, nullptr, flags);
    if (step_chains && step_chains->spectra.size() == records.size())
      fo.on_step_chains = compile_replicas(material, steps, records, chain, &*step_chains, flags);
  }
  KOVA_TRY(fo.rho0, fo.solve_rates(fo.nominal, [&]() -> const std::vector<CollapseRecord>& { return records; }));
  std::vector<uncertainty::Contributor> out;
  if (samplers) KOVA_TRY_VOID(cross_section_contributors(fo, *samplers, out));
  const std::set<std::string> relevant = relevant_nuclides(material, fo.rho0);
  if (half_lives && step_chains) KOVA_TRY_VOID(half_life_contributors(fo, *half_lives, relevant, out));
  if (branching && step_chains) KOVA_TRY_VOID(branching_contributors(fo, *branching, relevant, out));
  rank_contributors(out);
  return out;
}

}  // namespace kova_transmute::replicas
