// The elimination behind the CRAM48 solver: its orders, its compiled plans,
// its kernels (the plain twin against the AVX2 one) and the groups in which
// a coupled block factorises its poles, with the helpers the processors left
// to this process afford.
#include "../src/cram/coupled_block.hpp"
#include "../src/cram/elimination.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <kova/common/machine.hpp>
#include <kova/common/parallel.hpp>
#include <kova/common/testing/wait.hpp>
#include <kova/cram.hpp>
#include <kova/vector_units.hpp>

#include "cram_fixtures.hpp"

namespace {

namespace el = kova::cram::elimination;
using Complex = std::complex<double>;

// Every test of this program finds every processor idle, so that the tests
// of threads and helpers run them whatever else the machine runs (the
// tests run side by side); the measure itself is kova-common's, tested there.
class EveryProcessorIdle : public ::testing::Environment {
 public:
  void SetUp() override { kova::machine::assume(std::numeric_limits<double>::infinity()); }
};
[[maybe_unused]] const auto* const every_processor_idle =
    ::testing::AddGlobalTestEnvironment(new EveryProcessorIdle);

// A block's pattern with its values (A dt per position), owned.
struct Block {
  int m = 0;
  std::vector<int> column_start, row_index;
  std::vector<double> values;
  el::Pattern view() const { return {m, column_start, row_index}; }
};

// From dense columns of (row, value); the diagonal is added where missing.
Block from_columns(std::vector<std::vector<std::pair<int, double>>> columns) {
  Block b;
  b.m = static_cast<int>(columns.size());
  b.column_start.push_back(0);
  for (int c = 0; c < b.m; ++c) {
    auto& col = columns[c];
    if (std::none_of(col.begin(), col.end(), [c](const auto& e) { return e.first == c; })) {
      col.emplace_back(c, 0.0);
    }
    std::sort(col.begin(), col.end());
    for (const auto& [r, v] : col) {
      if (!b.row_index.empty() && static_cast<int>(b.row_index.size()) > b.column_start.back() &&
          b.row_index.back() == r) {
        b.values.back() += v;
        continue;
      }
      b.row_index.push_back(r);
      b.values.push_back(v);
    }
    b.column_start.push_back(static_cast<int>(b.row_index.size()));
  }
  return b;
}

// A random block: `burnup` gives positive couplings and a diagonal losing
// at least what its column produces (diagonal pivots suit it); otherwise
// signs and magnitudes of eight decades at random, so that some diagonal
// pivots are far below the entries under them or cancel.
Block random_block(std::mt19937_64& rng, int m, double density, bool burnup) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::vector<std::pair<int, double>>> columns(m);
  for (int c = 0; c < m; ++c) {
    double loss = 0.0;
    for (int r = 0; r < m; ++r) {
      if (r == c || unit(rng) >= density) continue;
      const double magnitude = std::exp(std::log(1e-4) + unit(rng) * std::log(1e8));
      const double v = burnup ? magnitude : (unit(rng) < 0.5 ? -magnitude : magnitude);
      columns[c].emplace_back(r, v);
      loss += magnitude;
    }
    // Strongly connected whatever the draw: a ring through every column.
    const int next = (c + 1) % m;
    columns[c].emplace_back(next, burnup ? 1e-3 : 0.5);
    loss += 1e-3;
    const double extra = std::exp(std::log(1e-3) + unit(rng) * std::log(1e6));
    columns[c].emplace_back(c, burnup ? -(loss + extra) : (unit(rng) < 0.5 ? -extra : extra));
  }
  return from_columns(std::move(columns));
}

std::vector<int> identity_order(int m) {
  std::vector<int> order(m);
  std::iota(order.begin(), order.end(), 0);
  return order;
}

bool same_bytes(const std::vector<Complex>& a, const std::vector<Complex>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Complex)) == 0;
}

