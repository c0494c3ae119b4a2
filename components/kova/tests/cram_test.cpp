#include <kova/cram.hpp>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kova/common/parallel.hpp>

#include "../src/cram/coupled_block.hpp"
#include "cram_chart_reference.hpp"
#include "cram_fixtures.hpp"
#include "reference_exp.hpp"

namespace {

using kova::Triplet;
using kova::cram::cram48_sparse;
using kova::testing::quad;

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// ---------------------------------------------------------------------------
// Values fixed to the last bit by the order of operations of the kernel.

struct PinnedCase {
  const char* name;
  std::vector<Triplet> triplets;
  double dt;
  double expected;
};

TEST(Cram48, PinnedValuesAreBitExact) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<PinnedCase> cases = {
      // The approximation's value at zero, not 1.
      {"no triplets", {}, 1.0, 1.0000000000000009},
      // exp(-1) = 0.36787944117144233 to double precision.
      {"lambda dt = 1", {{0, 0, -1.0}}, 1.0, 0.36787944117144294},
      // Far below the approximation's floor: of order alpha_0, not 0.
      {"lambda = 1000, dt = 1", {{0, 0, -1000.0}}, 1.0, 6.862971110208338e-48},
      {"lambda = 1, dt = 1000", {{0, 0, -1.0}}, 1000.0, 6.862971110208338e-48},
      // Repeated diagonal triplets act as their sum.
      {"split diagonal", {{0, 0, -0.5}, {0, 0, -0.5}}, 1.0, 0.36787944117144294},
      // Non-finite input propagates; it is not refused.
      {"NaN dt", {{0, 0, -1.0}}, nan, nan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> n0 = {1.0};
    auto out = cram48_sparse(c.triplets, 1, n0, c.dt);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    ASSERT_EQ(out->size(), 1u);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan((*out)[0]));
    } else {
      EXPECT_EQ(bits((*out)[0]), bits(c.expected)) << (*out)[0];
    }
  }
}

TEST(Cram48, ZeroStepReturnsTheInputBitForBit) {
  const std::vector<double> n0 = {1.0, -0.0, 3.5e-300, std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::denorm_min()};
  const std::vector<std::vector<Triplet>> matrices = {
      {},
      {{0, 0, -1.0}, {1, 0, 1.0}, {0, 1, 2.0}},
      // Nothing is read at dt = 0, not even indices outside the matrix.
      {{99, 7, 1.0}},
  };
  for (double dt : {0.0, -0.0}) {
    for (const auto& triplets : matrices) {
      auto out = cram48_sparse(triplets, n0.size(), n0, dt);
      ASSERT_TRUE(out.has_value());
      ASSERT_EQ(out->size(), n0.size());
      for (std::size_t i = 0; i < n0.size(); ++i) EXPECT_EQ(bits((*out)[i]), bits(n0[i])) << i;
    }
  }
}

TEST(Cram48, RefusesInputsThatDoNotFitTogether) {
  struct Case {
    const char* name;
    std::vector<Triplet> triplets;
    std::size_t n;
    std::vector<double> n0;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"short N0", {{0, 0, -1.0}}, 2, {1.0},
       "the initial densities hold 1 values but the burn-up matrix has dimension 2"},
      {"row outside", {{0, 0, -1.0}, {2, 0, 1.0}}, 2, {1.0, 0.0},
       "triplet 1 at row 2, column 0 lies outside the 2 x 2 burn-up matrix"},
      {"column outside", {{0, 5, 1.0}}, 2, {1.0, 0.0},
       "triplet 0 at row 0, column 5 lies outside the 2 x 2 burn-up matrix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = cram48_sparse(c.triplets, c.n, c.n0, 1.0);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), c.message);
  }
  const std::vector<double> n0 = {1.0};
  auto mismatch = kova::cram::cram_solve_sparse({}, 1, n0, kova::cram::residues(),
                                                kova::cram::poles().first(23), 1.0);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message(), "the rational approximation has 24 residues but 23 poles");
}

TEST(Cram48, NumericFactorizationFailureIsReported) {
  // A dt = [[p, -q], [q, p]] has the eigenvalues p +- i q: with the first pole
  // theta = p + i q the shifted system is exactly singular.
  const auto theta = kova::cram::poles()[0];
  const double p = theta.real(), q = theta.imag();
  const std::vector<Triplet> triplets = {{0, 0, p}, {1, 1, p}, {0, 1, -q}, {1, 0, q}};
  const std::vector<double> n0 = {1.0, 1.0};
  auto out = cram48_sparse(triplets, 2, n0, 1.0);
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().message().starts_with("Sparse LU numeric factorization error: "))
      << out.error().message();
}

