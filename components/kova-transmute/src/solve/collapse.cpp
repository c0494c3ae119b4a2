// The schedule loop over collapse records and the coupled branching of a
// replica.
#include "kova_transmute/solve/collapse.hpp"

#include <memory>

#include "kova/common/stop.hpp"
#include "kova_transmute/solve/multigroup.hpp"
#include "kova_transmute/solve/transmutation_stepper.hpp"

namespace kova_transmute::collapse {

// Steps each material forward from the one before it, so out[k] is the material after the first
// k+1 steps. A step without irradiation runs on the unfolded chain with empty rates and no fission
// weights. An empty schedule gives an empty vector.
kova::Result<std::vector<Material>> replica_steps(const Material& material, const std::vector<TransmuteStep>& steps,
                                                  const std::vector<CollapseRecord>& records,
                                                  const kova::chain::ChainMap& unfolded, ChainFlags flags) {
  static const kova::matrix::WeightMap NO_WEIGHTS;
  const transmutation_stepper::ForwardEulerStepper stepper;
  std::vector<Material> out;
  out.reserve(steps.size());
  // Points at the input first and then at the newest element of out; the reserve above keeps
  // push_back from reallocating, so this pointer stays valid.
  const Material* current = &material;
  for (const auto& step : steps) {
    kova::stop::check();  // a long schedule stops between its steps
    kova::matrix::RateMap rates;
    const kova::matrix::WeightMap* weights = &NO_WEIGHTS;
    const kova::chain::ChainMap* chain = &unfolded;
    if (step.irradiation) {
      // The spectrum is an index into records; for example, spectrum 2 with two records fails here
      // before any indexing.
      if (step.irradiation->spectrum >= records.size()) {
        return kova::fail("step names spectrum {} but only {} collapse records were given", step.irradiation->spectrum,
                          records.size());
      }
      const auto& rec = records[step.irradiation->spectrum];
      // Records are const and may be named by many steps, so each step builds its own scaled copy
      // of the record's rates.
      rates = multigroup::scale_rates(rec.rates, step.irradiation->rate);
      weights = &rec.fission_weights;
      // A record without its own chain falls back to the unfolded chain.
      if (rec.chain) chain = rec.chain.get();
    }
    KOVA_TRY(auto next, stepper.step(*current, *chain, rates, *weights, flags.reactions_loaded,
                                     flags.fission_yields_loaded, step.dt));
    out.push_back(std::move(next));
    current = &out.back();
  }
  return out;
}

kova::Result<branching_rule::FoldedChain> apply_coupled_branching(const ChainPtr& chain,
                                                                  const BranchTablePtr& branching,
                                                                  const TargetProductions& productions,
                                                                  kova::matrix::RateMap& rates,
                                                                  const std::optional<CoupledExtra>& extra) {
  branching_rule::RulesByParent rules;
  branching_rule::RatesByParent list_rates;
  for (const auto& [parent, reactions] : productions) {  // std::map: ascending names
    if (!branching || !chain->contains(parent)) continue;
    const auto table = branching->curves.find(parent);
    if (table == branching->curves.end()) continue;
    for (const auto& [reaction, pairs] : reactions) {
      const auto curves = table->second.find(reaction);
      if (curves == table->second.end()) continue;
      // An aliasing pointer: it points at one curve list but shares ownership of the whole
      // branching table, keeping the table alive while the rule holds it.
      std::shared_ptr<const branching_rule::CurveList> keeper(branching, &curves->second);
      KOVA_TRY(auto rule, branching_rule::ListRule::create(parent, reaction, std::move(keeper)));
      // Create can succeed without a rule; such a pair adds nothing to rules or list_rates.
      if (!rule) continue;
      branching_rule::ListRates lr;
      lr.partials.assign(rule->curves.size(), 0.0);
      lr.rate_factor = 1.0;
      for (const auto& [target, rate] : pairs) {
        // Each target's rate goes to the first included curve naming it. A target with no such
        // curve is dropped, and repeated targets sum.
        for (std::size_t i = 0; i < rule->curves.size(); ++i) {
          if (rule->included[i] && rule->curves[i]->target == target) {
            lr.partials[i] += rate;
            break;
          }
        }
      }
      // Inelastic scattering takes its total only from extra, and counts as transported only when
      // found there. Any other reaction reads its total from rates, keeps the default when absent,
      // and is always marked transported.
      if (reaction == "(n,n')") {
        if (extra) {
          if (const auto it = extra->inelastic_totals.find(parent); it != extra->inelastic_totals.end()) {
            lr.total = it->second;
            lr.has_transport = true;
          }
        }
      } else {
        const auto pr = rates.find(parent);
        if (pr != rates.end()) {
          if (const auto rr = pr->second.find(reaction); rr != pr->second.end()) lr.total = rr->second;
        }
        lr.has_transport = true;
      }
      if (extra) {
        if (const auto it = extra->clipped_extrapolated.find({parent, reaction});
            it != extra->clipped_extrapolated.end()) {
          lr.clipped = it->second.first;
          lr.extrapolated = it->second.second;
        }
      }
      // rules and list_rates stay parallel per parent: the k-th rates belong to the k-th rule.
      rules[parent].push_back(std::move(*rule));
      list_rates[parent].emplace_back(std::move(lr));
    }
  }
  // rates goes in by non-const reference, so the MT5 measure below reads it as folding leaves it.
  KOVA_TRY(auto folded, branching_rule::fold_branching_into_chain(chain, rules, list_rates, rates));
  if (extra) folded.report.unmodelled_mt5 = branching_rule::measure_unmodelled_mt5(rates, extra->mt5_rates);
  return folded;
}

}  // namespace kova_transmute::collapse
