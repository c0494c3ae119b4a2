// Eigen-factorisation, repair and sampling of folded rate covariances.
#include "kova_transmute/uncertainty/covariance_sample.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <kova/common/parallel.hpp>

namespace kova_transmute::covariance_sample {

namespace {
constexpr int MAX_SWEEPS = 100;
constexpr double OFF_TOLERANCE = 4.930380657631324e-32;  // 2^-104
constexpr double INF = std::numeric_limits<double>::infinity();

double positive_part(double v) { return v > 0.0 ? v : 0.0; }  // NaN -> 0
}  // namespace

Eigen jacobi_eigen(const std::vector<double>& matrix, std::size_t n) {
  std::vector<double> a(n * n, 0.0);
  std::copy_n(matrix.begin(), std::min(matrix.size(), n * n), a.begin());
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      double m = (a[i * n + j] + a[j * n + i]) / 2.0;
      a[i * n + j] = m;
      a[j * n + i] = m;
    }
  std::vector<double> v(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) v[i * n + i] = 1.0;

  auto rotate_columns = [n](std::vector<double>& m, std::size_t p, std::size_t q, double c, double s) {
    for (std::size_t k = 0; k < n; ++k) {
      double kp = m[k * n + p], kq = m[k * n + q];
      m[k * n + p] = c * kp - s * kq;
      m[k * n + q] = s * kp + c * kq;
    }
  };
  for (int sweep = 0; sweep < MAX_SWEEPS; ++sweep) {
    double off = 0.0;
    for (std::size_t p = 0; p < n; ++p)
      for (std::size_t q = p + 1; q < n; ++q) off += a[p * n + q] * a[p * n + q];
    if (off <= OFF_TOLERANCE) break;
    for (std::size_t p = 0; p + 1 < n; ++p)
      for (std::size_t q = p + 1; q < n; ++q) {
        double apq = a[p * n + q];
        if (apq == 0.0) continue;
        double theta = (a[q * n + q] - a[p * n + p]) / (2.0 * apq);
        double root = std::sqrt(theta * theta + 1.0);
        double t = theta >= 0.0 ? 1.0 / (theta + root) : -1.0 / (root - theta);
        if (!std::isfinite(t)) continue;
        double c = 1.0 / std::sqrt(t * t + 1.0);
        double s = t * c;
        rotate_columns(a, p, q, c, s);
        for (std::size_t k = 0; k < n; ++k) {
          double pk = a[p * n + k], qk = a[q * n + k];
          a[p * n + k] = c * pk - s * qk;
          a[q * n + k] = s * pk + c * qk;
        }
        rotate_columns(v, p, q, c, s);
      }
  }
  Eigen out;
  out.values.resize(n);
  for (std::size_t i = 0; i < n; ++i) out.values[i] = a[i * n + i];
  out.vectors = std::move(v);
  return out;
}