// The rational approximation itself, evaluated densely with partial
// pivoting in extended precision: the reference for matrices whose
// exponential CRAM48 is not meant to approximate.
std::vector<long double> dense_rational(const std::vector<Triplet>& triplets, std::size_t n,
                                        const std::vector<double>& n0, double dt) {
  using C = std::complex<long double>;
  std::vector<long double> y(n0.begin(), n0.end());
  for (std::size_t i = 0; i < 24; ++i) {
    const C theta(kova::cram::poles()[i].real(), kova::cram::poles()[i].imag());
    const C alpha(kova::cram::residues()[i].real(), kova::cram::residues()[i].imag());
    std::vector<C> a(n * n, C(0)), x(y.begin(), y.end());
    for (const Triplet& t : triplets) a[t.row * n + t.column] += C(t.value) * C(dt);
    for (std::size_t j = 0; j < n; ++j) a[j * n + j] -= theta;
    for (std::size_t k = 0; k < n; ++k) {
      std::size_t pivot = k;
      for (std::size_t r = k + 1; r < n; ++r) {
        if (std::abs(a[r * n + k]) > std::abs(a[pivot * n + k])) pivot = r;
      }
      for (std::size_t c = 0; c < n; ++c) std::swap(a[k * n + c], a[pivot * n + c]);
      std::swap(x[k], x[pivot]);
      for (std::size_t r = k + 1; r < n; ++r) {
        const C l = a[r * n + k] / a[k * n + k];
        for (std::size_t c = k; c < n; ++c) a[r * n + c] -= l * a[k * n + c];
        x[r] -= l * x[k];
      }
    }
    for (std::size_t k = n; k-- > 0;) {
      for (std::size_t c = k + 1; c < n; ++c) x[k] -= a[k * n + c] * x[c];
      x[k] /= a[k * n + k];
    }
    for (std::size_t j = 0; j < n; ++j) y[j] += 2 * (alpha * x[j]).real();
  }
  for (long double& v : y) v *= kova::cram::ALPHA_0;
  return y;
}

// A dt = p I + q S with S = [[0, 1, 1], [-1, 0, 1], [-1, -1, 0]] and
// theta = p + i q one of the poles: every 2 x 2 principal minor of the
// shifted matrix q (S - i I) is singular, so eliminating on the diagonal in
// any order meets a pivot that cancels, while the whole matrix (the
// eigenvalues of S are 0 and +-i sqrt 3) is regular and needs a pivot search.
std::vector<Triplet> cancelling_pivots(std::size_t pole) {
  const double p = kova::cram::poles()[pole].real(), q = kova::cram::poles()[pole].imag();
  return {{0, 0, p}, {1, 1, p}, {2, 2, p}, {0, 1, q}, {0, 2, q},
          {1, 2, q}, {1, 0, -q}, {2, 0, -q}, {2, 1, -q}};
}

// A dt = [[p, K], [K, K + p]] with K = 1e10 and p the real part of a pole:
// the first diagonal pivot of the shifted matrix, -i Im(theta), is ten
// decades below the entry under it.  Eliminating on the diagonal multiplies
// the first row by 1e10 / Im(theta) and swamps the second; a pivot search
// takes the larger entry.
std::vector<Triplet> small_pivot_over_large_entries(std::size_t pole) {
  const double p = kova::cram::poles()[pole].real(), k = 1e10;
  return {{0, 0, p}, {0, 1, k}, {1, 0, k}, {1, 1, k + p}};
}

