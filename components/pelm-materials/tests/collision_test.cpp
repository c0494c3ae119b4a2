// The collision samplers: interacting nuclide and distance to collision,
// driven by scripted 64-bit words so every draw is known.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "material_fixtures.hpp"
#include "pelm_materials/material/collision.hpp"
#include "pelm_nuclide/interpolation.hpp"

namespace {

using material_test::sum_material;
using pelm_materials::material::Material;
using pelm_materials::material::MaterialFastXS;
namespace collision = pelm_materials::material::collision;
using pelm_nuclide::random::unit_from_mantissa;

// Hands out the given words in order and counts the draws.
class Words final : public pelm_nuclide::random::WordGenerator {
 public:
  explicit Words(std::vector<std::uint64_t> words) : words_(std::move(words)) {}
  std::uint64_t next_u64() override {
    if (next_ >= words_.size()) throw std::runtime_error("drew more words than scripted");
    return words_[next_++];
  }
  std::size_t drawn() const { return next_; }

 private:
  std::vector<std::uint64_t> words_;
  std::size_t next_ = 0;
};

// The word whose 52-bit draw is exactly `xi` (xi a multiple of 2^-52).
std::uint64_t word_for(double xi) { return static_cast<std::uint64_t>(std::ldexp(xi, 52)) << 12; }

// Two nuclides on the grid {1, 3} eV: Fe56 with total 1/cm, O16 rising from 1 to 5.
Material two_nuclides() {
  Material m = sum_material({{"Fe56", 0.1}, {"O16", 0.1}});
  m.unified_grid = {1.0, 3.0};
  m.sorted_nuclide_keys = std::vector<std::string>{"Fe56", "O16"};
  m.macroscopic_xs_neutron_total_by_nuclide = std::vector<std::vector<double>>{{1.0, 1.0}, {1.0, 5.0}};
  return m;
}

TEST(UnitFromMantissa, TopFiftyTwoBits) {
  struct Case {
    std::uint64_t word;
    double expected;
  };
  const Case cases[] = {
      {0, 0.0},
      {(std::uint64_t{1} << 12) - 1, 0.0},  // the low 12 bits are dropped
      {std::uint64_t{1} << 12, 0x1.0p-52},
      {std::uint64_t{1} << 63, 0.5},
      {~std::uint64_t{0}, 1.0 - 0x1.0p-52},
  };
  for (const auto& c : cases) EXPECT_EQ(unit_from_mantissa(c.word), c.expected) << c.word;
}

TEST(CollisionGenerator, SeededAndFixedStatesRepeat) {
  auto a = collision::generator_for(42), b = collision::generator_for(42);
  auto none1 = collision::generator_for(std::nullopt), none2 = collision::generator_for(std::nullopt);
  auto zero = collision::generator_for(0);
  for (int i = 0; i < 4; ++i) {
    const auto n1 = none1.next_u64();
    EXPECT_EQ(a.next_u64(), b.next_u64());
    EXPECT_EQ(n1, none2.next_u64());
    EXPECT_NE(n1, zero.next_u64());
  }
}

TEST(SampleInteractingNuclide, PicksInProportionToTotals) {
  // At 2 eV the totals are Fe56 = 1 and O16 = 3: Fe56 owns [0, 1/4) of the draw.
  struct Case {
    double energy;
    double xi;
    const char* expected;
  };
  const Case cases[] = {
      {2.0, 0.0, "Fe56"},
      {2.0, 0.25 - 0x1.0p-52, "Fe56"},
      {2.0, 0.25, "O16"},  // the running total must exceed t = 1
      {2.0, 1.0 - 0x1.0p-52, "O16"},
      {0.5, 0.49, "Fe56"},  // below the grid: the first values, 1 and 1
      {0.5, 0.5, "O16"},
      {9.0, 0.16, "Fe56"},  // above the grid: the last values, 1 and 5
      {9.0, 0.17, "O16"},
  };
  const Material m = two_nuclides();
  for (const auto& c : cases) {
    Words g({word_for(c.xi)});
    auto r = collision::sample_interacting_nuclide(m, c.energy, g);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.expected) << "E = " << c.energy << ", xi = " << c.xi;
    EXPECT_EQ(g.drawn(), 1u);
  }
}

TEST(SampleInteractingNuclide, SpecialMaterials) {
  // One nuclide: returned without a draw, even where its total is 0.
  Material one = sum_material({{"Fe56", 0.1}});
  one.unified_grid = {1.0, 3.0};
  one.sorted_nuclide_keys = std::vector<std::string>{"Fe56"};
  one.macroscopic_xs_neutron_total_by_nuclide = std::vector<std::vector<double>>{{0.0, 0.0}};
  Words none({});
  EXPECT_EQ(collision::sample_interacting_nuclide(one, 2.0, none).value(), "Fe56");
  EXPECT_EQ(none.drawn(), 0u);

  // A nuclide with a zero total is never picked; an infinite total wins.
  Material m = two_nuclides();
  m.macroscopic_xs_neutron_total_by_nuclide = std::vector<std::vector<double>>{{0.0, 0.0}, {2.0, 2.0}};
  Words zero({word_for(0.0)});
  EXPECT_EQ(collision::sample_interacting_nuclide(m, 2.0, zero).value(), "O16");
  const double inf = std::numeric_limits<double>::infinity();
  m.macroscopic_xs_neutron_total_by_nuclide = std::vector<std::vector<double>>{{1.0, 1.0}, {inf, inf}};
  // Below the grid the infinite end value is used as it stands (inside, the
  // interpolation between two infinities is not a number and is dropped).
  Words any({word_for(0.0)});
  EXPECT_EQ(collision::sample_interacting_nuclide(m, 0.5, any).value(), "O16");
}

