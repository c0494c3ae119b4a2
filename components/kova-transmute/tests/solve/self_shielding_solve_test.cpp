// Where the self-shielding solve cuts a lump into the thick depth zones, and
// what that does to the rates: solid cobalt (the example library's Co-59)
// in foils, spheres and lumps given by their chord alone, under 1/E fields
// over different spans, each switch found by bisection over the cut.  The
// thicknesses are those the README and the solve's comments quote.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kova_transmute/solve/multigroup.hpp"
#include "kova_transmute/solve/self_shielding.hpp"
#include "pelm_nuclide/group_structures.hpp"
#include "pelm_nuclide/nuclide_cache.hpp"
#include "transmute_fixtures.hpp"

namespace {

using kova_transmute::self_shielding::Cut;
using kova_transmute::self_shielding::Lump;
using kova_transmute::self_shielding::Shielding;
namespace mg = kova_transmute::multigroup;

constexpr double COBALT_DENSITY = 8.9 * 0.6022140857 / 58.933194;  // atoms per barn-cm of solid cobalt
constexpr double PI = 3.141592653589793;

struct Field {
  std::vector<double> boundaries;
  std::vector<double> masses;
};

// A 1/E field over [lo, hi] on the CCFE-709 groups, the end groups cut at
// lo and hi.
Field one_over_e(double lo, double hi) {
  const auto ccfe = pelm_nuclide::group_structures::get_group_structure("CCFE-709");
  Field f;
  f.boundaries.push_back(lo);
  for (const double e : *ccfe) {
    if (e > lo && e < hi) f.boundaries.push_back(e);
  }
  f.boundaries.push_back(hi);
  for (std::size_t g = 0; g + 1 < f.boundaries.size(); ++g) {
    f.masses.push_back(std::log(f.boundaries[g + 1] / f.boundaries[g]));
  }
  return f;
}

// Solid cobalt with the example library's Co-59 loaded; none where the
// library is absent.
std::optional<pelm_materials::material::Material> solid_cobalt() {
  const std::filesystem::path dir = KOVA_EXAMPLE_LIBRARY "/xs/Co59.arrow";
  if (!std::filesystem::is_directory(dir)) return std::nullopt;
  auto co59 = pelm_nuclide::nuclide::get_or_load_nuclide("Co59", {{"Co59", dir.string()}}, {});
  if (!co59) return std::nullopt;
  return transmute_test::material({{"Co59", COBALT_DENSITY}}, {*co59});
}

// The thickness (cm) from which a foil is cut thick in `field`, by
// bisection in ln t.
double foil_switch(const pelm_materials::material::Material& m, const Field& field) {
  double thin = 1e-3, thick = 100.0;
  for (int i = 0; i < 60; ++i) {
    const double mid = std::sqrt(thin * thick);
    const auto cut = mg::depth_cut(m, field.masses, field.boundaries, Shielding{2.0 * mid, Lump::Slab});
    (cut == Cut::Thick ? thick : thin) = mid;
  }
  return std::sqrt(thin * thick);
}

struct SwitchCase {
  double lo, hi;       // the field's span, eV
  double foil_cm;      // the foil thickness from which the lump is cut thick
  bool sphere_thick;   // whether a sphere of 1 cm3 (radius 0.62 cm) is cut thick
};

// The span decides, not the field's shape: the lump's middle must lie deeper
// than half a mean free path over half the span in lethargy, so a span
// reaching into the thin region above a few keV (or below 1 eV) asks for a
// thicker lump; and a 1.49 cm foil is cut thick over 9 eV-16 keV, thin over
// 9 eV-1 MeV.
constexpr SwitchCase SWITCHES[] = {
    {50.0, 500.0, 0.58, true},
    {1e-5, 2e7, 0.89, true},
    {9.0, 16e3, 1.36, false},
    {9.0, 1e6, 1.51, false},
    {90.0, 2e7, 2.86, false},
};

TEST(DepthCut, SwitchesWhereTheLumpsMiddleLiesHalfAMeanFreePathDeepOverHalfTheSpan) {
  const auto cobalt = solid_cobalt();
  if (!cobalt) GTEST_SKIP() << "the example library's Co-59 is absent";
  const double sphere_radius = std::cbrt(3.0 / (4.0 * PI));  // 1 cm3
  for (const auto& c : SWITCHES) {
    SCOPED_TRACE(testing::Message() << c.lo << "-" << c.hi << " eV");
    const Field field = one_over_e(c.lo, c.hi);
    auto cut = [&](Shielding s) { return mg::depth_cut(*cobalt, field.masses, field.boundaries, s); };
    const double t = foil_switch(*cobalt, field);
    EXPECT_NEAR(t, c.foil_cm, 0.01 * c.foil_cm);
    // The depth compared is the middle's: half a foil's thickness, a
    // sphere's radius, half the chord of a lump given by its chord alone
    // (a long cylinder).  So a sphere switches at a radius of half the
    // foil's thickness, a chord alone at the foil's thickness.
    for (const auto& [below, above] : {std::pair{Shielding{0.99 * t * 2.0 / 3.0, Lump::Sphere},
                                                 Shielding{1.01 * t * 2.0 / 3.0, Lump::Sphere}},
                                       std::pair{Shielding{0.99 * t}, Shielding{1.01 * t}}}) {
      EXPECT_EQ(cut(below), Cut::Thin) << below.chord_cm;
      EXPECT_EQ(cut(above), Cut::Thick) << above.chord_cm;
    }
    EXPECT_EQ(cut(Shielding{4.0 / 3.0 * sphere_radius, Lump::Sphere}), c.sphere_thick ? Cut::Thick : Cut::Thin);
  }
}

TEST(DepthCut, TheGroupsBelowAStrongScatteringResonanceStepAtTheSwitch) {
  // Across the switch the capture of the groups from about 70 eV up to
  // cobalt's 132 eV resonance, where the neutrons the resonance scatters
  // land, falls by 1.4-2.3 % at once; that of the whole field by at most
  // 1.1 %.
  const auto cobalt = solid_cobalt();
  if (!cobalt) GTEST_SKIP() << "the example library's Co-59 is absent";
  const auto chain = transmute_test::cobalt_chain();
  for (const auto& c : SWITCHES) {
    SCOPED_TRACE(testing::Message() << c.lo << "-" << c.hi << " eV");
    const Field field = one_over_e(c.lo, c.hi);
    const double t = foil_switch(*cobalt, field);
    auto capture = [&](double thickness) {
      const Shielding foil{2.0 * thickness, Lump::Slab};
      const auto cut = mg::depth_cut(*cobalt, field.masses, field.boundaries, foil);
      const auto rates = mg::per_group_reaction_rates(*cobalt, *chain, field.masses, field.boundaries, foil);
      return std::pair{cut, rates.at("Co59").at("(n,gamma)")};
    };
    const auto [thin_cut, thin] = capture(t * (1.0 - 1e-7));
    const auto [thick_cut, thick] = capture(t * (1.0 + 1e-7));
    ASSERT_EQ(thin_cut, Cut::Thin);
    ASSERT_EQ(thick_cut, Cut::Thick);
    double thin_sum = 0.0, thick_sum = 0.0, largest = 0.0;
    std::size_t at = 0;
    for (std::size_t g = 0; g < thin.size(); ++g) {
      thin_sum += thin[g];
      thick_sum += thick[g];
      const double step = thin[g] > 0.0 ? std::abs(thick[g] / thin[g] - 1.0) : 0.0;
      if (step > largest) {
        largest = step;
        at = g;
      }
    }
    EXPECT_LT(std::abs(thick_sum / thin_sum - 1.0), 0.012);
    EXPECT_GT(largest, 0.013);
    EXPECT_LT(largest, 0.024);
    EXPECT_GE(field.boundaries[at], 70.0);
    EXPECT_LE(field.boundaries[at + 1], 132.0);
  }
}

}  // namespace