// Whether this processor has AVX2, and whether the AVX2 twins can run here
// (they also use the fused multiply-add instructions).
bool avx2_only_here() {
#if defined(__x86_64__) && defined(__GNUC__)
  return el::avx2_built() && __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool avx2_here() {
#if defined(__x86_64__) && defined(__GNUC__)
  return avx2_only_here() && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

// ---------------------------------------------------------------------------
// The plain twin and the AVX2 kernel

TEST(CramElimination, PlainAndAvx2KernelsGiveTheSameBits) {
  if (!avx2_here()) GTEST_SKIP() << "this processor has no AVX2";
  struct Case {
    std::string name;
    Block block;
  };
  std::vector<Case> cases;
  std::mt19937_64 rng(2024);
  for (const int m : {2, 3, 7, 16, 41}) {
    for (const bool burnup : {true, false}) {
      for (int draw = 0; draw < 3; ++draw) {
        cases.push_back({(burnup ? "burn-up-like, " : "wild, ") + std::to_string(m) + " nuclides, draw " +
                             std::to_string(draw),
                         random_block(rng, m, 3.0 / m + 0.05 * draw, burnup)});
      }
    }
  }
  // A dt = p I + q S with theta = p + i q one of the poles: every diagonal
  // pivot cancels in the pole's lane (the matrix is regular).
  const auto theta = kova::cram::poles()[3];
  const double p = theta.real(), q = theta.imag();
  cases.push_back({"cancelling pivots", from_columns({{{0, p}, {1, -q}, {2, -q}},
                                                      {{0, q}, {1, p}, {2, -q}},
                                                      {{0, q}, {1, q}, {2, p}}})});
  std::size_t refused_lanes = 0, kept_lanes = 0;
  const auto all_poles = kova::cram::poles();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& order : {identity_order(c.block.m), *el::minimum_degree_order(c.block.view())}) {
      const auto plan = el::compile(c.block.view(), order);
      ASSERT_TRUE(plan.has_value()) << plan.error().message();
      for (std::size_t lanes = 1; lanes <= el::MOST_LANES; ++lanes) {
        for (std::size_t first = 0; first + lanes <= all_poles.size(); first += 5) {
          SCOPED_TRACE(testing::Message() << lanes << " lanes from pole " << first);
          const auto thetas = all_poles.subspan(first, lanes);
          std::vector<Complex> plain(lanes * plan->entries()), avx2(lanes * plan->entries());
          bool refused_plain[el::MOST_LANES] = {}, refused_avx2[el::MOST_LANES] = {};
          el::factorise_plain(*plan, c.block.values.data(), thetas, plain.data(), refused_plain);
          el::factorise_avx2(*plan, c.block.values.data(), thetas, avx2.data(), refused_avx2);
          EXPECT_TRUE(same_bytes(plain, avx2));
          for (std::size_t w = 0; w < lanes; ++w) {
            EXPECT_EQ(refused_plain[w], refused_avx2[w]) << "lane " << w;
            (refused_plain[w] ? refused_lanes : kept_lanes) += 1;
            // The solves with these factors, twin against twin.
            if (refused_plain[w]) continue;
            std::vector<Complex> by_plain(c.block.m), by_avx2;
            for (int i = 0; i < c.block.m; ++i) by_plain[i] = Complex(1.0 + i % 3, -0.25 * (i % 4));
            by_avx2 = by_plain;
            std::vector<double> work;
            el::solve_plain(*plan, plain.data() + w * plan->entries(), by_plain, work);
            el::solve_avx2(*plan, plain.data() + w * plan->entries(), by_avx2, work);
            EXPECT_TRUE(same_bytes(by_plain, by_avx2)) << "solve, lane " << w;
          }
        }
      }
    }
  }
  // The table has both kinds of lanes.
  EXPECT_GT(refused_lanes, 50u);
  EXPECT_GT(kept_lanes, 500u);
}

// A pole's factors do not depend on the lanes beside it: alone, or in any
// group of up to four, the same bits.
TEST(CramElimination, FactorsOfAPoleDoNotDependOnItsNeighbours) {
  std::mt19937_64 rng(77);
  const Block block = random_block(rng, 23, 0.15, true);
  const auto plan = el::compile(block.view(), *el::minimum_degree_order(block.view()));
  ASSERT_TRUE(plan.has_value());
  const auto poles = kova::cram::poles();
  const std::size_t entries = plan->entries();
  for (std::size_t pole = 0; pole < 8; ++pole) {
    std::vector<Complex> alone(entries);
    bool refused[el::MOST_LANES] = {};
    el::kernel()(*plan, block.values.data(), poles.subspan(pole, 1), alone.data(), refused);
    ASSERT_FALSE(refused[0]);
    for (std::size_t lanes = 2; lanes <= el::MOST_LANES; ++lanes) {
      for (std::size_t lane = 0; lane < lanes && lane <= pole; ++lane) {
        std::vector<Complex> group(lanes * entries);
        el::kernel()(*plan, block.values.data(), poles.subspan(pole - lane, lanes), group.data(), refused);
        const std::vector<Complex> mine(group.begin() + static_cast<std::ptrdiff_t>(lane * entries),
                                        group.begin() + static_cast<std::ptrdiff_t>((lane + 1) * entries));
        EXPECT_TRUE(same_bytes(mine, alone)) << "pole " << pole << " in lane " << lane << " of " << lanes;
      }
    }
  }
}