TEST(Cram48, PolesWhoseDiagonalPivotsFailGetAPivotSearch) {
  struct Case {
    std::string name;
    std::vector<Triplet> triplets;
  };
  std::vector<Case> cases;
  for (std::size_t pole : {1u, 5u, 9u, 23u}) {
    cases.push_back({"pivots that cancel, pole " + std::to_string(pole), cancelling_pivots(pole)});
    cases.push_back({"a pivot far below the entry under it, pole " + std::to_string(pole),
                     small_pivot_over_large_entries(pole)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t n = 0;
    for (const Triplet& t : c.triplets) n = std::max(n, t.row + 1);
    std::vector<double> n0(n);
    for (std::size_t i = 0; i < n; ++i) n0[i] = 1.0 + static_cast<double>(i);
    const auto expected = dense_rational(c.triplets, n, n0, 1.0);
    long double scale = 0;
    for (long double v : expected) scale = std::max(scale, std::abs(v));
    std::vector<std::vector<double>> runs;
    for (int threads : {1, 4}) {
      kova::parallel::with_threads(threads, [&] {
        kova::cram::FactorCache cache;
        for (auto* with : {static_cast<kova::cram::FactorCache*>(nullptr), &cache, &cache}) {
          auto got = cram48_sparse(c.triplets, n, n0, 1.0, with);
          ASSERT_TRUE(got.has_value()) << got.error().message();
          runs.push_back(*got);
        }
        EXPECT_EQ(cache.hits(), 1u);
      });
    }
    ASSERT_EQ(runs.size(), 6u);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_LE(std::abs(static_cast<long double>(runs[0][i]) - expected[i]), 1e-12L * scale)
          << "nuclide " << i << ": " << runs[0][i] << " vs " << static_cast<double>(expected[i]);
      for (const auto& run : runs) EXPECT_EQ(bits(run[i]), bits(runs[0][i])) << i;
    }
  }
}

TEST(Cram48, FactorizationFailureOfAnyPoleIsReported) {
  // A dt = [[p, -q], [q, p]] has the eigenvalues p +- i q: with the pole
  // theta = p + i q the shifted system is exactly singular.
  const std::vector<double> n0 = {1.0, 1.0};
  for (std::size_t pole : {1u, 6u, 23u}) {
    const double p = kova::cram::poles()[pole].real(), q = kova::cram::poles()[pole].imag();
    const std::vector<Triplet> triplets = {{0, 0, p}, {1, 1, p}, {0, 1, -q}, {1, 0, q}};
    for (int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << "pole " << pole << ", " << threads << " threads");
      auto out = kova::parallel::with_threads(threads,
                                              [&] { return cram48_sparse(triplets, 2, n0, 1.0); });
      ASSERT_FALSE(out.has_value());
      EXPECT_TRUE(out.error().message().starts_with("Sparse LU numeric factorization error: "))
          << out.error().message();
    }
  }
}

TEST(Cram48, FactorBuffersThatCannotBeHadAreAnOutOfMemoryError) {
  // A three-nuclide cycle is one coupled block, whose poles factorise in
  // buffers of their own; the first or a later buffer refused.
  const std::vector<Triplet> triplets = cancelling_pivots(1);
  const std::vector<double> n0 = {1.0, 2.0, 3.0};
  for (std::size_t successes : {0u, 3u}) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << successes << " buffers had, " << threads << " threads");
      kova::cram::testing::fail_factor_buffers_after(successes);
      auto out = kova::parallel::with_threads(threads, [&] { return cram48_sparse(triplets, 3, n0, 1.0); });
      kova::cram::testing::fail_factor_buffers_never();
      ASSERT_FALSE(out.has_value());
      EXPECT_TRUE(out.error().is_out_of_memory());
      EXPECT_EQ(out.error().message(), "Failed to allocate sparse LU workspace");
      auto again = cram48_sparse(triplets, 3, n0, 1.0);
      EXPECT_TRUE(again.has_value());
    }
  }
}

// ---------------------------------------------------------------------------
// Block structure

