// Contact dose rate of a half-space from its own decay photons.
#include "kova_decay/contact_dose.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "decay_fixture.hpp"
#include "pelm_nuclide/composition.hpp"
#include "pelm_nuclide/data/coefficients.hpp"
#include "pelm_nuclide/data/dose.hpp"

namespace {

using namespace kova_decay::contact_dose;
using kova::chain::ChainMap;
using kova_decay::decay::Densities;
namespace fx = kova_decay::fixture;
namespace coefficients = pelm_nuclide::data::photon_attenuation::coefficients;
namespace dose = pelm_nuclide::data::effective_dose::dose;

// Fed as a build-up factor and as densities to check that both are refused.
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The reference physics, written out independently of the implementation.
class Reference {
 public:
  // Turns atoms/b-cm into g/cm3 by n * 1e24 * atomic mass / Avogadro, summed by atomic number so
  // isotopes of one element share a table. Example: Fe56 at 0.08 gives about 0.08e24 * 55.93 /
  // 6.022e23 ≈ 7.43 g/cm3. Non-positive densities are skipped.
  Reference(Densities densities, DoseQuantity quantity)
      : quantity_(quantity), response_(response_table(quantity)) {
    for (const auto& [name, n] : densities) {
      if (n <= 0.0) continue;
      const auto z = *pelm_nuclide::composition::atomic_number(name);
      rho_[z] += n * 1e24 * *pelm_nuclide::composition::atomic_mass(name) / 6.02214076e23;
    }
  }

  // Linear attenuation coefficient: each element's density times its mass attenuation coefficient
  // at e.
  double mu(double e) const {
    double sum = 0.0;
    for (const auto& [z, r] : rho_) sum += r * table(z).interpolate(e);
    return sum;
  }
  // Dose per (photon/s/atom) at energy e, per atoms/b-cm of the emitter.
  double weight(double e) const {
    // For absorbed dose in air the energy-absorption coefficient is multiplied by the photon
    // energy. The effective-dose coefficient is used as it stands.
    const double w = response_.interpolate(e) / mu(e);
    return quantity_ == DoseQuantity::AbsorbedAir ? e * w : w;
  }
  double factor(double build_up) const {
    // The half-space sees half the photons, 3600 turns per second into per hour, and 1e24 turns
    // per barn-cm into per cm3. 1.602176634e-19 J/eV with 1000 g/kg gives air dose in Gy per hour;
    // 1e-12 scales the pico-unit effective coefficients.
    const double f = build_up * 0.5 * 3600.0 * 1e24;
    return quantity_ == DoseQuantity::AbsorbedAir ? f * 1000.0 * 1.602176634e-19 : f * 1e-12;
  }
  // Integral of density(e) * weight(e) over [a, b]: composite Simpson on
  // every interval between the knots of the tables and of the density, where
  // the integrand is smooth.
  template <typename F>
  double fold(double a, double b, const std::vector<double>& density_knots, F density) const {
    // The grid holds a, b and every table or density knot strictly inside (a, b).
    std::vector<double> knots{a, b};
    const auto add = [&](const std::vector<double>& es) {
      for (const double e : es)
        if (e > a && e < b) knots.push_back(e);
    };
    add(response_.energies());
    for (const auto& [z, r] : rho_) add(table(z).energies());
    add(density_knots);
    std::sort(knots.begin(), knots.end());
    // Knots shared by several tables would otherwise give zero-width intervals.
    knots.erase(std::unique(knots.begin(), knots.end()), knots.end());
    double total = 0.0;
    for (std::size_t k = 0; k + 1 < knots.size(); ++k) {
      // Simpson's rule needs an even number of subintervals.
      const int n = 64;
      const double h = (knots[k + 1] - knots[k]) / n;
      double sum = 0.0;
      for (int i = 0; i <= n; ++i) {
        // Evaluate just inside the interval so a step at a knot reads its own side.
        const double e = i == 0 ? std::nextafter(knots[k], b)
                         : i == n ? std::nextafter(knots[k + 1], a)
                                  : knots[k] + i * h;
        // Simpson weights 1, 4, 2, ..., 4, 1.
        const double c = (i == 0 || i == n) ? 1.0 : (i % 2 ? 4.0 : 2.0);
        sum += c * density(e) * weight(e);
      }
      total += sum * h / 3.0;
    }
    return total;
  }

