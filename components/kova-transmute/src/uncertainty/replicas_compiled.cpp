// The schedule of one case solved for a replica or a perturbation: stepped,
// or through the pattern compiled once.  Holds: the compiled settings are
// the stepped ones (the nominal collapses' rates at each pulse's flux
// magnitude on the chains a replica's edits apply to, the cooldown chain),
// so the compiled solve gives the stepped densities bit for bit.
#include "replicas_compiled.hpp"

#include <bit>

#include "kova_transmute/solve/multigroup.hpp"

namespace kova_transmute::replicas {

using collapse::replica_steps;
using uncertainty::Inventory;

// One function-local static empty chain, built on first use, so the returned reference stays valid
// for the rest of the program.
const kova::chain::ChainMap& no_chain() {
  static const kova::chain::ChainMap NONE;
  return NONE;
}

kova::Result<std::vector<Inventory>> solve_stepped(const Material& material, const std::vector<TransmuteStep>& steps,
                                                   const std::vector<CollapseRecord>& records,
                                                   const kova::chain::ChainMap& cooldown, ChainFlags flags) {
  // An error from replica_steps is passed on unchanged; otherwise densities_of turns the stepped
  // result into one inventory per step.
  auto m = replica_steps(material, steps, records, cooldown, flags);
  if (!m) return kova::fail(m.error());
  return densities_of(*m);
}

std::unique_ptr<CompiledReplicas> compile_replicas(const Material& material, const std::vector<TransmuteStep>& steps,
                                                   const std::vector<CollapseRecord>& collapsed,
                                                   const kova::chain::ChainMap& unfolded,
                                                   const ReplicaChains* step_chains, ChainFlags flags) {
  using compiled_schedule::CompiledSchedule;
  static const kova::matrix::WeightMap NO_WEIGHTS;
  static const kova::matrix::RateMap NO_RATES;
  // With step chains, the cooldown is their unfolded chain and each spectrum uses its own step
  // chain; without them, each record uses its own chain, or the cooldown when it has none.
  const kova::chain::ChainMap& cooldown = step_chains ? *step_chains->unfolded : unfolded;
  auto chain_of = [&](std::size_t k) -> const kova::chain::ChainMap* {
    if (step_chains) return step_chains->spectra[k].get();
    return collapsed[k].chain ? collapsed[k].chain.get() : &cooldown;
  };
  auto out = std::make_unique<CompiledReplicas>();
  std::vector<CompiledSchedule::Template::Setting> forms;
  // Key 0 means cooldown, and spectrum k is stored as k + 1 so it never clashes with 0. Flux is
  // keyed by its bit pattern, so only bit-identical fluxes share a setting.
  std::map<std::pair<std::size_t, std::uint64_t>, std::size_t> setting_of;  // (spectrum + 1 or 0, flux bits)
  std::vector<std::pair<std::size_t, double>> made;                        // (spectrum + 1 or 0, flux)
  for (const auto& step : steps) {
    std::pair<std::size_t, std::uint64_t> key{0, 0};
    double flux = 0.0;
    if (step.irradiation) {
      // A step naming a spectrum past the collapsed records cannot be compiled, so the whole case
      // returns none and the caller steps it.
      if (step.irradiation->spectrum >= collapsed.size()) return nullptr;
      flux = step.irradiation->rate;
      key = {step.irradiation->spectrum + 1, std::bit_cast<std::uint64_t>(flux)};
    }
    // A repeated key reuses the first setting. For example, irradiating spectrum 0 at 1e14,
    // cooling, then irradiating spectrum 0 at 1e14 gives settings 0, 1, 0 and two entries in made.
    const auto [it, fresh] = setting_of.try_emplace(key, made.size());
    if (fresh) made.emplace_back(key.first, flux);
    out->plan.emplace_back(it->second, step.dt);
  }
  out->scaled.reserve(made.size());
  for (const auto& [spectrum, flux] : made) {
    if (spectrum == 0) {
      // An empty map keeps scaled indexed by setting even for a cooldown.
      out->scaled.emplace_back();
      forms.push_back({&cooldown, &NO_WEIGHTS, std::nullopt, 0.0});
    } else {
      const auto& record = collapsed[spectrum - 1];
      out->scaled.push_back(multigroup::scale_rates(record.rates, flux));
      // Each irradiation form carries its spectrum index and flux beside its chain and fission
      // weights.
      forms.push_back({chain_of(spectrum - 1), &record.fission_weights, spectrum - 1, flux});
    }
  }
  // Settings are built only after scaled is complete, because they point into it. Those pointers
  // stay valid because out is heap-owned and scaled is not resized afterwards.
  for (std::size_t s = 0; s < made.size(); ++s) {
    out->settings.push_back({forms[s].chain, made[s].first == 0 ? &NO_RATES : &out->scaled[s], forms[s].weights});
  }
  out->schedule = CompiledSchedule::compile(material, out->settings, flags.reactions_loaded,
                                            flags.fission_yields_loaded);
  // When the pattern cannot be compiled, none is returned and the case is stepped.
  if (!out->schedule) return nullptr;
  std::vector<const kova::matrix::RateMap*> nominal;
  for (const auto& record : collapsed) nominal.push_back(&record.rates);
  out->values = CompiledSchedule::Template::make(*out->schedule, forms, nominal);
  if (!out->values) return nullptr;
  out->names = std::make_shared<const uncertainty::NuclideIndex>(out->schedule->names());
  return out;
}

kova::Result<std::optional<compiled_schedule::CompiledSchedule::Rows>> compiled_rows(
    const CompiledReplicas& plan, std::span<const kova::matrix::RateMap* const> rates,
    const std::map<std::string, double>* half_lives, const std::map<std::string, std::vector<double>>* branching) {
  // A draw whose values do not fit the pattern gives an empty optional inside a success, which is
  // kept apart from an error.
  const auto values = plan.values->values({rates, half_lives, branching});
  if (!values) return std::optional<compiled_schedule::CompiledSchedule::Rows>();
  return plan.schedule->run_rows(plan.plan, nullptr, &*values);
}

std::optional<kova::Result<std::vector<Inventory>>> solve_compiled(
    const CompiledReplicas& plan, std::span<const kova::matrix::RateMap* const> rates,
    const std::map<std::string, double>* half_lives, const std::map<std::string, std::vector<double>>* branching) {
  auto rows = compiled_rows(plan, rates, half_lives, branching);
  // An error from compiled_rows is returned as the result's error. The none case on the next line
  // tells the caller to step the case instead.
  if (!rows) return kova::Result<std::vector<Inventory>>(std::unexpected(std::move(rows).error()));
  if (!*rows) return std::nullopt;
  const auto& names = *plan.names;
  const std::size_t n = names.size();
  std::vector<Inventory> out(plan.plan.size());
  // Rows are flat and step-major, so step k, nuclide i sits at k * n + i; with n = 3, step 2,
  // nuclide 1 is at 7. Only held nuclides enter the inventory, and the end hint is cheap when
  // names come in key order.
  for (std::size_t k = 0; k < out.size(); ++k)
    for (std::size_t i = 0; i < n; ++i)
      if ((*rows)->held[k * n + i]) out[k].emplace_hint(out[k].end(), names[i], (*rows)->densities[k * n + i]);
  return kova::Result<std::vector<Inventory>>(std::move(out));
}

}  // namespace kova_transmute::replicas
