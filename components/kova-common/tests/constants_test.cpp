/*
 * Pins the shared physical constants to exact doubles and checks that the element symbol table is
 * indexed by atomic number. Each case is checked separately, with its name or number shown on
 * failure.
 */
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "kova/common/constants.hpp"
#include "kova/common/elements.hpp"

namespace {

namespace k = kova::constants;

// Each constant is the very double that the written-out values and library
// calls give, so results computed with it stay the same to the last bit.
TEST(Constants, SameDoubleAsEveryWrittenForm) {
  struct Case {
    const char* name;
    double constant, written;
  };
  for (const auto& c : std::vector<Case>{{"AVOGADRO", k::AVOGADRO, 6.02214076e23},
                                         {"LN2", k::LN2, 0.6931471805599453},
                                         {"LN2", k::LN2, std::log(2.0)},
                                         {"LN2", k::LN2, std::numbers::ln2},
                                         {"CM2_PER_BARN", k::CM2_PER_BARN, 1e-24},
                                         {"BARN_PER_CM2", k::BARN_PER_CM2, 1e24},
                                         {"JOULES_PER_EV", k::JOULES_PER_EV, 1.602176634e-19},
                                         {"BOLTZMANN_EV_PER_K", k::BOLTZMANN_EV_PER_K, 8.617333262e-5}}) {
    // EXPECT_EQ compares the doubles exactly, with no tolerance, so a difference of a single ulp
    // fails.
    EXPECT_EQ(c.constant, c.written) << c.name;
  }
}

TEST(ElementSymbols, IndexedByAtomicNumber) {
  struct Case {
    std::size_t z;
    const char* symbol;
  };
  // Index 0 is the neutron, "n", so the table index equals the atomic number Z.
  for (const auto& c : std::vector<Case>{{0, "n"}, {1, "H"}, {2, "He"}, {26, "Fe"}, {27, "Co"},
                                         {92, "U"}, {100, "Fm"}, {113, "Nh"}, {118, "Og"}}) {
    EXPECT_EQ(kova::elements::SYMBOLS.at(c.z), c.symbol) << c.z;
  }
  // 119 entries cover Z from 0 through 118.
  EXPECT_EQ(kova::elements::SYMBOLS.size(), 119u);
}

}  // namespace
