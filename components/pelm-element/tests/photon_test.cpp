// Shared photon grids, Compton-profile finalisation and the radiative energy
// of subshell vacancies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include "pelm_element/photon.hpp"

namespace {

namespace ph = pelm_element::photon;

// The grids are process-wide and installed once, so each scenario runs in a
// fresh child process.
bool publication_scenario() {
  bool ok = true;
  std::thread suppressed([&] {
    ok = ok && !ph::shared_grids_suppressed();  // false in a new thread
    ph::SuppressSharedGrids guard;
    ph::set_ttb_e_grid({1, 2});
    ph::set_ttb_k_grid({0, 1});
    ph::set_compton_profile_pz({0, 5});
  });
  suppressed.join();
  ok = ok && !ph::ttb_e_grid() && !ph::ttb_k_grid() && !ph::compton_profile_pz();
  ok = ok && !ph::shared_grids_suppressed();
  ph::set_ttb_e_grid({3, 4});
  ph::set_ttb_e_grid({5, 6, 7});  // discarded silently
  ph::set_compton_profile_pz({0, 1, 2});
  ph::set_compton_profile_pz({9});
  ok = ok && ph::ttb_e_grid() == std::vector<double>{3, 4};
  ok = ok && *ph::compton_profile_pz() == std::vector<double>{0, 1, 2};
  ok = ok && !ph::ttb_k_grid();
  {
    ph::SuppressSharedGrids outer;
    {
      ph::SuppressSharedGrids inner;
    }
    ok = ok && ph::shared_grids_suppressed();  // the inner guard restores "set"
  }
  return ok && !ph::shared_grids_suppressed();
}

// The grids are process-wide and installed once, so the scenario runs in a
// fresh child process.
TEST(SharedGridsDeathTest, FirstPublicationWinsAndSuppressionIsPerThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(publication_scenario() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(FinalizeComptonProfiles, WorkedShell) {
  std::vector<std::vector<double>> j = {{4, 2, 1}};
  std::vector<std::vector<double>> c = {{0, 3, 4.5}};
  const std::vector<double> pz = {0, 1, 2};
  auto r = ph::finalize_compton_profiles(j, c, pz);
  ASSERT_TRUE(r) << r.error().message();
  const double b = -0.6931471805599453;
  const double norm = 11.885390081777928;
  ASSERT_EQ(r->first.size(), 1u);
  EXPECT_DOUBLE_EQ(r->first[0], b);
  EXPECT_EQ(r->second, (std::vector<double>{0.5}));
  const std::vector<double> j0 = {4, 2, 1};
  const std::vector<double> c0 = {0, 3, 4.5};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(j[0][k], j0[k] / norm);
    EXPECT_DOUBLE_EQ(c[0][k], c0[k] / norm);
  }
}

TEST(FinalizeComptonProfiles, GridBeyondPzMaxUsesBracketingInterval) {
  // pz crosses PZ_MAX between 100 and 200: the linear profile there is
  // integrated from 100 to PZ_MAX.
  const std::vector<double> pz = {0, 100, 200};
  std::vector<std::vector<double>> j = {{1, 0.5, 0.25}};
  std::vector<std::vector<double>> c = {{0, 75, 112.5}};
  auto r = ph::finalize_compton_profiles(j, c, pz);
  ASSERT_TRUE(r);
  const double d = ph::PZ_MAX - 100;
  const double s = (j[0][2] - j[0][1]) / 100;
  const double v = c[0][1] + j[0][1] * d + 0.5 * s * d * d;
  EXPECT_DOUBLE_EQ(r->second[0], std::min(v, 0.5));
  EXPECT_LT(r->second[0], 0.5);

  // First point already above PZ_MAX: the first interval (k = 0).
  const std::vector<double> far = {200, 300};
  std::vector<std::vector<double>> j2 = {{1, 0.5}};
  std::vector<std::vector<double>> c2 = {{0, 75}};
  auto r2 = ph::finalize_compton_profiles(j2, c2, far);
  ASSERT_TRUE(r2);
  const double d2 = ph::PZ_MAX - 200;
  const double v2 = c2[0][0] + j2[0][0] * d2 + 0.5 * ((j2[0][1] - j2[0][0]) / 100) * d2 * d2;
  EXPECT_DOUBLE_EQ(r2->second[0], std::min(v2, 0.5));
}

TEST(FinalizeComptonProfiles, OnlyCommonShellsAndErrors) {
  std::vector<std::vector<double>> j = {{4, 2, 1}};
  std::vector<std::vector<double>> c = {{0, 3, 4.5}, {7, 7, 7}};
  auto r = ph::finalize_compton_profiles(j, c, std::vector<double>{0, 1, 2});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first.size(), 1u);
  EXPECT_EQ(c[1], (std::vector<double>{7, 7, 7}));  // untouched

  struct Case {
    std::vector<double> pz, j, c;
    std::string message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {{0}, {1, 1}, {0, 1}, "Compton profile shell 0 has 1 momentum points; at least two are needed"},
      {{0, 1}, {1, 0}, {0, 1},
       "Compton profile shell 0: the last two points (pz 0, 1; J 1, 0) cannot be extrapolated"},
      {{1, 1}, {1, 0.5}, {0, 1},
       "Compton profile shell 0: the last two points (pz 1, 1; J 1, 0.5) cannot be extrapolated"},
      {{0, nan}, {1, 0.5}, {0, 1},
       "Compton profile shell 0: the last two points (pz 0, NaN; J 1, 0.5) cannot be extrapolated"},
      {{0, 1}, {1, 1}, {0, 1}, "Compton profile shell 0: the last two values do not form a decreasing tail (slope 0)"},
      {{0, 1}, {1, 2}, {0, 1},
       "Compton profile shell 0: the last two values do not form a decreasing tail (slope 0.6931471805599453)"},
      {{0, 1}, {2, 1}, {0, -10}, "Compton profile shell 0 has an invalid normalisation (-17.114609918222072)"},
  };
  for (const auto& k : cases) {
    std::vector<std::vector<double>> jj = {k.j};
    std::vector<std::vector<double>> cc = {k.c};
    auto e = ph::finalize_compton_profiles(jj, cc, k.pz);
    ASSERT_FALSE(e) << k.message;
    EXPECT_EQ(e.error().message(), k.message);
  }

  // A failure at shell 1 leaves shell 0 normalised.
  std::vector<std::vector<double>> j3 = {{4, 2, 1}, {1}};
  std::vector<std::vector<double>> c3 = {{0, 3, 4.5}, {0}};
  auto e3 = ph::finalize_compton_profiles(j3, c3, std::vector<double>{0, 1, 2});
  ASSERT_FALSE(e3);
  EXPECT_EQ(e3.error().message(), "Compton profile shell 1 has 1 momentum points; at least two are needed");
  EXPECT_NE(j3[0][0], 4.0);
}

ph::ElectronSubshell subshell(double binding, std::vector<ph::AtomicTransition> transitions = {}) {
  ph::ElectronSubshell s;
  s.binding_energy = binding;
  s.transitions = std::move(transitions);
  return s;
}

TEST(SubshellRadiativeEnergy, Cascade) {
  // 0: K fills from L2 (index 1) radiatively with probability 1.
  // 1: L2 has no transitions: its binding energy.
  // 2: L3 half radiative from M (index 3), half Auger with L2 and M.
  // 3: M no transitions.
  std::vector<ph::ElectronSubshell> s = {
      subshell(100, {{80, 1.0, 1, -1}}),
      subshell(20),
      subshell(15, {{10, 0.5, 3, -1}, {9, 1.0, 1, 3}}),
      subshell(5),
  };
  auto r = ph::compute_subshell_radiative_energy(s);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0], 80 + 20);
  EXPECT_EQ(r[1], 20);
  EXPECT_EQ(r[2], 0.5 * (5 + 10) + 0.5 * (20 + 5));
  EXPECT_EQ(r[3], 5);

  // Tertiary below -1 adds nothing; a NaN or decreasing cumulative counts 0;
  // an index past the list counts 0.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<ph::ElectronSubshell> odd = {
      subshell(1, {{7, 1.0, -1, -2}, {7, nan, -1, -1}, {7, 0.5, 9, -1}}),
  };
  EXPECT_EQ(ph::compute_subshell_radiative_energy(odd), (std::vector<double>{0.0}));
}

TEST(SubshellRadiativeEnergy, CyclesTerminate) {
  std::vector<ph::ElectronSubshell> s = {
      subshell(1, {{3, 1.0, 1, -1}}),
      subshell(2, {{4, 1.0, 0, -1}}),
  };
  auto r = ph::compute_subshell_radiative_energy(s);
  // R(0) = 3 + R(1), R(1) = 4 + R(0 in progress) = 4.
  EXPECT_EQ(r[0], 7);
  EXPECT_EQ(r[1], 4);
  EXPECT_TRUE(ph::compute_subshell_radiative_energy({}).empty());
}

}  // namespace