namespace {

// The loading of a positive semi-definite n x n matrix: L[i][j] = V[i][j] x
// sqrt(max(lambda_j, 0)) from its Jacobi eigen-decomposition, so the columns
// are orthogonal (and a NaN eigenvalue leaves its column zero).
std::vector<double> loading(const Eigen& eig, std::size_t n) {
  std::vector<double> l(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) l[i * n + j] = eig.vectors[i * n + j] * std::sqrt(positive_part(eig.values[j]));
  return l;
}

// What repairing a stated covariance in correlation form gives: the channels
// with a positive stated variance keep it, their correlation matrix with its
// negative eigenvalues clipped and rescaled back to a unit diagonal; channels
// without a positive variance are not drawn.
struct CorrelationRepair {
  std::vector<double> covariance;    // n x n, the repaired covariance
  std::vector<double> clipped_sigma;  // per channel, the sigma the clip alone would sample
  double lambda_min = 0.0;            // smallest eigenvalue of the stated correlation matrix
};

// `c` is n x n row-major (symmetrised here), `sigma` the stated sigma of each
// channel (0 for a channel that is not drawn).
CorrelationRepair repair_in_correlation_form(const std::vector<double>& c, const std::vector<double>& sigma,
                                             std::size_t n) {
  std::vector<std::size_t> drawn;
  for (std::size_t i = 0; i < n; ++i)
    if (sigma[i] > 0.0) drawn.push_back(i);
  const std::size_t m = drawn.size();
  std::vector<double> r(m * m, 0.0);
  for (std::size_t a = 0; a < m; ++a)
    for (std::size_t b = 0; b < m; ++b) {
      const std::size_t i = drawn[a], j = drawn[b];
      r[a * m + b] = a == b ? 1.0 : (c[i * n + j] + c[j * n + i]) / 2.0 / (sigma[i] * sigma[j]);
    }
  const Eigen eig = jacobi_eigen(r, m);
  CorrelationRepair out;
  out.lambda_min = INF;
  for (double l : eig.values)
    if (l < out.lambda_min) out.lambda_min = l;
  // The clipped correlation matrix and its diagonal (at most 1: clipping
  // only takes variance out of the negative directions' share).
  const std::vector<double> g = loading(eig, m);
  std::vector<double> clipped(m * m, 0.0), diagonal(m, 0.0);
  for (std::size_t a = 0; a < m; ++a)
    for (std::size_t b = 0; b < m; ++b) {
      double v = 0.0;
      for (std::size_t k = 0; k < m; ++k) v += g[a * m + k] * g[b * m + k];
      clipped[a * m + b] = v;
    }
  for (std::size_t a = 0; a < m; ++a) diagonal[a] = clipped[a * m + a];
  out.covariance.assign(n * n, 0.0);
  out.clipped_sigma.assign(n, 0.0);
  for (std::size_t a = 0; a < m; ++a) {
    out.clipped_sigma[drawn[a]] = sigma[drawn[a]] * std::sqrt(positive_part(diagonal[a]));
    for (std::size_t b = 0; b < m; ++b) {
      if (!(diagonal[a] > 0.0 && diagonal[b] > 0.0)) continue;
      const std::size_t i = drawn[a], j = drawn[b];
      const double rho = a == b ? 1.0 : clipped[a * m + b] / std::sqrt(diagonal[a] * diagonal[b]);
      out.covariance[i * n + j] = sigma[i] * sigma[j] * rho;
    }
  }
  return out;
}

// Rescales each row of the n x w loading `l` to the norm `sigma[i]` (a row
// of norm 0 stays 0): rounding aside, the factor of a repaired covariance
// already has these norms; this makes them exact to the last few bits.
void rescale_rows(std::vector<double>& l, std::size_t n, std::size_t w, const std::vector<double>& sigma) {
  for (std::size_t i = 0; i < n; ++i) {
    double ss = 0.0;
    for (std::size_t j = 0; j < w; ++j) ss += l[i * w + j] * l[i * w + j];
    if (!(ss > 0.0)) continue;
    const double k = sigma[i] / std::sqrt(ss);
    for (std::size_t j = 0; j < w; ++j) l[i * w + j] *= k;
  }
}

// Whether a stated covariance needs a repair: a negative variance, a zero
// variance with a nonzero covariance, or a correlation matrix that is not
// positive semi-definite beyond rounding.
bool needs_repair(const std::vector<double>& c, std::size_t n) {
  std::vector<std::size_t> positive;
  for (std::size_t i = 0; i < n; ++i) {
    double cii = c[i * n + i];
    if (cii < 0.0) return true;
    if (cii == 0.0)
      for (std::size_t j = 0; j < n; ++j)
        if (j != i && c[i * n + j] != 0.0) return true;
    if (cii > 0.0) positive.push_back(i);
  }
  if (positive.size() < 2) return false;
  const std::size_t m = positive.size();
  std::vector<double> r(m * m);
  for (std::size_t a = 0; a < m; ++a)
    for (std::size_t b = 0; b < m; ++b) {
      std::size_t i = positive[a], j = positive[b];
      r[a * m + b] = a == b ? 1.0 : c[i * n + j] / (std::sqrt(c[i * n + i]) * std::sqrt(c[j * n + j]));
    }
  auto re = jacobi_eigen(r, m);
  double smallest = INF;
  for (double l : re.values)
    if (l < smallest) smallest = l;
  return smallest < -static_cast<double>(m) * 1e-12;
}

// The eigenvalue record of a stated covariance: smallest and largest
// eigenvalue (NaN ignored) and the variance a clip would add over the trace.
RepairRecord stated_record(const std::vector<double>& c, std::size_t n) {
  const Eigen eig = jacobi_eigen(c, n);
  double lmin = std::numeric_limits<double>::quiet_NaN(), lmax = lmin, clipped = 0.0, trace = 0.0;
  for (double l : eig.values) {
    if (std::isnan(l)) continue;
    if (std::isnan(lmin) || l < lmin) lmin = l;
    if (std::isnan(lmax) || l > lmax) lmax = l;
    if (l < 0.0) clipped += -l;
  }
  for (std::size_t i = 0; i < n; ++i) trace += c[i * n + i];
  return {lmin, lmax, trace > 0.0 ? clipped / trace : INF};
}

}  // namespace