TEST(Cram48, BlocksAreStronglyConnectedComponentsInTopologicalOrder) {
  struct Case {
    const char* name;
    std::vector<Triplet> triplets;
    std::size_t n;
    std::vector<std::vector<std::size_t>> blocks;
  };
  const std::vector<Case> cases = {
      {"parent before daughter", {{0, 0, -1.0}, {1, 0, 1.0}, {1, 1, -2.0}}, 2, {{0}, {1}}},
      {"daughter listed first", {{1, 1, -1.0}, {0, 1, 1.0}, {0, 0, -2.0}}, 2, {{1}, {0}}},
      {"two nuclides feeding each other", {{1, 0, 1.0}, {0, 1, 2.0}, {0, 0, -1.0}, {1, 1, -2.0}},
       2, {{0, 1}}},
      {"zero coupling does not join", {{1, 0, 1.0}, {0, 1, 0.0}}, 2, {{0}, {1}}},
      {"cycle fed by a parent, feeding a daughter",
       {{3, 4, 1.0}, {1, 3, 1.0}, {3, 1, 1.0}, {2, 1, 1.0}, {0, 2, 1.0}}, 5,
       {{4}, {1, 3}, {2}, {0}}},
      {"isolated nuclides, last found first", {}, 3, {{2}, {1}, {0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kova::cram::strongly_connected_blocks(c.triplets, c.n), c.blocks);
  }
}

// Repeating or splitting an entry must act as its sum: the split values below
// add up exactly, so the results agree to the bit.
TEST(Cram48, RepeatedTripletsActAsTheirSum) {
  const std::vector<double> n0 = {1.0, 0.25, 0.0};
  const std::vector<Triplet> whole = {{0, 0, -3.0}, {1, 0, 2.0}, {0, 1, 0.5}, {1, 1, -1.0},
                                      {2, 1, 0.5},  {2, 2, -0.125}};
  const std::vector<Triplet> split = {{0, 0, -1.5}, {1, 0, 1.0}, {0, 1, 0.25}, {1, 1, -0.5},
                                      {2, 1, 0.25}, {2, 2, -0.125}, {0, 0, -1.5}, {1, 0, 1.0},
                                      {0, 1, 0.25}, {1, 1, -0.5},   {2, 1, 0.25}};
  auto a = cram48_sparse(whole, 3, n0, 0.75);
  auto b = cram48_sparse(split, 3, n0, 0.75);
  ASSERT_TRUE(a && b);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(bits((*a)[i]), bits((*b)[i])) << i;
}

// ---------------------------------------------------------------------------
// Accuracy against solutions in quadruple precision.

// Every nuclide whose exact density is above `floor` times the total must be
// within `tolerance` relative.
void expect_close(const std::vector<double>& got, const std::vector<quad>& exact, double floor,
                  double tolerance) {
  ASSERT_EQ(got.size(), exact.size());
  quad total = 0;
  for (quad v : exact) total += v;
  std::size_t checked = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (exact[i] <= quad(floor) * total) continue;
    ++checked;
    const double relative = static_cast<double>((quad(got[i]) - exact[i]) / exact[i]);
    EXPECT_LE(std::abs(relative), tolerance)
        << "nuclide " << i << ": " << got[i] << " vs " << static_cast<double>(exact[i]);
  }
  EXPECT_GT(checked, 0u);
}

std::vector<Triplet> linear_chain(const std::vector<double>& lambda) {
  std::vector<Triplet> t;
  for (std::size_t i = 0; i < lambda.size(); ++i) {
    if (lambda[i] == 0.0) continue;
    t.push_back({i, i, -lambda[i]});
    if (i + 1 < lambda.size()) t.push_back({i + 1, i, lambda[i]});
  }
  return t;
}

// CRAM48's error is uniform, a few 1e-47 of the total density, so a nuclide
// can only be resolved to 1e-13 relative when it holds more than ~1e-33 of the
// total; below that the approximation's own floor dominates (in the
// "decades apart" chain the daughter at 4e-44 of the total is off by 3e-47 of
// the total, 8e-4 relative).  Above 1e-30 the largest error seen is ~1e-14.
constexpr double FLOOR = 1e-30;
constexpr double TOLERANCE = 1e-13;

TEST(Cram48Accuracy, LinearChainsMatchBateman) {
  struct Case {
    const char* name;
    std::vector<double> lambda;
    double dt;
  };
  const std::vector<Case> cases = {
      {"parent and daughter", {1e-3, 1e-5}, 1e4},
      {"short-lived daughter", {1e-6, 1.0, 0.0}, 3.0e5},
      {"stiff mixed chain", {2.0, 3e-9, 5e-2, 7e-4, 1.1e-6, 0.0}, 1e3},
      {"decades apart", {1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7}, 1e4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto triplets = linear_chain(c.lambda);
    std::vector<double> n0(c.lambda.size(), 0.0);
    n0[0] = 1.0e22;
    auto got = cram48_sparse(triplets, n0.size(), n0, c.dt);
    ASSERT_TRUE(got.has_value());
    const auto exact = kova::testing::bateman_distinct(c.lambda, n0[0], c.dt);
    // The two references agree far below the tolerance.
    const auto dense = kova::testing::reference_exp(triplets, n0.size(), n0, c.dt);
    for (std::size_t i = 0; i < exact.size(); ++i) {
      if (exact[i] > 0) {
        EXPECT_LT(static_cast<double>(fabsq((dense[i] - exact[i]) / exact[i])), 1e-20);
      }
    }
    expect_close(*got, exact, FLOOR, TOLERANCE);
  }
}

TEST(Cram48Accuracy, EqualDecayConstantsMatchBateman) {
  for (const double lambda_dt : {1e-3, 0.5, 2.0, 9.0, 40.0}) {
    SCOPED_TRACE(lambda_dt);
    const std::size_t m = 8;
    const double lambda = 1e-4, dt = lambda_dt / lambda;
    std::vector<double> lambdas(m, lambda);
    const auto triplets = linear_chain(lambdas);
    std::vector<double> n0(m, 0.0);
    n0[0] = 1.0;
    auto got = cram48_sparse(triplets, m, n0, dt);
    ASSERT_TRUE(got.has_value());
    expect_close(*got, kova::testing::bateman_equal(lambda, m, 1.0, dt), FLOOR, TOLERANCE);
  }
}

// Random networks: `cyclic` adds capture/(n,2n)-like edges back and forth.
std::vector<Triplet> random_network(std::size_t n, bool cyclic, std::uint32_t seed,
                                   double fastest_decay = 1e-1) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto log_uniform = [&](double lo, double hi) {
    return std::exp(std::log(lo) + unit(rng) * (std::log(hi) - std::log(lo)));
  };
  std::vector<Triplet> t;
  for (std::size_t c = 0; c < n; ++c) {
    double loss = 0.0;
    if (c + 1 < n && unit(rng) < 0.9) {  // decay to up to three later nuclides
      const double lambda = log_uniform(1e-9, fastest_decay);
      loss += lambda;
      const std::size_t daughters = 1 + static_cast<std::size_t>(unit(rng) * 3.0);
      double left = 1.0;
      for (std::size_t d = 0; d < daughters; ++d) {
        const std::size_t r = c + 1 + static_cast<std::size_t>(unit(rng) * std::min<double>(5, n - c - 1));
        const double branch = d + 1 == daughters ? left : left * unit(rng);
        left -= branch;
        t.push_back({std::min(r, n - 1), c, lambda * branch});
      }
    }
    if (cyclic) {  // reactions, also towards earlier nuclides
      for (int k = 0; k < 2; ++k) {
        const double rate = log_uniform(1e-10, 1e-3);
        const std::size_t r = static_cast<std::size_t>(unit(rng) * n);
        if (r == c) continue;
        loss += rate;
        t.push_back({r, c, rate});
      }
    }
    t.push_back({c, c, -loss});
  }
  return t;
}

TEST(Cram48Accuracy, LongBranchingAcyclicChains) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const std::size_t n = 36;
    const auto triplets = random_network(n, false, seed);
    ASSERT_EQ(kova::cram::strongly_connected_blocks(triplets, n).size(), n);
    std::vector<double> n0(n, 0.0);
    n0[0] = 1.0;
    n0[3] = 0.5;
    for (double dt : {1.0, 3.15e7, 1e5}) {
      auto got = cram48_sparse(triplets, n, n0, dt);
      ASSERT_TRUE(got.has_value());
      expect_close(*got, kova::testing::reference_exp(triplets, n, n0, dt), FLOOR, TOLERANCE);
    }
  }
}