 private:
  // Effective dose reads the parsed ICRP 116 photon coefficients (column 1); absorbed dose in air
  // uses the air mass energy-absorption table.
  static coefficients::CoefficientTable response_table(DoseQuantity q) {
    if (q == DoseQuantity::Effective) {
      auto d = dose::parse_dose_data(dose::icrp116_photons_effective(), 1);
      return {d.energies, d.values};
    }
    return *coefficients::AIR_MASS_ENERGY_ABSORPTION;
  }
  static const coefficients::CoefficientTable& table(std::uint32_t z) {
    // Elements above Z = 100 borrow the Z = 100 table.
    return *coefficients::mass_attenuation_coefficient(std::min(z, 100u));
  }

  DoseQuantity quantity_;
  coefficients::CoefficientTable response_;
  std::map<std::uint32_t, double> rho_;
};

// Co60 with one line of the given energy and intensity, and Fe56 with no half-life, which can only
// attenuate.
ChainMap line_chain(double energy, double intensity) {
  ChainMap chain;
  fx::lines(fx::add(chain, "Co60", 1.66e8), {energy}, {intensity});
  fx::add(chain, "Fe56", std::nullopt);
  return chain;
}

// Each refusal must come with the same message from both entry points and for both dose
// quantities.
TEST(ContactDose, RefusedInputs) {
  const auto chain = line_chain(1e6, 1.0);
  struct Case {
    Densities densities;
    double build_up;
    std::string message;
  };
  const std::string no_density =
      "Material has no nuclides at a positive density; cannot compute the linear attenuation "
      "coefficient a contact dose divides by";
  // Build-up must be positive and finite. An empty inventory or one with only zero or negative
  // densities has no attenuation. An unparsable name, a nuclide missing from the mass table, Z = 0
  // and a NaN density each fail with their own message.
  const Case cases[] = {
      {{{"Co60", 1e-3}}, 0.0, "build_up must be positive, got 0"},
      {{{"Co60", 1e-3}}, -1.0, "build_up must be positive, got -1"},
      {{{"Co60", 1e-3}}, NOT_A_NUMBER, "build_up must be positive, got NaN"},
      {{{"Co60", 1e-3}}, INF, "build_up must be positive, got inf"},
      {{}, 2.0, no_density},
      {{{"Co60", 0.0}, {"Fe56", -1.0}}, 2.0, no_density},
      {{{"Iron", 1e-3}}, 2.0,
       "Nuclide 'Iron' is not a recognized nuclide name (e.g. 'Fe56', 'Ta180_m1')"},
      {{{"Fe400", 1e-3}}, 2.0, "Nuclide 'Fe400' not found in AME2020 atomic mass table"},
      {{{"n1", 1e-3}}, 2.0,
       "No photon mass attenuation data for Z=0; the tabulation covers Z = 1 to 100"},
      {{{"Co60", NOT_A_NUMBER}}, 2.0,
       "Nuclide 'Co60' has number density NaN atoms/barn-cm; a contact dose needs finite "
       "densities"},
  };
  for (const auto& c : cases) {
    for (const auto q : {DoseQuantity::AbsorbedAir, DoseQuantity::Effective}) {
      const auto r = contact_dose_by_nuclide(c.densities, chain, q, c.build_up);
      ASSERT_FALSE(r.has_value()) << c.message;
      EXPECT_EQ(r.error().message(), c.message);
      EXPECT_EQ(contact_dose_total(c.densities, chain, q, c.build_up).error().message(),
                c.message);
    }
  }
}

// By hand, a single line gives factor * intensity * weight(e) * emitter density, since mu is the
// only integral there is.
TEST(ContactDose, SingleLineByHand) {
  const double e = 1.25e6;
  const double intensity = 3e-9;
  const auto chain = line_chain(e, intensity);
  const Densities inv{{"Co60", 1e-6}, {"Fe56", 0.08}, {"Ni58", 0.01}};  // Ni58: not in chain
  for (const auto q : {DoseQuantity::AbsorbedAir, DoseQuantity::Effective}) {
    const Reference ref(inv, q);
    const auto r = contact_dose_by_nuclide(inv, chain, q, 2.0);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // Fe56 is stable and Ni58 is not in the chain, so only Co60 has an entry.
    ASSERT_EQ(r->size(), 1u);  // Fe56 and Ni58 attenuate but emit nothing
    const double expected = ref.factor(2.0) * intensity * ref.weight(e) * 1e-6;
    EXPECT_NEAR(r->at("Co60"), expected, 1e-13 * expected);
    // The build-up factor scales the estimate.
    EXPECT_NEAR(contact_dose_by_nuclide(inv, chain, q, 1.0)->at("Co60"), expected / 2.0,
                1e-13 * expected);
    // Doubling every density leaves the dose unchanged (N and mu double).
    Densities twice;
    // The emitter count and mu both double, so their ratio and the dose stay the same.
    for (const auto& [name, n] : inv) twice.emplace(name, 2.0 * n);
    EXPECT_NEAR(contact_dose_by_nuclide(twice, chain, q, 2.0)->at("Co60"), expected,
                1e-13 * expected);
    // Attenuators not in the chain enter mu.
    const Densities fewer{{"Co60", 1e-6}, {"Fe56", 0.08}};
    // Dropping Ni58 lowers mu, so the same emission gives a larger dose.
    EXPECT_GT(contact_dose_by_nuclide(fewer, chain, q, 2.0)->at("Co60"), expected);
    // With one emitter the total must equal its entry exactly.
    EXPECT_EQ(*contact_dose_total(inv, chain, q, 2.0), r->at("Co60"));
  }
}

// A line outside the response table's range adds nothing. Both ends are inclusive: 1 keV counts
// for air dose, 10 keV and 20 MeV count for both, 5 keV only for air, and 25 MeV for neither.
TEST(ContactDose, LinesOutsideTheCommonRange) {
  struct Case {
    double energy;
    bool absorbed_counts;
    bool effective_counts;
  };
  // Absorbed dose in air spans 1 keV to 20 MeV; effective dose 10 keV to 20 MeV.
  const Case cases[] = {{5e3, true, false}, {2.5e7, false, false}, {2e7, true, true},
                        {1e4, true, true}, {1e3, true, false}};
  for (const auto& c : cases) {
    const auto chain = line_chain(c.energy, 1e-3);
    const Densities inv{{"Co60", 1e-4}, {"Fe56", 0.08}};
    const auto air = contact_dose_by_nuclide(inv, chain, DoseQuantity::AbsorbedAir, 2.0);
    const auto eff = contact_dose_by_nuclide(inv, chain, DoseQuantity::Effective, 2.0);
    ASSERT_TRUE(air && eff);
    EXPECT_EQ(air->contains("Co60"), c.absorbed_counts) << c.energy;
    EXPECT_EQ(eff->contains("Co60"), c.effective_counts) << c.energy;
  }
  const auto chain = line_chain(2.5e7, 1e-3);
  const auto none = contact_dose_total({{"Co60", 1e-4}}, chain, DoseQuantity::Effective, 2.0);
  ASSERT_TRUE(none.has_value());
  // With nothing in range the total is +0.0, not -0.0.
  EXPECT_EQ(*none, 0.0);
  EXPECT_FALSE(std::signbit(*none));
}

TEST(ContactDose, HeavyElementsBorrowTheLastTable) {
  // Db (Z = 105) lies beyond the tabulation; it attenuates like Fm.
  const auto chain = line_chain(1e6, 1.0);
  // Db268 takes the Z = 100 attenuation table, as Reference::table does.
  const Densities inv{{"Co60", 1e-6}, {"Db268", 0.01}};
  const auto r = contact_dose_by_nuclide(inv, chain, DoseQuantity::Effective, 2.0);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const Reference ref(inv, DoseQuantity::Effective);
  const double expected = ref.factor(2.0) * 1.0 * ref.weight(1e6) * 1e-6;
  EXPECT_NEAR(r->at("Co60"), expected, 1e-13 * expected);
}

// Each continuum density is folded with the response over the part of its range that the response
// covers. Law 0 holds each density up to the next knot, so the last density is never used; law 1
// interpolates linearly. The 1e-9 tolerance leaves room for the reference's Simpson error.
TEST(ContactDose, ContinuaFoldedWithTheResponse) {
  struct Case {
    const char* what;
    std::vector<double> energies;
    std::vector<double> densities;
    std::uint8_t law;
    double lo, hi;  // the range the reference integrates
    double (*density)(double);
  };
  const Case cases[] = {
      {"histogram", {1e5, 2e5}, {4e-9, 0.0}, 0, 1e5, 2e5, [](double) { return 4e-9; }},
      {"linear-linear", {1e5, 3e5, 6e5}, {1e-9, 5e-9, 2e-9}, 1, 1e5, 6e5,
       [](double e) {
         // Linear between the knots: 1e-9 at 1e5 rising to 5e-9 at 3e5, then falling to 2e-9 at
         // 6e5.
         return e <= 3e5 ? 1e-9 + (e - 1e5) * (4e-9 / 2e5) : 5e-9 + (e - 3e5) * (-3e-9 / 3e5);
       }},
      // Clipped to the effective-dose range below and to 20 MeV above.
      {"clipped", {1e3, 3e7}, {2e-12, 2e-12}, 0, 1e4, 2e7, [](double) { return 2e-12; }},
  };
  for (const auto& c : cases) {
    ChainMap chain;
    auto& x = fx::add(chain, "U238", 1.4e17);
    fx::continuum(x, c.energies, c.densities, c.law);
    const Densities inv{{"U238", 0.04}, {"O16", 0.08}};
    const Reference ref(inv, DoseQuantity::Effective);
    const auto r = contact_dose_by_nuclide(inv, chain, DoseQuantity::Effective, 1.0);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    const double expected = ref.factor(1.0) * ref.fold(c.lo, c.hi, c.energies, c.density) * 0.04;
    EXPECT_NEAR(r->at("U238"), expected, 1e-9 * expected) << c.what;
  }
}

// A continuum the dose would read must have an interpolation law and as many densities as
// energies; otherwise the call fails. An empty message marks a continuum entirely above 20 MeV,
// which is never read and so never refused.
TEST(ContactDose, UnreadableContinua) {
  const std::string no_law =
      "The decay photon continuum of U238 states no interpolation law, so its integral is not "
      "known. The chain's decay/sources.arrow was written before the interpolation column "
      "existed: regenerate it with a current converter, or use a transmutation data release "
      "whose decay/sources.arrow carries that column. A contact dose without it would be "
      "understated by an unknown amount.";
  struct Case {
    std::vector<double> energies;
    std::vector<double> densities;
    std::uint8_t law;
    std::string message;  // empty: ignored without failing
  };
  const Case cases[] = {
      {{1e5, 2e5}, {1.0, 1.0}, 255, no_law},
      {{3e7, 4e7}, {1.0, 1.0}, 255, ""},  // wholly above 20 MeV: never read
      {{1e5, 2e5}, {1.0, 1.0, 1.0}, 1,
       "The decay photon continuum of U238 pairs 2 energies with 3 densities, so it has no "
       "single reading. A contact dose without it would be understated by an unknown amount."},
  };
  for (const auto& c : cases) {
    ChainMap chain;
    auto& x = fx::add(chain, "U238", 1.4e17);
    fx::continuum(x, c.energies, c.densities, c.law);
    // An electron source with the same faults must be ignored.
    fx::continuum(x, c.energies, c.densities, c.law, "electron");  // never read
    const auto r = contact_dose_by_nuclide({{"U238", 0.04}}, chain, DoseQuantity::AbsorbedAir, 2.0);
    if (c.message.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_TRUE(r->empty());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
}

// The grid is a, b, and the knots strictly inside (a, b), sorted without duplicates: 1 and 50 from
// the table and 60 and 70 fall outside, while 2.0 equals a and appears once.
TEST(FoldGrid, KnotsInsideTheRangeAndClippedEnds) {
  const std::vector<double> table{1.0, 5.0, 10.0, 50.0};
  const std::vector<double> first{2.0, 3.0, 5.0};
  const std::vector<double> second{40.0, 60.0, 70.0};
  const std::vector<std::span<const double>> tables{table};
  const std::vector<std::span<const double>> continua{first, second};
  EXPECT_EQ(fold_grid(2.0, 45.0, tables, continua),
            (std::vector<double>{2.0, 3.0, 5.0, 10.0, 40.0, 45.0}));
}

// The evaluator of many inventories gives every dose and every refusal of
// contact_dose_by_nuclide, to the last bit: on inventories of lines (one
// energy in two sources), continua of both laws, an element beyond the
// tabulation, absorbers outside the chain, and with emission rates scaled as
// a drawn half-life scales a chain's sources.
TEST(DoseEvaluator, GivesTheBitsOfOneInventoryAtATime) {
  ChainMap chain;
  auto& co60 = fx::add(chain, "Co60", 1.66e8);
  fx::lines(co60, {1.1732e6, 1.3325e6}, {0.9985, 0.9998});
  // 1.3325 MeV appears in two sources, so the reference and the evaluator both see the same energy
  // twice.
  fx::lines(co60, {1.3325e6, 6.9e3}, {1.3e-4, 7e-3});  // 1.3325 MeV again: merged
  auto& mn56 = fx::add(chain, "Mn56", 9284.0);
  fx::lines(mn56, {8.468e5, 1.8107e6, 2.1131e6}, {0.989, 0.272, 0.143});
  fx::continuum(mn56, {1e5, 3e5, 6e5}, {1e-9, 5e-9, 2e-9}, 1);
  auto& u238 = fx::add(chain, "U238", 1.4e17);
  fx::continuum(u238, {1e3, 3e7}, {2e-12, 2e-12}, 0);
  fx::continuum(u238, {5e4, 9e4}, {1e-10, 3e-10}, 1, "electron");  // never read
  fx::lines(fx::add(chain, "Na24", 53852.0), {1.3686e6, 2.7541e6}, {0.9999, 0.9986});
  fx::add(chain, "Fe56", std::nullopt);

  // Fe56 is stable, Db268 and O16 are not in the chain, and Iron is not a nuclide name.
  const std::vector<std::string> names{"Fe56", "Co60", "U238", "Mn56", "Na24", "Db268", "O16", "Iron"};
  struct Case {
    const char* what;
    std::vector<double> densities;  // over `names`
    std::vector<double> rates;      // empty: none scaled
  };
  const double nan = NOT_A_NUMBER;
  const Case cases[] = {
      {"lines and continua", {0.08, 1e-6, 0.01, 3e-7, 2e-9, 0.0, 0.02, 0.0}, {}},
      {"a heavy absorber", {0.0, 1e-6, 0.0, 0.0, 0.0, 0.01, 0.0, 0.0}, {}},
      {"scaled rates", {0.08, 1e-6, 0.01, 3e-7, 2e-9, 0.0, 0.02, 0.0}, {1.0, 1.21, 0.97, 1.03, 1.0, 1.0, 2.0, 1.0}},
      {"negative and zero densities", {0.08, -1e-9, 0.0, 3e-7, 0.0, 0.0, 0.0, 0.0}, {1.0, 0.5, 1.0, 0.9, 1.0, 1.0, 1.0, 1.0}},
      {"no density", {0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, {}},
      {"a name that is no nuclide", {0.08, 1e-6, 0.0, 0.0, 0.0, 0.0, 0.0, 1e-3}, {}},
      {"a density that is not a number", {0.08, nan, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, {}},
  };
  for (const auto& c : cases) {
    // The same inventory on a chain whose sources carry the rates.
    ChainMap scaled = chain;
    Densities inventory;
    for (std::size_t i = 0; i < names.size(); ++i) {
      inventory.emplace(names[i], c.densities[i]);
      const auto it = scaled.find(names[i]);
      if (!c.rates.empty() && c.rates[i] != 1.0 && it != scaled.end())
        for (auto& source : it->second.sources) source.scale_rates(c.rates[i]);
    }
    for (const auto q : {DoseQuantity::AbsorbedAir, DoseQuantity::Effective}) {
      for (const double build_up : {2.0, 1.3}) {
        SCOPED_TRACE(testing::Message() << c.what << ", quantity " << static_cast<int>(q) << ", build-up " << build_up);
        const auto want = contact_dose_by_nuclide(inventory, scaled, q, build_up);
        const auto evaluator = DoseEvaluator::create(names, chain, q, build_up);
        ASSERT_TRUE(evaluator) << evaluator.error().message();
        std::vector<double> doses;
        // Fills one dose per entry of names. An empty rate list leaves every emission unscaled.
        const auto got = evaluator->evaluate(c.densities, c.rates, doses);
        ASSERT_EQ(got.has_value(), want.has_value());
        if (!want) {
          EXPECT_EQ(got.error().message(), want.error().message());
          continue;
        }
        // A name the reference has no entry for must read exactly 0.
        ASSERT_EQ(doses.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
          const auto it = want->find(names[i]);
          const double expected = it == want->end() ? 0.0 : it->second;
          // Bit equality separates -0 from +0 and any difference in rounding.
          EXPECT_EQ(std::bit_cast<std::uint64_t>(doses[i]), std::bit_cast<std::uint64_t>(expected))
              << names[i] << ": " << doses[i] << " against " << expected;
        }
      }
    }
  }
  // Construction already refuses a bad build-up factor.
  EXPECT_EQ(DoseEvaluator::create(names, chain, DoseQuantity::AbsorbedAir, 0.0).error().message(),
            "build_up must be positive, got 0");
}

// Inventories that differ in what attenuates read different fold grids, and
// any number of threads may evaluate at once: each dose is still its own.
TEST(DoseEvaluator, FoldGridsFollowTheInventory) {
  // Eight threads share one evaluator over inventories that differ in their absorbers. Each result
  // must match the single-threaded reference bit for bit.
  ChainMap chain;
  fx::continuum(fx::add(chain, "U238", 1.4e17), {1e4, 2e5, 3e6}, {1e-12, 4e-12, 1e-13}, 1);
  const std::vector<std::string> names{"U238", "O16", "Pb208", "H1"};
  const std::vector<std::vector<double>> inventories{
      {0.04, 0.08, 0.0, 0.0}, {0.04, 0.0, 0.03, 0.0}, {0.04, 0.08, 0.0, 0.05}, {0.04, 0.08, 0.0, 0.0}};
  const auto evaluator = DoseEvaluator::create(names, chain, DoseQuantity::Effective, 2.0);
  ASSERT_TRUE(evaluator);
  // Each thread writes only its own slots, t * 4 to t * 4 + 3, so the threads never write the same
  // vector.
  std::vector<std::vector<double>> got(inventories.size() * 8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < inventories.size(); ++k)
        ASSERT_TRUE(evaluator->evaluate(inventories[k], {}, got[t * inventories.size() + k]));
    });
  for (auto& t : threads) t.join();
  for (std::size_t k = 0; k < got.size(); ++k) {
    // Slot k holds inventory k % 4, whichever thread wrote it.
    const auto& inventory = inventories[k % inventories.size()];
    Densities d;
    for (std::size_t i = 0; i < names.size(); ++i) d.emplace(names[i], inventory[i]);
    const auto want = contact_dose_by_nuclide(d, chain, DoseQuantity::Effective, 2.0);
    ASSERT_TRUE(want);
    // Only U238 emits, so entry 0 is the whole dose.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got[k][0]), std::bit_cast<std::uint64_t>(want->at("U238"))) << k;
  }
}

}  // namespace
