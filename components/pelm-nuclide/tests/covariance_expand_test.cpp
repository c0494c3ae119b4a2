/*
 * Checks expand_ni, which turns one covariance block into an ExpandedBlock or an Unsupported
 * error. An ExpandedBlock holds row energies, column energies, a row-major matrix of values and a
 * scale. Test blocks are built by lb from a layout code, point counts and the ek/fk and el/fl
 * arrays, and each layout code has its own rule for filling the matrix from them. Arrays that
 * break their layout, or a lumped block, give Unsupported(Malformed), and an unknown code gives
 * Unsupported(Layout{code}). Grids with fewer than two points give an empty matrix, and a final
 * test compares calls from eight threads with serial results.
 */
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pelm_nuclide/covariance/expand.hpp"

namespace {

using namespace pelm_nuclide::covariance;
using namespace pelm_nuclide::covariance::expand;

// Wraps an Ni as the block's data, leaving the block's other fields at their defaults.
CovarianceBlock ni_block(Ni ni) { return CovarianceBlock{std::move(ni)}; }

// Builds an Ni from a layout code and its arrays. el and fl default to empty for layouts that use
// only one grid.
Ni lb(std::int64_t lb, std::int64_t np, std::int64_t lt, std::vector<double> ek, std::vector<double> fk,
      std::vector<double> el = {}, std::vector<double> fl = {}) {
  Ni ni;
  ni.lb = lb;
  ni.np = np;
  ni.lt = lt;
  ni.ek = std::move(ek);
  ni.fk = std::move(fk);
  ni.el = std::move(el);
  ni.fl = std::move(fl);
  return ni;
}

// For these three codes the 3-point grid has 2 intervals and the matrix is their diagonal. The
// last fk entry, paired with the end energy, is dropped, so {0.01, 0.04, 0} gives {0.01, 0, 0,
// 0.04}. Only the scale differs by code.
TEST(ExpandNi, DiagonalLayoutsCarryTheirScale) {
  const std::vector<std::pair<std::int64_t, Scale>> cases = {
      {0, Scale::Absolute}, {1, Scale::Relative}, {8, Scale::ShortRange}};
  for (const auto& [code, scale] : cases) {
    const auto out = expand_ni(ni_block(lb(code, 3, 0, {1, 2, 3}, {0.01, 0.04, 0})));
    ASSERT_TRUE(out.has_value()) << code;
    EXPECT_EQ(out->row_energies, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(out->col_energies, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(out->values, (std::vector<double>{0.01, 0, 0, 0.04}));
    EXPECT_EQ(out->scale, scale);
  }
}

TEST(ExpandNi, FullMatrixLayouts) {
  // Code 2 fills each cell with fk_i * fk_j over the intervals, so {0.1, 0.2} gives 0.01, 0.02,
  // 0.02 and 0.04.
  auto lb2 = expand_ni(ni_block(lb(2, 3, 0, {1, 2, 3}, {0.1, 0.2, 0})));
  ASSERT_TRUE(lb2);
  ASSERT_EQ(lb2->values.size(), 4u);
  EXPECT_DOUBLE_EQ(lb2->values[0], 0.01);
  EXPECT_DOUBLE_EQ(lb2->values[1], 0.02);
  EXPECT_DOUBLE_EQ(lb2->values[2], 0.02);
  EXPECT_DOUBLE_EQ(lb2->values[3], 0.04);

  // Code 3 takes rows from ek and columns from el, with cells fk_i * fl_j. Here np 5 equals 2 ek
  // points plus lt 3 el points. One row interval and two column intervals give 0.1*0.2 and
  // 0.1*0.3.
  auto lb3 = expand_ni(ni_block(lb(3, 5, 3, {1, 10}, {0.1, 0}, {1, 5, 10}, {0.2, 0.3, 0})));
  ASSERT_TRUE(lb3);
  EXPECT_EQ(lb3->row_energies, (std::vector<double>{1, 10}));
  EXPECT_EQ(lb3->col_energies, (std::vector<double>{1, 5, 10}));
  ASSERT_EQ(lb3->values.size(), 2u);
  EXPECT_DOUBLE_EQ(lb3->values[0], 0.02);
  EXPECT_DOUBLE_EQ(lb3->values[1], 0.03);

  // Code 4 uses the union of both grids inside their overlap, {5, 10, 50, 100}, for rows and
  // columns. A cell is fk of the ek interval holding both its row and its column, times fl of the
  // row's and of the column's el interval, and 0 when row and column fall in different ek
  // intervals. So cell (1,2) = 3 * 0.1 * 0.2, while (0,1) straddles ek point 10 and is 0.
  auto lb4 = expand_ni(ni_block(lb(4, 6, 3, {1, 10, 100}, {2, 3, 0}, {5, 50, 500}, {0.1, 0.2, 0})));
  ASSERT_TRUE(lb4);
  EXPECT_EQ(lb4->row_energies, (std::vector<double>{5, 10, 50, 100}));
  EXPECT_EQ(lb4->col_energies, lb4->row_energies);
  ASSERT_EQ(lb4->values.size(), 9u);
  EXPECT_DOUBLE_EQ(lb4->values[0 * 3 + 0], 2 * 0.1 * 0.1);
  EXPECT_DOUBLE_EQ(lb4->values[1 * 3 + 2], 3 * 0.1 * 0.2);
  EXPECT_EQ(lb4->values[0 * 3 + 1], 0.0);
}

// Code 5 with ls 1 reads fkk as the upper triangle, row by row, of a symmetric matrix, so {1, 2,
// 3} fills {1, 2; 2, 3}. With ls 0 the full 2x2 matrix is needed: three values are refused, and of
// five values the first four are used.
TEST(ExpandNi, ExplicitMatrices) {
  Ni sym;
  sym.lb = 5;
  sym.ls = 1;
  sym.ek = {1, 2, 3};
  sym.fkk = {1, 2, 3};
  auto s = expand_ni(ni_block(sym));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->values, (std::vector<double>{1, 2, 2, 3}));

  Ni asym = sym;
  asym.ls = 0;
  EXPECT_EQ(expand_ni(ni_block(asym)), std::unexpected(Unsupported(Malformed{})));
  asym.fkk = {1, 2, 3, 4, 5};
  auto a = expand_ni(ni_block(asym));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->values, (std::vector<double>{1, 2, 3, 4}));

  // Code 6 builds a rectangular matrix over separate row (er) and column (ec) grids. Two row
  // intervals by one column interval use the first two fkl values, and a single value is too few.
  Ni lb6;
  lb6.lb = 6;
  lb6.er = {1, 2, 3};
  lb6.ec = {1, 2};
  lb6.fkl = {7, 8, 9, 10, 11};
  auto r = expand_ni(ni_block(lb6));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->values, (std::vector<double>{7, 8}));
  EXPECT_EQ(r->row_energies, lb6.er);
  EXPECT_EQ(r->col_energies, lb6.ec);
  lb6.fkl = {7};
  EXPECT_FALSE(expand_ni(ni_block(lb6)));
}