TEST(Cram48Accuracy, CyclicNetworksMatchTheMatrixExponential) {
  for (std::uint32_t seed : {11u, 12u, 13u}) {
    SCOPED_TRACE(seed);
    const std::size_t n = 30;
    const auto triplets = random_network(n, true, seed);
    const auto blocks = kova::cram::strongly_connected_blocks(triplets, n);
    std::size_t largest = 0;
    for (const auto& b : blocks) largest = std::max(largest, b.size());
    ASSERT_GE(largest, 5u) << "the network should have a sizeable coupled block";
    std::vector<double> n0(n, 0.0);
    for (std::size_t i = 0; i < n; i += 4) n0[i] = 1.0 + i;
    for (double dt : {10.0, 8.64e4, 3.15e7}) {
      auto got = cram48_sparse(triplets, n, n0, dt);
      ASSERT_TRUE(got.has_value());
      expect_close(*got, kova::testing::reference_exp(triplets, n, n0, dt), FLOOR, TOLERANCE);
    }
  }
}

// Short-lived nuclides (lambda dt up to 1e13) inside a coupled block: a
// parent feeding a stable daughter puts entries many decades apart in one
// row, which must not push the LU off its diagonal pivots.
TEST(Cram48Accuracy, StiffCyclicNetworksKeepSmallDensities) {
  for (std::uint32_t seed : {21u, 22u}) {
    SCOPED_TRACE(seed);
    const std::size_t n = 30;
    const auto triplets = random_network(n, true, seed, 1e6);
    std::vector<double> n0(n, 0.0);
    for (std::size_t i = 0; i < n; i += 3) n0[i] = 1.0;
    for (double dt : {8.64e4, 1e7}) {
      auto got = cram48_sparse(triplets, n, n0, dt);
      ASSERT_TRUE(got.has_value());
      expect_close(*got, kova::testing::reference_exp(triplets, n, n0, dt), FLOOR, TOLERANCE);
    }
  }
}

