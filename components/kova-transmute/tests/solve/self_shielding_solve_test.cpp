// Where the self-shielding solve cuts a lump into the thick depth zones, and
// what that does to the rates: solid cobalt (the example library's Co-59)
// in foils, spheres and lumps given by their chord alone, under 1/E fields
// over different spans and on different bin edges, each switch found by
// bisection over the cut.  The tables hold the figures the README quotes,
// to the digits it quotes them, and the last test finds each of them in the
// README's paragraph on the cut.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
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

// A 1/E field over [lo, hi] on the groups of `structure`, the end groups cut
// at lo and hi; or, `whole`, on every group reaching into [lo, hi], so that
// the field runs from the last edge at or below lo to the first at or above
// hi.
Field one_over_e(double lo, double hi, std::string_view structure = "CCFE-709", bool whole = false) {
  const auto edges = pelm_nuclide::group_structures::get_group_structure(structure);
  if (whole) {
    const auto above_lo = std::upper_bound(edges->begin(), edges->end(), lo);
    const auto from_hi = std::lower_bound(edges->begin(), edges->end(), hi);
    if (above_lo != edges->begin()) lo = *std::prev(above_lo);
    if (from_hi != edges->end()) hi = *from_hi;
  }
  Field f;
  f.boundaries.push_back(lo);
  for (const double e : *edges) {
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

Shielding foil(double thickness) { return Shielding{2.0 * thickness, Lump::Slab}; }

// The thickness (cm) from which a foil is cut thick in `field`, by
// bisection in ln t to a few parts in 1e9 (the step is measured 1e-7 either
// side).
double foil_switch(const pelm_materials::material::Material& m, const Field& field) {
  double thin = 1e-3, thick = 100.0;
  for (int i = 0; i < 32; ++i) {
    const double mid = std::sqrt(thin * thick);
    (mg::depth_cut(m, field.masses, field.boundaries, foil(mid)) == Cut::Thick ? thick : thin) = mid;
  }
  return std::sqrt(thin * thick);
}

// `value` rounds to `quoted`, given to `digits` decimals.
void expect_quoted(double value, double quoted, int digits, std::string_view what) {
  EXPECT_LE(std::abs(value - quoted), 0.5 * std::pow(10.0, -digits) * (1.0 + 1e-9))
      << what << ": measured " << fmt::format("{:.{}f}", value, digits + 3) << ", quoted "
      << fmt::format("{:.{}f}", quoted, digits);
}

struct SwitchCase {
  const char* name;     // the field as the README names it
  double lo, hi;        // its span, eV
  double foil_cm;       // the foil thickness from which the lump is cut thick (to 0.001 cm)
  bool sphere_thick;    // whether a sphere of 1 cm3 (radius 0.62 cm) is cut thick
  double group_step;    // how much less the group that steps most captures once thick (%, to 0.1)
  double band_step;     // ... the groups between 70 and 132 eV together (%, to 0.1)
  double whole_step;    // ... the whole field (%, to 0.01)
  double low_share;     // the share of the field's capture below 4 eV, where nothing slows down (to 0.1)
};

// 1/E fields on the CCFE-709 groups, the end groups cut at the field's ends.
// The span decides, not the field's shape: the lump's middle must lie deeper
// than half a mean free path over half the span in lethargy, so a span
// reaching into the thin region above a few keV (or below 1 eV) asks for a
// thicker lump.  The step is largest in the groups below cobalt's 132 eV
// resonance, where the neutrons it scatters land; over 1e-5 eV-20 MeV nine
// tenths of the capture lies below 4 eV, where nothing slows down, so the
// whole field hardly steps.
constexpr SwitchCase SWITCHES[] = {
    {"50-500 eV", 50.0, 500.0, 0.577, true, 1.4, 0.9, 0.52, 0.0},
    {"1e-5 eV-20 MeV", 1e-5, 2e7, 0.894, true, 1.6, 1.1, 0.04, 0.9},
    {"9 eV-16 keV", 9.0, 16e3, 1.364, false, 1.8, 1.4, 0.45, 0.0},
    {"9 eV-1 MeV", 9.0, 1e6, 1.515, false, 1.9, 1.5, 0.46, 0.0},
    {"90 eV-20 MeV", 90.0, 2e7, 2.859, false, 2.3, 2.2, 1.09, 0.0},
};

TEST(DepthCut, SwitchesWhereTheLumpsMiddleLiesHalfAMeanFreePathDeepOverHalfTheSpan) {
  const auto cobalt = solid_cobalt();
  if (!cobalt) GTEST_SKIP() << "the example library's Co-59 is absent";
  const double sphere_radius = std::cbrt(3.0 / (4.0 * PI));  // 1 cm3
  for (const auto& c : SWITCHES) {
    SCOPED_TRACE(c.name);
    const Field field = one_over_e(c.lo, c.hi);
    auto cut = [&](Shielding s) { return mg::depth_cut(*cobalt, field.masses, field.boundaries, s); };
    const double t = foil_switch(*cobalt, field);
    expect_quoted(t, c.foil_cm, 3, "foil switch (cm)");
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
  const auto cobalt = solid_cobalt();
  if (!cobalt) GTEST_SKIP() << "the example library's Co-59 is absent";
  const auto chain = transmute_test::cobalt_chain();
  for (const auto& c : SWITCHES) {
    SCOPED_TRACE(c.name);
    const Field field = one_over_e(c.lo, c.hi);
    const double t = foil_switch(*cobalt, field);
    auto capture = [&](double thickness) {
      const auto cut = mg::depth_cut(*cobalt, field.masses, field.boundaries, foil(thickness));
      const auto rates = mg::per_group_reaction_rates(*cobalt, *chain, field.masses, field.boundaries, foil(thickness));
      return std::pair{cut, rates.at("Co59").at("(n,gamma)")};
    };
    const auto [thin_cut, thin] = capture(t * (1.0 - 1e-7));
    const auto [thick_cut, thick] = capture(t * (1.0 + 1e-7));
    ASSERT_EQ(thin_cut, Cut::Thin);
    ASSERT_EQ(thick_cut, Cut::Thick);
    double thin_sum = 0.0, thick_sum = 0.0, thin_band = 0.0, thick_band = 0.0, thin_low = 0.0, largest = 0.0;
    std::size_t at = 0;
    for (std::size_t g = 0; g < thin.size(); ++g) {
      thin_sum += thin[g];
      thick_sum += thick[g];
      if (field.boundaries[g + 1] <= 4.0) thin_low += thin[g];
      if (field.boundaries[g] >= 70.0 && field.boundaries[g + 1] <= 132.0) {
        thin_band += thin[g];
        thick_band += thick[g];
      }
      const double fall = thin[g] > 0.0 ? 1.0 - thick[g] / thin[g] : 0.0;
      if (fall > largest) {
        largest = fall;
        at = g;
      }
    }
    expect_quoted(100.0 * largest, c.group_step, 1, "the group that steps most (%)");
    expect_quoted(100.0 * (1.0 - thick_band / thin_band), c.band_step, 1, "the groups between 70 and 132 eV (%)");
    expect_quoted(100.0 * (1.0 - thick_sum / thin_sum), c.whole_step, 2, "the whole field (%)");
    expect_quoted(thin_low / thin_sum, c.low_share, 1, "the share of the capture below 4 eV");
    EXPECT_GE(field.boundaries[at], 95.0);
    EXPECT_LE(field.boundaries[at + 1], 110.0);
  }
}

// Fields over 50-500 eV on other bin edges.
struct EdgesCase {
  const char* structure;
  bool whole;               // on the whole groups reaching into the span, not cut at its ends
  double foil_cm;           // the foil switch (to 0.001 cm)
  double span_lo, span_hi;  // the span of the whole groups (eV, to three figures)
};

constexpr EdgesCase OTHER_EDGES[] = {
    {"SCALE-999", false, 0.572, 50.0, 500.0},
    {"CCFE-709", true, 0.589, 47.9, 501.0},
    {"VITAMIN-J-175", true, 0.650, 47.9, 583.0},
};

TEST(DepthCut, InnerBinEdgesHardlyMoveTheSwitchEndBinsMoveItAsTheSpanTheyAdd) {
  const auto cobalt = solid_cobalt();
  if (!cobalt) GTEST_SKIP() << "the example library's Co-59 is absent";
  // The edges inside the span join the points of the solve, at which the
  // mean free path is taken: on any of the neutron structures (the first
  // ten) the switch lies within 1 % of the CCFE-709 one, over 50-500 eV,
  // where they move it most, and over the other spans on the coarse
  // VITAMIN-J-175 groups.
  const auto& first = SWITCHES[0];
  const auto& names = pelm_nuclide::group_structures::GROUP_STRUCTURE_NAMES;
  for (std::size_t k = 0; k < 10; ++k) {
    const double t = foil_switch(*cobalt, one_over_e(first.lo, first.hi, names[k]));
    EXPECT_NEAR(t, first.foil_cm, 0.01 * first.foil_cm) << names[k];
  }
  for (const auto& c : SWITCHES) {
    const double t = foil_switch(*cobalt, one_over_e(c.lo, c.hi, "VITAMIN-J-175"));
    EXPECT_NEAR(t, c.foil_cm, 0.01 * c.foil_cm) << c.name;
  }
  for (const auto& c : OTHER_EDGES) {
    SCOPED_TRACE(c.structure);
    const Field field = one_over_e(first.lo, first.hi, c.structure, c.whole);
    expect_quoted(foil_switch(*cobalt, field), c.foil_cm, 3, "foil switch (cm)");
    EXPECT_EQ(fmt::format("{:.3g}", field.boundaries.front()), fmt::format("{:.3g}", c.span_lo));
    EXPECT_EQ(fmt::format("{:.3g}", field.boundaries.back()), fmt::format("{:.3g}", c.span_hi));
  }
}

// A foil between two fields' switches over its resonance: its group just
// below the resonance takes a different factor in each.
struct GroupCase {
  const char* field;
  double factor;  // shielded over dilute capture of the 114.8-120.2 eV group (to 0.0001)
  Cut cut;
};
constexpr double GROUP_FOIL_CM = 1.49;
constexpr GroupCase GROUP_VALUES[] = {{"9 eV-16 keV", 0.0684, Cut::Thick}, {"9 eV-1 MeV", 0.0694, Cut::Thin}};

TEST(DepthCut, AFoilsGroupTakesTheCutOfEachField) {
  const auto cobalt = solid_cobalt();
  if (!cobalt) GTEST_SKIP() << "the example library's Co-59 is absent";
  const auto chain = transmute_test::cobalt_chain();
  for (const auto& c : GROUP_VALUES) {
    SCOPED_TRACE(c.field);
    const SwitchCase* s = nullptr;
    for (const auto& w : SWITCHES) {
      if (std::string_view(w.name) == c.field) s = &w;
    }
    ASSERT_NE(s, nullptr);
    const Field field = one_over_e(s->lo, s->hi);
    EXPECT_EQ(mg::depth_cut(*cobalt, field.masses, field.boundaries, foil(GROUP_FOIL_CM)), c.cut);
    auto capture = [&](const std::optional<Shielding>& shielding) {
      return mg::per_group_reaction_rates(*cobalt, *chain, field.masses, field.boundaries, shielding)
          .at("Co59")
          .at("(n,gamma)");
    };
    const auto shielded = capture(foil(GROUP_FOIL_CM));
    const auto dilute = capture(std::nullopt);
    std::size_t g = 0;
    while (g + 1 < field.boundaries.size() && !(field.boundaries[g] < 117.0 && field.boundaries[g + 1] > 117.0)) ++g;
    ASSERT_LT(g + 1, field.boundaries.size());
    EXPECT_NEAR(field.boundaries[g], 114.8, 0.05);
    EXPECT_NEAR(field.boundaries[g + 1], 120.2, 0.05);
    expect_quoted(shielded[g] / dilute[g], c.factor, 4, "the group's capture factor");
  }
}

// The README's paragraph on the depth cut, its white space folded to single
// spaces.
std::string readme_depth_cut() {
  const auto readme =
      std::filesystem::path(KOVA_EXAMPLE_LIBRARY).parent_path().parent_path().parent_path() / "README.md";
  std::ifstream in(readme);
  std::ostringstream text;
  for (std::string word; in >> word;) text << word << ' ';
  const std::string all = text.str();
  const auto from = all.find("The lump is cut into layers by depth");
  const auto to = all.find("Elastic scattering moves neutrons down", from);
  if (from == std::string::npos || to == std::string::npos) return {};
  return all.substr(from, to - from);
}

// "a, b, c and d".
std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  }
  return out;
}

TEST(DepthCut, TheReadmeQuotesTheFiguresAsMeasured) {
  const std::string paragraph = readme_depth_cut();
  ASSERT_FALSE(paragraph.empty()) << "the README's paragraph on the depth cut is missing";
  std::vector<std::string> switches, group, band, whole;
  std::vector<bool> thick_spheres;
  for (const auto& c : SWITCHES) {
    switches.push_back(fmt::format("{:.3f} cm over {}", c.foil_cm, c.name));
    group.push_back(fmt::format("{:.1f}", c.group_step));
    band.push_back(fmt::format("{:.1f}", c.band_step));
    whole.push_back(fmt::format("{:.2f}", c.whole_step));
    thick_spheres.push_back(c.sphere_thick);
  }
  ASSERT_EQ(thick_spheres, (std::vector<bool>{true, true, false, false, false}));  // "the first two fields only"
  std::vector<std::string> quoted = {
      "In 1/E fields on the CCFE-709 groups, the end groups cut at the field's ends,",
      "twenty-three layers from " + listed(switches),
      "cobalt spheres from half those radii (a 1 cm3 sphere, of radius 0.62 cm, in the first two fields only)",
      "captures " + listed(group) + " % less with twenty-three layers",
      "between 70 and 132 eV together " + listed(band) + " % less",
      "the whole field " + listed(whole) + " % less",
      "between 95 and 110 eV below its 132 eV resonance",
      "(over 1e-5 eV-20 MeV nine tenths of the capture lies below 4 eV,",
      "by at most 1 %",
  };
  for (const auto& c : OTHER_EDGES) {
    quoted.push_back(c.whole ? fmt::format("whole {} groups, {}-{:.0f} eV, at {:.3f} cm", c.structure, c.span_lo,
                                           c.span_hi, c.foil_cm)
                             : fmt::format("{:.3f} cm on the {} groups", c.foil_cm, c.structure));
  }
  quoted.push_back(fmt::format("a {:.2f} cm cobalt foil's 114.8-120.2 eV group", GROUP_FOIL_CM));
  for (const auto& c : GROUP_VALUES) quoted.push_back(fmt::format("{:.4f} over {}", c.factor, c.field));
  for (const auto& q : quoted) EXPECT_NE(paragraph.find(q), std::string::npos) << "the README does not say: " << q;
}

}  // namespace
