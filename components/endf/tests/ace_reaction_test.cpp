// Reactions of a hand-made ACE table: multiplicities and frames, thresholds,
// MT 444 units, reactions without neutrons, and fission refusals.
#include <gtest/gtest.h>

#include "endf/ace_reaction.hpp"

namespace {

using endf::reaction::Reaction;

// Two energies, three reactions (MT 16 emits neutrons; 444 and 102 do not).
endf::ace::Table table() {
  endf::ace::Table t;
  t.name = "26056.80c";
  t.temperature = 2.5301e-8;
  t.nxs.assign(17, 0);
  t.jxs.assign(33, 0);
  t.xss = {0.0,
           1.0, 2.0, 10.0, 9.0, 0.0, 0.0, 8.0, 7.0, 0.1, 0.2,  // ESZ block (1-10)
           16, 444, 102,                                      // MTR (11)
           -1.0, 0.0, 5.0,                                    // LQR (14)
           -2, 0, 0,                                          // TYR (17)
           1, 4, 8,                                           // LSIG (20)
           2, 1, 0.5,                                         // SIG (23): IE 2, NE 1
           1, 2, 1.0, -1.0,                                   // IE 1, NE 2
           1, 2, 3.0, 4.0,                                    // IE 1, NE 2
           0, -1,                                             // LAND (34)
           0};                                                // LDLW (36)
  t.nxs[1] = static_cast<std::int64_t>(t.xss.size() - 1);
  t.nxs[3] = 2;
  t.nxs[4] = 3;
  t.nxs[5] = 1;
  t.jxs[1] = 1;
  t.jxs[3] = 11;
  t.jxs[4] = 14;
  t.jxs[5] = 17;
  t.jxs[6] = 20;
  t.jxs[7] = 23;
  t.jxs[8] = 34;
  t.jxs[9] = 36;
  t.jxs[10] = 36;
  t.jxs[11] = 37;
  return t;
}

TEST(AceReactions, FramesYieldsThresholdsAndUnits) {
  const auto t = table();
  auto n2n = Reaction::from_ace(t, 1);
  ASSERT_TRUE(n2n) << n2n.error().message();
  EXPECT_EQ(n2n->mt, 16);
  EXPECT_EQ(n2n->q_value, -1e6);
  EXPECT_TRUE(n2n->center_of_mass);
  const auto& xs = n2n->xs.at("294K");
  EXPECT_EQ(xs.grid_index, 1u);
  EXPECT_EQ(xs.x, (std::vector<double>{2e6}));
  EXPECT_EQ(xs.y, (std::vector<double>{0.5}));
  ASSERT_EQ(n2n->products.size(), 1u);
  EXPECT_EQ(std::get<endf::product::Polynomial>(n2n->products[0].yield).coefficients,
            (std::vector<double>{2.0}));

  auto heating = Reaction::from_ace(t, 2);
  ASSERT_TRUE(heating);
  EXPECT_EQ(heating->xs.at("294K").y, (std::vector<double>{1e6, 0.0}));  // x1e6, negative -> 0
  EXPECT_FALSE(heating->center_of_mass);
  EXPECT_TRUE(heating->products.empty());  // index above NR: no neutrons

  auto elastic = Reaction::from_ace(t, 0);
  ASSERT_TRUE(elastic);
  EXPECT_EQ(elastic->xs.at("294K").y, (std::vector<double>{8.0, 7.0}));

  auto tabulated = t;
  tabulated.xss[17] = 119;  // TY 119: a tabulated yield at JXS(11) + 18
  auto r = Reaction::from_ace(tabulated, 1);
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::holds_alternative<endf::function::Tabulated1D>(r->products[0].yield));
  EXPECT_FALSE(r->center_of_mass);
}

TEST(AceReactions, FissionWithOnlyDelayedNeutronsIsRefused) {
  auto t = table();
  t.xss[17] = 19;
  // Delayed nu at DNU (37), one precursor group (BDD at 42), its law at DNED.
  for (double v : {2.0, 0.0, 1.0, 1.0, 0.01,         // DNU: LNU, NR, NE, E, nu_d
                   0.01, 0.0, 1.0, 1.0, 1.0,         // BDD: lambda, NR, NE, E, P
                   1.0,                              // DNEDL: locator
                   0.0, 3.0, 4.0, 1.0, 0.5})         // DNED (48): LNW, LAW 3, IDAT, data
    t.xss.push_back(v);
  t.nxs[1] = static_cast<std::int64_t>(t.xss.size() - 1);
  t.nxs[8] = 1;
  t.jxs[24] = 37;
  t.jxs[25] = 42;
  t.jxs[26] = 47;
  t.jxs[27] = 48;
  auto r = Reaction::from_ace(t, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "could not read the ACE table: a fission reaction with no prompt or total neutron");

  // With a total nu given as a polynomial the group is scaled by its
  // constant probability and the reaction reads.
  t.xss.insert(t.xss.end(), {1.0, 1.0, 2.5});  // NU block at 53: LNU 1, NC 1, c0
  t.nxs[1] = static_cast<std::int64_t>(t.xss.size() - 1);
  t.jxs[2] = 53;
  auto ok = Reaction::from_ace(t, 1);
  ASSERT_TRUE(ok) << ok.error().message();
  ASSERT_EQ(ok->products.size(), 2u);
  EXPECT_EQ(ok->products[0].emission_mode, endf::product::EmissionMode::Prompt);
  EXPECT_EQ(ok->products[1].emission_mode, endf::product::EmissionMode::Delayed);
  EXPECT_EQ(ok->products[1].decay_rate, 1e6);
  const auto& yield = std::get<endf::function::Tabulated1D>(ok->products[1].yield);
  EXPECT_EQ(yield.y, (std::vector<double>{0.01}));
}

}  // namespace

#include "endf/incident_neutron.hpp"

namespace {

TEST(AceReactions, TableReadsAndSharedBlocksAreRefused) {
  auto t = table();
  auto model = endf::incident_neutron::IncidentNeutron::from_ace(t, true);
  ASSERT_TRUE(model) << model.error().message();
  EXPECT_TRUE(model->reactions.contains(16));
  EXPECT_TRUE(model->reactions.contains(444));
  EXPECT_TRUE(model->reactions.at(444).redundant);  // always a sum
  EXPECT_FALSE(model->reactions.at(102).redundant);
  // A cross section that runs past the end of the energy grid: IE 2 with
  // NE 2 on a grid of two energies.
  auto past = table();
  past.xss[24] = 2;
  auto overrun = Reaction::from_ace(past, 1);
  ASSERT_FALSE(overrun);
  EXPECT_EQ(overrun.error().message(),
            "could not read the ACE table: reaction MT 16: IE = 2 and NE = 2 run past the NES = 2 energies of the grid");
  EXPECT_FALSE(endf::incident_neutron::IncidentNeutron::from_ace(past, true));
  // Every reaction pointing at one block that claims 30 values.
  t.xss[20] = t.xss[21] = t.xss[22] = 1;
  t.xss[24] = 30;
  auto shared = endf::incident_neutron::IncidentNeutron::from_ace(t, true);
  ASSERT_FALSE(shared);
  EXPECT_NE(shared.error().message().find("together declare more values than its XSS array"),
            std::string::npos);
}

}  // namespace