Factor Factor::of(const covariance_fold::RateCovariance& cov) {
  const std::size_t n = cov.kinds.size();
  std::vector<double> c(n * n, 0.0);
  std::copy_n(cov.covariance.begin(), std::min(cov.covariance.size(), n * n), c.begin());
  Factor f;
  f.kinds = cov.kinds;
  auto eig = jacobi_eigen(c, n);

  double lmin = std::numeric_limits<double>::quiet_NaN(), lmax = lmin;
  for (double l : eig.values) {
    if (std::isnan(l)) continue;
    if (std::isnan(lmin) || l < lmin) lmin = l;
    if (std::isnan(lmax) || l > lmax) lmax = l;
  }

  const bool repair = needs_repair(c, n);
  std::vector<std::size_t> positive;
  for (std::size_t i = 0; i < n; ++i)
    if (c[i * n + i] > 0.0) positive.push_back(i);
  f.evaluated_variance.assign(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) f.evaluated_variance[i] = c[i * n + i];

  if (!repair) {
    f.matrix = loading(eig, n);
    f.sampled_sigma.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      double ss = 0.0;
      for (std::size_t j = 0; j < n; ++j) ss += f.matrix[i * n + j] * f.matrix[i * n + j];
      f.sampled_sigma[i] = std::sqrt(ss);
    }
    return f;
  }

  // The repair keeps every channel's stated sigma: the correlation matrix of
  // the channels with a positive variance is clipped and rescaled to a unit
  // diagonal, and the covariance it gives with those sigmas is factored.  A
  // channel stated with no positive variance is not drawn.
  double clipped = 0.0, trace = 0.0;
  for (double l : eig.values)
    if (l < 0.0) clipped += -l;
  for (std::size_t i = 0; i < n; ++i) trace += c[i * n + i];
  std::vector<double> sigma(n, 0.0);
  for (std::size_t i : positive) sigma[i] = std::sqrt(c[i * n + i]);
  const CorrelationRepair fixed = repair_in_correlation_form(c, sigma, n);
  f.repair = RepairRecord{lmin, lmax, trace > 0.0 ? clipped / trace : INF, fixed.lambda_min, fixed.clipped_sigma};
  f.matrix = loading(jacobi_eigen(fixed.covariance, n), n);
  rescale_rows(f.matrix, n, n, sigma);
  f.sampled_sigma = sigma;
  return f;
}

Sampler Sampler::make(const std::map<std::string, covariance_fold::RateCovariance>& covariances) {
  std::vector<const std::pair<const std::string, covariance_fold::RateCovariance>*> items;
  for (const auto& kv : covariances)
    if (!kv.second.kinds.empty()) items.push_back(&kv);
  auto factors = kova::parallel::map_index(items.size(),
                                           [&](std::size_t i) { return Factor::of(items[i]->second); });
  Sampler s;
  for (std::size_t i = 0; i < items.size(); ++i) s.factors.emplace(items[i]->first, std::move(factors[i]));
  return s;
}

std::map<std::string, std::vector<double>> Sampler::deviates(std::uint64_t seed,
                                                             std::uint64_t replica) const {
  std::map<std::string, std::vector<double>> out;
  for (const auto& [name, f] : factors) {
    const std::size_t n = f.kinds.size(), w = f.columns();
    std::uint64_t state = random_streams::stream_state(seed, replica, random_streams::fnv1a(name));
    auto z = random_streams::standard_normals(state, w);
    std::vector<double> y(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      double s = 0.0;
      for (std::size_t j = 0; j < w; ++j) s += f.matrix[i * w + j] * z[j];
      y[i] = s;
    }
    out.emplace(name, std::move(y));
  }
  return out;
}

std::pair<RateMap, std::uint64_t> Sampler::perturb(const RateMap& rates, std::uint64_t seed,
                                                   std::uint64_t replica) const {
  auto ys = deviates(seed, replica);
  RateMap out = rates;
  std::uint64_t draws = 0;
  for (const auto& [name, f] : factors) {
    auto nuc = out.find(name);
    if (nuc == out.end()) continue;
    const auto& y = ys.at(name);
    for (std::size_t g = 0; g < f.kinds.size(); ++g) {
      auto rate = nuc->second.find(f.kinds[g]);
      if (rate == nuc->second.end()) continue;
      double s = f.sampled_sigma[g];
      if (std::isfinite(y[g]) && s > 0.0 && std::isfinite(s))
        rate->second *= random_streams::lognormal_multiplier(y[g] / s, s);
      draws += 1;
    }
  }
  return {std::move(out), draws};
}