// A kernel told to stop gives up after its first STOP_COLUMNS columns and
// leaves the next factorisation of its thread the bits it would have had;
// told nothing, or a flag never set, it gives the bits of the plain call.
TEST(CramElimination, KernelsToldToStopGiveUpAndLeaveTheirThreadClean) {
  std::mt19937_64 rng(91);
  const Block block = random_block(rng, 3 * el::STOP_COLUMNS + 7, 0.08, true);
  const auto plan = el::compile(block.view(), *el::minimum_degree_order(block.view()));
  ASSERT_TRUE(plan.has_value());
  const auto poles = kova::cram::poles();
  const std::size_t entries = plan->entries();
  struct Twin {
    const char* name;
    el::Kernel kernel;
    el::StoppableKernel stoppable;
  };
  std::vector<Twin> twins = {{"plain", el::factorise_plain, el::factorise_plain_until}};
  if (avx2_here()) twins.push_back({"avx2", el::factorise_avx2, el::factorise_avx2_until});
  for (const Twin& twin : twins) {
    SCOPED_TRACE(twin.name);
    for (std::size_t lanes = 1; lanes <= el::MOST_LANES; ++lanes) {
      SCOPED_TRACE(lanes);
      const auto thetas = poles.subspan(3, lanes);
      std::vector<Complex> expected(lanes * entries), got(lanes * entries);
      bool refused[el::MOST_LANES] = {};
      twin.kernel(*plan, block.values.data(), thetas, expected.data(), refused);
      const std::atomic<bool> set{true}, unset{false};
      EXPECT_FALSE(twin.stoppable(*plan, block.values.data(), thetas, got.data(), refused, &set));
      // The thread's scratch was left part way; the next call is whole.
      EXPECT_TRUE(twin.stoppable(*plan, block.values.data(), thetas, got.data(), refused, &unset));
      EXPECT_TRUE(same_bytes(got, expected));
      std::fill(got.begin(), got.end(), Complex(0.0, 0.0));
      EXPECT_TRUE(twin.stoppable(*plan, block.values.data(), thetas, got.data(), refused, nullptr));
      EXPECT_TRUE(same_bytes(got, expected));
    }
  }
}

// ---------------------------------------------------------------------------
// Orders and plans

// (A dt - theta I) x = b through the plan, checked by its residual.
void expect_solves(const Block& block, const el::Plan& plan) {
  const auto poles = kova::cram::poles();
  std::vector<Complex> factors(plan.entries());
  bool refused[el::MOST_LANES] = {};
  std::vector<double> work;
  for (std::size_t pole : {0u, 5u, 20u}) {
    el::kernel()(plan, block.values.data(), poles.subspan(pole, 1), factors.data(), refused);
    ASSERT_FALSE(refused[0]) << "pole " << pole;
    std::vector<Complex> b(block.m), x(block.m);
    for (int i = 0; i < block.m; ++i) b[i] = Complex(1.0 + i % 3, 0.5 * (i % 2));
    x = b;
    el::solve(plan, factors.data(), x, work);
    // Each row's residual against the sizes of the terms that make it up.
    std::vector<Complex> ax(block.m);
    std::vector<double> size(block.m);
    for (int c = 0; c < block.m; ++c) {
      for (int p = block.column_start[c]; p < block.column_start[c + 1]; ++p) {
        ax[block.row_index[p]] += block.values[p] * x[c];
        size[block.row_index[p]] += std::abs(block.values[p] * x[c]);
      }
      ax[c] -= poles[pole] * x[c];
      size[c] += std::abs(poles[pole] * x[c]) + std::abs(b[c]);
    }
    for (int r = 0; r < block.m; ++r) {
      EXPECT_LE(std::abs(ax[r] - b[r]), 1e-13 * size[r]) << "pole " << pole << ", row " << r;
    }
  }
}

