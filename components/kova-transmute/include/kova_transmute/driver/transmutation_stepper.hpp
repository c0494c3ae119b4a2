#pragma once
// One schedule step of one material: gather the nuclides the step can reach,
// build the step's burn-up matrix and solve dN/dt = A N over the step with
// CRAM48.  The inventory after the step is a material in sum mode holding
// densities only.
#include "kova/chain.hpp"
#include "kova/common/error.hpp"
#include "kova/matrix.hpp"
#include "kova_transmute/driver/material_access.hpp"

namespace kova_transmute::transmutation_stepper {

// Densities at or below this many atoms per barn-cm are dropped after a step,
// unless the nuclide's activity is at least ACTIVITY_SHARE_FLOOR of the
// material's total activity after the step.
inline constexpr double DENSITY_FLOOR = 1e-30;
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

}  // namespace kova_transmute::transmutation_stepper