std::vector<Repair> Sampler::repairs(std::size_t spectrum) const {
  std::vector<Repair> out;
  for (const auto& [name, f] : factors) {
    if (!f.repair) continue;
    Repair r{name,
             {},
             spectrum,
             f.repair->lambda_min,
             f.repair->lambda_max,
             f.repair->clipped_fraction,
             f.repair->correlation_lambda_min};
    const auto& clipped = f.repair->clipped_sigma;
    for (std::size_t i = 0; i < f.kinds.size(); ++i)
      r.channels.push_back({f.kinds[i], f.evaluated_variance[i], f.sampled_sigma[i],
                            i < clipped.size() ? clipped[i] : f.sampled_sigma[i]});
    out.push_back(std::move(r));
  }
  return out;
}

namespace {

// The factor of block b of a nuclide's covariance across spectra, given the
// coupled factors of the blocks before it: the regression of its channels on
// the earlier blocks' normals, found block by block (each block's own
// loading has orthogonal columns, so its pseudo-inverse is column over
// squared norm, columns at rounding level left out), and the conditional
// covariance that remains, factored by its eigenvectors with negative
// eigenvalues clipped.
Factor couple_block(const Factor& own, const std::vector<Factor>& before, const covariance_fold::RateCovariance& joint,
                    const std::vector<std::size_t>& offsets, std::size_t b) {
  const std::size_t total = joint.kinds.size();
  auto stated = [&](std::size_t rb, std::size_t r, std::size_t cb, std::size_t c) {
    return joint.covariance[(offsets[rb] + r) * total + offsets[cb] + c];
  };
  const std::size_t n = own.kinds.size();
  std::size_t width = 0;  // normals drawn by the blocks before b
  for (const auto& f : before) width += f.kinds.size();

  std::vector<double> a(n * width, 0.0);  // regression on the earlier normals
  std::size_t first = 0;                  // first normal of block j
  for (std::size_t j = 0; j < before.size(); ++j) {
    const Factor& fj = before[j];
    const std::size_t nj = fj.kinds.size(), wj = fj.columns();
    // Residual cross covariance once the blocks before j are accounted for.
    std::vector<double> r(n * nj);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t q = 0; q < nj; ++q) {
        double v = stated(b, i, j, q);
        for (std::size_t c = 0; c < first; ++c) v -= a[i * width + c] * fj.matrix[q * wj + c];
        r[i * nj + q] = v;
      }
    std::vector<double> norm(nj, 0.0);
    double largest = 0.0;
    for (std::size_t c = 0; c < nj; ++c) {
      for (std::size_t q = 0; q < nj; ++q) norm[c] += fj.matrix[q * wj + first + c] * fj.matrix[q * wj + first + c];
      largest = std::max(largest, norm[c]);
    }
    const double floor = largest * static_cast<double>(nj) * 1e-12;
    for (std::size_t c = 0; c < nj; ++c) {
      if (!(norm[c] > floor)) continue;
      for (std::size_t i = 0; i < n; ++i) {
        double v = 0.0;
        for (std::size_t q = 0; q < nj; ++q) v += r[i * nj + q] * fj.matrix[q * wj + first + c];
        a[i * width + first + c] = v / norm[c];
      }
    }
    first += nj;
  }

  // The conditional covariance and its factor.
  std::vector<double> cond(n * n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < n; ++k) {
      double v = stated(b, i, b, k);
      for (std::size_t c = 0; c < width; ++c) v -= a[i * width + c] * a[k * width + c];
      cond[i * n + k] = v;
    }
  auto eig = jacobi_eigen(cond, n);

  Factor f = own;
  const std::size_t columns = width + n;
  f.matrix.assign(n * columns, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    double ss = 0.0;
    for (std::size_t c = 0; c < width; ++c) {
      f.matrix[i * columns + c] = a[i * width + c];
      ss += a[i * width + c] * a[i * width + c];
    }
    for (std::size_t c = 0; c < n; ++c) {
      double l = eig.vectors[i * n + c] * std::sqrt(positive_part(eig.values[c]));
      f.matrix[i * columns + width + c] = l;
      ss += l * l;
    }
    f.sampled_sigma[i] = std::sqrt(ss);
  }