TEST(CramElimination, EveryOrderSolvesTheShiftedSystems) {
  std::mt19937_64 rng(5);
  for (const int m : {2, 9, 30, 64}) {
    SCOPED_TRACE(m);
    const Block block = random_block(rng, m, 4.0 / m, true);
    struct Order {
      const char* name;
      std::vector<int> order;
    };
    const std::vector<Order> orders = {
        {"as given", identity_order(m)},
        {"minimum degree", *el::minimum_degree_order(block.view())},
        {"least fill", *el::minimum_fill_order(block.view(), std::size_t{1} << 40)},
        {"chosen", block.m > 0 ? el::plan_elimination(block.view())->column_of : std::vector<int>{}},
    };
    for (const Order& o : orders) {
      SCOPED_TRACE(o.name);
      std::vector<int> sorted = o.order;
      std::sort(sorted.begin(), sorted.end());
      ASSERT_EQ(sorted, identity_order(m)) << "not a permutation";
      const auto plan = el::compile(block.view(), o.order);
      ASSERT_TRUE(plan.has_value());
      expect_solves(block, *plan);
    }
  }
}

// The chart's one block: its pattern, the diagonal included.
Block chart_block(const kova::testing::ChartMatrix& chart) {
  std::vector<std::vector<std::pair<int, double>>> columns(chart.n);
  for (const auto& t : chart.triplets) {
    columns[t.column].emplace_back(static_cast<int>(t.row), t.value * 8.64e5);
  }
  return from_columns(std::move(columns));
}

TEST(CramElimination, LeastFillOrderCutsTheWorkOnAChartOfNuclides) {
  const auto chart = kova::testing::chart_matrix(24, 30, 3, 1e3);
  ASSERT_EQ(kova::cram::strongly_connected_blocks(chart.triplets, chart.n).size(), 1u);
  const Block block = chart_block(chart);
  const auto by_degree = el::compile(block.view(), *el::minimum_degree_order(block.view()));
  const auto by_fill_order = el::minimum_fill_order(block.view(), std::size_t{1} << 40);
  ASSERT_TRUE(by_fill_order.has_value());
  const auto by_fill = el::compile(block.view(), *by_fill_order);
  ASSERT_TRUE(by_degree && by_fill);
  EXPECT_LT(by_fill->multiply_adds, by_degree->multiply_adds * 2 / 3)
      << by_fill->multiply_adds << " vs " << by_degree->multiply_adds;
  const auto chosen = el::plan_elimination(block.view());
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->column_of, by_fill->column_of);
  expect_solves(block, *chosen);
  // A search that would cost more than its budget gives up.
  EXPECT_FALSE(el::minimum_fill_order(block.view(), 1000).has_value());
}

// On one thread the minimum degree plan is compiled only until it needs more
// multiply-adds than the least-fill plan; the plan chosen is still the one of
// the two full plans with fewer multiply-adds (minimum degree on a tie, or
// where the search gave up), on one thread as on several.
TEST(CramElimination, OneThreadChoosesThePlanSeveralThreadsChoose) {
  struct Case {
    std::string name;
    Block block;
  };
  std::vector<Case> cases;
  std::mt19937_64 rng(2718);
  for (const int m : {3, 40, 150, 400}) {
    for (const bool burnup : {true, false}) {
      cases.push_back({(burnup ? "burn-up-like, " : "wild, ") + std::to_string(m) + " nuclides",
                       random_block(rng, m, 3.0 / m + 0.01, burnup)});
    }
  }
  cases.push_back({"chart of 24 x 30", chart_block(kova::testing::chart_matrix(24, 30, 3, 1e3))});
  int by_fill_taken = 0, by_degree_taken = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const el::Pattern view = c.block.view();
    const auto by_degree = el::compile(view, *el::minimum_degree_order(view));
    const auto by_fill = el::minimum_fill_plan(view, 2000 * view.row_index.size() + 1'000'000);
    ASSERT_TRUE(by_degree.has_value());
    // (The search may give up within its budget.)
    const bool fill_wins = by_fill && by_fill->multiply_adds < by_degree->multiply_adds;
    (fill_wins ? by_fill_taken : by_degree_taken)++;
    const el::Plan& expected = fill_wins ? *by_fill : *by_degree;
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(threads);
      const auto chosen = kova::parallel::with_threads(threads, [&] { return el::plan_elimination(view); });
      ASSERT_TRUE(chosen.has_value());
      EXPECT_EQ(chosen->column_of, expected.column_of);
      EXPECT_EQ(chosen->l_row, expected.l_row);
      EXPECT_EQ(chosen->u_row, expected.u_row);
      EXPECT_EQ(chosen->multiply_adds, expected.multiply_adds);
    }
  }
  // Both ways are taken.
  EXPECT_GT(by_fill_taken, 0);
  EXPECT_GT(by_degree_taken, 0);
}

