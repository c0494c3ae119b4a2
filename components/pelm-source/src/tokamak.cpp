// The tokamak plasma source: parameters validated before use, profiles and
// Bosch-Hale reactivities, and the emission mesh.  Radii outside the plasma
// are refused, indices from doubles saturate, and a mesh beyond
// MAX_MESH_CELLS is refused rather than allocated.
#include "pelm_source/tokamak.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kova/common/text.hpp"

namespace pelm_source::tokamak {

using distribution::energy::Normal;
using distribution::energy::Uniform;
using distribution::spatial::CylindricalRing;
using distribution::spatial::Univariate;
using kova::text::Plain;

namespace {

// Serves both the angle bounds checked in validate and the poloidal step of the emission grid in
// sources.
constexpr double TWO_PI = 6.283185307179586;

// The largest mesh the discretisation accepts: two grids of doubles per
// reaction stay within a few gigabytes.
constexpr std::uint64_t MAX_MESH_CELLS = 100'000'000;

// Truncation toward zero that saturates: negative values and NaN give 0.
std::uint64_t saturating_index(double x) {
  // The negated comparison sends NaN and every value at or below zero to index 0 in one test.
  if (!(x > 0.0)) return 0;
  // 2^64 is the first double that no longer fits a 64-bit unsigned integer; converting it or
  // anything larger would be undefined, so such values saturate to the maximum instead.
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

}  // namespace

// Any value other than Tritium, not only Deuterium, reads as "Deuterium".
std::string_view fuel_ion_name(FuelIon ion) noexcept { return ion == FuelIon::Tritium ? "Tritium" : "Deuterium"; }

// Checks run in a fixed order and the first failure is returned; the finiteness pass runs last, so
// an infinite input can fail an earlier range check with that check's message instead.
kova::Result<void> TokamakPlasma::validate() const {
  if (major_radius <= 0.0) return kova::fail("major_radius must be positive (got {})", Plain{major_radius});
  if (minor_radius <= 0.0) return kova::fail("minor_radius must be positive (got {})", Plain{minor_radius});
  if (minor_radius >= major_radius)
    return kova::fail("minor_radius must be less than major_radius (got {} >= {})", Plain{minor_radius},
                      Plain{major_radius});
  if (elongation <= 0.0) return kova::fail("elongation must be positive (got {})", Plain{elongation});
  // Written as a negated test so that a NaN triangularity is refused here rather than slipping
  // through.
  if (!(std::abs(triangularity) <= 1.0))
    return kova::fail("triangularity must be between -1 and 1 (got {})", Plain{triangularity});
  if (pedestal_radius >= minor_radius)
    return kova::fail("pedestal_radius must be less than minor_radius (got {} >= {})", Plain{pedestal_radius},
                      Plain{minor_radius});
  // Keeps the shifted magnetic axis well inside the plasma; the shift term of the (R, Z) mapping
  // is largest at the centre and vanishes at the edge.
  if (std::abs(shafranov_factor) >= minor_radius * 0.5)
    return kova::fail("abs(shafranov_factor) must be less than half the minor radius (got {} >= {})",
                      Plain{std::abs(shafranov_factor)}, Plain{minor_radius * 0.5});
  const std::pair<const char*, double> densities[] = {{"ion_density_centre", ion_density_centre},
                                                      {"ion_density_pedestal", ion_density_pedestal},
                                                      {"ion_density_separatrix", ion_density_separatrix}};
  for (const auto& [name, value] : densities)
    if (value <= 0.0) return kova::fail("{} must be positive (got {})", name, Plain{value});
  const std::pair<const char*, double> temperatures[] = {{"ion_temperature_centre", ion_temperature_centre},
                                                         {"ion_temperature_pedestal", ion_temperature_pedestal},
                                                         {"ion_temperature_separatrix", ion_temperature_separatrix}};
  // Temperatures may be exactly zero, unlike densities; a zero temperature gives zero reactivity
  // and hence no emission.
  for (const auto& [name, value] : temperatures)
    if (value < 0.0) return kova::fail("{} must not be negative (got {})", name, Plain{value});
  if (!(std::abs(start_angle) <= TWO_PI))
    return kova::fail("start_angle must be between -2*pi and 2*pi (got {})", Plain{start_angle});
  // A zero extent is refused because sources builds a Uniform azimuth over it, and Uniform::make
  // needs its lower bound strictly below its upper one.
  if (rotation_angle == 0.0 || !(std::abs(rotation_angle) <= TWO_PI))
    return kova::fail("rotation_angle must be a non-zero value between -2*pi and 2*pi (got {})", Plain{rotation_angle});
  // A non-zero n_Z also keeps the division in the mesh-size check of sources defined.
  if (mesh_resolution.first == 0 || mesh_resolution.second == 0)
    return kova::fail("mesh_resolution must be positive in both directions (got ({}, {}))", mesh_resolution.first,
                      mesh_resolution.second);
  if (grid_density == 0) return kova::fail("grid_density must be positive (got 0)");
  if (fuel.empty()) return kova::fail("fuel must contain at least one species");
  for (const auto& [ion, fraction] : fuel)
    if (!(fraction > 0.0 && fraction <= 1.0))
      return kova::fail("fuel fractions must be greater than 0 and at most 1 (got {} for {})", Plain{fraction},
                        fuel_ion_name(ion));
  double sum = -0.0;
  for (const auto& entry : fuel) sum += entry.second;
  // The 1e-9 tolerance absorbs rounding, so fractions such as 0.3 and 0.7 pass even if their sum
  // is not exactly 1.
  if (std::abs(sum - 1.0) > 1e-9) return kova::fail("fuel fractions must sum to 1 (got {})", Plain{sum});

  // The comparisons above let NaN through (and infinities through some);
  // a non-finite geometry, density or temperature would otherwise turn into
  // NaN strengths or positions.
  const std::pair<const char*, double> finite[] = {
      {"major_radius", major_radius},
      {"minor_radius", minor_radius},
      {"elongation", elongation},
      {"pedestal_radius", pedestal_radius},
      {"shafranov_factor", shafranov_factor},
      {"ion_density_centre", ion_density_centre},
      {"ion_density_pedestal", ion_density_pedestal},
      {"ion_density_separatrix", ion_density_separatrix},
      {"ion_temperature_centre", ion_temperature_centre},
      {"ion_temperature_pedestal", ion_temperature_pedestal},
      {"ion_temperature_separatrix", ion_temperature_separatrix}};
  for (const auto& [name, value] : finite)
    if (!std::isfinite(value)) return kova::fail("{} must be finite (got {})", name, Plain{value});
  return {};
}

kova::Result<std::vector<std::pair<FusionReactants, double>>> TokamakPlasma::reactions() const {
  double f_d = -0.0, f_t = -0.0;
  // Fractions are totalled per ion, so repeated entries for the same ion add up.
  for (const auto& [ion, fraction] : fuel) (ion == FuelIon::Deuterium ? f_d : f_t) += fraction;
  // Pure tritium fuel ends here, since every reaction produced below needs deuterium.
  if (fuel.empty() || f_d == 0.0)
    return kova::fail(
        "fuel must contain deuterium: T-T fusion is not supported (Kova has no T(t,2n) neutron spectrum model)");
  std::vector<std::pair<FusionReactants, double>> out;
  // Example: f_d = 0.5 and f_t = 0.5 give D-T weight 0.25 and D-D weight 0.125; D-T is listed only
  // when tritium is present, and always before D-D.
  if (f_t > 0.0) out.emplace_back(FusionReactants::DT, f_d * f_t);
  out.emplace_back(FusionReactants::DD, f_d * (f_d * 0.5));
  return out;
}

namespace {
// The negated range test also refuses a NaN radius.
kova::Result<void> check_radius(double r, double a) {
  if (!(r >= 0.0 && r <= a))
    return kova::fail("minor radius position must be between 0 and the plasma minor radius {} cm (got {} cm)",
                      Plain{a}, Plain{r});
  return {};
}
}  // namespace

kova::Result<double> TokamakPlasma::ion_density(double r) const {
  const double a = minor_radius;
  KOVA_TRY_VOID(check_radius(r, a));
  // L mode is a single parabolic power law; at r = 0 it returns the centre density.
  if (mode == ConfinementMode::L) return ion_density_centre * std::pow(1.0 - (r / a) * (r / a), ion_density_peaking_factor);
  const double r_ped = pedestal_radius;
  // H and A modes: a power law from the pedestal value up to the centre value inside r_ped, then a
  // straight line outside it; both pieces give ion_density_pedestal at r = r_ped, so the profile
  // is continuous there.
  if (r < r_ped)
    return ion_density_pedestal + (ion_density_centre - ion_density_pedestal) *
                                      std::pow(1.0 - (r / r_ped) * (r / r_ped), ion_density_peaking_factor);
  // Linear from the pedestal value at r_ped down to the separatrix value at r = a; the division
  // needs r_ped < a, which validate ensures.
  return ion_density_separatrix + ((ion_density_pedestal - ion_density_separatrix) * (a - r)) / (a - r_ped);
}

kova::Result<double> TokamakPlasma::ion_temperature(double r) const {
  const double a = minor_radius;
  KOVA_TRY_VOID(check_radius(r, a));
  if (mode == ConfinementMode::L)
    return ion_temperature_centre * std::pow(1.0 - (r / a) * (r / a), ion_temperature_peaking_factor);
  const double r_ped = pedestal_radius;
  if (r < r_ped)
    return ion_temperature_pedestal +
           (ion_temperature_centre - ion_temperature_pedestal) *
               std::pow(1.0 - std::pow(r / r_ped, ion_temperature_beta), ion_temperature_peaking_factor);
  return ion_temperature_separatrix +
         ((ion_temperature_pedestal - ion_temperature_separatrix) * (a - r)) / (a - r_ped);
}

// R = shift (1 - (a'/a)^2) + R0 + a' cos(alpha + delta sin alpha) and Z = kappa a' sin alpha; for
// example a' = a and alpha = 0 give (R0 + a, 0). sources inlines the same mapping, so a change
// here must be mirrored there.
RZ convert_a_alpha_to_r_z(double a_prime, double alpha, double shafranov_factor, double minor_radius,
                          double major_radius, double triangularity, double elongation) {
  const double ratio = a_prime / minor_radius;
  const double r = shafranov_factor * (1.0 - ratio * ratio) +
                   (major_radius + a_prime * std::cos(alpha + triangularity * std::sin(alpha)));
  const double z = (elongation * a_prime) * std::sin(alpha);
  return {r, z};
}

namespace {
// Per-reaction fit coefficients; c1 to c7 enter the theta denominator and the final prefactor.
struct BoschHale {
  double bg2;   // B_G^2, keV
  double mrc2;  // reduced mass energy, keV
  double c1, c2, c3, c4, c5, c6, c7;
};
constexpr BoschHale BOSCH_HALE_DD{31.397 * 31.397, 937814.0, 5.4336e-12, 5.85778e-3, 7.68222e-3, 0.0, -2.964e-6,
                                  0.0,             0.0};
constexpr BoschHale BOSCH_HALE_DT{34.3827 * 34.3827, 1124656.0, 1.17302e-9, 1.51361e-2, 7.51886e-2, 4.60643e-3,
                                  1.35e-2,           -1.0675e-4, 1.366e-5};
}  // namespace

double fusion_reactivity(FusionReactants reaction, double ion_temperature) {
  if (ion_temperature <= 0.0) return 0.0;
  const BoschHale& c = reaction == FusionReactants::DT ? BOSCH_HALE_DT : BOSCH_HALE_DD;
  const double t = ion_temperature * 0.001;  // keV
  const double theta =
      t / (1.0 - t * (c.c2 + t * (c.c4 + t * c.c6)) / (1.0 + t * (c.c3 + t * (c.c5 + t * c.c7))));
  // Computes theta from the rational fit in T (keV), then xi = (B_G^2 / (4 theta))^(1/3), then
  // <sigma v> = c1 theta sqrt(xi / (mrc2 T^3)) exp(-3 xi) in cm^3/s; the final factor 1e-6
  // converts this to m^3/s.
  const double xi = std::cbrt(c.bg2 / (4.0 * theta));
  const double sigma_v_cm3 = std::exp(-3.0 * xi) * ((c.c1 * theta) * std::sqrt(xi / (t * (t * (t * c.mrc2)))));
  return sigma_v_cm3 * 1e-6;
}

// Samples a grid_density by grid_density midpoint grid over (r, alpha), maps each point to (R, Z),
// and deposits volume-weighted emission and emission-weighted temperature into the (R, Z) mesh
// cell it lands in, separately for each reaction; every non-empty cell then becomes one ring
// source.
kova::Result<std::vector<source::Source>> TokamakPlasma::sources() const {
  KOVA_TRY_VOID(validate());
  KOVA_TRY(const auto reacts, reactions());

  const std::uint64_t n_r = mesh_resolution.first;
  const std::uint64_t n_z = mesh_resolution.second;
  // Compares by division so that n_r * n_z cannot overflow: (20000, 10000) is refused because
  // 100000000 / 10000 = 10000 < 20000.
  if (n_r > MAX_MESH_CELLS / n_z)
    return kova::fail("mesh_resolution ({}, {}) is too large: at most {} cells are supported", n_r, n_z,
                      MAX_MESH_CELLS);
  const std::size_t cells = static_cast<std::size_t>(n_r * n_z);
  const std::size_t n_react = reacts.size();

  const double r0 = major_radius, a = minor_radius, kappa = elongation, delta = triangularity;
  const double shift = shafranov_factor;
  // The box spans R0 ± a widened by |shift| on both sides, and Z ± a kappa, which covers every
  // mapped point.
  const double r_min = (r0 - a) - std::abs(shift);
  const double r_max = std::abs(shift) + (r0 + a);
  const double h = a * kappa;

  std::vector<double> r_edges(n_r + 1), z_edges(n_z + 1);
  const double nr_d = static_cast<double>(n_r), nz_d = static_cast<double>(n_z);
  for (std::uint64_t i = 0; i <= n_r; ++i) r_edges[i] = r_min + (static_cast<double>(i) * (r_max - r_min)) / nr_d;
  // Example: n_z = 2 and h = 100 give edges -100, 0 and 100.
  for (std::uint64_t j = 0; j <= n_z; ++j) z_edges[j] = (static_cast<double>(j) * (h + h)) / nz_d - h;

  const double g_d = static_cast<double>(grid_density);
  const double dr = a / g_d;
  const double dalpha = TWO_PI / g_d;

  std::vector<std::vector<double>> emission(n_react, std::vector<double>(cells, 0.0));
  std::vector<std::vector<double>> weighted_t(n_react, std::vector<double>(cells, 0.0));
  std::vector<double> rate(n_react, 0.0);

  for (std::uint64_t i = 0; i < grid_density; ++i) {
    // Midpoints, so r runs from dr/2 to a - dr/2 and stays inside check_radius's range, which
    // keeps both profile calls below from failing.
    const double r = dr * (static_cast<double>(i) + 0.5);
    KOVA_TRY(const double n, ion_density(r));
    KOVA_TRY(const double t, ion_temperature(r));
    bool emits = false;
    for (std::size_t k = 0; k < n_react; ++k) {
      // Pair density times reactivity: n^2 times the pair weight from reactions, times <sigma v>
      // at the local temperature.
      rate[k] = n * (n * reacts[k].second) * fusion_reactivity(reacts[k].first, t);
      if (rate[k] > 0.0) emits = true;
    }
    if (!emits) continue;

    const double ratio = r / a;
    for (std::uint64_t j = 0; j < grid_density; ++j) {
      const double alpha = dalpha * (static_cast<double>(j) + 0.5);
      const double s = std::sin(alpha);
      const double alpha_p = alpha + delta * s;
      const double cos_ap = std::cos(alpha_p);
      const double big_r = shift * (1.0 - ratio * ratio) + (r0 + r * cos_ap);
      const double big_z = (kappa * r) * s;
      // Guards against points that land outside the box through rounding.
      if (!(r_min <= big_r && big_r <= r_max && -h <= big_z && big_z <= h)) continue;

      // A point exactly on r_max would give index n_r, so the index is clamped to the last cell.
      const std::uint64_t ir = std::min(saturating_index(((big_r - r_min) / (r_max - r_min)) * nr_d), n_r - 1);
      const std::uint64_t iz = std::min(saturating_index(((h + big_z) / (h + h)) * nz_d), n_z - 1);
      const std::size_t c = static_cast<std::size_t>(ir * n_z + iz);

      // |d(R, Z) / d(r, alpha)| of the flux-surface mapping.
      const double cos_a = std::cos(alpha);
      const double jac = std::abs(kappa * r * cos_a * (cos_ap - ((shift + shift) * r) / (a * a)) -
                                  kappa * s * ((1.0 + delta * cos_a) * (std::sin(alpha_p) * (-r))));
      // Volume of the ring element per radian of toroidal angle.
      const double w = (dr * dalpha) * (big_r * jac);
      for (std::size_t k = 0; k < n_react; ++k) {
        const double e = w * rate[k];
        emission[k][c] += e;
        // Accumulates t times emission so that dividing by the emission later yields the
        // emission-weighted mean temperature of the cell.
        weighted_t[k][c] += t * e;
      }
    }
  }

  double total = -0.0;
  for (const auto& grid : emission)
    for (double e : grid) total += e;
  // Also reached when no grid point falls inside the box or every rate is zero.
  if (total <= 0.0)
    return kova::fail(
        "total neutron source density is zero: the ion temperatures or densities are too low to produce fusion "
        "reactions");

  const double lo = rotation_angle < 0.0 ? start_angle + rotation_angle : start_angle;
  const double hi = rotation_angle < 0.0 ? start_angle : start_angle + rotation_angle;
  // Orders the bounds for a negative extent: start 1 with rotation -0.5 gives [0.5, 1].
  KOVA_TRY(const Uniform phi, Uniform::make(lo, hi));

  std::vector<source::Source> out;
  for (std::size_t k = 0; k < n_react; ++k) {
    for (std::size_t c = 0; c < cells; ++c) {
      const double e = emission[k][c];
      // Skips empty cells; a cell with positive emission had a positive rate and hence t > 0, so
      // t_mean is positive.
      if (!(e > 0.0)) continue;
      const double t_mean = weighted_t[k][c] / e;
      // Fails, and with it the whole call, when a cell's mean temperature exceeds 100 keV.
      KOVA_TRY(Normal spectrum, distribution::energy::fusion_neutron_spectrum(reacts[k].first, t_mean));
      const std::size_t ir = c / static_cast<std::size_t>(n_z);
      const std::size_t iz = c - ir * static_cast<std::size_t>(n_z);
      // Fails if two adjacent edges round to the same double.
      KOVA_TRY(Uniform radius, Uniform::make(r_edges[ir], r_edges[ir + 1]));
      KOVA_TRY(Uniform height, Uniform::make(z_edges[iz], z_edges[iz + 1]));
      CylindricalRing ring{Univariate{radius}, Univariate{phi}, Univariate{height}, {0.0, 0.0, 0.0}};
      // Strengths e / total add up to 1 up to rounding; reactions form the outer loop, so all D-T
      // sources come before all D-D sources.
      out.push_back(source::Source{source::BoxedRing(std::move(ring)),
                                   distribution::angular::AngularDistribution::isotropic(), spectrum, e / total});
    }
  }
  return out;
}

}  // namespace pelm_source::tokamak