  // Clipping beyond rounding is a repair: judged, as for a stated matrix, on
  // the conditional covariance scaled by the stated sigmas.
  if (!f.repair) {
    std::vector<std::size_t> positive;
    for (std::size_t i = 0; i < n; ++i)
      if (stated(b, i, b, i) > 0.0) positive.push_back(i);
    const std::size_t m = positive.size();
    std::vector<double> scaled(m * m);
    for (std::size_t x = 0; x < m; ++x)
      for (std::size_t y = 0; y < m; ++y) {
        std::size_t i = positive[x], k = positive[y];
        scaled[x * m + y] = cond[i * n + k] / (std::sqrt(stated(b, i, b, i)) * std::sqrt(stated(b, k, b, k)));
      }
    double smallest = INF;
    for (double l : jacobi_eigen(scaled, m).values)
      if (l < smallest) smallest = l;
    if (m > 0 && smallest < -static_cast<double>(m) * 1e-12) {
      double lmin = INF, lmax = -INF, clipped = 0.0, trace = 0.0;
      for (double l : eig.values) {
        if (std::isnan(l)) continue;
        lmin = std::min(lmin, l);
        lmax = std::max(lmax, l);
        if (l < 0.0) clipped += -l;
      }
      for (std::size_t i = 0; i < n; ++i) trace += stated(b, i, b, i);
      f.repair = RepairRecord{lmin, lmax, trace > 0.0 ? clipped / trace : INF};
    }
  }
  return f;
}

}  // namespace

void couple(std::vector<Sampler>& samplers, const std::map<std::string, covariance_fold::AcrossSpectra>& across,
            const std::vector<std::size_t>& same_as) {
  std::vector<const std::pair<const std::string, covariance_fold::AcrossSpectra>*> items;
  for (const auto& kv : across) items.push_back(&kv);
  // Per nuclide, the coupled factors of its second and later spectra.
  auto coupled = kova::parallel::map_index(items.size(), [&](std::size_t i) {
    const auto& [name, joint] = *items[i];
    std::vector<Factor> blocks;
    std::vector<std::size_t> offsets{0};
    for (std::size_t k : joint.spectra) {
      if (k >= samplers.size()) return std::vector<Factor>{};
      auto it = samplers[k].factors.find(name);
      if (it == samplers[k].factors.end()) return std::vector<Factor>{};
      offsets.push_back(offsets.back() + it->second.kinds.size());
    }
    const std::size_t total = joint.covariance.kinds.size();
    if (joint.spectra.size() < 2 || offsets.back() != total || joint.covariance.covariance.size() != total * total)
      return std::vector<Factor>{};
    if (!needs_repair(joint.covariance.covariance, total)) {
      // The first spectrum draws as it would alone; the later ones on its
      // normals and fresh ones.
      blocks.push_back(samplers[joint.spectra[0]].factors.at(name));
      for (std::size_t b = 1; b < joint.spectra.size(); ++b)
        blocks.push_back(
            couple_block(samplers[joint.spectra[b]].factors.at(name), blocks, joint.covariance, offsets, b));
      return blocks;
    }
    // A joint covariance that is not positive semi-definite is repaired as
    // a whole, as a stated matrix is: its correlation matrix clipped and
    // rescaled, so every channel in every spectrum keeps its stated sigma
    // and the cross-spectrum correlations stay what the evaluation's imply.
    // The repaired matrix is coupled like a sound one; the first spectrum
    // then draws from its block of it.  Repairing the spectra one after
    // another instead (the first one's own clip, then the conditional
    // covariance of each later one, clipped again) adds variance at each
    // clip, and more than a clip of the whole.
    const auto& c = joint.covariance.covariance;
    std::vector<double> sigma(total, 0.0);
    for (std::size_t i = 0; i < total; ++i)
      if (c[i * total + i] > 0.0) sigma[i] = std::sqrt(c[i * total + i]);
    const CorrelationRepair fixed = repair_in_correlation_form(c, sigma, total);
    const covariance_fold::RateCovariance repaired{joint.covariance.kinds, fixed.covariance};
    const RepairRecord record = stated_record(c, total);
    for (std::size_t b = 0; b < joint.spectra.size(); ++b) {
      const Factor& own = samplers[joint.spectra[b]].factors.at(name);
      const std::size_t n = own.kinds.size();
      covariance_fold::RateCovariance block{own.kinds, std::vector<double>(n * n)};
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < n; ++k)
          block.covariance[i * n + k] = fixed.covariance[(offsets[b] + i) * total + offsets[b] + k];
      Factor f = b == 0 ? Factor::of(block) : couple_block(Factor::of(block), blocks, repaired, offsets, b);
      // The block keeps the evaluation's own variances and its record of the joint repair.
      f.evaluated_variance = own.evaluated_variance;
      const std::vector<double> own_sigma(sigma.begin() + offsets[b], sigma.begin() + offsets[b] + n);
      rescale_rows(f.matrix, n, f.columns(), own_sigma);
      f.sampled_sigma = own_sigma;
      f.repair = record;
      f.repair->correlation_lambda_min = fixed.lambda_min;
      f.repair->clipped_sigma.assign(fixed.clipped_sigma.begin() + offsets[b], fixed.clipped_sigma.begin() + offsets[b] + n);
      blocks.push_back(std::move(f));
    }
    return blocks;
  });
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& [name, joint] = *items[i];
    // Block 0 is the first spectrum's own factor unless the joint was repaired.
    for (std::size_t b = 0; b < coupled[i].size(); ++b)
      samplers[joint.spectra[b]].factors.at(name) = std::move(coupled[i][b]);
  }
  for (std::size_t k = 0; k < samplers.size() && k < same_as.size(); ++k)
    if (same_as[k] < k) samplers[k] = samplers[same_as[k]];
}