// The search with a bit matrix beside its sets finds the order the sorted
// lists find, gives up within the same budgets, and makes the plan that
// compiling its order makes.
TEST(CramElimination, BitMatrixSearchFindsTheOrderAndPlanOfTheLists) {
  struct Case {
    std::string name;
    Block block;
  };
  std::vector<Case> cases;
  std::mt19937_64 rng(314);
  for (const int m : {2, 3, 8, 40, 150, 400}) {
    for (const bool burnup : {true, false}) {
      cases.push_back({(burnup ? "burn-up-like, " : "wild, ") + std::to_string(m) + " nuclides",
                       random_block(rng, m, 3.0 / m + 0.01, burnup)});
    }
  }
  cases.push_back({"chart of 24 x 30", chart_block(kova::testing::chart_matrix(24, 30, 3, 1e3))});
  cases.push_back({"chart of 40 x 50", chart_block(kova::testing::chart_matrix(40, 50, 11, 1e3))});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const el::Pattern view = c.block.view();
    for (const std::size_t budget : {std::size_t{0}, std::size_t{300}, std::size_t{5'000}, std::size_t{100'000},
                                     std::size_t{3'000'000}, std::size_t{1} << 40}) {
      SCOPED_TRACE(budget);
      const auto by_lists = el::minimum_fill_order_by_lists(view, budget);
      const auto by_bits = el::minimum_fill_order(view, budget);
      ASSERT_EQ(by_bits.has_value(), by_lists.has_value());
      if (!by_lists) continue;
      EXPECT_EQ(*by_bits, *by_lists);
      const auto compiled = el::compile(view, *by_lists);
      const auto planned = el::minimum_fill_plan(view, budget);
      ASSERT_TRUE(compiled.has_value() && planned.has_value());
      EXPECT_EQ(planned->column_of, compiled->column_of);
      EXPECT_EQ(planned->scatter_start, compiled->scatter_start);
      EXPECT_EQ(planned->scatter_source, compiled->scatter_source);
      EXPECT_EQ(planned->scatter_row, compiled->scatter_row);
      EXPECT_EQ(planned->diagonal_source, compiled->diagonal_source);
      EXPECT_EQ(planned->l_start, compiled->l_start);
      EXPECT_EQ(planned->l_row, compiled->l_row);
      EXPECT_EQ(planned->u_start, compiled->u_start);
      EXPECT_EQ(planned->u_row, compiled->u_row);
      EXPECT_EQ(planned->u_row_back, compiled->u_row_back);
      EXPECT_EQ(planned->multiply_adds, compiled->multiply_adds);
    }
  }
}

// The least-fill order and its plan are pinned: a faster search must find
// the very order, and the very plan, that the factors' bits rest on (here as
// FNV-1a fingerprints, over the order, and over the plan's lists and its
// multiply-adds, of a chart of nuclides and of random blocks).
TEST(CramElimination, LeastFillOrderAndPlanArePinned) {
  auto fingerprint = [](std::initializer_list<const std::vector<int>*> lists, std::size_t extra) {
    std::uint64_t h = 14695981039346656037ull;
    auto mix = [&h](std::uint64_t v) {
      h ^= v;
      h *= 1099511628211ull;
    };
    for (const auto* list : lists) {
      mix(list->size());
      for (const int v : *list) mix(static_cast<std::uint64_t>(v));
    }
    mix(extra);
    return h;
  };
  struct Case {
    std::string name;
    Block block;
    std::uint64_t order, plan;
  };
  std::mt19937_64 rng(1618);
  std::vector<Case> cases;
  cases.push_back({"chart of 40 x 50", chart_block(kova::testing::chart_matrix(40, 50, 11, 1e3)),
                   0x4dd7f8afb48521da, 0xbdc49b96fb6ed73});
  cases.push_back({"burn-up-like, 400 nuclides", random_block(rng, 400, 3.0 / 400 + 0.01, true),
                   0x833b112d3424ac7f, 0xc27d1d3c7c6ccff2});
  cases.push_back({"wild, 300 nuclides", random_block(rng, 300, 3.0 / 300 + 0.01, false),
                   0x1581ffea77da408b, 0x15fd588ecbd0e463});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const el::Pattern view = c.block.view();
    const std::size_t budget = std::size_t{1} << 40;
    const auto by_bits = el::minimum_fill_order(view, budget);
    const auto by_lists = el::minimum_fill_order_by_lists(view, budget);
    const auto plan = el::minimum_fill_plan(view, budget);
    ASSERT_TRUE(by_bits && by_lists && plan);
    EXPECT_EQ(fingerprint({&*by_bits}, 0), c.order);
    EXPECT_EQ(fingerprint({&*by_lists}, 0), c.order);
    EXPECT_EQ(fingerprint({&plan->column_of, &plan->scatter_start, &plan->scatter_source, &plan->scatter_row,
                           &plan->diagonal_source, &plan->l_start, &plan->l_row, &plan->u_start, &plan->u_row,
                           &plan->u_row_back},
                          plan->multiply_adds),
              c.plan);
  }
}

