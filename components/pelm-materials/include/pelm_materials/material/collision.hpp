#pragma once
// Monte Carlo sampling of a neutron's next collision in a material: which
// nuclide it interacts with, and how far it travels first.
//
// Both samplers read the caches a macroscopic cross-section calculation
// leaves in the material (unified grid, per-nuclide totals with their names,
// the total per MT, the fast total table) and never change them.  Each draws
// one uniform double from 52 random bits of its generator's next word
// (`pelm_nuclide::random::unit_from_mantissa`).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kova/common/error.hpp"
#include "pelm_materials/material.hpp"
#include "pelm_materials/material/macro_xs.hpp"
#include "pelm_nuclide/random.hpp"

namespace pelm_materials::material::collision {

// Nothing for a finite neutron energy; for any other, the error
// "{operation}: energy {} is not a finite number of eV".
kova::Result<void> check_energy(std::string_view operation, double energy);

// The generator of one sampling call: seeded from `seed`, or, without one,
// from one fixed built-in state, so equal arguments always give equal draws.
pelm_nuclide::random::SeededGenerator generator_for(std::optional<std::uint64_t> seed);

// Sigma_t (1/cm) at `energy` (eV) through the fast table built on `grid`:
// the end values at or outside the grid's ends; inside, the bucket of ln E
// names where a forward scan, bounded by the next bucket's start, finds the
// grid interval to interpolate linearly in.  NaN for an empty table.
double fast_total(const MaterialFastXS& fast, const std::vector<double>& grid, double energy);

// The nuclide a neutron of `energy` (eV) interacts with, drawn in proportion
// to the nuclides' macroscopic totals interpolated at the energy.  A single
// nuclide is returned without a draw.  Fails for an energy that is not
// finite, before the per-nuclide totals exist, and when no nuclide has a
// positive total at the energy (the message lists every nuclide's value).
kova::Result<std::string> sample_interacting_nuclide(const Material& material, double energy,
                                                     pelm_nuclide::random::WordGenerator& g);

// The distance (cm) to the next collision, -ln(xi) / Sigma_t, Sigma_t from
// the fast table when the material has one, else the stored MT 1 total
// interpolated on the unified grid.  Fails for an energy that is not finite,
// without a stored total, and for a total that is not positive.
kova::Result<double> sample_distance_to_collision(const Material& material, double energy,
                                                  pelm_nuclide::random::WordGenerator& g);

}  // namespace pelm_materials::material::collision
