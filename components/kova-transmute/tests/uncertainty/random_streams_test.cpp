/*
 * Pins the seeded random streams the uncertainty code draws from: an `fnv1a` name hash,
 * `stream_state` built from a seed, an index and a key, and `standard_normals` making deviates in
 * pairs. `standard_normals` takes its state by reference and leaves it advanced, so consecutive
 * calls continue one stream. `lognormal_multiplier` turns each deviate into a positive factor with
 * mean 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kova_transmute/uncertainty/random_streams.hpp"

using namespace kova_transmute::random_streams;

TEST(RandomStreams, PinnedStatesAndDeviates) {
  EXPECT_EQ(fnv1a(""), 0x811c9dc5u);
  EXPECT_EQ(fnv1a("a"), 0xe40c292cu);
  std::uint64_t s = stream_state(1, 0, fnv1a("Fe56"));
  EXPECT_EQ(s, 0xb6e73f557c81c24dull);
  auto z = standard_normals(s, 3);
  ASSERT_EQ(z.size(), 3u);
  EXPECT_EQ(z[0], -0.4738585448503842);
  EXPECT_EQ(z[1], 1.0095113144004897);
  EXPECT_EQ(z[2], 1.9286486925189248);
  EXPECT_EQ(s, 0xdf63f0de823da6d1ull);

  // XOR-ing `HALF_LIFE_KEY` into the name hash gives a nuclide's half-life draws a stream apart
  // from its other draws.
  std::uint64_t h = stream_state(42, 7, fnv1a("Co59") ^ HALF_LIFE_KEY);
  EXPECT_EQ(h, 0x76c15027533d4b6eull);
  EXPECT_EQ(standard_normals(h, 1)[0], 0.361451681902974);

  std::uint64_t f = stream_state(1, 0, 0u ^ FLUX_KEY);
  EXPECT_EQ(standard_normals(f, 2), (std::vector<double>{1.205810742599438, -0.7563818805193253}));
  // The statistical key's contribution to the hash input.
  EXPECT_EQ(STATISTICAL_KEY * 0x9e3779b9u + 0x9e3779b9u, 0x485f6162u);
}

TEST(RandomStreams, StateAdvanceByPairs) {
  const std::uint64_t s0 = stream_state(3, 1, 12345);
  auto advanced = [&](int steps) {
    std::uint64_t s = s0;
    for (int i = 0; i < steps; ++i) s = pcg_step(s);
    return s;
  };
  struct Case {
    std::size_t count;
    int steps;
  };
  // Each pair of deviates costs two `pcg_step` calls, so an odd count rounds up: 1 costs 2 steps
  // and 3 costs 4.
  for (Case c : {Case{0, 0}, Case{1, 2}, Case{2, 2}, Case{3, 4}, Case{4, 4}}) {
    std::uint64_t s = s0;
    auto z = standard_normals(s, c.count);
    EXPECT_EQ(z.size(), c.count);
    EXPECT_EQ(s, advanced(c.steps)) << c.count;
  }
  std::uint64_t a = s0, b = s0, c = s0;
  auto four = standard_normals(a, 4);
  auto three = standard_normals(b, 3);
  EXPECT_EQ(three[2], four[2]);  // the third value is the cosine of the second pair
  // Split calls agree with one call only when the first count is even.
  auto first_even = standard_normals(c, 2);
  auto rest = standard_normals(c, 2);
  EXPECT_EQ(rest[0], four[2]);
  std::uint64_t d = s0;
  standard_normals(d, 1);
  // The second value of an odd call's last pair is dropped, so the next call starts a fresh pair
  // instead of returning `four[1]`.
  EXPECT_NE(standard_normals(d, 1)[0], four[1]);
}

TEST(RandomStreams, KeysSeparateStreams) {
  // Only the low 32 bits of the index reach the state: adding 2^32 changes nothing.
  EXPECT_EQ(stream_state(9, 5, 77), stream_state(9, 5ull + (1ull << 32), 77));
  EXPECT_NE(stream_state(9, 5, 77), stream_state(9, 6, 77));
  EXPECT_NE(stream_state(9, 5, fnv1a("U235")), stream_state(9, 5, fnv1a("U235") ^ HALF_LIFE_KEY));
  EXPECT_NE(stream_state(9, 5, 0u ^ FLUX_KEY), stream_state(9, 5, 1u ^ FLUX_KEY));
  EXPECT_NE(stream_state(9, 5, fnv1a("")), stream_state(9, 5, fnv1a("H1")));
  // Uniforms are strictly inside (0, 1): the largest output maps below 1.
  double k;
  std::uint64_t bits = 0x3DEFFFFFFFE00000ull;
  std::memcpy(&k, &bits, sizeof k);
  EXPECT_EQ(k, 2.3283064359965952e-10);
  EXPECT_LT(static_cast<double>((1ull << 32)) * k, 1.0);
}

TEST(RandomStreams, LognormalMultiplier) {
  for (double z : {-3.0, 0.0, 2.5}) EXPECT_EQ(lognormal_multiplier(z, 0.0), 1.0);
  double v = 0.09;
  // With r = 0.3, v = r² = 0.09, and the multiplier is exp(z·√ln(1+v) − ln(1+v)/2).
  EXPECT_DOUBLE_EQ(lognormal_multiplier(1.5, 0.3),
                   std::exp(1.5 * std::sqrt(std::log(1 + v)) - std::log(1 + v) / 2));
  // Over many seeded deviates the multiplier has mean 1 and sd r.
  const double r = 0.4;
  double sum = 0, sum2 = 0;
  // 200000 samples keep the sampling error well inside the 0.01 and 0.02 tolerances.
  const int n = 200000;
  std::uint64_t s = stream_state(2024, 0, 1);
  auto z = standard_normals(s, n);
  for (double x : z) {
    double m = lognormal_multiplier(x, r);
    EXPECT_GT(m, 0.0);
    sum += m;
    sum2 += m * m;
  }
  double mean = sum / n, sd = std::sqrt(sum2 / n - mean * mean);
  EXPECT_NEAR(mean, 1.0, 0.01);
  EXPECT_NEAR(sd, r, 0.02);
}