TEST(SampleInteractingNuclide, Refusals) {
  Material fresh = sum_material({{"Fe56", 0.1}, {"O16", 0.1}});
  Material zeros = two_nuclides();
  zeros.macroscopic_xs_neutron_total_by_nuclide = std::vector<std::vector<double>>{{0.0, 0.0}, {}};
  struct Case {
    const Material* material;
    double energy;
    std::string message;
  };
  const Case cases[] = {
      {&fresh, 2.0,
       "macroscopic_xs_neutron_total_by_nuclide is None: call calculate_macroscopic_xs with by_nuclide=true first"},
      {&zeros, 2.0,
       "No nuclide has nonzero macroscopic total cross section at energy 2. Details:\nFe56: xs = 0\nO16: EMPTY\n"},
      {&zeros, std::nan(""), "sample_interacting_nuclide: energy NaN is not a finite number of eV"},
  };
  for (const auto& c : cases) {
    Words g({});
    auto r = collision::sample_interacting_nuclide(*c.material, c.energy, g);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(g.drawn(), 0u);
  }
}

TEST(SampleDistanceToCollision, MinusLogXiOverTotal) {
  // Sigma_t rises from 2 to 6 per cm over {1, 3} eV.
  Material stored = sum_material({{"Fe56", 0.1}});
  stored.unified_grid = {1.0, 3.0};
  stored.macroscopic_xs_neutron[1] = {2.0, 6.0};
  Material fast = stored;
  fast.fast_xs = MaterialFastXS::new_(fast.unified_grid, {2.0, 6.0});
  ASSERT_TRUE(fast.fast_xs);
  struct Case {
    double energy;
    double xi;
    double sigma;
  };
  const Case cases[] = {
      {2.0, 0.5, 4.0}, {0.1, 0.25, 2.0}, {50.0, 0.75, 6.0}, {1.5, 1.0 - 0x1.0p-52, 3.0}, {2.5, 0x1.0p-52, 5.0},
  };
  for (const Material* m : {&stored, &fast}) {
    for (const auto& c : cases) {
      Words g({word_for(c.xi)});
      auto r = collision::sample_distance_to_collision(*m, c.energy, g);
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_DOUBLE_EQ(*r, -std::log(c.xi) / c.sigma) << "E = " << c.energy << (m->fast_xs ? " (fast)" : "");
    }
  }
  // xi = 0 is an infinite flight.
  Words zero({0});
  EXPECT_EQ(collision::sample_distance_to_collision(stored, 2.0, zero).value(),
            std::numeric_limits<double>::infinity());
}

TEST(SampleDistanceToCollision, Refusals) {
  Material fresh = sum_material({{"Fe56", 0.1}});
  Material empty = fresh;
  empty.macroscopic_xs_neutron[1] = {};
  Material zero = fresh;
  zero.unified_grid = {1.0, 3.0};
  zero.macroscopic_xs_neutron[1] = {0.0, 0.0};
  struct Case {
    const Material* material;
    double energy;
    std::string message;
  };
  const Case cases[] = {
      {&fresh, 2.0,
       "sample_distance_to_collision: macroscopic_xs_neutron[1] missing. Did you call calculate_macroscopic_xs?"},
      {&empty, 2.0,
       "sample_distance_to_collision: energy grid or cross section vector is empty. Did you call "
       "calculate_macroscopic_xs?"},
      {&zero, 2.0,
       "sample_distance_to_collision: total cross section is zero or negative at energy 2. Check your nuclear "
       "data and energy grid."},
      {&zero, std::numeric_limits<double>::infinity(),
       "sample_distance_to_collision: energy inf is not a finite number of eV"},
  };
  for (const auto& c : cases) {
    Words g({});
    auto r = collision::sample_distance_to_collision(*c.material, c.energy, g);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(FastTotal, AgreesWithLinearInterpolation) {
  // A grid of uneven spacing over eleven decades.
  std::vector<double> grid, total;
  for (int i = 0; i <= 400; ++i) {
    grid.push_back(1e-5 * std::pow(10.0, 11.0 * std::pow(i / 400.0, 1.3)));
    total.push_back(1.0 + std::sin(0.37 * i) * 0.5 + 1e-3 * i);
  }
  const auto fast = MaterialFastXS::new_(grid, total);
  ASSERT_TRUE(fast);
  std::vector<double> energies = {1e-7, grid.front(), grid.back(), 2e6, 1e7};
  for (std::size_t i = 0; i + 1 < grid.size(); i += 7) {
    energies.push_back(grid[i]);
    energies.push_back(0.5 * (grid[i] + grid[i + 1]));
    energies.push_back(std::nextafter(grid[i + 1], 0.0));
  }
  for (double e : energies)
    EXPECT_NEAR(collision::fast_total(*fast, grid, e), pelm_nuclide::interpolation::interpolate_linear(grid, total, e),
                1e-12)
        << "E = " << e;
  EXPECT_TRUE(std::isnan(collision::fast_total(MaterialFastXS{}, grid, 1.0)));
}

}  // namespace