// ---------------------------------------------------------------------------
// Groups of poles

TEST(CoupledBlocks, FirstGroupsAreSmallWhenTasksWorkAhead) {
  const auto chart = kova::testing::chart_matrix(6, 8, 11, 1e2);
  std::vector<kova::Triplet> entries;
  std::vector<double> diagonal(chart.n, 0.0);
  for (const auto& t : chart.triplets) {
    if (t.row == t.column) {
      diagonal[t.row] += t.value;
    } else {
      entries.push_back(t);
    }
  }
  std::vector<std::size_t> members(chart.n);
  std::iota(members.begin(), members.end(), std::size_t{0});
  struct Case {
    bool ahead;
    std::vector<std::size_t> poles_after_each_claim;  // poles factorised after claiming 0, 1, 2, ...
  };
  const std::vector<Case> cases = {
      {true, {2, 2, 4, 4, 6, 6, 8, 8, 12}},
      {false, {4, 4, 4, 4, 8, 8, 8, 8, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ahead ? "ahead" : "in the sweep");
    auto block = kova::cram::CoupledBlock::create(members, entries, diagonal);
    ASSERT_TRUE(block.has_value()) << block.error().message();
    ASSERT_TRUE((*block)->factorise(kova::cram::poles(), c.ahead, true).has_value());
    const std::size_t before = (*block)->bytes();
    std::size_t one_pole = 0;
    for (std::size_t pole = 0; pole < c.poles_after_each_claim.size(); ++pole) {
      (*block)->claim(pole);
      const std::size_t grown = (*block)->bytes() - before;
      if (pole == 0) one_pole = grown / c.poles_after_each_claim[0];
      EXPECT_EQ(grown, c.poles_after_each_claim[pole] * one_pole) << "after pole " << pole;
    }
  }
}

// The chart's block, as a coupled block of its own.
std::unique_ptr<kova::cram::CoupledBlock> chart_coupled_block(std::size_t elements, std::size_t isotopes,
                                                              std::uint32_t seed) {
  const auto chart = kova::testing::chart_matrix(elements, isotopes, seed, 1e2);
  std::vector<kova::Triplet> entries;
  std::vector<double> diagonal(chart.n, 0.0);
  for (const auto& t : chart.triplets) {
    if (t.row == t.column) {
      diagonal[t.row] += t.value * 8.64e5;
    } else {
      entries.push_back({t.row, t.column, t.value * 8.64e5});
    }
  }
  std::vector<std::size_t> members(chart.n);
  std::iota(members.begin(), members.end(), std::size_t{0});
  auto block = kova::cram::CoupledBlock::create(members, entries, diagonal);
  EXPECT_TRUE(block.has_value());
  return block ? std::move(*block) : nullptr;
}

// x = (A dt - theta_i I)^-1 b for every pole, in order, with b the same.
std::vector<Complex> solve_every_pole(kova::cram::CoupledBlock& block) {
  std::vector<Complex> out;
  for (std::size_t pole = 0; pole < kova::cram::poles().size(); ++pole) {
    auto rhs = block.rhs();
    for (std::size_t j = 0; j < rhs.size(); ++j) rhs[j] = Complex(1.0 + j % 5, 0.25 * (j % 3));
    const auto solved = block.solve(pole);
    EXPECT_TRUE(solved.has_value()) << "pole " << pole;
    out.insert(out.end(), rhs.begin(), rhs.end());
  }
  return out;
}

// A group another thread has started but is not run (a descheduled helper)
// does not hold the solves up: the sweep factorises it itself, to the same
// bits.
TEST(CoupledBlocks, SolvesNeverWaitForAGroupAnotherThreadHolds) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "dropped after use");
    auto free_block = chart_coupled_block(6, 8, 11);
    auto held_block = chart_coupled_block(6, 8, 11);
    ASSERT_TRUE(free_block && held_block);
    ASSERT_TRUE(free_block->factorise(kova::cram::poles(), true, keep).has_value());
    ASSERT_TRUE(held_block->factorise(kova::cram::poles(), true, keep).has_value());
    for (std::size_t pole : {0u, 5u, 9u, 23u}) held_block->hold(pole);
    const auto expected = solve_every_pole(*free_block);
    const auto got = solve_every_pole(*held_block);
    EXPECT_TRUE(same_bytes(got, expected));
  }
}

