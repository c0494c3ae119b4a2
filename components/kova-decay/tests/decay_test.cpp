// Activity, decay heat and decay photons of an inventory.
#include "kova_decay/decay.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decay_fixture.hpp"

namespace {

using namespace kova_decay::decay;
using kova::chain::ChainMap;
namespace fx = kova_decay::fixture;

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

TEST(Activity, HandComputedActivityAndHeat) {
  ChainMap chain;
  fx::add(chain, "Co60", 100.0, 2.0e6);
  fx::add(chain, "Fe56", std::nullopt);
  const Densities inv{{"Co60", 1e-20}, {"Fe56", 0.08}};
  // 1e-20 atoms/b-cm in 3 cm3: 3e4 atoms.
  const double atoms = 3.0 * (1e-20 * 1e24);
  // Activity is atoms × ln2 / half-life: 3e4 × 0.693 / 100 ≈ 207.9. It is compared exactly, so the
  // result must follow this order of operations.
  const double a = (atoms * LN2) / 100.0;
  const auto activity = activity_by_nuclide(inv, chain, 3.0);
  // Stable Fe56 gets no entry at all, rather than a zero.
  ASSERT_EQ(activity.size(), 1u);
  EXPECT_EQ(activity.at("Co60"), a);
  const auto heat = decay_heat_by_nuclide(inv, chain, 3.0);
  ASSERT_EQ(heat.size(), 1u);
  // Heat is activity × decay energy in eV × 1.602176634e-19: 207.9 × 2e6 × 1.602e-19 ≈ 6.66e-11,
  // again in this exact order.
  EXPECT_EQ(heat.at("Co60"), (a * 2.0e6) * 1.602176634e-19);
}

TEST(Activity, NuclidesWithoutActivity) {
  struct Case {
    const char* what;
    std::optional<double> half_life;
    double density;
    double volume;
    bool in_chain;
  };
  // Each case leaves X10 out of both maps instead of giving it a zero or non-finite entry. For
  // denorm_min, the half-life is positive and finite, but ln2 divided by it overflows to infinity.
  const Case cases[] = {
      {"negative density", 10.0, -1e-20, 1.0, true},
      {"zero density", 10.0, 0.0, 1.0, true},
      {"zero volume", 10.0, 1e-20, 0.0, true},
      {"NaN density", 10.0, NOT_A_NUMBER, 1.0, true},
      {"no half-life", std::nullopt, 1e-20, 1.0, true},
      {"zero half-life", 0.0, 1e-20, 1.0, true},
      {"negative half-life", -5.0, 1e-20, 1.0, true},
      {"NaN half-life", NOT_A_NUMBER, 1e-20, 1.0, true},
      {"infinite half-life", std::numeric_limits<double>::infinity(), 1e-20, 1.0, true},
      {"subnormal half-life whose decay constant overflows", std::numeric_limits<double>::denorm_min(), 1e-20, 1.0,
       true},
      {"not in chain", 10.0, 1e-20, 1.0, false},
  };
  for (const auto& c : cases) {
    ChainMap chain;
    fx::add(chain, "Other1", 10.0, 1e6);  // keeps the chain non-empty
    if (c.in_chain) fx::add(chain, "X10", c.half_life, 1e6);
    const Densities inv{{"X10", c.density}};
    EXPECT_TRUE(activity_by_nuclide(inv, chain, c.volume).empty()) << c.what;
    EXPECT_TRUE(decay_heat_by_nuclide(inv, chain, c.volume).empty()) << c.what;
  }
}

TEST(Activity, EmptyInventoryAndChain) {
  ChainMap chain;
  fx::add(chain, "Co60", 100.0, 2e6);
  EXPECT_TRUE(activity_by_nuclide({}, chain, 1.0).empty());
  EXPECT_TRUE(activity_by_nuclide({{"Co60", 1.0}}, ChainMap{}, 1.0).empty());
  EXPECT_TRUE(decay_photon_lines({}, chain, 1.0).empty());
  EXPECT_TRUE(decay_photon_continua({}, chain, 1.0).empty());
  const double sum = total({});
  EXPECT_EQ(sum, 0.0);
  EXPECT_FALSE(std::signbit(sum));  // +0.0, not -0.0
}

TEST(Activity, NuclidesTheChainDoesNotHoldAreNamed) {
  ChainMap chain;
  fx::add(chain, "Co60", 100.0, 2e6);
  fx::add(chain, "Fe56", std::nullopt);
  // Present and unknown, in name order; known (stable or not), or without a
  // positive amount, not named.
  const Densities inv{{"Sr90", 1e-9}, {"Co60", 1e-9}, {"Cs137", 1e-8}, {"Fe56", 0.08}, {"Ba137", 0.0},
                      {"Y90", -1.0}, {"I129", NOT_A_NUMBER}};
  EXPECT_EQ(unknown_nuclides(inv, chain), (std::vector<std::string>{"Cs137", "Sr90"}));
  // With an empty chain, every nuclide with a positive amount is unknown.
  EXPECT_EQ(unknown_nuclides({{"Co60", 1.0}}, ChainMap{}), std::vector<std::string>{"Co60"});
  EXPECT_TRUE(unknown_nuclides({}, chain).empty());
}

TEST(Activity, ZeroDecayEnergyGivesNoHeat) {
  ChainMap chain;
  fx::add(chain, "A1", 10.0, 0.0);
  const Densities inv{{"A1", 1e-20}};
  // Activity is still reported for A1; only heat drops a nuclide whose decay energy is 0.
  EXPECT_EQ(activity_by_nuclide(inv, chain, 1.0).size(), 1u);
  EXPECT_TRUE(decay_heat_by_nuclide(inv, chain, 1.0).empty());
}

TEST(DecayHeatComponent, ComponentsAndMissingList) {
  ChainMap chain;
  auto& a = fx::add(chain, "Zb2", 10.0, 3e6);
  // Zb2 gets a gamma component of 1e6 eV; no other nuclide has any component.
  a.decay_energy_components[GAMMA] = kova::chain::DecayEnergyComponent{1e6, std::nullopt};
  fx::add(chain, "Ya1", 10.0, 2e6);  // positive energy, no components
  fx::add(chain, "Xc3", 10.0, 5e6);  // positive energy, no components
  fx::add(chain, "W4", 10.0, 0.0);   // no energy, not reported missing
  const Densities inv{{"Zb2", 1e-20}, {"Ya1", 1e-20}, {"Xc3", 1e-20}, {"W4", 1e-20}};

  const auto missing = decay_heat_component_by_nuclide(inv, chain, 1.0, GAMMA);
  ASSERT_FALSE(missing.has_value());
  // The two nuclides with positive decay energy and no split are reported, in name order. Zb2,
  // which has the split, and W4, with no energy, are not.
  EXPECT_EQ(missing.error().nuclides, (std::vector<std::string>{"Xc3", "Ya1"}));

  const Densities only_z{{"Zb2", 1e-20}, {"W4", 1e-20}};
  // W4 makes no heat, so it is neither missing nor given an entry, and the call succeeds with Zb2
  // alone.
  const auto gamma = decay_heat_component_by_nuclide(only_z, chain, 1.0, GAMMA);
  ASSERT_TRUE(gamma.has_value());
  ASSERT_EQ(gamma->size(), 1u);
  const double act = activity_by_nuclide(only_z, chain, 1.0).at("Zb2");
  // The component heat uses the component energy of 1e6 eV, not the 3e6 eV total.
  EXPECT_EQ(gamma->at("Zb2"), (act * 1e6) * 1.602176634e-19);

  // Beta is absent on Zb2; an index past alpha names no component at all.
  EXPECT_EQ(decay_heat_component_by_nuclide(only_z, chain, 1.0, BETA).error().nuclides,
            std::vector<std::string>{"Zb2"});
  // Component 7 fails the same way as an absent component, rather than being rejected as a bad
  // index.
  EXPECT_EQ(decay_heat_component_by_nuclide(only_z, chain, 1.0, 7).error().nuclides,
            std::vector<std::string>{"Zb2"});
}

TEST(DecayHeatComponent, MissingComponentTextNamesAtMostEight) {
  struct Case {
    std::size_t component;
    std::vector<std::string> nuclides;
    std::string text;
  };
  const std::vector<Case> cases = {
      {GAMMA, {"Xc3", "Ya1"},
       "no decay-energy split for 2 nuclide(s) that make decay heat (Xc3, Ya1); the transmutation data "
       "was converted before the split was carried, so their gamma heat is unknown"},
      {BETA, {"A1", "B2", "C3", "D4", "E5", "F6", "G7", "H8"},
       "no decay-energy split for 8 nuclide(s) that make decay heat (A1, B2, C3, D4, E5, F6, G7, H8); the "
       "transmutation data was converted before the split was carried, so their beta heat is unknown"},
      {ALPHA, {"A1", "B2", "C3", "D4", "E5", "F6", "G7", "H8", "I9"},
       "no decay-energy split for 9 nuclide(s) that make decay heat (A1, B2, C3, D4, E5, F6, G7, H8, ...); "
       "the transmutation data was converted before the split was carried, so their alpha heat is unknown"},
  };
  // The count gives the full number, while the list stops after eight names followed by "..."; the
  // heat kind in the text comes from the component index.
  for (const auto& c : cases) {
    const MissingComponent missing{c.component, c.nuclides};
    EXPECT_EQ(missing.message(), c.text);
    // to_error must carry the same text as message().
    EXPECT_EQ(to_error(missing).message(), c.text);
  }
}

TEST(Total, SumsInNameOrderWhateverTheMapOrder) {
  // In name order: ((-0 + 1e16) + 1) + -1e16 = 0 (the 1 is lost);
  // any other order could keep it.
  NuclideValues a;
  a.emplace("a", 1e16);
  a.emplace("b", 1.0);
  a.emplace("c", -1e16);
  // b holds the same entries inserted in reverse, so equal totals show the summation order does
  // not depend on insertion.
  NuclideValues b;
  b.emplace("c", -1e16);
  b.emplace("b", 1.0);
  b.emplace("a", 1e16);
  EXPECT_EQ(total(a), ((-0.0 + 1e16) + 1.0) + -1e16);
  EXPECT_EQ(total(a), total(b));
}

TEST(PhotonLines, MergeOnlyBitEqualEnergiesAndDropNonPositive) {
  ChainMap chain;
  const double e1 = 1.0e6;
  const double e1_next = std::nextafter(e1, 2.0e6);
  auto& a = fx::add(chain, "A1", 0.0);  // no activity, still emits
  // Lines with intensity 0 and -1 are dropped, so 3e5 and 2e5 do not appear.
  fx::lines(a, {e1, 5e5, 3e5, 2e5}, {0.5, 0.25, 0.0, -1.0});
  auto& b = fx::add(chain, "B2", std::nullopt);
  // e1_next is the next double above 1e6, so it stays a separate line instead of merging with e1.
  fx::lines(b, {e1, e1_next}, {0.125, 1.0});
  fx::lines(b, {7e5}, {1.0}, "electron");  // not a photon
  // C3 is not in the chain and contributes nothing; B2 has no half-life, yet its lines still
  // count.
  const Densities inv{{"A1", 1e-20}, {"B2", 2e-20}, {"C3", 1.0}};
  const auto spectrum = decay_photon_lines(inv, chain, 1.0);
  const double atoms_a = 1.0 * (1e-20 * 1e24);
  const double atoms_b = 1.0 * (2e-20 * 1e24);
  // Each intensity is atom count × line intensity, with no decay constant, sorted by energy. With
  // 1 cm³, A1 has 1e4 atoms and B2 has 2e4.
  const std::vector<std::pair<double, double>> expected{
      {5e5, atoms_a * 0.25},
      {e1, atoms_b * 0.125 + atoms_a * 0.5},  // A1 first, then B2 added on
      {e1_next, atoms_b * 1.0},
  };
  EXPECT_EQ(spectrum, expected);
}

TEST(PhotonLines, NegativeDensityAndZeroVolumeEmitNothing) {
  ChainMap chain;
  fx::lines(fx::add(chain, "A1", 1.0), {1e5}, {1.0});
  // A negative density or a zero volume yields no entries, rather than entries of zero intensity.
  EXPECT_TRUE(decay_photon_lines({{"A1", -1.0}}, chain, 1.0).empty());
  EXPECT_TRUE(decay_photon_lines({{"A1", 1.0}}, chain, 0.0).empty());
  EXPECT_TRUE(decay_photon_continua({{"A1", 1.0}}, chain, 0.0).empty());
}

// A table of lines reads, for any scale, what photon_lines gives a nuclide
// whose sources were scaled by that much: lines of one energy in several
// sources (or one) merged after scaling, +0 and -0 merged, NaNs apart.
TEST(PhotonLines, ATableReadsTheScaledLinesOfAScaledChain) {
  const double nan = NOT_A_NUMBER;
  ChainMap chain;
  auto& a = fx::add(chain, "A1", 1.0);
  fx::lines(a, {1.0e6, 5e5, 0.0, nan}, {0.9998, 0.25, 0.1, 0.2});
  fx::lines(a, {1.0e6, -0.0, nan, 5e5}, {1.3e-4, 0.3, 0.4, 0.5});
  fx::lines(a, {7e5}, {1.0}, "electron");  // not a photon
  auto& b = fx::add(chain, "B2", std::nullopt);
  fx::lines(b, {2e5}, {0.7});
  fx::add(chain, "C3", std::nullopt);
  // The nullptr slot and C3, which has no sources, must each give an empty range.
  const std::vector<const kova::chain::ChainNuclide*> nuclides{&chain.at("A1"), nullptr, &chain.at("C3"),
                                                               &chain.at("B2")};
  const PhotonLineTable table(nuclides);
  // Scales other than 1 make any difference between scaling before or after merging show up in the
  // bitwise comparison below.
  for (const double scale : {1.0, 1.21, 0.37, 1.1}) {
    SCOPED_TRACE(scale);
    for (std::size_t i = 0; i < nuclides.size(); ++i) {
      std::vector<std::pair<double, double>> want;
      if (nuclides[i] != nullptr) {
        auto scaled = *nuclides[i];
        for (auto& source : scaled.sources) source.scale_rates(scale);
        want = scaled.photon_lines();
      }
      std::vector<std::pair<double, double>> got;
      // The lines of entry i are the group indices from first(i) up to, but not including,
      // last(i).
      for (std::size_t g = table.first(i); g < table.last(i); ++g) got.emplace_back(table.energy(g), table.intensity(g, scale));
      ASSERT_EQ(got.size(), want.size()) << i;
      for (std::size_t g = 0; g < got.size(); ++g) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got[g].first), std::bit_cast<std::uint64_t>(want[g].first));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got[g].second), std::bit_cast<std::uint64_t>(want[g].second));
      }
    }
  }
  EXPECT_EQ(table.last(0) - table.first(0), 5u);  // 0 (+0 and -0), 5e5, 1e6 and two NaNs
}

