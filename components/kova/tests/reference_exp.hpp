#pragma once
// Reference solutions of dN/dt = A N in quadruple precision (113-bit
// significand), against which the double-precision solver is measured.
#include <quadmath.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <vector>

#include <kova/triplet.hpp>

namespace kova::testing {

using quad = __float128;

// exp(A dt) N0 for a burn-up matrix whose off-diagonal entries are all
// non-negative (every production rate is), computed without cancellation:
// with sigma = max_i (-A_ii dt), B = A dt + sigma I is entrywise non-negative,
// so F = exp(-sigma / 2^s) exp(B / 2^s) = exp(A dt / 2^s) is a sum of
// non-negative Taylor terms, and so is each of the s squarings that raise it
// to exp(A dt).  Every entry is then accurate relative to itself, however
// small, and nothing overflows however stiff A is.
inline std::vector<quad> reference_exp(std::span<const Triplet> triplets, std::size_t n,
                                       std::span<const double> n0, double dt) {
  std::vector<quad> b(n * n, 0);
  auto at = [n](std::vector<quad>& m, std::size_t r, std::size_t c) -> quad& { return m[r * n + c]; };
  for (const Triplet& t : triplets) at(b, t.row, t.column) += quad(t.value) * quad(dt);
  quad sigma = 0;
  for (std::size_t i = 0; i < n; ++i) sigma = std::max(sigma, -at(b, i, i));
  for (std::size_t i = 0; i < n; ++i) at(b, i, i) += sigma;
  quad norm = 0;
  for (std::size_t c = 0; c < n; ++c) {
    quad s = 0;
    for (std::size_t r = 0; r < n; ++r) {
      if (at(b, r, c) < 0) throw std::invalid_argument("reference_exp: negative off-diagonal entry");
      s += at(b, r, c);
    }
    norm = std::max(norm, s);
  }
  int squarings = 0;
  quad scale = 1;
  while (std::max(norm, sigma) * scale > quad(0.125)) {
    scale /= 2;
    ++squarings;
  }
  for (quad& v : b) v *= scale;

  auto multiply = [n, &at](std::vector<quad>& lhs, std::vector<quad>& rhs) {
    std::vector<quad> out(n * n, 0);
    for (std::size_t r = 0; r < n; ++r)
      for (std::size_t k = 0; k < n; ++k) {
        const quad l = at(lhs, r, k);
        if (l == 0) continue;
        for (std::size_t c = 0; c < n; ++c) at(out, r, c) += l * at(rhs, k, c);
      }
    return out;
  };

  // Taylor series of exp(B / 2^s), norm <= 1/8: 40 terms leave < 1e-70.
  std::vector<quad> term(n * n, 0), e(n * n, 0);
  for (std::size_t i = 0; i < n; ++i) at(term, i, i) = at(e, i, i) = 1;
  for (int k = 1; k <= 40; ++k) {
    term = multiply(term, b);
    for (quad& v : term) v /= k;
    for (std::size_t j = 0; j < n * n; ++j) e[j] += term[j];
  }
  const quad damp = expq(-sigma * scale);
  for (quad& v : e) v *= damp;
  for (int s = 0; s < squarings; ++s) e = multiply(e, e);

  std::vector<quad> out(n, 0);
  for (std::size_t r = 0; r < n; ++r) {
    quad s = 0;
    for (std::size_t c = 0; c < n; ++c) s += at(e, r, c) * quad(n0[c]);
    out[r] = s;
  }
  return out;
}

// Bateman's solution for a linear chain 0 -> 1 -> ... -> m-1 with decay
// constants lambda (the last may be 0 for a stable end) and N0 = (n0, 0, ...).
// Distinct constants:  N_k(t) = n0 prod_{j<k} l_j sum_{i<=k} e^{-l_i t} / prod_{j<=k, j!=i} (l_j - l_i).
inline std::vector<quad> bateman_distinct(std::span<const double> lambda, double n0, double t) {
  std::vector<quad> out(lambda.size());
  for (std::size_t k = 0; k < lambda.size(); ++k) {
    quad prefactor = n0;
    for (std::size_t j = 0; j < k; ++j) prefactor *= quad(lambda[j]);
    quad sum = 0;
    for (std::size_t i = 0; i <= k; ++i) {
      quad denominator = 1;
      for (std::size_t j = 0; j <= k; ++j)
        if (j != i) denominator *= quad(lambda[j]) - quad(lambda[i]);
      sum += expq(-quad(lambda[i]) * quad(t)) / denominator;
    }
    out[k] = prefactor * sum;
  }
  return out;
}

// All members with one constant: N_k(t) = n0 (l t)^k / k! e^{-l t}.
inline std::vector<quad> bateman_equal(double lambda, std::size_t m, double n0, double t) {
  std::vector<quad> out(m);
  const quad lt = quad(lambda) * quad(t);
  quad term = quad(n0) * expq(-lt);
  for (std::size_t k = 0; k < m; ++k) {
    out[k] = term;
    term = term * lt / quad(k + 1);
  }
  return out;
}

}  // namespace kova::testing
