#pragma once
// Contact dose rate: the dose rate at the surface of a material from its own
// decay photons.
//
// The material is a half-space that emits uniformly and attenuates its own
// photons without scattering.  Half of the photons emitted at any depth head
// for the surface, and the uncollided flux they give there, for a source
// density s and a linear attenuation coefficient mu, is s / (2 mu).  A
// build-up factor stands in for the scattered photons that still arrive.  No
// distance and no volume enter: a larger lump of the same material reads the
// same, so only number densities are taken.
//
// Pure functions: the chain and the process-wide reference tables are only
// read; any number of threads may call them at once.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kova/chain.hpp"
#include "kova/common/error.hpp"
#include "kova_decay/decay.hpp"

namespace kova_decay::contact_dose {

enum class DoseQuantity : std::uint8_t {
  // Absorbed dose rate in air, Gy/h (response: mu_en/rho of dry air).
  AbsorbedAir = 0,
  // Effective dose rate, Sv/h, antero-posterior irradiation (ICRP 116).
  Effective = 1,
};

// Dose rate (Gy/h or Sv/h) per emitting nuclide; only positive values enter
// the map.  Every nuclide at a positive density attenuates; only nuclides of
// the chain emit.
kova::Result<decay::NuclideValues> contact_dose_by_nuclide(const decay::Densities& densities,
                                                           const kova::chain::ChainMap& chain,
                                                           DoseQuantity quantity,
                                                           double build_up);

// The sum of `contact_dose_by_nuclide` in ascending name order (-0.0 when no
// nuclide gives a dose).
kova::Result<double> contact_dose_total(const decay::Densities& densities,
                                        const kova::chain::ChainMap& chain, DoseQuantity quantity,
                                        double build_up);

// Contact doses of many inventories over one list of nuclides (the steps of
// a schedule, the replicas of an ensemble).  Each nuclide's photon lines and
// continua are read from the chain once, and the response and every
// element's attenuation once per line energy (and once per grid of a fold),
// so that an inventory costs sums, products and quotients.  Every dose is
// the one `contact_dose_by_nuclide` gives the same inventory on the same
// chain, to the last bit, and every refusal is its refusal.  A nuclide's
// emission rates may be scaled, as a chain whose sources carry
// `DecaySource::scale_rates` would give them (a drawn half-life).
//
// The chain must outlive the evaluator.  `evaluate` may run on any number
// of threads at once.
class DoseEvaluator {
 public:
  // Fails as `contact_dose_by_nuclide` does on a build-up factor that is not
  // positive and finite.
  static kova::Result<DoseEvaluator> create(std::span<const std::string> names, const kova::chain::ChainMap& chain,
                                            DoseQuantity quantity, double build_up);

  const std::vector<std::string>& names() const;

  // The dose rate (Gy/h or Sv/h) of each nuclide of the inventory
  // `densities` (atoms/barn-cm, one per name), 0 where it gives none.
  // `rates`: one factor per name on its decay sources' emission rates, or
  // empty for none.
  kova::Result<void> evaluate(std::span<const double> densities, std::span<const double> rates,
                              std::vector<double>& doses) const;

  struct Data;

 private:
  std::shared_ptr<const Data> data_;
};

// The break points on which continua are folded with the per-photon response
// over [lo, hi]: every knot of `tables` and of `continua` strictly inside
// (lo, hi), the clipped ends max(first, lo) and min(last, hi) of each
// continuum, and lo and hi; ascending, without repeats.
std::vector<double> fold_grid(double lo, double hi, std::span<const std::span<const double>> tables,
                              std::span<const std::span<const double>> continua);

}  // namespace kova_decay::contact_dose