TEST(PhotonContinua, CopiedScaledAndUnvalidated) {
  ChainMap chain;
  auto& b = fx::add(chain, "B2", std::nullopt);
  fx::continuum(b, {1e5, 2e5, 3e5}, {1.0, 2.0}, 255);  // unequal lists kept
  fx::continuum(b, {1e3, 1e4}, {4.0, 4.0}, 1, "electron");
  fx::lines(b, {1e6}, {1.0});
  fx::continuum(b, {5e5, 4e5}, {3.0, 1.0}, 0);  // descending kept
  auto& a = fx::add(chain, "A1", 5.0);
  fx::continuum(a, {1e4, 2e4}, {0.5, 0.25}, 4);
  const Densities inv{{"B2", 1e-22}, {"A1", 1e-21}};
  // With volume 2, A1 has 2 × 1e-21 × 1e24 = 2000 atoms and B2 has 200; intensities are multiplied
  // by these.
  const auto out = decay_photon_continua(inv, chain, 2.0);
  const double atoms_a = 2.0 * (1e-21 * 1e24);
  const double atoms_b = 2.0 * (1e-22 * 1e24);
  // Output is ordered by nuclide name, A1 before B2, and within B2 it keeps source order. The
  // electron continuum and the discrete line are left out, and each law number is copied
  // unchanged.
  const std::vector<PhotonContinuum> expected{
      {"A1", {1e4, 2e4}, {0.5 * atoms_a, 0.25 * atoms_a}, 4},
      {"B2", {1e5, 2e5, 3e5}, {1.0 * atoms_b, 2.0 * atoms_b}, 255},
      {"B2", {5e5, 4e5}, {3.0 * atoms_b, 1.0 * atoms_b}, 0},
  };
  EXPECT_EQ(out, expected);
}

}  // namespace
