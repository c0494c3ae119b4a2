#pragma once
// One schedule step of one material: gather the nuclides the step can reach,
// build the step's burn-up matrix and solve dN/dt = A N over the step with
// CRAM48.  A nuclide of the material that the chain does not hold has no
// decay data and no reactions, so it is stable: every step carries it
// unchanged.  The inventory after the step is a material in sum mode holding
// densities only.  The parts of a step that every path stepping a material
// shares are here too (the links a step walks, the settling of the solved
// densities under the floors, the fission-yield check): the compiled
// schedule solves the very matrix this stepper builds, and settles it alike.
#include <concepts>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "kova/chain.hpp"
#include "kova/chain_screening.hpp"
#include "kova/common/error.hpp"
#include "kova/matrix.hpp"
#include "kova/triplet.hpp"
#include "kova_transmute/solve/material_access.hpp"

namespace kova_transmute::transmutation_stepper {

// A nuclide whose density after a step is at or below DENSITY_SHARE_FLOOR of
// the material's total atom density at the start of the step is dropped
// (1e-30 atoms per barn-cm in a material of 0.1 atoms per barn-cm), unless
// its activity is at least ACTIVITY_SHARE_FLOOR of the material's total
// activity after the step.  Both are shares, so multiplying every starting
// density by a constant multiplies every result by it, however the schedule
// is split into steps: a composition given per atom, per fission or per
// becquerel loses nothing an absolute floor would take.  The chain
// screening leaves out what stays below this same share.
inline constexpr double DENSITY_SHARE_FLOOR = kova::chain::POPULATED_SHARE;
inline constexpr double ACTIVITY_SHARE_FLOOR = 1e-15;

// The stepper interface: one operation, `step`.
template <typename S>
concept TransmutationStepper = requires(const S& s, const material_access::Material& m,
                                        const kova::chain::ChainMap& c, const kova::matrix::RateMap& r,
                                        const kova::matrix::WeightMap& w) {
  { s.step(m, c, r, w, true, true, 1.0) } -> std::same_as<kova::Result<material_access::Material>>;
};

// The one implementation.  (Its name is historical: the step is solved with
// CRAM48, not an Euler step.)
struct ForwardEulerStepper {
  // The material after `dt` seconds under `rates` (1/s per atom; empty for a
  // cooldown) with the fission-yield `weights`.
  kova::Result<material_access::Material> step(const material_access::Material& material,
                                               const kova::chain::ChainMap& chain,
                                               const kova::matrix::RateMap& rates,
                                               const kova::matrix::WeightMap& weights, bool reactions_loaded,
                                               bool fission_yields_loaded, double dt) const;
};

static_assert(TransmutationStepper<ForwardEulerStepper>);

// ------------------------------------------------------------------ what every path shares

// Calls add(name) for every nuclide one link of the step leads to from `nuc`:
// its decay daughters and released particles, and, for every reaction of a
// positive rate, the product, the released particles and the fission
// products of any yield set.
template <typename F>
void each_successor(const std::string& name, const kova::chain::ChainNuclide& nuc,
                    const kova::matrix::RateMap& rates, F&& add) {
  for (const auto& mode : nuc.decay_modes) {
    if (mode.target) add(*mode.target);
    for (const auto& light : kova::matrix::decay_particle_products(mode.type)) add(light.name);
  }
  const auto entry = rates.find(name);
  if (entry == rates.end()) return;
  for (const auto& reaction : nuc.reactions) {
    const auto r = entry->second.find(reaction.type);
    if (r == entry->second.end() || !(r->second > 0.0)) continue;
    if (reaction.target) add(*reaction.target);
    for (const auto& light : kova::matrix::light_particle_products(reaction.type)) add(light.name);
    if (reaction.type.find("fission") != std::string::npos && nuc.fission_yields) {
      for (const auto& set : nuc.fission_yields->entries()) {
        for (const auto& [product, y] : set.yields) {
          if (y > 0.0) add(product);
        }
      }
    }
  }
}

// The end of a step after the solve: nuclides nothing feeds decay (or burn)
// away by their own exponential, the rational approximation is used only
// where there is production; then the densities that stay, judged against
// `total`, the material's atom density at the start of the step.  `keep[i]`
// tells whether nuclide i stays; the values are returned.  `name_of(i)`
// names nuclide i where its density comes out as no finite number.
kova::Result<std::vector<double>> settle(std::span<const kova::Triplet> triplets, std::span<const double> start,
                                         std::span<const double> solved, std::span<const double> lambdas, double dt,
                                         double total, const std::function<std::string(std::size_t)>& name_of,
                                         std::vector<char>& keep);

// Refuses a non-zero fission rate of a nuclide with no fission-product
// yields, own or borrowed: its fissions would remove atoms and produce nothing.
kova::Result<void> check_fission_yields(std::span<const std::string> order, const kova::chain::ChainMap& chain,
                                        const kova::matrix::RateMap& rates);

}  // namespace kova_transmute::transmutation_stepper