// Sweeps go with helpers or without as earlier sweeps measured each way
// (seconds per multiply-add, the median of the last three), the leading
// way but every PROBE_SWEEPS-th sweep; a sweep with helpers starts one more than the last one's helpers
// delivered groups before it needed them (a group it needed while a helper
// was still making it counts neither way), at least one, at most one per
// group but its own first and one per other thread.
TEST(CoupledBlocks, HelpersFollowWhatEarlierSweepsMeasured) {
  using kova::cram::Helpers;
  using Rates = Helpers::Rates;
  struct With {
    Rates rates;
    unsigned since_other;
    bool with;
  };
  const unsigned probe = Helpers::PROBE_SWEEPS - 1;
  const int full = Helpers::SAMPLES;
  const std::vector<With> ways = {
      // each way in turn until each has its samples, with helpers first
      {{-1.0, -1.0, 0, 0}, 0, true},
      {{1e-9, -1.0, 1, 0}, 0, false},
      {{1e-9, 5e-9, 1, 1}, 0, true},
      {{5e-9, 1e-9, full - 1, full}, probe, true},
      {{1e-9, 5e-9, full, full - 1}, probe, false},
      // then the leading way, but the other every PROBE_SWEEPS-th sweep
      {{1e-9, 2e-9, full, full}, 0, true},
      {{1e-9, 2e-9, full, full}, probe - 1, true},
      {{1e-9, 2e-9, full, full}, probe, false},
      {{3e-9, 2e-9, full, full}, 0, false},
      {{3e-9, 2e-9, full, full}, probe, true},
      // with helpers leads only where it took less than LEAD of the time
      {{1.9e-9, 2e-9, full, full}, 0, false},
      {{1.9e-9, 2e-9, full, full}, probe, true},
  };
  for (const With& c : ways) {
    EXPECT_EQ(Helpers::with_helpers(c.rates, c.since_other), c.with)
        << c.rates.helped << " with (" << c.rates.helped_samples << "), " << c.rates.alone << " without ("
        << c.rates.alone_samples << "), " << c.since_other << " since";
  }
  for (const auto& [delivered, wanted] : std::vector<std::pair<int, int>>{{0, 1}, {3, 4}, {7, 8}, {-1, 1}}) {
    EXPECT_EQ(Helpers::wanted(delivered), wanted) << delivered << " delivered";
  }
  struct Count {
    int threads;
    std::size_t open;
    int wanted;
    int helpers;
  };
  const std::vector<Count> counts = {
      {8, 9, -1, 7},  // nothing measured yet: every other thread
      {8, 9, 1, 1},   {8, 9, 3, 3}, {8, 9, 8, 7}, {8, 4, -1, 3}, {8, 2, 5, 1},
      {8, 1, -1, 0},  // the sweep's own group only
      {8, 0, 3, 0},   // everything made already
      {1, 9, -1, 0},  {2, 9, 4, 1},
  };
  for (const Count& c : counts) {
    EXPECT_EQ(Helpers::count(c.threads, c.open, c.wanted), c.helpers)
        << c.threads << " threads, " << c.open << " open groups, " << c.wanted << " wanted";
  }

  kova::parallel::with_threads(4, [&] {
    // The leading way, and the other every PROBE_SWEEPS-th sweep.
    for (const bool helped_leads : {true, false}) {
      SCOPED_TRACE(helped_leads ? "with helpers leading" : "without leading");
      Helpers::reset(helped_leads ? Rates{1e-9, 2e-9, full, full} : Rates{2e-9, 1e-9, full, full}, 2);
      for (unsigned sweep = 1; sweep <= 2 * Helpers::PROBE_SWEEPS; ++sweep) {
        const bool with = (sweep % Helpers::PROBE_SWEEPS == 0) != helped_leads;
        EXPECT_EQ(Helpers::choose(9), with ? 2 : 0) << "sweep " << sweep;
      }
    }
    // Sweeps without helpers stand by the median of the last three.
    ASSERT_EQ(Helpers::SAMPLES, 3);
    Helpers::reset();
    const std::vector<std::pair<double, double>> alone = {{2.0, 2e-9}, {4.0, 3e-9}, {30.0, 4e-9},
                                                          {3.0, 4e-9}, {5.0, 5e-9}, {1.0, 3e-9}};
    for (const auto& [seconds, median] : alone) {
      Helpers::swept_alone(seconds, 1e9);
      EXPECT_DOUBLE_EQ(Helpers::rates().alone, median) << seconds;
    }
    Helpers::swept_alone(1.0, 0.0);  // not recorded
    EXPECT_DOUBLE_EQ(Helpers::rates().alone, 3e-9);
    EXPECT_LT(Helpers::rates().helped, 0.0);

    const std::size_t poles = kova::cram::poles().size();
    // One helper may take one group (poles 2 and 3) and makes it before the
    // sweep starts; the groups after it are held by a thread that is never
    // run, so the sweep needs them while they are being made.
    for (const std::size_t held_from : {poles, std::size_t{4}}) {
      SCOPED_TRACE(held_from);
      Helpers::reset();
      auto block = chart_coupled_block(6, 8, 11);
      ASSERT_TRUE(block);
      ASSERT_TRUE(block->factorise(kova::cram::poles(), true, true).has_value());
      if (held_from == poles) {
        for (std::size_t pole = 4; pole < poles; ++pole) block->claim(pole);
      }
      for (std::size_t pole = held_from; pole < poles; ++pole) block->hold(pole);
      kova::cram::CoupledBlock* blocks[] = {block.get()};
      const std::size_t before = block->bytes();
      Helpers helpers(blocks, Helpers::choose(2), 1e6);
      EXPECT_EQ(helpers.started(), 1);
      // Until the helper has made its group, however long a busy machine
      // keeps it waiting.
      kova_test::wait_until([&] { return block->bytes() != before; });
      ASSERT_GT(block->bytes(), before) << "the helper never ran";
      solve_every_pole(*block);
      helpers.end();
      EXPECT_EQ(helpers.delivered(), 1);
      EXPECT_EQ(helpers.contested(), held_from == poles ? 0 : 6);
      EXPECT_GT(Helpers::rates().helped, 0.0);
      EXPECT_EQ(Helpers::rates().helped_samples, 1);
      // One sweep with helpers measured: the next goes without, then with
      // as many as the last one wanted, one more than it delivered (the
      // six groups the sweep made while the held thread had them count
      // neither way).
      EXPECT_EQ(Helpers::choose(9), 0);
      Helpers::swept_alone(1.0, 1.0);
      EXPECT_EQ(Helpers::choose(9), 2);
    }
    // Nothing left to make: no helper.
    {
      auto block = chart_coupled_block(6, 8, 11);
      ASSERT_TRUE(block);
      ASSERT_TRUE(block->factorise(kova::cram::poles(), true, true).has_value());
      for (std::size_t pole = 0; pole < poles; ++pole) block->claim(pole);
      kova::cram::CoupledBlock* blocks[] = {block.get()};
      Helpers helpers(blocks, 3, 1e6);
      EXPECT_EQ(helpers.started(), 0);
    }
  });
  Helpers::reset();
}

