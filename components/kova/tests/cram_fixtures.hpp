#pragma once
// Burn-up matrices for the CRAM48 tests that look like activation: a chart of
// nuclides with captures and (n,2n) tying it into one large block, decays of
// many decades, and light nuclides produced by nearly everything.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include <kova/triplet.hpp>

namespace kova::testing {

struct ChartMatrix {
  std::size_t n = 0;
  std::vector<Triplet> triplets;
  std::vector<double> n0;
};

// Nuclides (Z, N) for Z < `elements`, N < `isotopes`, then H1 and He4 (the
// last two indices).  Every nuclide captures (N + 1) and loses a neutron
// (N - 1) at rates of 1e-12..1e-8 /s; (n,p) and (n,a) feed Z - 1 and Z - 2
// and release H1 and He4; a nuclide off the middle of its row decays with a
// constant of 1e-9..`fastest` /s, beta towards the middle, some by alpha
// (releasing He4).  H1 and He4 capture (into the first nuclides of the
// chart), which ties them into the block: two rows that are nearly full.
inline ChartMatrix chart_matrix(std::size_t elements, std::size_t isotopes, std::uint32_t seed,
                                double fastest) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto log_uniform = [&](double lo, double hi) {
    return std::exp(std::log(lo) + unit(rng) * (std::log(hi) - std::log(lo)));
  };
  ChartMatrix m;
  const std::size_t grid = elements * isotopes;
  const std::size_t h1 = grid, he4 = grid + 1;
  m.n = grid + 2;
  auto at = [&](std::size_t z, std::size_t nn) { return z * isotopes + nn; };
  for (std::size_t z = 0; z < elements; ++z) {
    for (std::size_t nn = 0; nn < isotopes; ++nn) {
      const std::size_t c = at(z, nn);
      double loss = 0.0;
      auto edge = [&](std::size_t r, double rate) {
        m.triplets.push_back({r, c, rate});
      };
      auto reaction = [&](double rate) { loss += rate; return rate; };
      if (nn + 1 < isotopes) edge(at(z, nn + 1), reaction(log_uniform(1e-12, 1e-8)));
      if (nn > 0) edge(at(z, nn - 1), reaction(log_uniform(1e-12, 1e-10)));
      if (z > 0) {
        const double rate = reaction(log_uniform(1e-14, 1e-10));
        edge(at(z - 1, nn + 1 < isotopes ? nn + 1 : nn), rate);
        edge(h1, rate);
      }
      if (z > 1 && nn > 0) {
        const double rate = reaction(log_uniform(1e-14, 1e-11));
        edge(at(z - 2, nn - 1), rate);
        edge(he4, rate);
      }
      // The middle of the row is stable; further out, faster decays.
      const double middle = static_cast<double>(isotopes) / 2.0 + static_cast<double>(z) / 4.0;
      const double off = static_cast<double>(nn) - middle;
      if (std::abs(off) >= 1.0) {
        const double lambda = log_uniform(1e-9, std::min(fastest, 1e-9 * std::pow(30.0, std::abs(off))));
        loss += lambda;
        if (off > 0 && z + 1 < elements && nn > 0) {
          edge(at(z + 1, nn - 1), lambda);  // beta minus
        } else if (off < 0 && z > 0 && nn + 1 < isotopes) {
          if (z > 3 && unit(rng) < 0.3) {  // alpha
            edge(at(z - 2, nn - 1 < isotopes && nn > 0 ? nn - 1 : nn), lambda);
            edge(he4, lambda);
          } else {
            edge(at(z - 1, nn + 1), lambda);  // beta plus
          }
        }
      }
      m.triplets.push_back({c, c, -loss});
      m.n0.push_back(std::abs(off) < 1.0 ? log_uniform(1e-5, 1e-2) : 0.0);
    }
  }
  for (const std::size_t light : {h1, he4}) {
    const double rate = 1e-9;
    m.triplets.push_back({light == h1 ? at(0, 1) : at(1, 2), light, rate});
    m.triplets.push_back({light, light, -rate});
    m.n0.push_back(0.0);
  }
  return m;
}

}  // namespace kova::testing