TEST(Cram48Accuracy, TwoNuclideCycleMatchesClosedForm) {
  // A = [[-a, b], [a, -b]] conserves N0 + N1; exp(A t) relaxes to the
  // equilibrium split b : a with rate a + b.
  const double a = 3e-3, b = 1e-3, t = 500.0;
  const std::vector<Triplet> triplets = {{0, 0, -a}, {1, 0, a}, {0, 1, b}, {1, 1, -b}};
  const std::vector<double> n0 = {1.0, 0.0};
  ASSERT_EQ(kova::cram::strongly_connected_blocks(triplets, 2).size(), 1u);
  auto got = cram48_sparse(triplets, 2, n0, t);
  ASSERT_TRUE(got.has_value());
  const quad s = quad(a) + quad(b);
  const quad decay = expq(-s * quad(t));
  const std::vector<quad> exact = {(quad(b) + quad(a) * decay) / s, quad(a) * (1 - decay) / s};
  expect_close(*got, exact, 0.0, TOLERANCE);
}

// Charts of nuclides (one block of every nuclide, two light nuclides in
// nearly every column, decays of many decades): the results of any order of
// elimination stay within 1e-14 of those of the minimum degree order the
// solver used before, entry by entry, down to 1e-200 of the total.
TEST(Cram48Accuracy, ChartsStayWithin1e14OfTheMinimumDegreeResults) {
  struct Case {
    const char* name;
    kova::testing::ChartMatrix chart;
    double dt;
    std::span<const double> before;
  };
  const std::vector<Case> cases = {
      {"10 x 14 over ten days", kova::testing::chart_matrix(10, 14, 7, 1e3), 8.64e5,
       kova::testing::CHART_TEN_BY_FOURTEEN},
      {"8 x 12, stiff, over a year", kova::testing::chart_matrix(8, 12, 8, 1e6), 3.15e7,
       kova::testing::CHART_EIGHT_BY_TWELVE_STIFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(kova::cram::strongly_connected_blocks(c.chart.triplets, c.chart.n).size(), 1u);
    auto got = cram48_sparse(c.chart.triplets, c.chart.n, c.chart.n0, c.dt);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    ASSERT_EQ(got->size(), c.before.size());
    double total = 0.0;
    for (double v : c.before) total += std::abs(v);
    for (std::size_t i = 0; i < got->size(); ++i) {
      const double bound = 1e-14 * std::max(std::abs(c.before[i]), 1e-200 * total);
      EXPECT_LE(std::abs((*got)[i] - c.before[i]), bound)
          << "nuclide " << i << ": " << (*got)[i] << " vs " << c.before[i];
    }
  }
}

// ---------------------------------------------------------------------------
// Matrices with the same pattern

void expect_same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  ASSERT_EQ(a.size(), b.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differ += bits(a[i]) != bits(b[i]);
  EXPECT_EQ(differ, 0u);
}

TEST(Cram48Patterns, StepsWithTheSamePatternShareItsStructure) {
  const auto chart = kova::testing::chart_matrix(5, 6, 19, 1e3);
  const std::size_t n = chart.n;
  auto scaled = [&](double factor) {
    auto t = chart.triplets;
    for (auto& x : t) x.value *= factor;
    return t;
  };
  // Another flux: every reaction rate doubled (the decays stay).
  std::vector<Triplet> other_flux = chart.triplets;
  for (std::size_t k = 0; k < other_flux.size(); ++k) {
    if (other_flux[k].value > 0 && other_flux[k].value < 1e-8) other_flux[k].value *= 2.0;
  }
  std::vector<Triplet> a_zero = chart.triplets;  // one coupling switched off
  a_zero[5].value = 0.0;
  std::vector<Triplet> reordered = chart.triplets;  // the same entries in another order
  std::swap(reordered[0], reordered[1]);
  std::vector<double> other_n0(n, 0.0);
  other_n0[3] = 1.0;

  struct Step {
    const char* name;
    std::vector<Triplet> triplets;
    const std::vector<double>* n0;
    double dt;
    bool shares;  // finds the pattern of an earlier step
  };
  const std::vector<Step> steps = {
      {"first", chart.triplets, &chart.n0, 8.64e5, false},
      {"the same again", chart.triplets, &chart.n0, 8.64e5, true},
      {"another flux", other_flux, &chart.n0, 8.64e5, true},
      {"all rates scaled", scaled(3.0), &chart.n0, 8.64e5, true},
      {"another step length", chart.triplets, &chart.n0, 3.6e3, true},
      {"other densities", chart.triplets, &other_n0, 8.64e5, true},
      {"a value turned zero", a_zero, &chart.n0, 8.64e5, false},
      {"the same entries in another order", reordered, &chart.n0, 8.64e5, false},
      {"the first again", chart.triplets, &chart.n0, 8.64e5, true},
  };
  std::vector<std::vector<double>> first_round;
  for (int threads : {1, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    kova::parallel::with_threads(threads, [&] {
      for (std::size_t k = 0; k < steps.size(); ++k) {
        const Step& s = steps[k];
        SCOPED_TRACE(s.name);
        const auto before = kova::cram::pattern_cache_stats();
        auto got = cram48_sparse(s.triplets, n, *s.n0, s.dt);
        ASSERT_TRUE(got.has_value()) << got.error().message();
        const auto after = kova::cram::pattern_cache_stats();
        // The first round makes the patterns it has not seen; the second
        // finds every one and gives the same bits.
        const bool found = threads > 1 || s.shares;
        EXPECT_EQ(after.hits - before.hits, found ? 1u : 0u);
        EXPECT_EQ(after.misses - before.misses, found ? 0u : 1u);
        EXPECT_LE(after.bytes, kova::cram::pattern_cache_limit);
        if (threads == 1) {
          // A shared structure gives what the solver gives anyway: the
          // matrix exponential to the approximation's accuracy.
          expect_close(*got, kova::testing::reference_exp(s.triplets, n, *s.n0, s.dt), FLOOR,
                       TOLERANCE);
          first_round.push_back(*got);
        } else {
          expect_same_bits(*got, first_round[k]);
        }
      }
    });
  }
}

// ---------------------------------------------------------------------------
// Reproducibility: threads and the factorisation cache

// Two large strongly connected networks, the first feeding the second, so
// the poles of each block and the blocks themselves can be factorised in
// parallel.
std::vector<Triplet> two_large_blocks(std::size_t half) {
  auto first = random_network(half, true, 31u, 1e-2);
  const auto second = random_network(half, true, 32u, 1e-2);
  for (const Triplet& t : second) first.push_back({t.row + half, t.column + half, t.value});
  first.push_back({half, 0, 1e-6});
  first.push_back({0, 0, -1e-6});
  return first;
}

std::vector<double> some_densities(std::size_t n) {
  std::vector<double> n0(n, 0.0);
  for (std::size_t i = 0; i < n; i += 7) n0[i] = 1.0 + static_cast<double>(i % 13);
  return n0;
}

TEST(Cram48Reproducible, ChartsAreBitIdenticalAcrossThreadCounts) {
  // One large block with two nearly full rows: with threads its first poles
  // are factorised two at a time, without them four at a time.
  const auto chart = kova::testing::chart_matrix(20, 26, 23, 1e4);
  for (double dt : {8.64e5, 3.15e7}) {
    SCOPED_TRACE(dt);
    const auto serial = kova::parallel::with_threads(
        1, [&] { return cram48_sparse(chart.triplets, chart.n, chart.n0, dt); });
    ASSERT_TRUE(serial.has_value()) << serial.error().message();
    for (int threads : {2, 8}) {
      SCOPED_TRACE(threads);
      // Helpers as on a free machine, whatever earlier sweeps measured.
      kova::cram::Helpers::reset();
      const auto parallel = kova::parallel::with_threads(
          threads, [&] { return cram48_sparse(chart.triplets, chart.n, chart.n0, dt); });
      ASSERT_TRUE(parallel.has_value()) << parallel.error().message();
      expect_same_bits(*parallel, *serial);
    }
  }
}

TEST(Cram48Reproducible, BitIdenticalAcrossThreadCounts) {
  const std::size_t half = 500;
  const auto triplets = two_large_blocks(half);
  const std::size_t n = 2 * half;
  std::size_t large = 0;
  for (const auto& b : kova::cram::strongly_connected_blocks(triplets, n)) large += b.size() > 100;
  ASSERT_EQ(large, 2u) << "the fixture should hold two large coupled blocks";
  const auto n0 = some_densities(n);
  for (double dt : {8.64e4, 3.15e7}) {
    SCOPED_TRACE(dt);
    const auto serial =
        kova::parallel::with_threads(1, [&] { return cram48_sparse(triplets, n, n0, dt); });
    ASSERT_TRUE(serial.has_value()) << serial.error().message();
    for (int threads : {2, 3, 8}) {
      SCOPED_TRACE(threads);
      kova::cram::Helpers::reset();
      const auto parallel = kova::parallel::with_threads(
          threads, [&] { return cram48_sparse(triplets, n, n0, dt); });
      ASSERT_TRUE(parallel.has_value()) << parallel.error().message();
      expect_same_bits(*parallel, *serial);
    }
  }
}

TEST(Cram48Reproducible, FactorCacheGivesTheSameBits) {
  const std::size_t half = 300;
  const auto triplets = two_large_blocks(half);
  const std::size_t n = 2 * half;
  const auto n0 = some_densities(n);
  std::vector<double> other_n0(n, 0.0);
  other_n0[5] = 2.0;
  auto uncached = [&](const std::vector<double>& start, double dt) {
    auto r = cram48_sparse(triplets, n, start, dt);
    EXPECT_TRUE(r.has_value());
    return r.value_or(std::vector<double>{});
  };

  struct Step {
    const char* name;
    const std::vector<double>* start;
    double dt;
    std::size_t hits;     // cache hits after the step
    std::size_t entries;  // cache entries after the step
  };
  const std::vector<Step> steps = {
      {"first step is factorised", &n0, 8.64e4, 0, 1},
      {"repeated step reuses the factors", &n0, 8.64e4, 1, 1},
      {"other densities, same matrix and dt", &other_n0, 8.64e4, 2, 1},
      {"other dt is factorised anew", &n0, 3.6e3, 2, 2},
      {"the first dt is still held", &other_n0, 8.64e4, 3, 2},
  };
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    kova::parallel::with_threads(threads, [&] {
      kova::cram::FactorCache cache;
      for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        auto cached = cram48_sparse(triplets, n, *s.start, s.dt, &cache);
        ASSERT_TRUE(cached.has_value()) << cached.error().message();
        expect_same_bits(*cached, uncached(*s.start, s.dt));
        EXPECT_EQ(cache.hits(), s.hits);
        EXPECT_EQ(cache.entries(), s.entries);
      }
    });
  }

  // A changed matrix value misses.
  kova::cram::FactorCache cache;
  auto changed = triplets;
  changed[3].value *= 1.5;
  ASSERT_TRUE(cram48_sparse(triplets, n, n0, 8.64e4, &cache).has_value());
  auto got = cram48_sparse(changed, n, n0, 8.64e4, &cache);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(cache.hits(), 0u);
  auto expected = cram48_sparse(changed, n, n0, 8.64e4);
  ASSERT_TRUE(expected.has_value());
  expect_same_bits(*got, *expected);
}