// A sweep with helpers leading starts no more than the idle processors
// afford: none on a machine whose every processor runs other work.
TEST(CoupledBlocks, HelpersAreWhatTheIdleProcessorsAffordAndNoMore) {
  using kova::cram::Helpers;
  kova::parallel::with_threads(4, [] {
    const Helpers::Rates lead{1e-9, 2e-9, Helpers::SAMPLES, Helpers::SAMPLES};
    for (const auto& [idle_processors, helpers] : std::vector<std::pair<double, int>>{
             {8.0, 3}, {3.0, 2}, {2.0, 1}, {1.0, 0}, {0.3, 0}}) {
      Helpers::reset(lead, -1, idle_processors);
      EXPECT_EQ(Helpers::choose(9), helpers) << idle_processors << " idle";
    }
    Helpers::reset();
  });
}

// ---------------------------------------------------------------------------
// The plain kernels on demand

TEST(VectorUnits, PlainKernelsAreForcedByTheEnvironment) {
  struct Case {
    const char* value;
    bool plain;
  };
  for (const Case& c : {Case{nullptr, false}, Case{"", false}, Case{"0", false}, Case{"1", true},
                        Case{"yes", true}}) {
    EXPECT_EQ(kova::vector_units::plain_requested(c.value), c.plain) << (c.value ? c.value : "unset");
  }
  // This process: the setting it was started with decides.
  const bool plain = kova::vector_units::plain_requested(std::getenv("KOVA_PLAIN_KERNELS"));
  EXPECT_EQ(kova::vector_units::avx2(), !plain && avx2_only_here());
  EXPECT_EQ(el::avx2_fma(), !plain && avx2_here());
  EXPECT_EQ(el::kernel() == &el::factorise_plain, !el::avx2_fma());
}

}  // namespace
