// Folding one nuclide's MF=33 covariance blocks into the relative covariance
// of its one-group reaction rates, with the derived (NC) and lumped channels
// and the coverage checks of the fold.
//
// The fold rests on one bilinear form: a block states a matrix M on a row and
// a column energy grid; a channel's sensitivity to the block is the vector of
// its partial rates, one per grid cell; the covariance of two channels is the
// sum over consumed blocks of row partials x M x column partials.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "kova/common/constants.hpp"
#include "kova_transmute/uncertainty/covariance_fold.hpp"

namespace kova_transmute::covariance_fold {

namespace {

namespace pc = pelm_nuclide::covariance;
namespace px = pelm_nuclide::covariance::expand;
using pelm_nuclide::reaction::ReactionMap;
using pelm_nuclide::reaction::ReactionPtr;

using kova::constants::CM2_PER_BARN;
// Infinite bounds mark a root term's window, the channel's own reaction over all energies;
// `is_root` tests for exactly these values.
constexpr double INF = std::numeric_limits<double>::infinity();

// A zero `mat1` counts as the block's own material, so only blocks naming another material fail
// here.
bool same_material(const CovarianceBlock& b) { return b.mat1 == 0 || b.mat1 == b.mat; }
// Only partners with `xmf1` of 0 or 3 and a zero `xlfs1` are folded; other blocks are counted as
// skipped in `run`, not folded.
bool cross_section_partner(const CovarianceBlock& b) {
  return (b.xmf1 == 0.0 || b.xmf1 == 3.0) && b.xlfs1 == 0.0;
}
bool usable(const CovarianceBlock& b) { return same_material(b) && cross_section_partner(b); }
// A zero `mt1` means the block pairs its reaction with itself, so the partner is `mt`.
std::int32_t partner(const CovarianceBlock& b) { return b.mt1 == 0 ? b.mt : b.mt1; }
bool is_ni(const CovarianceBlock& b) { return std::holds_alternative<pc::Ni>(b.data); }
bool is_nc(const CovarianceBlock& b) { return std::holds_alternative<pc::Nc>(b.data); }

// The expanded block's scale as an integer. Kinds 0 and 1 fold as a bilinear form of `xs_over` or
// `flux_over` partials. Any other kind takes the square-root density partials of the short-range
// path.
int kind_of(const ExpandedBlock& e) { return static_cast<int>(e.scale); }

// An exact integer MT stored as a double.
std::optional<std::int32_t> exact_mt(double x) {
  // The negated test also rejects NaN and infinities, and it runs before the cast because casting
  // an out-of-range double to int32 is undefined. For example, 2147483648.0 is refused.
  if (!(std::fabs(x) < 2147483648.0)) return std::nullopt;
  auto m = static_cast<std::int32_t>(x);
  // The round trip rejects fractions: 102.5 casts to 102, which differs from 102.5, so nothing is
  // returned.
  if (static_cast<double>(m) != x) return std::nullopt;
  return m;
}

// Cell index of `grid` holding [x, y]: last point <= x whose successor >= y.
std::optional<std::size_t> cell_holding(const std::vector<double>& grid, double x, double y) {
  // For grid {1,2,4} with x=2 and y=4, upper_bound lands on 4 (index 2), so k=1, and grid[2]=4 >=
  // 4 gives cell 1. For x=0.5 nothing precedes it, so nullopt. For x=4 and y=5, k=2 has no
  // successor, so nullopt.
  auto it = std::upper_bound(grid.begin(), grid.end(), x);
  if (it == grid.begin()) return std::nullopt;
  auto k = static_cast<std::size_t>(it - grid.begin()) - 1;
  if (k + 1 >= grid.size() || grid[k + 1] < y) return std::nullopt;
  return k;
}

std::vector<double> sorted_unique(std::vector<double> v) {
  // `strong_order` gives a total order even with NaN, so the sort is well defined. `unique` then
  // merges equal values (including -0.0 with 0.0) and merges NaNs with each other.
  std::sort(v.begin(), v.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
  v.erase(std::unique(v.begin(), v.end(), [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }),
          v.end());
  return v;
}

// Level holders: the reaction that holds a component as one of its levels.
std::optional<std::int32_t> level_holder(std::int32_t mt) {
  // Maps a component MT range to the MT that holds it; only `record_unassignable_lumps` asks.
  if (mt >= 51 && mt <= 91) return 4;
  if (mt >= 600 && mt <= 649) return 103;
  if (mt >= 650 && mt <= 699) return 104;
  if (mt >= 700 && mt <= 749) return 105;
  if (mt >= 750 && mt <= 799) return 106;
  if (mt >= 800 && mt <= 849) return 107;
  if (mt >= 875 && mt <= 891) return 16;
  return std::nullopt;
}

using BlockId = std::tuple<std::int32_t, std::int32_t, std::int32_t>;
// Identifies a block by (mt, subsection, index). A block reached along several expansion paths
// then lands once in `used` or `rejected`.
BlockId id_of(const CovarianceBlock& b) { return {b.mt, b.subsection_idx, b.block_idx}; }

// Result of expanding every channel: weighted windowed terms, the NC substitutions that produced
// them, and the ids of NC blocks taken or refused.
struct Expansion {
  std::vector<Term> terms;
  std::vector<Derivation> derivations;
  std::set<BlockId> used, rejected;
};

// The working state of one nuclide's fold.
struct Fold {
  // All reference members borrow the caller's objects, so a Fold must not outlive the arguments it
  // was built from.
  const FluxDensity& density;
  const std::vector<CovarianceBlock>& blocks;
  const ReactionMap& reactions;  // extended with the synthesised lumps
  const std::vector<std::pair<std::string, std::int32_t>>& channels;
  const std::map<std::string, double>& rates;
  const std::string& nuclide;
  // Shared report. `run`, the orientation logic and the checks all add to it, and entries persist
  // even when the fold returns no covariance.
  Coverage& coverage;
  // A fold across spectra: each channel's own flux and rates (else
  // `density` and `rates` for every channel), and no coverage checks.
  std::vector<const FluxDensity*> channel_density;
  // When non-empty, `channel_density` and `channel_rates` run parallel to `channels`, index for
  // index.
  std::vector<const std::map<std::string, double>*> channel_rates;
  // When false, both `partial_sum_check` and `channel_checks` are skipped.
  bool checks = true;

  Expansion expansion;
  // Terms grouped by the reaction they refer to. A block on mt folds into every channel whose
  // expansion reaches mt, at that term's weight and window.
  std::map<std::int32_t, std::vector<Term>> by_mt;
  // Row-major, with `c[i*n + j]` for channels i and j, in absolute rate units. `run` divides by
  // the two rates at the end.
  std::vector<double> c;  // absolute covariance, n x n
  // `skipped` holds (mt, mt1) orientations that must not be folded. `folded_cross` holds (min,
  // max) pairs that received a cross block.
  std::set<std::pair<std::int32_t, std::int32_t>> skipped, folded_cross;
  // Channels that got any contribution; only these reach `channel_checks`.
  std::set<std::size_t> touched;
  // For each MT, the non-zero diagonal cells of every self block folded on it; `states_variance`
  // reads these.
  std::map<std::int32_t, std::vector<Diagonal>> diagonals;
  // Per channel, the extreme partial-sum ratios seen. Root entries are absolute sums; derived
  // entries are relative to the window's own rate.
  std::map<std::size_t, double> root_max, root_min, derived_max, derived_min;
  // Count of NI blocks actually folded; zero makes `run` return no covariance.
  std::size_t consumed = 0;

  std::size_t n() const { return channels.size(); }
  double e0() const { return density.boundaries.front(); }
  double en() const { return density.boundaries.back(); }

  // Falls back to "MT<n>" when no channel owns mt. With duplicate MTs, the first channel's kind
  // wins.
  std::string label(std::int32_t mt) const {
    for (const auto& [kind, m] : channels)
      if (m == mt) return kind;
    return fmt::format("MT{}", mt);
  }
  // Throws if mt is absent. Term MTs come only from channel MTs checked in `run` or from
  // derivation parts checked in `derivation`.
  const Reaction& reaction(std::int32_t mt) const { return *reactions.at(mt); }
  const FluxDensity* density_of(std::size_t channel) const {
    // In a single-spectrum fold, every channel uses the one density.
    return channel_density.empty() ? &density : channel_density[channel];
  }

  // Layout failures are tallied per `lb` value; every other expansion failure counts as a
  // malformed block.
  void count_failure(const px::Unsupported& u) {
    if (const auto* l = std::get_if<px::Layout>(&u))
      coverage.unsupported_layouts[l->lb] += 1;
    else
      coverage.malformed_blocks += 1;
  }

  // --- derivations (NC blocks) and lumps

  bool usable_nc_for(const CovarianceBlock& b, std::int32_t mt) const {
    return is_nc(b) && b.mt == mt && usable(b);
  }

  // Returns the (coefficient, MT) parts, or nothing if any part is not an exact MT, has no
  // reaction, is an ancestor on the stack, or is the block's own MT. For example, an NC block on 4
  // that lists 4 is refused, which prevents cycles.
  std::optional<std::vector<std::pair<double, std::int32_t>>> derivation(const CovarianceBlock& b,
                                                                        const std::vector<std::int32_t>& stack) const {
    const auto& nc = std::get<pc::Nc>(b.data);
    std::vector<std::pair<double, std::int32_t>> parts;
    for (std::size_t i = 0; i < nc.ci.size(); ++i) {
      auto m = exact_mt(nc.xmti[i]);
      if (!m || !reactions.contains(*m) || std::find(stack.begin(), stack.end(), *m) != stack.end() || *m == b.mt)
        return std::nullopt;
      parts.emplace_back(nc.ci[i], *m);
    }
    return parts;
  }

  // Depth-first expansion. The term for mt is recorded first at the given weight and window. Each
  // usable NC block on mt then adds a derivation and recurses into its parts, clipped to the
  // block's range and with the weight multiplied by the coefficient.
  void expand_terms(std::size_t rate, std::int32_t mt, std::vector<std::int32_t>& stack, double weight, double lo,
                    double hi) {
    expansion.terms.push_back({lo, hi, rate, weight, mt});
    stack.push_back(mt);
    for (const auto& b : blocks) {
      if (!usable_nc_for(b, mt)) continue;
      const auto& nc = std::get<pc::Nc>(b.data);
      // The negated comparison also catches NaN bounds.
      if (!(nc.e1 < nc.e2)) {  // an empty (or undefined) range
        expansion.rejected.insert(id_of(b));
        continue;
      }
      // Clips to the current window. With lo=-inf, hi=inf and a block range [1e6, 2e7], the window
      // becomes [1e6, 2e7]. A block wholly outside the window is passed over without being
      // rejected.
      double clo = std::max(lo, nc.e1), chi = std::min(hi, nc.e2);
      if (!(clo < chi)) continue;
      // Refused: a non-zero `lty`, an `mt1` naming another reaction, an empty coefficient list, or
      // lists of different lengths.
      if (nc.lty != 0 || (b.mt1 != 0 && b.mt1 != mt) || nc.ci.empty() || nc.ci.size() != nc.xmti.size()) {
        expansion.rejected.insert(id_of(b));
        continue;
      }
      auto parts = derivation(b, stack);
      if (!parts) {
        expansion.rejected.insert(id_of(b));
        continue;
      }
      // A block can end up in both sets along different paths; `run` counts only blocks that were
      // rejected and never used.
      expansion.used.insert(id_of(b));
      expansion.derivations.push_back({*parts, rate, weight, clo, chi, mt});
      // Weights multiply down the tree: coefficient 0.5 and then a nested 2 give a weight of 1.0
      // from a root weight of 1.
      for (const auto& [coef, part] : *parts) expand_terms(rate, part, stack, weight * coef, clo, chi);
    }
    // Popping lets sibling branches reuse mt, so only ancestors block a cycle.
    stack.pop_back();
  }

  // Lumps with at least two parts and some block on them are reported as not assignable if folding
  // reaches any part. Otherwise, with the lump itself unfolded, a lump is reported if a part's
  // level holder is folded yet lacks its own usable NI self block.
  void record_unassignable_lumps(const std::map<std::int32_t, std::set<std::int32_t>>& lumps) {
    for (const auto& [lump, parts] : lumps) {
      if (parts.size() < 2) continue;
      bool has_data = std::any_of(blocks.begin(), blocks.end(), [&](const CovarianceBlock& b) {
        return ((is_ni(b) || is_nc(b)) && b.mt == lump) || (usable(b) && partner(b) == lump);
      });
      if (!has_data) continue;
      bool record = std::any_of(parts.begin(), parts.end(), [&](std::int32_t p) { return by_mt.contains(p); });
      if (!record && !by_mt.contains(lump)) {
        for (std::int32_t p : parts) {
          auto h = level_holder(p);
          if (!h || !by_mt.contains(*h)) continue;
          bool own = std::any_of(blocks.begin(), blocks.end(), [&](const CovarianceBlock& b) {
            return is_ni(b) && usable(b) && b.mt == *h && (b.mt1 == 0 || b.mt1 == *h);
          });
          if (!own) {
            record = true;
            break;
          }
        }
      }
      if (!record) continue;
      std::set<std::string> kinds;
      for (std::int32_t p : parts) kinds.insert(label(p));
      // Later calls overwrite the entry for (nuclide, lump) with the labels of its parts.
      coverage.lumped_covariance_not_assignable[{nuclide, lump}] = std::move(kinds);
    }
  }

  // --- orientations of pairs stated twice

  std::vector<const CovarianceBlock*> usable_ni(std::int32_t mt, std::int32_t mt1) const {
    std::vector<const CovarianceBlock*> out;
    for (const auto& b : blocks)
      if (is_ni(b) && usable(b) && b.mt == mt && partner(b) == mt1) out.push_back(&b);
    return out;
  }
  // Failed or empty expansions are dropped here; `count_orientation_failures` counts them
  // separately.
  std::vector<ExpandedBlock> orientation(std::int32_t mt, std::int32_t mt1) const {
    std::vector<ExpandedBlock> out;
    for (const auto* b : usable_ni(mt, mt1)) {
      auto e = px::expand_ni(*b);
      if (e && !e->values.empty()) out.push_back(std::move(*e));
    }
    return out;
  }
  // True when no usable block of the orientation fails to expand, and also true when there are
  // none.
  bool orientation_expands(std::int32_t mt, std::int32_t mt1) const {
    for (const auto* b : usable_ni(mt, mt1))
      if (!px::expand_ni(*b)) return false;
    return true;
  }
  void count_orientation_failures(std::int32_t mt, std::int32_t mt1) {
    for (const auto* b : usable_ni(mt, mt1))
      if (auto e = px::expand_ni(*b); !e) count_failure(e.error());
  }

  // Compares orientation (a,b) with the transpose of (b,a). It uses the union grids, u on a's
  // energies and v on b's, and works separately for kinds 0 and 1. The largest absolute difference
  // is taken relative to the largest magnitude. For example, sa=1.0 and sb=1.00002 give about
  // 2e-5, which is above 1e-5 and is recorded.
  void mirror_mismatch(std::int32_t a, std::int32_t b) {
    auto A = orientation(a, b), B = orientation(b, a);
    std::vector<double> u, v;
    // The comma operator runs both inserts for each block: A's rows go to u and its columns to v,
    // while B is read transposed.
    for (const auto& e : A) u.insert(u.end(), e.row_energies.begin(), e.row_energies.end()), v.insert(v.end(), e.col_energies.begin(), e.col_energies.end());
    for (const auto& e : B) u.insert(u.end(), e.col_energies.begin(), e.col_energies.end()), v.insert(v.end(), e.row_energies.begin(), e.row_energies.end());
    u = sorted_unique(std::move(u));
    v = sorted_unique(std::move(v));
    // Fewer than two points on either axis leave no cell to compare.
    if (u.size() < 2 || v.size() < 2) return;
    // The value of the block cell that contains the refined cell. It is 0 where the block does not
    // reach or the index runs past its values.
    auto entry = [](const ExpandedBlock& e, double rx, double ry, double cx, double cy) {
      auto r = cell_holding(e.row_energies, rx, ry);
      auto c = cell_holding(e.col_energies, cx, cy);
      if (!r || !c) return 0.0;
      std::size_t cols = e.col_energies.size() - 1;
      std::size_t at = *r * cols + *c;
      return at < e.values.size() ? e.values[at] : 0.0;
    };
    double worst = 0.0;
    for (int kind : {0, 1}) {
      double diff = 0.0, scale = 0.0;
      for (std::size_t i = 0; i + 1 < u.size(); ++i)
        for (std::size_t j = 0; j + 1 < v.size(); ++j) {
          double sa = 0.0, sb = 0.0;
          for (const auto& e : A)
            if (kind_of(e) == kind) sa += entry(e, u[i], u[i + 1], v[j], v[j + 1]);
          for (const auto& e : B)
            if (kind_of(e) == kind) sb += entry(e, v[j], v[j + 1], u[i], u[i + 1]);
          diff = std::max(diff, std::fabs(sa - sb));
          scale = std::max({scale, std::fabs(sa), std::fabs(sb)});
        }
      worst = std::max(worst, scale > 0.0 ? diff / scale : 0.0);
    }
    if (worst > 1e-5) coverage.mirrored_disagree[{nuclide, label(a), label(b)}] = worst;
  }

  // --- folding one expanded block

  // A term's energy window under the flux of its channel.
  using Window = std::tuple<double, double, const FluxDensity*>;
  // The density pointer is part of the key, so the same energy window under two spectra gets
  // separate partials.
  Window window(const Term& t) const { return {t.lo, t.hi, density_of(t.rate)}; }

  // Partial rates of mt on one side's grid, computed once per distinct window among mt's terms.
  // `by_mt.at` throws, so callers pass only MTs already checked in `by_mt`.
  kova::Result<std::map<Window, std::vector<double>>> side_partials(std::int32_t mt, const std::vector<double>& grid,
                                                                    int kind) const {
    std::map<Window, std::vector<double>> out;
    for (const auto& t : by_mt.at(mt)) {
      Window w = window(t);
      if (out.contains(w)) continue;
      KOVA_TRY(auto p, partial_rates_within(*std::get<2>(w), reaction(mt), grid, kind, t.lo, t.hi));
      out.emplace(w, std::move(p));
    }
    return out;
  }

  // Matches only the first term `run` seeds for a channel: its own MT, an unbounded window and
  // weight 1.
  bool is_root(const Term& t) const {
    return t.mt == channels[t.rate].second && t.lo == -INF && t.hi == INF && t.weight == 1.0;
  }

  // Sums each term's partials over the block grid. A root keeps the absolute sum, which is later
  // compared to the run's rate. A derived term divides by its window's rate, scaled to cm² per
  // barn, so it is compared to 1.
  kova::Result<void> partial_sum_check(const std::vector<double>& grid, std::int32_t mt,
                                       const std::map<Window, std::vector<double>>& partials) {
    for (const auto& t : by_mt.at(mt)) {
      double s = 0.0;
      for (double x : partials.at(window(t))) s += x;
      s = std::fabs(s);
      double ratio;
      bool root = is_root(t);
      // The window is clipped to the flux range, because the rate below is defined only there.
      double wlo = std::max(t.lo, e0()), whi = std::min(t.hi, en());
      if (root) {
        ratio = s;
      } else {
        // An empty window or zero weight gives no ratio.
        if (!(wlo < whi) || t.weight == 0.0) continue;
        std::vector<double> w{wlo, whi};
        KOVA_TRY(auto r, density.xs_over(reaction(t.mt), w));
        double rw = CM2_PER_BARN * r[0];
        if (rw == 0.0) continue;
        ratio = s / rw;
      }
      auto& mx = root ? root_max : derived_max;
      auto& mn = root ? root_min : derived_min;
      // The maximum is always updated. The minimum is updated only when the grid spans the clipped
      // window, since a grid covering part of it would naturally sum low.
      auto [it, inserted] = mx.try_emplace(t.rate, 0.0);
      it->second = std::max(it->second, ratio);
      if (!grid.empty() && grid.front() <= wlo && grid.back() >= whi) {
        auto [jt, jnew] = mn.try_emplace(t.rate, INF);
        jt->second = std::min(jt->second, ratio);
      }
    }
    return {};
  }

  // A short-range block between a channel under flux a and one under flux
  // b: a cell's own term takes the cell width times the integral of the
  // product of the two densities over the window's part of the cell (what
  // the square of the single-flux partial is for one flux); terms between
  // different cells, which such a block does not state, take the product of
  // the two partials as under one flux.
  kova::Result<double> short_range_across(const ExpandedBlock& e, std::int32_t m, const FluxDensity& a,
                                          const FluxDensity& b, double lo, double hi) const {
    // P and Q are both built on the row grid because only self blocks (m, m) take this path.
    const std::size_t rows = e.row_energies.size() - 1, cols = e.col_energies.size() - 1;
    KOVA_TRY(auto P, partial_rates_within(a, reaction(m), e.row_energies, 2, lo, hi));
    KOVA_TRY(auto Q, partial_rates_within(b, reaction(m), e.row_energies, 2, lo, hi));
    const std::size_t ni = std::min(P.size(), rows), nj = std::min(Q.size(), cols);
    double s = 0.0;
    for (std::size_t i = 0; i < ni; ++i) {
      double row = 0.0;
      for (std::size_t j = 0; j < nj; ++j) {
        const double v = e.values[i * cols + j];
        if (v == 0.0) continue;
        if (i != j) {
          row += v * P[i] * Q[j];
          continue;
        }
        const double x = std::max(e.row_energies[i], lo), y = std::min(e.row_energies[i + 1], hi);
        if (!(x < y)) continue;
        KOVA_TRY(double ab, a.density_product(b, reaction(m), x, y));
        // For a == b, this equals P[i]², which is width × ∫density² × CM2_PER_BARN². The
        // cross-flux version swaps the square for the product of the two densities.
        row += v * (e.row_energies[i + 1] - e.row_energies[i]) * ab * CM2_PER_BARN * CM2_PER_BARN;
      }
      s += row;
    }
    return s;
  }

  // Folds block e with row MT m and column MT p into `c`. Kinds 0 and 1 form row partials × M ×
  // column partials for every pair of terms. Other kinds handle self blocks term pair by term pair
  // on their shared window. Afterwards it records which channels were touched, the diagonals and
  // the pair, and runs the partial-sum checks.
  kova::Result<void> fold_block(const ExpandedBlock& e, std::int32_t m, std::int32_t p) {
    const int k = kind_of(e);
    const std::size_t rows = e.row_energies.size() - 1, cols = e.col_energies.size() - 1;
    auto at = [&](std::size_t i, std::size_t j) { return e.values[i * cols + j]; };
    KOVA_TRY(auto rp, side_partials(m, e.row_energies, k));
    KOVA_TRY(auto cp, side_partials(p, e.col_energies, k));
    const std::size_t n = this->n();
    if (k == 0 || k == 1) {
      for (const auto& t : by_mt.at(m)) {
        const auto& P = rp.at(window(t));
        for (const auto& u : by_mt.at(p)) {
          const auto& Q = cp.at(window(u));
          double s = 0.0;
          std::size_t ni = std::min(P.size(), rows), nj = std::min(Q.size(), cols);
          for (std::size_t i = 0; i < ni; ++i) {
            if (P[i] == 0.0) continue;
            double row = 0.0;
            for (std::size_t j = 0; j < nj; ++j) row += at(i, j) * Q[j];
            s += P[i] * row;
          }
          double add = s * t.weight * u.weight;
          // When m == p the double loop already visits both (t,u) and (u,t). A cross block is
          // folded in one orientation only, so it is mirrored here to keep `c` symmetric.
          c[t.rate * n + u.rate] += add;
          if (m != p) c[u.rate * n + t.rate] += add;
        }
      }
    } else {
      for (const auto& t : by_mt.at(m))
        for (const auto& u : by_mt.at(m)) {
          // Two terms of the same MT correlate only where their windows overlap; the partials are
          // recomputed on that overlap.
          double lo = std::max(t.lo, u.lo), hi = std::min(t.hi, u.hi);
          if (!(lo < hi)) continue;
          const FluxDensity *dt = density_of(t.rate), *du = density_of(u.rate);
          // Channels under different spectra take the product-of-densities form.
          if (dt != du) {
            KOVA_TRY(double s, short_range_across(e, m, *dt, *du, lo, hi));
            c[t.rate * n + u.rate] += s * t.weight * u.weight;
            continue;
          }
          // Under one flux, the same square-root partials serve as both row and column vectors.
          KOVA_TRY(auto P, partial_rates_within(*dt, reaction(m), e.row_energies, 2, lo, hi));
          double s = 0.0;
          std::size_t ni = std::min(P.size(), rows), nj = std::min(P.size(), cols);
          for (std::size_t i = 0; i < ni; ++i) {
            if (P[i] == 0.0) continue;
            double row = 0.0;
            for (std::size_t j = 0; j < nj; ++j) row += at(i, j) * P[j];
            s += P[i] * row;
          }
          c[t.rate * n + u.rate] += s * t.weight * u.weight;
        }
    }
    for (const auto& t : by_mt.at(m)) touched.insert(t.rate);
    for (const auto& u : by_mt.at(p)) touched.insert(u.rate);
    // Only self blocks feed `diagonals`, and so `states_variance`.
    if (m == p) diagonals[m].push_back(Diagonal::of(e));
    // The partial-sum check applies only to kind 0 and only when checks are enabled.
    if (k == 0 && checks) {
      KOVA_TRY_VOID(partial_sum_check(e.row_energies, m, rp));
      KOVA_TRY_VOID(partial_sum_check(e.col_energies, p, cp));
    }
    if (m != p) folded_cross.insert({std::min(m, p), std::max(m, p)});
    return {};
  }

  // --- per-channel checks

  double net(std::size_t i, std::int32_t mt, double x, double y) const {
    double s = 0.0;
    for (const auto& t : expansion.terms)
      if (t.rate == i && t.mt == mt && t.lo <= x && t.hi >= y) s += t.weight;
    for (const auto& d : expansion.derivations)
      if (d.rate == i && d.mt == mt && d.lo <= x && d.hi >= y) s -= d.weight;
    return s;
  }

  // Per-channel checks: derivation consistency, opposing uncorrelated components, the share of the
  // rate covered by stated variance, and partial sums against the run's rate. They read
  // `diagonals`, `folded_cross` and the min/max maps, so they must follow every `fold_block`.
  kova::Result<void> channel_checks(std::size_t i) {
    const auto& [kind, mc] = channels[i];
    std::vector<double> full{e0(), en()};
    KOVA_TRY(auto rf, density.xs_over(reaction(mc), full));
    // Rate of the channel's own reaction over the whole flux range, without the cm² factor.
    const double r_fold = rf[0];

    std::vector<const Derivation*> derivs;
    for (const auto& d : expansion.derivations)
      if (d.rate == i) derivs.push_back(&d);
    std::set<std::int32_t> term_mts;
    std::vector<double> raw;
    for (const auto& t : expansion.terms)
      if (t.rate == i) {
        term_mts.insert(t.mt);
        raw.push_back(t.lo), raw.push_back(t.hi);
      }

    // Derivation consistency: do the parts add up to the derived reaction?
    std::vector<double> listed;
    // A derivation is consistent when its parts sum to the derived rate within 1e-5 of the larger
    // of |x| and the parts' absolute sum. Otherwise it lists y/x; for example, x=2.0 and y=1.9
    // give 0.95. When x is 0, it lists 1 + weight·y/r_fold instead.
    for (const auto* d : derivs) {
      double lo = std::max(d->lo, e0()), hi = std::min(d->hi, en());
      if (!(lo < hi)) continue;
      std::vector<double> w{lo, hi};
      KOVA_TRY(auto xv, density.xs_over(reaction(d->mt), w));
      double x = xv[0], y = 0.0, z = 0.0;
      for (const auto& [a, p] : d->parts) {
        KOVA_TRY(auto pv, density.xs_over(reaction(p), w));
        y += a * pv[0];
        z += std::fabs(a * pv[0]);
      }
      if (std::fabs(y - x) <= 1e-5 * std::max(z, std::fabs(x))) continue;
      if (x != 0.0)
        listed.push_back(y / x);
      else if (r_fold != 0.0)
        listed.push_back(1.0 + d->weight * y / r_fold);
    }

    // The cell grid of the channel.
    for (std::int32_t mt : term_mts)
      if (auto it = diagonals.find(mt); it != diagonals.end())
        for (const auto& dg : it->second)
          for (const auto& cell : dg.cells) raw.push_back(cell.lo), raw.push_back(cell.hi);
    // Cell edges come from term windows, diagonal cells and derivation windows, kept only if
    // strictly inside the flux range, plus every flux boundary.
    for (const auto* d : derivs) raw.push_back(d->lo), raw.push_back(d->hi);
    std::vector<double> cells;
    for (double x : raw)
      if (x > e0() && x < en()) cells.push_back(x);
    cells.insert(cells.end(), density.boundaries.begin(), density.boundaries.end());
    cells = sorted_unique(std::move(cells));

    // Opposing stated components with no folded covariance between them.
    std::set<std::pair<std::string, std::string>> pairs;
    // In each cell, MTs with non-zero net weight and stated variance are collected. Pairs of
    // opposite sign with no folded cross block are reported. `term_mts` is ascending, so the
    // lookup pair is already (min, max), matching `folded_cross`.
    for (std::size_t q = 0; q + 1 < cells.size(); ++q) {
      double x = cells[q], y = cells[q + 1];
      std::vector<std::pair<std::int32_t, double>> stated;
      for (std::int32_t mt : term_mts) {
        double w = net(i, mt, x, y);
        if (w != 0.0 && states_variance(diagonals, mt, x, y)) stated.emplace_back(mt, w);
      }
      for (std::size_t a = 0; a < stated.size(); ++a)
        for (std::size_t b = a + 1; b < stated.size(); ++b)
          if ((stated[a].second > 0.0) != (stated[b].second > 0.0) &&
              !folded_cross.contains({stated[a].first, stated[b].first}))
            pairs.emplace(label(stated[a].first), label(stated[b].first));
    }
    if (!pairs.empty()) coverage.derived_opposing_uncorrelated[{nuclide, kind}] = std::move(pairs);

    // Share of the rate that carries a stated variance.
    std::map<std::int32_t, std::vector<double>> xp;
    // Per-cell rates of each term MT on the channel's cell grid, indexed like `cells`.
    for (std::int32_t mt : term_mts) {
      KOVA_TRY(auto v, density.xs_over(reaction(mt), cells));
      xp.emplace(mt, std::move(v));
    }
    KOVA_TRY(auto own, density.xs_over(reaction(mc), cells));
    double covered = 0.0, total = 0.0;
    // In each cell, the loss is the rate of MTs without stated variance (|net weight × rate|) plus
    // any shortfall of derivation parts. The cell adds R minus the loss capped at R, and only if
    // some MT has non-zero net weight. For example, R=10 with loss 4 adds 6, and a loss of 12 adds
    // 0.
    for (std::size_t q = 0; q + 1 < cells.size(); ++q) {
      double x = cells[q], y = cells[q + 1], R = own[q];
      total += R;
      double deficit = 0.0;
      for (const auto* d : derivs) {
        if (!(d->lo <= x && d->hi >= y)) continue;
        double U = xp.at(d->mt)[q], T = 0.0, A = 0.0;
        for (const auto& [a, p] : d->parts) T += a * xp.at(p)[q], A += std::fabs(a * xp.at(p)[q]);
        if (std::fabs(U - T) > 1e-5 * std::max(A, std::fabs(U))) deficit += std::max((U - T) * d->weight, 0.0);
      }
      double uncovered = 0.0;
      bool any = false;
      for (std::int32_t mt : term_mts) {
        double w = net(i, mt, x, y);
        if (w == 0.0) continue;
        any = true;
        if (!states_variance(diagonals, mt, x, y)) uncovered += std::fabs(w * xp.at(mt)[q]);
      }
      if (any) covered += R - std::min(uncovered + deficit, R);
    }
    if (total != 0.0) coverage.rate_fraction_covered[{nuclide, kind}] = covered / total;

    // Partial sums against the rate the run uses.
    auto r = rates.find(kind);
    // With no rate, or a zero rate, for this kind there is nothing to compare.
    if (r == rates.end() || r->second == 0.0) return {};
    std::vector<double> ratios;
    const double rate = r->second;
    // Root sums and the run's rate are both absolute, so they are compared directly with a 1e-9
    // tolerance.
    if (auto it = root_max.find(i); it != root_max.end() && it->second / rate > 1.0 + 1e-9) ratios.push_back(it->second / rate);
    if (auto it = root_min.find(i); it != root_min.end() && it->second / rate < 1.0 - 1e-9) ratios.push_back(it->second / rate);
    // Derived ratios are relative to the fold's own rate. Scaling by f restates them against the
    // run's rate; for example, r_fold·CM2_PER_BARN = 1.02·rate and a ratio of 1.0 give 1.02.
    const double f = r_fold * CM2_PER_BARN / rate;
    if (auto it = derived_max.find(i); it != derived_max.end() && it->second * f > 1.0 + 1e-9) ratios.push_back(it->second * f);
    if (auto it = derived_min.find(i); it != derived_min.end() && it->second * f < 1.0 - 1e-9) ratios.push_back(it->second * f);
    ratios.insert(ratios.end(), listed.begin(), listed.end());
    // For each key, only the most extreme ratio above 1 and below 1 is kept.
    for (double q : ratios) {
      std::pair<std::string, std::string> key{nuclide, kind};
      if (q > 1.0) {
        auto [it, inserted] = coverage.partials_above_rate.try_emplace(key, q);
        if (!inserted) it->second = std::max(it->second, q);
      } else {
        auto [it, inserted] = coverage.partials_below_rate.try_emplace(key, q);
        if (!inserted) it->second = std::min(it->second, q);
      }
    }
    return {};
  }

  // The order matters. Expansion must finish before `by_mt` is built. Orientation choice must
  // precede the block loop that consults `skipped`. Every block must be folded before
  // normalisation and the channel checks.
  kova::Result<std::optional<RateCovariance>> run() {
    c.assign(n() * n(), 0.0);
    // Derived channels: terms and derivations of every channel.
    for (std::size_t i = 0; i < n(); ++i) {
      // A channel whose MT has no reaction gets no terms, and its row and column stay zero.
      if (!reactions.contains(channels[i].second)) continue;
      std::vector<std::int32_t> stack;
      expand_terms(i, channels[i].second, stack, 1.0, -INF, INF);
    }
    std::uint64_t skipped_nc = 0;
    for (const auto& id : expansion.rejected)
      if (!expansion.used.contains(id)) ++skipped_nc;
    if (skipped_nc > 0) coverage.skipped_nc[nuclide] = skipped_nc;
    for (const auto& t : expansion.terms) by_mt[t.mt].push_back(t);
    record_unassignable_lumps(lumped_reactions(blocks));

    // Pairs stated in both orientations are folded once.
    std::set<std::pair<std::int32_t, std::int32_t>> cross;
    // Cross pairs are candidates only when both MTs differ and both are reached by some term.
    for (const auto& b : blocks)
      if (is_ni(b) && usable(b) && b.mt1 != 0 && b.mt1 != b.mt && by_mt.contains(b.mt) && by_mt.contains(b.mt1))
        cross.insert({b.mt, b.mt1});
    // For each pair stated both ways, one orientation is kept. (a,b) is kept when it expands fully
    // or (b,a) does not, and (b,a) is skipped. If both expand, they are compared. Otherwise the
    // failures of the skipped side are counted; failures of a kept side surface later in the block
    // loop.
    for (const auto& [a, b] : cross) {
      if (!(a < b) || !cross.contains({b, a})) continue;
      bool ea = orientation_expands(a, b), eb = orientation_expands(b, a);
      if (ea || !eb) {
        skipped.insert({b, a});
        if (ea && eb)
          mirror_mismatch(a, b);
        else
          count_orientation_failures(b, a);
      } else {
        skipped.insert({a, b});
        count_orientation_failures(a, b);
      }
    }

    for (const auto& b : blocks) {
      // Both skip counters count only blocks whose MT is reached by some term.
      if (!same_material(b)) {
        if (by_mt.contains(b.mt)) coverage.skipped_cross_material[nuclide] += 1;
        continue;
      }
      if (!cross_section_partner(b)) {
        if (by_mt.contains(b.mt)) coverage.skipped_other_file[nuclide] += 1;
        continue;
      }
      // NC blocks were already consumed by the expansion.
      if (!is_ni(b)) continue;
      std::int32_t m = b.mt, p = partner(b);
      if (!by_mt.contains(m) || !by_mt.contains(p) || skipped.contains({m, p})) continue;
      auto e = px::expand_ni(b);
      if (!e) {
        count_failure(e.error());
        continue;
      }
      // Empty or degenerate expansions are dropped without being counted.
      if (e->values.empty() || e->row_energies.size() < 2 || e->col_energies.size() < 2) continue;
      // A short-range block stated between two different reactions is counted as malformed rather
      // than folded.
      if (e->scale == px::Scale::ShortRange && m != p) {
        coverage.malformed_blocks += 1;
        continue;
      }
      // Any error from a partial-rate computation aborts the whole fold.
      KOVA_TRY_VOID(fold_block(*e, m, p));
      ++consumed;
    }
    // With nothing folded, no covariance is returned, but counters recorded above remain in
    // `coverage`.
    if (consumed == 0) return std::optional<RateCovariance>{};

    RateCovariance out;
    out.covariance.assign(n() * n(), 0.0);
    for (const auto& ch : channels) out.kinds.push_back(ch.first);
    // Each channel's rate comes from its own spectrum's map in a fold across spectra; a missing
    // rate reads as 0.
    auto rate_of = [&](std::size_t i) {
      const auto& own = channel_rates.empty() ? rates : *channel_rates[i];
      auto it = own.find(channels[i].first);
      return it == own.end() ? 0.0 : it->second;
    };
    for (std::size_t i = 0; i < n(); ++i)
      for (std::size_t j = 0; j < n(); ++j) {
        double ri = rate_of(i), rj = rate_of(j);
        // Relative covariance c/(ri·rj); for example, 4e-4 with rates 2 and 1 gives 2e-4. Pairs
        // involving a zero rate stay 0.
        if (ri != 0.0 && rj != 0.0) out.covariance[i * n() + j] = c[i * n() + j] / (ri * rj);
      }
    if (checks)
      for (std::size_t i = 0; i < n(); ++i)
        if (reactions.contains(channels[i].second) && touched.contains(i)) KOVA_TRY_VOID(channel_checks(i));
    coverage.perturbed.insert(nuclide);
    return std::optional<RateCovariance>{std::move(out)};
  }
};

}  // namespace

// Builds the diagonal of the block on the union of its row and column edges. Each refined cell
// takes the value at (row cell, column cell) containing it, and zeros are dropped. For rows
// {1,2,3} and columns {1,3}, cell [1,2] takes values[0] and cell [2,3] takes values[1]. Cells come
// out ordered by `lo`.
Diagonal Diagonal::of(const ExpandedBlock& e) {
  Diagonal d;
  d.kind = kind_of(e);
  std::vector<double> grid = e.row_energies;
  grid.insert(grid.end(), e.col_energies.begin(), e.col_energies.end());
  grid = sorted_unique(std::move(grid));
  const std::size_t cols = e.col_energies.size() < 2 ? 0 : e.col_energies.size() - 1;
  for (std::size_t q = 0; q + 1 < grid.size(); ++q) {
    double x = grid[q], y = grid[q + 1];
    if (!(x < y)) continue;
    auto r = cell_holding(e.row_energies, x, y);
    auto c = cell_holding(e.col_energies, x, y);
    if (!r || !c) continue;
    std::size_t at = *r * cols + *c;
    if (at < e.values.size() && e.values[at] != 0.0) d.cells.push_back({x, y, e.values[at]});
  }
  return d;
}

// True when some diagonal of mt has a cell starting at or before x and reaching y, and the sum of
// such values for some kind 0–2 is non-zero. Values that cancel within a kind count as unstated.
bool states_variance(const std::map<std::int32_t, std::vector<Diagonal>>& diagonals, std::int32_t mt, double x,
                     double y) {
  auto it = diagonals.find(mt);
  if (it == diagonals.end()) return false;
  double sums[3] = {0.0, 0.0, 0.0};
  for (const auto& d : it->second) {
    auto c = std::upper_bound(d.cells.begin(), d.cells.end(), x,
                              [](double v, const Diagonal::Cell& cell) { return v < cell.lo; });
    if (c == d.cells.begin()) continue;
    --c;
    if (c->hi >= y && d.kind >= 0 && d.kind < 3) sums[d.kind] += c->value;
  }
  return sums[0] != 0.0 || sums[1] != 0.0 || sums[2] != 0.0;
}

// Per-cell partial rates in cm². Kind 0 uses `xs_over` and kind 1 uses `flux_over`. Other kinds
// give sqrt(width × ∫density²), so that a squared partial reproduces the short-range form. With
// fewer than two edges, those other kinds yield an empty vector.
kova::Result<std::vector<double>> partial_rates(const FluxDensity& density, const Reaction& reaction,
                                                std::span<const double> edges, int kind) {
  std::vector<double> out;
  if (kind == 0) {
    KOVA_TRY(out, density.xs_over(reaction, edges));
  } else if (kind == 1) {
    KOVA_TRY(out, density.flux_over(reaction, edges));
  } else {
    out.assign(edges.size() < 2 ? 0 : edges.size() - 1, 0.0);
    for (std::size_t k = 0; k < out.size(); ++k) {
      KOVA_TRY(double sq, density.density_squared(reaction, edges[k], edges[k + 1]));
      out[k] = std::sqrt((edges[k + 1] - edges[k]) * sq);
    }
  }
  for (double& v : out) v *= CM2_PER_BARN;
  return out;
}

// Partials on `edges` restricted to [lo, hi]. For kinds 0 and 1, lo and hi are inserted as extra
// edges and the pieces inside the window are added back to their original cells. For example,
// edges {1,10,100} with lo=5 and hi=50 give pieces [5,10] to cell 0 and [10,50] to cell 1.
kova::Result<std::vector<double>> partial_rates_within(const FluxDensity& density, const Reaction& reaction,
                                                       std::span<const double> edges, int kind, double lo,
                                                       double hi) {
  if (edges.empty()) return std::vector<double>{};
  const double first = edges.front(), last = edges.back();
  if (lo <= first && hi >= last) return partial_rates(density, reaction, edges, kind);
  const std::size_t n = edges.size() - 1;
  std::vector<double> out(n, 0.0);
  if (kind == 0 || kind == 1) {
    std::vector<double> refined(edges.begin(), edges.end());
    if (lo > first && lo < last) refined.push_back(lo);
    if (hi > first && hi < last) refined.push_back(hi);
    refined = sorted_unique(std::move(refined));
    KOVA_TRY(auto pr, partial_rates(density, reaction, refined, kind));
    for (std::size_t q = 0; q + 1 < refined.size(); ++q) {
      double a = refined[q], b = refined[q + 1];
      if (!(a >= lo && b <= hi)) continue;
      auto it = std::upper_bound(edges.begin(), edges.end(), a);
      if (it == edges.begin()) continue;
      auto k = static_cast<std::size_t>(it - edges.begin()) - 1;
      if (k >= n) k = n - 1;  // a on the last edge: a zero-width piece
      if (edges[k] <= a && b <= edges[k + 1]) out[k] += pr[q];
    }
    return out;
  }
  // Short-range partials keep the full cell width but integrate only the clipped part, which
  // matches the width × clipped integral in `short_range_across`.
  for (std::size_t k = 0; k < n; ++k) {
    double a = std::max(edges[k], lo), b = std::min(edges[k + 1], hi);
    if (!(a < b)) continue;
    KOVA_TRY(double sq, density.density_squared(reaction, a, b));
    out[k] = std::sqrt((edges[k + 1] - edges[k]) * sq) * CM2_PER_BARN;
  }
  return out;
}

// Synthesises a lump reaction for each named lump with at least two parts and no existing
// reaction. It sums the parts' cross sections on the grid of the part with the lowest threshold
// index. A lump is dropped if any part is missing or null, or if any part's grid is not exactly
// that grid's tail.
std::vector<ReactionPtr> lump_cross_sections(const std::map<std::int32_t, std::set<std::int32_t>>& lumps,
                                             const std::set<std::int32_t>& named, const ReactionMap& reactions) {
  std::vector<ReactionPtr> out;
  for (const auto& [lump, parts] : lumps) {
    if (parts.size() < 2 || !named.contains(lump) || reactions.contains(lump)) continue;
    bool all = std::all_of(parts.begin(), parts.end(), [&](std::int32_t p) {
      auto it = reactions.find(p);
      return it != reactions.end() && it->second;
    });
    if (!all) continue;
    const Reaction* ref = nullptr;
    for (std::int32_t p : parts) {
      const Reaction* r = reactions.at(p).get();
      if (!ref || r->threshold_idx < ref->threshold_idx) ref = r;
    }
    const auto grid = ref->energy.values();
    std::vector<double> sum(grid.size(), 0.0);
    bool fits = true;
    for (std::int32_t p : parts) {
      const Reaction& r = *reactions.at(p);
      // Non-negative because `ref` has the smallest threshold index. For example, a reference at
      // index 10 and a part at 15 give d=5, so the part's grid must equal grid[5..].
      std::size_t d = r.threshold_idx - ref->threshold_idx;
      const auto g = r.energy.values();
      const auto x = r.cross_section.values();
      // A part starting later than the reference must begin at zero cross section, so the sum has
      // no step at its threshold.
      if (d > grid.size() || g.empty() || g.size() != grid.size() - d || x.size() != g.size() ||
          !std::equal(g.begin(), g.end(), grid.begin() + static_cast<std::ptrdiff_t>(d)) ||
          !(r.threshold_idx == ref->threshold_idx || x[0] == 0.0)) {
        fits = false;
        break;
      }
      for (std::size_t i = 0; i < x.size(); ++i) sum[d + i] += x[i];
    }
    if (!fits) continue;
    auto lumped = std::make_shared<Reaction>();
    lumped->mt = lump;
    lumped->energy = pelm_nuclide::buffer::F64Buffer::from_slice(std::vector<double>(grid.begin(), grid.end()));
    lumped->cross_section = pelm_nuclide::buffer::F64Buffer::from_slice(sum);
    lumped->threshold_idx = ref->threshold_idx;
    out.push_back(std::move(lumped));
  }
  return out;
}

namespace {

// The blocks a fold works on (single-component lumps resolved) and the
// reactions extended by the lumps their derivations name, without the
// reactions that carry no data.
std::pair<std::vector<CovarianceBlock>, ReactionMap> fold_inputs(const std::vector<CovarianceBlock>& given,
                                                                 const ReactionMap& reactions) {
  // Lumps are synthesised only for MTs that some usable `lty`=0 derivation names, because only
  // those can appear as terms.
  std::vector<CovarianceBlock> blocks = single_component_lumps(given);
  // Every MT a usable LTY=0 derivation names.
  std::set<std::int32_t> named;
  for (const auto& b : blocks)
    if (const auto* nc = std::get_if<pc::Nc>(&b.data); nc && usable(b) && nc->lty == 0)
      for (double x : nc->xmti)
        if (auto m = exact_mt(x)) named.insert(*m);
  ReactionMap extended = reactions;
  // `emplace` leaves any existing entry in place; `lump_cross_sections` already skips lumps that
  // exist.
  for (auto& r : lump_cross_sections(lumped_reactions(blocks), named, reactions)) extended.emplace(r->mt, r);
  // Reactions without data cannot carry a term.
  for (auto it = extended.begin(); it != extended.end();)
    it = it->second ? std::next(it) : extended.erase(it);
  return {std::move(blocks), std::move(extended)};
}

}  // namespace

// With no channels or an empty flux grid, no covariance is returned and nothing is recorded; `e0`
// and `en` need a non-empty grid.
kova::Result<std::optional<RateCovariance>> fold_nuclide(
    const FluxDensity& density, const std::vector<CovarianceBlock>& given,
    const ReactionMap& reactions, const std::vector<std::pair<std::string, std::int32_t>>& channels,
    const std::map<std::string, double>& rates, const std::string& nuclide, Coverage& coverage) {
  if (channels.empty()) return std::optional<RateCovariance>{};
  if (density.boundaries.empty()) return std::optional<RateCovariance>{};
  // The Fold keeps references to `blocks` and `extended`, which live until the function returns.
  const auto [blocks, extended] = fold_inputs(given, reactions);
  Fold fold{density, blocks, extended, channels, rates, nuclide, coverage};
  return fold.run();
}

// Concatenates the channels of every spectrum with a non-empty flux grid. Each channel carries its
// spectrum's density and rate map, so blocks correlate channels across spectra.
kova::Result<std::optional<RateCovariance>> fold_nuclide_across(std::span<const SpectrumChannels> spectra,
                                                                const std::vector<CovarianceBlock>& given,
                                                                const ReactionMap& reactions,
                                                                const std::string& nuclide) {
  std::vector<std::pair<std::string, std::int32_t>> channels;
  std::vector<const FluxDensity*> densities;
  std::vector<const std::map<std::string, double>*> rates;
  for (const auto& s : spectra) {
    if (s.density->boundaries.empty()) continue;
    for (const auto& ch : s.channels) {
      channels.push_back(ch);
      densities.push_back(s.density);
      rates.push_back(s.rates);
    }
  }
  if (channels.empty()) return std::optional<RateCovariance>{};
  const auto [blocks, extended] = fold_inputs(given, reactions);
  // What the fold would record is each spectrum's own fold's business.
  Coverage scratch;
  // The first density and rate map serve only as defaults; with checks off, `e0`, `en` and `rates`
  // are not consulted.
  Fold fold{*densities.front(), blocks, extended, channels, *rates.front(), nuclide, scratch};
  fold.channel_density = std::move(densities);
  fold.channel_rates = std::move(rates);
  fold.checks = false;
  return fold.run();
}

}  // namespace kova_transmute::covariance_fold