TEST(Cram48Reproducible, FactorCacheStaysWithinItsBound) {
  const std::size_t half = 300;
  const auto triplets = two_large_blocks(half);
  const std::size_t n = 2 * half;
  const auto n0 = some_densities(n);

  // Too small for any step: nothing is kept, the results are unchanged.
  kova::cram::FactorCache none(0);
  for (double dt : {1e3, 1e3}) {
    auto got = cram48_sparse(triplets, n, n0, dt, &none);
    ASSERT_TRUE(got.has_value());
    expect_same_bits(*got, *cram48_sparse(triplets, n, n0, dt));
  }
  EXPECT_EQ(none.entries(), 0u);
  EXPECT_EQ(none.hits(), 0u);

  // Room for one step: the older one is dropped.
  kova::cram::FactorCache probe;
  ASSERT_TRUE(cram48_sparse(triplets, n, n0, 1e3, &probe).has_value());
  const std::size_t one = probe.bytes();
  ASSERT_GT(one, 0u);
  kova::cram::FactorCache cache(one + one / 2);
  for (double dt : {1e3, 2e3, 2e3, 1e3}) {
    auto got = cram48_sparse(triplets, n, n0, dt, &cache);
    ASSERT_TRUE(got.has_value());
    expect_same_bits(*got, *cram48_sparse(triplets, n, n0, dt));
    EXPECT_EQ(cache.entries(), 1u);
    EXPECT_LE(cache.bytes(), one + one / 2);
  }
  EXPECT_EQ(cache.hits(), 1u);
}

}  // namespace
