// Decay paths to photon emitters and the activity evolution along one path.
#include "kova_decay/decay_chain.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "kova_decay/decay.hpp"

namespace kova_decay::decay_chain {

using kova::chain::ChainMap;
using kova::chain::ChainNuclide;

bool is_photon_emitter(const ChainNuclide& nuclide) {
  return std::any_of(nuclide.sources.begin(), nuclide.sources.end(),
                     [](const auto& source) { return source.particle == "photon"; });
}

void walk(const ChainMap& chain, const std::string& name, const ChainNuclide& nuclide,
          std::vector<double>& decay_constants, std::vector<double>& branching_ratios,
          std::unordered_set<std::string_view>& on_path, std::vector<DecayChainPath>& out) {
  if (is_photon_emitter(nuclide)) out.push_back({name, decay_constants, branching_ratios});
  // The 25th nuclide is still recorded above, but its decays are not followed.
  if (decay_constants.size() > MAX_PATH_NUCLIDES - 1) return;
  for (const auto& mode : nuclide.decay_modes) {
    if (!mode.target || on_path.contains(*mode.target)) continue;
    const auto it = chain.find(*mode.target);
    if (it == chain.end()) continue;
    const auto lambda = kova::chain::decay_constant(it->second);
    if (!lambda) continue;  // a stable daughter ends the branch
    on_path.insert(it->first);
    decay_constants.push_back(*lambda);
    branching_ratios.push_back(mode.branching_ratio);
    walk(chain, it->first, it->second, decay_constants, branching_ratios, on_path, out);
    decay_constants.pop_back();
    branching_ratios.pop_back();
    on_path.erase(it->first);
  }
}

std::vector<DecayChainPath> descendant_paths(const ChainMap& chain, std::string_view start) {
  std::vector<DecayChainPath> out;
  const auto it = chain.find(std::string(start));
  if (it == chain.end()) return out;
  const auto lambda = kova::chain::decay_constant(it->second);
  if (!lambda) return out;
  std::unordered_set<std::string_view> on_path{it->first};
  std::vector<double> decay_constants{*lambda};
  std::vector<double> branching_ratios;
  walk(chain, it->first, it->second, decay_constants, branching_ratios, on_path, out);
  return out;
}

EmitterPaths build_emitter_paths(const ChainMap& chain) {
  // Parents: the nuclides that neutron reactions produce (a reaction of a
  // nuclide into itself does not make it a parent).
  std::set<std::string> parents;
  for (const auto& [name, nuclide] : chain) {
    for (const auto& reaction : nuclide.reactions) {
      if (!reaction.target || *reaction.target == name) continue;
      const auto it = chain.find(*reaction.target);
      if (it != chain.end() && it->second.half_life) parents.insert(it->first);
    }
  }
  EmitterPaths paths;
  for (const auto& parent : parents) {
    for (auto& path : descendant_paths(chain, parent)) {
      const auto found = paths.find(path.emitter);
      if (found == paths.end()) {
        std::string emitter = path.emitter;
        paths.emplace(std::move(emitter), std::move(path));
      } else if (path.decay_constants.size() < found->second.decay_constants.size()) {
        found->second = std::move(path);
      }
    }
  }
  return paths;
}

Matrix identity(std::size_t n) {
  Matrix m(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) m[i][i] = 1.0;
  return m;
}

Matrix matmul(const Matrix& a, const Matrix& b) {
  const std::size_t n = a.size();
  Matrix c(n, std::vector<double>(b.empty() ? 0 : b.front().size(), 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < a[i].size() && j < b.size(); ++j) {
      const double aij = a[i][j];
      if (aij == 0.0) continue;
      auto& row = c[i];
      const auto& brow = b[j];
      for (std::size_t k = 0; k < row.size() && k < brow.size(); ++k) row[k] += aij * brow[k];
    }
  }
  return c;
}

namespace {

// exp(m) by scaling and squaring a degree-18 Taylor series; absent when the
// matrix norm is not finite (no finite number of squarings would do).
std::optional<Matrix> expm(Matrix m) {
  const std::size_t n = m.size();
  double norm = 0.0;
  for (const auto& row : m) {
    double sum = -0.0;
    for (const double v : row) sum += std::fabs(v);
    if (sum > norm) norm = sum;
  }
  if (!std::isfinite(norm)) return std::nullopt;
  int s = 0;
  if (norm > 0.5) {
    const double twice = 2.0 * norm;
    const double l2 = std::isfinite(twice) ? std::log2(twice) : std::log2(norm) + 1.0;
    s = std::max(0, static_cast<int>(std::ceil(l2)));  // at most 1025
  }
  if (s != 0) {
    // Division by 2^s, exact for every representable power of two.
    for (auto& row : m)
      for (double& v : row) v = std::ldexp(v, -s);
  }
  Matrix e = identity(n);
  Matrix term = identity(n);
  for (int j = 1; j <= 18; ++j) {
    term = matmul(term, m);
    const double inv = 1.0 / static_cast<double>(j);
    for (auto& row : term)
      for (double& v : row) v *= inv;
    for (std::size_t r = 0; r < n; ++r)
      for (std::size_t c = 0; c < n; ++c) e[r][c] += term[r][c];
  }
  for (int i = 0; i < s; ++i) e = matmul(e, e);
  return e;
}

}  // namespace

std::vector<double> evolve_chain_activity(const std::vector<double>& decay_constants,
                                          const std::vector<double>& branching_ratios,
                                          const std::vector<double>& time_steps,
                                          const std::vector<double>& source_rates) {
  const std::size_t n = decay_constants.size();
  const std::size_t steps = std::min(time_steps.size(), source_rates.size());
  std::vector<double> out(steps + 1, 0.0);
  if (n == 0) return out;
  const auto ratio = [&](std::size_t i) {
    return i < branching_ratios.size() ? branching_ratios[i] : 0.0;
  };

  Matrix a(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    a[i][i] = -decay_constants[i];
    if (i + 1 < n) a[i + 1][i] = ratio(i) * decay_constants[i];
  }

  std::vector<double> amounts(n, 0.0);
  for (std::size_t k = 0; k < steps; ++k) {
    const double dt = time_steps[k];
    const double rate = source_rates[k];
    Matrix m = a;
    for (auto& row : m)
      for (double& v : row) v = dt * v;
    const auto e = expm(std::move(m));
    if (!e) {
      // dt * lambda overflowed: the propagator is undefined from here on.
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(k) + 1, out.end(),
                std::numeric_limits<double>::quiet_NaN());
      return out;
    }
    // Decay of what was there at the start of the step.
    std::vector<double> next(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      double sum = 0.0;
      for (std::size_t j = 0; j < n; ++j) sum += (*e)[i][j] * amounts[j];
      next[i] = sum;
    }
    // What a constant feed of the first nuclide adds over the step:
    // A^-1 (exp(A dt) - I) S e0, by forward substitution in the bidiagonal A.
    if (rate != 0.0) {
      std::vector<double> x(n, 0.0);
      x[0] = (rate * ((*e)[0][0] - 1.0)) / (-decay_constants[0]);
      for (std::size_t i = 0; i + 1 < n; ++i) {
        const double p = rate * (*e)[i + 1][0];
        x[i + 1] = (p - x[i] * (decay_constants[i] * ratio(i))) / (-decay_constants[i + 1]);
      }
      for (std::size_t i = 0; i < n; ++i) next[i] = next[i] + x[i];
    }
    out[k + 1] = decay_constants[n - 1] * next[n - 1];
    amounts = std::move(next);
  }
  return out;
}

}  // namespace kova_decay::decay_chain