void SigmaReport::add(std::size_t spectrum, const Sampler& sampler, const RateMap& rates,
                      const std::unordered_map<std::string, double>& densities,
                      const std::unordered_set<std::string>& populated, double fluence) {
  auto rate_of = [&](const std::string& nuclide, const std::string& kind) -> std::optional<double> {
    auto n = rates.find(nuclide);
    if (n == rates.end()) return std::nullopt;
    auto k = n->second.find(kind);
    if (k == n->second.end()) return std::nullopt;
    return k->second;
  };
  auto can_move = [&](const std::string& nuclide, const std::string& kind) {
    auto r = rate_of(nuclide, kind);
    return fluence > 0.0 && r && *r > 0.0;
  };

  for (auto& r : sampler.repairs(spectrum)) {
    if (populated.contains(r.nuclide)) {
      for (const auto& c : r.channels) {
        if (!can_move(r.nuclide, c.kind)) continue;
        covariance_repaired.insert(r.nuclide);
        double inflation = c.evaluated_variance > 0.0 ? c.sampled_sigma / std::sqrt(c.evaluated_variance) - 1.0
                           : c.sampled_sigma > 0.0    ? INF
                                                      : 0.0;
        if (inflation > worst_sigma_inflation) worst_sigma_inflation = inflation;
      }
      covariance_repairs.push_back(std::move(r));
    } else if (std::any_of(r.channels.begin(), r.channels.end(),
                           [&](const ChannelSigma& c) { return can_move(r.nuclide, c.kind); })) {
      covariance_repaired_outside_bound.insert(r.nuclide);
    }
  }

  auto raise = [](auto& map, const std::pair<std::string, std::string>& key, double v) {
    auto [it, inserted] = map.try_emplace(key, 0.0);
    it->second = std::max(it->second, v);
  };
  for (const auto& [name, f] : sampler.factors) {
    const bool inside = populated.contains(name);
    for (std::size_t i = 0; i < f.kinds.size(); ++i) {
      const auto& kind = f.kinds[i];
      if (!can_move(name, kind)) continue;
      double variance = positive_part(f.evaluated_variance[i]);
      double sigma = std::sqrt(variance);
      std::pair<std::string, std::string> key{name, kind};
      if (inside) {
        auto d = densities.find(name);
        double w = fluence * *rate_of(name, kind) * (d == densities.end() ? 0.0 : d->second);
        if (w > 0.0 && std::isfinite(w)) {
          if (variance == 0.0) {
            if (f.sampled_sigma[i] > 0.0) inflation_unbounded = true;
          } else {
            inflation_weight += w;
            inflation_weighted_sum += w * (f.sampled_sigma[i] / sigma - 1.0);
          }
        }
        if (sigma >= 1.0) raise(sigma_at_least_one, key, sigma);
        if (sigma >= 10.0) raise(sigma_at_least_ten, key, sigma);
      } else if (sigma >= 1.0) {
        raise(sigma_at_least_one_outside_bound, key, sigma);
      }
    }
  }
}

}  // namespace kova_transmute::covariance_sample
