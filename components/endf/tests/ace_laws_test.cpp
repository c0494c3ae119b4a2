// Secondary-distribution laws of ACE tables, on small hand-made XSS arrays.
#include <gtest/gtest.h>

#include "endf/angle_energy.hpp"

namespace {

using endf::angle_energy::AngleEnergy;

// A table whose law word stands at XSS(2) (base 1, locator 1) with its data
// from XSS(4) on.
endf::ace::Table law_table(double law, std::vector<double> data) {
  // With base 1 and locator 1, the record is: position 1 is the next-law locator (0, no further
  // law), position 2 is LAW, and position 3 is IDAT = 4. The law's data therefore starts at
  // position 4.
  endf::ace::Table t;
  t.name = "1001.80c";
  t.atomic_weight_ratio = 0.99;
  t.xss = {0.0, 0.0, law, 4.0};
  t.xss.insert(t.xss.end(), data.begin(), data.end());
  return t;
}

TEST(AceLaws, SimpleLawsAndRefusals) {
  // Law 3 reads a threshold in MeV, scaled to eV, and an unscaled mass ratio. It carries no angle.
  auto level = AngleEnergy::from_ace(law_table(3, {2.0, 0.25}), 1, 1, 0.0);
  ASSERT_TRUE(level);
  const auto* u = level->get<endf::angle_energy::Uncorrelated>();
  ASSERT_NE(u, nullptr);
  const auto* l = u->energy->get<endf::mf::mf5::LevelInelastic>();
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->threshold, 2e6);
  EXPECT_EQ(l->mass_ratio, 0.25);
  EXPECT_FALSE(u->angle);

  // Law 2 reads a primary flag and an energy in MeV. The awr is taken from the table's atomic
  // weight ratio, 0.99.
  auto photon = AngleEnergy::from_ace(law_table(2, {1.0, 0.5}), 1, 1, std::nullopt);
  ASSERT_TRUE(photon);
  const auto* p =
      photon->get<endf::angle_energy::Uncorrelated>()->energy->get<endf::mf::mf5::DiscretePhoton>();
  EXPECT_EQ(p->primary_flag, 1);
  EXPECT_EQ(p->energy, 5e5);
  EXPECT_EQ(p->awr, 0.99);

  // Law 66 needs the reaction's Q value, passed as the last argument. Without one the read is
  // refused.
  auto nbody = AngleEnergy::from_ace(law_table(66, {3.0, 2.5}), 1, 1, -2.2e6);
  ASSERT_TRUE(nbody);
  const auto* n = nbody->get<endf::angle_energy::NBody>();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->n, 3);
  EXPECT_EQ(n->q_value, -2.2e6);
  EXPECT_EQ(AngleEnergy::from_ace(law_table(66, {3.0, 2.5}), 1, 1, std::nullopt).error().message(),
            "this reader does not implement ACE law 66 without the reaction it belongs to");
  EXPECT_EQ(AngleEnergy::from_ace(law_table(5, {}), 1, 1, 0.0).error().message(),
            "this reader does not implement ACE law 5, the general evaporation spectrum");
  for (double law : {1.0, 22.0, 67.0})
    EXPECT_EQ(AngleEnergy::from_ace(law_table(law, {}), 1, 1, 0.0).error().message(),
              "this reader does not implement this ACE secondary energy distribution law");

  // Maxwell spectrum: theta(E) in eV, U after the table.
  auto maxwell = AngleEnergy::from_ace(law_table(7, {0, 2, 1.0, 20.0, 1.3, 1.4, 0.5}), 1, 1, 0.0);
  ASSERT_TRUE(maxwell);
  const auto* m =
      maxwell->get<endf::angle_energy::Uncorrelated>()->energy->get<endf::mf::mf5::MaxwellFission>();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->theta.x, (std::vector<double>{1e6, 2e7}));
  EXPECT_EQ(m->theta.y, (std::vector<double>{1.3e6, 1.4e6}));
  EXPECT_EQ(m->u, 5e5);
}

// One incident energy (1 MeV) whose outgoing table lies at XSS(8).
std::vector<double> one_energy_grid() { return {0, 1, 1.0, 8}; }

TEST(AceLaws, KalbachMannColumns) {
  auto data = one_energy_grid();
  // INTT 2, NP 2: energies, pdf, cdf, r, a.
  for (double v : {2.0, 2.0, 0.1, 0.2, 1.0, 1.0, 0.0, 1.0, 0.3, 0.4, 1.5, 1.6}) data.push_back(v);
  auto km = AngleEnergy::from_ace(law_table(44, data), 1, 1, 0.0);
  ASSERT_TRUE(km) << km.error().message();
  const auto* k = km->get<endf::angle_energy::KalbachMann>();
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->energy, (std::vector<double>{1e6}));
  ASSERT_EQ(k->precompound.size(), 1u);
  // Outgoing energies 0.1 and 0.2 MeV come back in eV. The r column becomes precompound and the a
  // column becomes slope, both unscaled.
  EXPECT_EQ(k->precompound[0].x, (std::vector<double>{1e5, 2e5}));
  EXPECT_EQ(k->precompound[0].y, (std::vector<double>{0.3, 0.4}));
  EXPECT_EQ(k->slope[0].y, (std::vector<double>{1.5, 1.6}));
}

TEST(AceLaws, CorrelatedCosineTables) {
  auto data = one_energy_grid();
  // INTT 2, NP 2: energies, pdf, cdf, LC (0: isotropic; 18: a table at XSS(18)).
  for (double v : {2.0, 2.0, 0.1, 0.2, 1.0, 1.0, 0.0, 1.0, 0.0, 18.0}) data.push_back(v);
  for (double v : {2.0, 2.0, -1.0, 1.0, 0.5, 0.5, 0.0, 1.0}) data.push_back(v);
  auto c = AngleEnergy::from_ace(law_table(61, data), 1, 1, 0.0);
  ASSERT_TRUE(c) << c.error().message();
  const auto* corr = c->get<endf::angle_energy::CorrelatedAngleEnergy>();
  ASSERT_NE(corr, nullptr);
  ASSERT_EQ(corr->mu.size(), 1u);
  ASSERT_EQ(corr->mu[0].size(), 2u);
  // LC = 0 reads as a tabular distribution spanning -1 to 1.
  const auto* iso = corr->mu[0][0].get<endf::univariate::Tabular>();
  ASSERT_NE(iso, nullptr);
  EXPECT_EQ(iso->x, (std::vector<double>{-1.0, 1.0}));
  const auto* table = corr->mu[0][1].get<endf::univariate::Tabular>();
  EXPECT_TRUE(table->linear);
  EXPECT_EQ(table->pdf, (std::vector<double>{0.5, 0.5}));

  for (const auto& [code, ok] : {std::pair{6.0, false}, std::pair{3.0, true}}) {
    auto bad = data;
    // Eight words from the end is the cosine table's JJ word. The value 6 is refused with a
    // message quoting it, while 3 is read.
    bad[bad.size() - 8] = code;
    auto r = AngleEnergy::from_ace(law_table(61, bad), 1, 1, 0.0);
    EXPECT_EQ(static_cast<bool>(r), ok) << code;
    if (!ok) {
      EXPECT_EQ(r.error().message(), "\"6\" is not an interpolation scheme this reader knows");
    }
  }
}

}  // namespace