TEST(ExpandNi, RefusesBlocksThatBreakTheirLayout) {
  Ni lb5_empty;
  lb5_empty.lb = 5;
  lb5_empty.ek = {1, 2, 3};
  Ni lb8_short = lb(8, 0, 0, {1, 2, 3}, {0.1});
  // Each case breaks one rule. fk must match the grid; lt must be 0 for code 1 and nonzero for
  // code 3, never negative and never above np; code 4 grids must overlap, ascend and have at least
  // two points; code 5 needs fkk; code 8 needs a full fk.
  const std::vector<std::pair<const char*, Ni>> cases = {
      {"LB1 with fk of 2 values", lb(1, 3, 0, {1, 2, 3}, {0.1, 0.2})},
      {"LB1 with lt 1", lb(1, 4, 1, {1, 2, 3}, {0.1, 0.2, 0}, {1}, {0.1})},
      {"LB3 with lt 0", lb(3, 3, 0, {1, 2, 3}, {0.1, 0.2, 0})},
      {"negative lt", lb(2, 3, -1, {1, 2, 3}, {0.1, 0.2, 0})},
      {"np below lt", lb(3, 1, 2, {}, {}, {1, 2}, {1, 2})},
      {"LB4 without overlap", lb(4, 4, 2, {1, 2}, {1, 0}, {3, 4}, {1, 0})},
      {"LB4 descending ek", lb(4, 6, 3, {100, 10, 1}, {2, 3, 0}, {5, 50, 500}, {0.1, 0.2, 0})},
      {"LB4 single point", lb(4, 2, 1, {1}, {1}, {1}, {1})},
      {"LB5 with null fkk", lb5_empty},
      {"LB8 with short fk", lb8_short},
  };
  for (const auto& [what, ni] : cases) {
    EXPECT_EQ(expand_ni(ni_block(ni)), std::unexpected(Unsupported(Malformed{}))) << what;
  }
  // A lumped block has no Ni data to expand and gets the same Malformed error.
  EXPECT_EQ(expand_ni(CovarianceBlock{Lumped{}}), std::unexpected(Unsupported(Malformed{})));
}

TEST(ExpandNi, UnknownLayoutsNameTheirLb) {
  // The error carries the unrecognised code itself, including negative and large values.
  for (const std::int64_t code : {7, 9, -1, 100}) {
    EXPECT_EQ(expand_ni(ni_block(lb(code, 0, 0, {}, {}))), std::unexpected(Unsupported(Layout{code}))) << code;
  }
}

TEST(ExpandNi, ShortGridsGiveEmptyMatrices) {
  // One point or none means zero intervals, so the call succeeds with an empty matrix rather than
  // failing.
  const auto one = expand_ni(ni_block(lb(1, 1, 0, {1}, {0.5})));
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->values.empty());
  const auto none = expand_ni(ni_block(lb(2, 0, 0, {}, {})));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->values.empty());
}

TEST(ExpandNi, ConcurrentCallsAgreeWithASerialCall) {
  const std::vector<CovarianceBlock> blocks = {
      ni_block(lb(4, 6, 3, {1, 10, 100}, {2, 3, 0}, {5, 50, 500}, {0.1, 0.2, 0})),
      ni_block(lb(2, 3, 0, {1, 2, 3}, {0.1, 0.2, 0})),
      ni_block(lb(7, 0, 0, {}, {})),
  };
  // The serial results are the reference, including the Unsupported for code 7, so errors must
  // repeat under concurrency as well.
  std::vector<std::expected<ExpandedBlock, Unsupported>> serial;
  for (const auto& b : blocks) serial.push_back(expand_ni(b));
  std::vector<std::thread> threads;
  // Each thread increments only its own counter, so the tally needs no locking.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value and everything else by reference, and the threads only read blocks
    // and serial.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round)
        for (std::size_t i = 0; i < blocks.size(); ++i)
          if (expand_ni(blocks[i]) != serial[i]) ++mismatches[t];
    });
  }
  for (auto& th : threads) th.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
