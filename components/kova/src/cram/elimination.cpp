// The elimination of a coupled block: its order, its compiled plan, the
// side-by-side factorisation kernels and the triangular solve.
//
// The order of floating-point operations below is deliberate: results are
// reproducible to the last bit across platforms (the build keeps a*b+c
// uncontracted; the row updates of the elimination and of the solves are
// explicit fused multiply-adds in both twins), and a few of them are pinned
// by tests.
#include "elimination.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <tuple>
#include <utility>

#include <sys/mman.h>

#include <kova/common/machine.hpp>
#include <kova/common/out_of_memory.hpp>
#include <kova/common/parallel.hpp>
#include <kova/vector_units.hpp>

// The AVX2 twins of the kernels below also use the fused multiply-add
// instructions (every processor with AVX2 has them; the twin runs only where
// both are there, avx2_fma()).
#if defined(__x86_64__) && defined(__GNUC__)
#define KOVA_AVX2_FMA_TWIN [[gnu::target("avx2,fma")]]
#else
#define KOVA_AVX2_FMA_TWIN
#endif

namespace kova::cram::elimination {

std::size_t Plan::bytes() const {
  return sizeof(Plan) + (column_of.size() + scatter_start.size() + scatter_source.size() +
                         scatter_row.size() + diagonal_source.size() + l_start.size() +
                         l_row.size() + u_start.size() + u_row.size() + u_row_back.size()) *
                            sizeof(int);
}

// ---------------------------------------------------------------------------
// Orders

namespace {
// Blocks of at least this many nuclides look for their two orders in
// parallel, where a processor is to spare (the plan is the same either way).
constexpr int PARALLEL_ORDERS = 200;
}  // namespace

namespace {

std::unexpected<Error> too_large(int m) {
  return fail("Sparse LU symbolic factorization error: the factors of a coupled block of {} nuclides "
              "are too large",
              m);
}

// Column k of the shifted matrix as the elimination takes it: its
// off-diagonal positions in pattern order with the pivot rows they land on,
// and the position of its diagonal.
void scatter(const Pattern& pattern, std::span<const int> pivot_of, Plan& plan) {
  const int m = pattern.m;
  plan.scatter_start.assign(m + 1, 0);
  plan.diagonal_source.resize(m);
  plan.scatter_source.reserve(pattern.row_index.size());
  plan.scatter_row.reserve(pattern.row_index.size());
  for (int k = 0; k < m; ++k) {
    const int column = plan.column_of[k];
    for (int s = pattern.column_start[column]; s < pattern.column_start[column + 1]; ++s) {
      const int row = pivot_of[pattern.row_index[s]];
      if (row == k) {
        plan.diagonal_source[k] = s;
        continue;
      }
      plan.scatter_source.push_back(s);
      plan.scatter_row.push_back(row);
    }
    plan.scatter_start[k + 1] = static_cast<int>(plan.scatter_source.size());
  }
}

// What every plan has once L and U are laid out: each column's rows of L
// ascending (their order changes no result, and any order would do), U's
// rows back to front for the backward substitution, and the count of
// multiply-adds (column k's factorisation applies L(:, j) once for each j
// of U(:, k)).
void finish(Plan& plan) {
  for (int k = 0; k < plan.m; ++k) {
    std::sort(plan.l_row.begin() + plan.l_start[k], plan.l_row.begin() + plan.l_start[k + 1]);
  }
  plan.u_row_back.assign(plan.u_row.rbegin(), plan.u_row.rend());
  plan.multiply_adds = 0;
  for (const int j : plan.u_row) {
    plan.multiply_adds += static_cast<std::size_t>(plan.l_start[j + 1] - plan.l_start[j]);
  }
}

}  // namespace

// Column k of U and L is the set of rows reached from column k of the
// matrix through the columns of L before k; the rows above the diagonal are
// then put in ascending order, the order in which the elimination needs
// them.
// The search uses symmetric pruning (Eisenstat and Liu): once l_kj and u_jk
// are both non-zero, the rows of L(:, j) below k are rows of L(:, k) as
// well, so later searches reach them through k and need only the rows of
// L(:, j) up to k.
namespace {

// compile(), giving up as soon as the multiply-adds of the columns compiled
// so far exceed `most`: `beaten` is then set and the plan left incomplete.
Result<Plan> compile_within(const Pattern& pattern, std::span<const int> order, std::size_t most,
                            bool& beaten) {
  beaten = false;
  const int m = pattern.m;
  Plan plan;
  std::size_t multiply_adds = 0;
  try {
    plan.m = m;
    plan.column_of.assign(order.begin(), order.end());
    std::vector<int> pivot_of(m);
    for (int k = 0; k < m; ++k) pivot_of[order[k]] = k;

    plan.scatter_start.assign(m + 1, 0);
    plan.diagonal_source.resize(m);
    plan.l_start.assign(m + 1, 0);
    plan.u_start.assign(m + 1, 0);
    const auto positions = pattern.row_index.size();
    plan.scatter_source.reserve(positions);
    plan.scatter_row.reserve(positions);
    plan.l_row.reserve(2 * positions);
    plan.u_row.reserve(2 * positions);
    std::vector<int> mark(m, -1);
    std::vector<int> above;  // the rows above the diagonal still to take
    // The rows of L(:, j) a search looks at: l_start[j] .. searched[j].
    std::vector<int> searched(m, 0);
    std::vector<char> pruned(m, 0);
    // Per row i, the columns j < i with l_ij non-zero found so far, as linked
    // lists: first[i], then next[] through column_of_node[].
    std::vector<int> first(m, -1), next, column_of_node;
    next.reserve(plan.l_row.capacity());
    column_of_node.reserve(plan.l_row.capacity());
    auto add_lower = [&](int row, int column) {
      plan.l_row.push_back(row);
      next.push_back(first[row]);
      column_of_node.push_back(column);
      first[row] = static_cast<int>(next.size()) - 1;
    };
    for (int k = 0; k < m; ++k) {
      const int column = order[k];
      mark[k] = k;
      above.clear();
      for (int s = pattern.column_start[column]; s < pattern.column_start[column + 1]; ++s) {
        const int row = pivot_of[pattern.row_index[s]];
        if (row == k) {
          plan.diagonal_source[k] = s;
          continue;
        }
        plan.scatter_source.push_back(s);
        plan.scatter_row.push_back(row);
        mark[row] = k;
        if (row < k) {
          above.push_back(row);
        } else {
          add_lower(row, k);
        }
      }
      plan.scatter_start[k + 1] = static_cast<int>(plan.scatter_source.size());
      const std::size_t u_first = plan.u_row.size();
      while (!above.empty()) {
        const int j = above.back();
        above.pop_back();
        plan.u_row.push_back(j);
        for (int p = plan.l_start[j]; p < searched[j]; ++p) {
          const int i = plan.l_row[static_cast<std::size_t>(p)];
          if (mark[i] == k) continue;
          mark[i] = k;
          if (i < k) {
            above.push_back(i);
          } else {
            add_lower(i, k);
          }
        }
      }
      std::sort(plan.u_row.begin() + static_cast<std::ptrdiff_t>(u_first), plan.u_row.end());
      if (plan.l_row.size() >= static_cast<std::size_t>(INT_MAX) ||
          plan.u_row.size() >= static_cast<std::size_t>(INT_MAX)) {
        return too_large(m);
      }
      // Column k applies L(:, j) once for each j of U(:, k); every such
      // column of L is complete.
      for (std::size_t up = u_first; up < plan.u_row.size(); ++up) {
        const int j = plan.u_row[up];
        multiply_adds += static_cast<std::size_t>(plan.l_start[j + 1] - plan.l_start[j]);
      }
      if (multiply_adds > most) {
        beaten = true;
        return plan;
      }
      plan.l_start[k + 1] = static_cast<int>(plan.l_row.size());
      plan.u_start[k + 1] = static_cast<int>(plan.u_row.size());
      searched[k] = plan.l_start[k + 1];
      // Prune every column j with l_kj and u_jk non-zero (u_jk: j was
      // reached above the diagonal, so it carries this column's mark).
      for (int node = first[k]; node >= 0; node = next[static_cast<std::size_t>(node)]) {
        const int j = column_of_node[static_cast<std::size_t>(node)];
        if (pruned[j] || mark[j] != k) continue;
        pruned[j] = 1;
        const auto begin = plan.l_row.begin() + plan.l_start[j];
        const auto end = plan.l_row.begin() + plan.l_start[j + 1];
        searched[j] = plan.l_start[j] +
                      static_cast<int>(std::partition(begin, end, [k](int i) { return i <= k; }) - begin);
      }
    }
    plan.l_row.shrink_to_fit();
    plan.u_row.shrink_to_fit();
    finish(plan);
  } catch (const std::bad_alloc&) {
    return fail_out_of_memory("Failed to allocate sparse LU workspace");
  }
  return plan;
}

}  // namespace

Result<Plan> compile(const Pattern& pattern, std::span<const int> order) {
  bool beaten = false;
  return compile_within(pattern, order, std::numeric_limits<std::size_t>::max(), beaten);
}

Result<Plan> compile(const Pattern& pattern, std::span<const int> order, const Factored& factored) {
  const int m = pattern.m;
  Plan plan;
  try {
    plan.m = m;
    plan.column_of.assign(order.begin(), order.end());
    std::vector<int> pivot_of(m);
    for (int k = 0; k < m; ++k) pivot_of[order[k]] = k;
    scatter(pattern, pivot_of, plan);
    if (factored.lower.size() >= static_cast<std::size_t>(INT_MAX) ||
        factored.upper.size() >= static_cast<std::size_t>(INT_MAX)) {
      return too_large(m);
    }
    // L by columns as it is; U by columns from its rows, which come in
    // plan order, so that each column's rows ascend.
    plan.l_start.assign(factored.lower_start.begin(), factored.lower_start.end());
    plan.l_row.resize(factored.lower.size());
    for (std::size_t p = 0; p < factored.lower.size(); ++p) plan.l_row[p] = pivot_of[factored.lower[p]];
    plan.u_start.assign(m + 1, 0);
    for (const int c : factored.upper) ++plan.u_start[pivot_of[c] + 1];
    for (int k = 0; k < m; ++k) plan.u_start[k + 1] += plan.u_start[k];
    plan.u_row.resize(factored.upper.size());
    std::vector<int> next(plan.u_start.begin(), plan.u_start.end() - 1);
    for (int k = 0; k < m; ++k) {
      for (int p = factored.upper_start[k]; p < factored.upper_start[k + 1]; ++p) {
        plan.u_row[next[pivot_of[factored.upper[p]]]++] = k;
      }
    }
    finish(plan);
  } catch (const std::bad_alloc&) {
    return fail_out_of_memory("Failed to allocate sparse LU workspace");
  }
  return plan;
}

Result<Plan> plan_elimination(const Pattern& pattern) {
  // Both orders, side by side when threads are free: the search for least
  // fill takes far longer than the other.  It costs a few hundred set
  // operations per position on blocks like a chart of nuclides; where it
  // would cost far more, or fails, the minimum degree order serves.
  const std::size_t budget = 2000 * pattern.row_index.size() + 1'000'000;
  Result<Plan> by_degree;
  std::optional<Plan> by_fill;
  auto degree = [&] {
    auto order = minimum_degree_order(pattern);
    by_degree = order ? compile(pattern, *order) : std::unexpected(order.error());
  };
  auto fill = [&] {
    try {
      by_fill = minimum_fill_plan(pattern, budget);
    } catch (const std::bad_alloc&) {
      by_fill.reset();
    }
  };
  if (pattern.m >= PARALLEL_ORDERS && kova::parallel::concurrency() > 1 && kova::machine::spare()) {
    kova::parallel::invoke(degree, fill);
    if (by_degree && by_fill && by_fill->multiply_adds < by_degree->multiply_adds) return std::move(*by_fill);
    return by_degree;
  }
  // One after the other: the minimum degree order's plan is compiled only
  // as far as it could still need no more multiply-adds than the plan of
  // least fill (which is taken once it is beaten).
  fill();
  auto order = minimum_degree_order(pattern);
  if (!order) return std::unexpected(order.error());
  bool beaten = false;
  auto within = compile_within(pattern, *order,
                               by_fill ? by_fill->multiply_adds : std::numeric_limits<std::size_t>::max(), beaten);
  if (!within) return within;
  if (beaten || (by_fill && by_fill->multiply_adds < within->multiply_adds)) return std::move(*by_fill);
  return within;
}

// ---------------------------------------------------------------------------
// Factorisation

namespace {

// The values of one factor entry for W poles side by side: one pass over
// the plan serves every pole, and each step works on whole vectors.
using Lanes1 = double __attribute__((vector_size(1 * sizeof(double))));
using Lanes2 = double __attribute__((vector_size(2 * sizeof(double))));
using Lanes4 = double __attribute__((vector_size(4 * sizeof(double))));

template <class V>
struct LaneEntry {
  V re;
  V im;
};

template <class V>
constexpr std::size_t LANES = sizeof(V) / sizeof(double);

// c = c + a b rounded once, lane by lane: the fused multiply-add of IEEE 754,
// which the two twins compute alike (the plain one through the library's
// fma, the AVX2 one with the processor's fused multiply-add instructions,
// written out because the compiler is kept from contracting a * b + c).
template <bool Units, class V>
[[gnu::always_inline]] inline void fuse(V& c, const V& a, const V& b) {
#if defined(__x86_64__) && defined(__GNUC__)
  if constexpr (Units && LANES<V> > 1) {
    __asm__("vfmadd231pd %2, %1, %0" : "+x"(c) : "x"(a), "x"(b));
    return;
  }
#endif
  for (std::size_t w = 0; w < LANES<V>; ++w) c[w] = __builtin_fma(a[w], b[w], c[w]);
}

// A diagonal pivot is kept while its modulus is at least this fraction of
// the largest modulus below it in its column of the reduced matrix: the
// threshold a pivot search preferring the diagonal applies, so a pole whose
// every pivot passes gets the factors that search would have made.  A pivot
// that cancels to nearly nothing fails it, and the pole is factorised with
// a search of its own.
constexpr double PIVOT_TOLERANCE = 1e-3;

// A pivot that has cancelled to below this fraction of the shifted diagonal
// entry it started from has lost half the digits of a double: the leading
// block of the shifted matrix is then nearly singular in this order, and the
// pole is factorised with a pivot search (which may find the whole matrix
// singular, an error).
constexpr double PIVOT_CANCELLATION = 1e-8;

// Pole w's entry (re[w], im[w]) of the first `count` lanes, stored at
// out + w * stride: the lanes side by side are turned into pairs in
// registers and stored sixteen bytes at a time, so every pole's storage is
// written once, in the order the elimination makes it.
template <class V>
[[gnu::always_inline]] inline void put(V re, V im, Complex* out, std::ptrdiff_t stride,
                                       std::size_t count) {
  using Pair = double __attribute__((vector_size(16)));
  auto store = [](Complex* at, Pair v) { __builtin_memcpy(static_cast<void*>(at), &v, sizeof v); };
  if constexpr (LANES<V> == 4) {
    const V first = __builtin_shufflevector(re, im, 0, 4, 1, 5);
    store(out, __builtin_shufflevector(first, first, 0, 1));
    if (count > 1) store(out + stride, __builtin_shufflevector(first, first, 2, 3));
    if (count > 2) {
      const V second = __builtin_shufflevector(re, im, 2, 6, 3, 7);
      store(out + 2 * stride, __builtin_shufflevector(second, second, 0, 1));
      if (count > 3) store(out + 3 * stride, __builtin_shufflevector(second, second, 2, 3));
    }
  } else if constexpr (LANES<V> == 2) {
    store(out, __builtin_shufflevector(re, im, 0, 2));
    if (count > 1) store(out + stride, __builtin_shufflevector(re, im, 1, 3));
  } else {
    store(out, Pair{re[0], im[0]});
  }
}

// Left-looking elimination of the shifted matrices of up to W poles at once
// (lane w shifted by theta_w), through the compiled plan.  `x`: m zeros on
// entry, zeros again on return; `l`: room for L's entries side by side.
// The factors of the first `count` lanes go straight to each pole's own
// storage (`out`, Plan::entries() apart) as they are made.  Each lane's
// operations are the same, in the same order, whatever the other lanes
// hold.  `refused[w]` tells whether lane w met a pivot that is zero, not
// finite, below PIVOT_TOLERANCE of the largest modulus under it, or
// cancelled below PIVOT_CANCELLATION of the diagonal entry it started from.
// Returns the number of columns eliminated: m, or fewer where `stop` was
// found set (x is then not all zeros).
template <bool Units, class V>
[[gnu::always_inline]] inline int eliminate(const Plan& plan, const double* values,
                                            const double* theta_re, const double* theta_im,
                                            LaneEntry<V>* __restrict x,
                                            LaneEntry<V>* __restrict l, std::size_t count,
                                            Complex* __restrict out, bool* refused,
                                            const std::atomic<bool>* stop) {
  constexpr std::size_t W = LANES<V>;
  constexpr double TOLERANCE2 = PIVOT_TOLERANCE * PIVOT_TOLERANCE;
  constexpr double CANCELLATION2 = PIVOT_CANCELLATION * PIVOT_CANCELLATION;
  V shift_re, shift_im;
  for (std::size_t w = 0; w < W; ++w) {
    shift_re[w] = theta_re[w];
    shift_im[w] = theta_im[w];
    refused[w] = false;
  }
  const V zero = shift_re - shift_re + 0.0;
  const int* l_start = plan.l_start.data();
  const int* l_row = plan.l_row.data();
  const int m = plan.m;
  const auto entries = static_cast<std::ptrdiff_t>(plan.entries());
  const auto nl = static_cast<std::ptrdiff_t>(plan.l_row.size());
  const auto nu = static_cast<std::ptrdiff_t>(plan.u_row.size());
  // Where U's entry `up` and pivot k of each pole go: in reverse plan order.
  const std::ptrdiff_t u_back = nl + nu - 1;
  const std::ptrdiff_t d_back = nl + nu + m - 1;
  for (int k = 0; k < m; ++k) {
    if (stop != nullptr && k > 0 && k % STOP_COLUMNS == 0 && stop->load(std::memory_order_relaxed)) {
      return k;
    }
    // Column Q(k) of the shifted matrix, scattered onto the pivot rows.
    for (int s = plan.scatter_start[k]; s < plan.scatter_start[k + 1]; ++s) {
      LaneEntry<V>& e = x[plan.scatter_row[s]];
      e.re = zero + values[plan.scatter_source[s]];
      e.im = zero;
    }
    // The diagonal lands on the pivot row (the order is symmetric).
    const V diagonal_re = (zero + values[plan.diagonal_source[k]]) - shift_re;
    const V diagonal_im = zero - shift_im;
    x[k].re = diagonal_re;
    x[k].im = diagonal_im;
    const V diagonal2 = diagonal_re * diagonal_re + diagonal_im * diagonal_im;
    // U(:, k) in ascending row order: each row is final once the columns
    // of L before it have been applied.  Row i takes x_i - l_ij u_jk as
    // re: (re x - re l re u) + im l im u, im: (im x - re l im u) - im l re u,
    // each step one fused multiply-add.
    for (int up = plan.u_start[k]; up < plan.u_start[k + 1]; ++up) {
      const int column = plan.u_row[up];
      const V ur = x[column].re, ui = x[column].im;
      x[column].re = zero;
      x[column].im = zero;
      put(ur, ui, out + (u_back - up), entries, count);
      const V minus_ur = -ur, minus_ui = -ui;
      for (int p = l_start[column]; p < l_start[column + 1]; ++p) {
        LaneEntry<V>& e = x[l_row[p]];
        const V lr = l[p].re, li = l[p].im;
        V re = e.re, im = e.im;
        fuse<Units>(re, lr, minus_ur);
        fuse<Units>(re, li, ui);
        fuse<Units>(im, lr, minus_ui);
        fuse<Units>(im, li, minus_ur);
        e.re = re;
        e.im = im;
      }
    }
    // The pivot; its reciprocal through the conjugate and the squared
    // modulus; in one pass over the rows below it, the largest modulus
    // there and L(:, k) = X / pivot; then the pivot checked against that
    // largest modulus.
    const V pr = x[k].re, pi = x[k].im;
    x[k].re = zero;
    x[k].im = zero;
    const V modulus2 = pr * pr + pi * pi;
    const V rr = pr / modulus2;
    const V ri = (zero - pi) / modulus2;
    put(rr, ri, out + (d_back - k), entries, count);
    V below = zero;
    for (int p = l_start[k]; p < l_start[k + 1]; ++p) {
      LaneEntry<V>& e = x[l_row[p]];
      const V xr = e.re, xi = e.im;
      // The largest squared modulus, lane by lane; a NaN below the pivot
      // (from a NaN in the matrix) is left out, so that it goes into the
      // factors and the result, and which rows come first cannot matter.
      const V b = xr * xr + xi * xi;
      below = b > below ? b : below;
      const V lr = xr * rr - xi * ri;
      const V li = xr * ri + xi * rr;
      l[p].re = lr;
      l[p].im = li;
      e.re = zero;
      e.im = zero;
      put(lr, li, out + p, entries, count);
    }
    for (std::size_t w = 0; w < W; ++w) {
      if (!(modulus2[w] > 0.0) || !(modulus2[w] <= std::numeric_limits<double>::max()) ||
          !(modulus2[w] >= TOLERANCE2 * below[w]) ||
          !(modulus2[w] >= CANCELLATION2 * diagonal2[w])) {
        refused[w] = true;
      }
    }
  }
  return m;
}

// The scratch of this thread's eliminations (x and L's entries side by
// side): 64-byte aligned, and in whole huge pages where it takes 2 MB or
// more, as the buffers of factor values are (the elimination reads L back
// all over that range, and with small pages its address translations miss
// the TLB).
struct Scratch {
  static constexpr std::size_t HUGE_BYTES = std::size_t{2} << 20;
  double* data = nullptr;
  std::size_t size = 0;    // doubles
  std::size_t zeroed = 0;  // leading doubles known to be zero
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { std::free(data); }
  // At least `doubles` (none known to be zero where new); kova::OutOfMemory
  // (a std::bad_alloc) where the memory cannot be had.
  void reserve(std::size_t doubles) {
    if (doubles <= size) return;
    std::free(data);
    data = nullptr;
    size = zeroed = 0;
    const std::size_t align = doubles * sizeof(double) >= HUGE_BYTES ? HUGE_BYTES : 64;
    const std::size_t bytes = (doubles * sizeof(double) + align - 1) / align * align;
    data = static_cast<double*>(std::aligned_alloc(align, bytes));
    if (data == nullptr) kova::out_of_memory("could not allocate {} bytes for the elimination's scratch", bytes);
#if defined(MADV_HUGEPAGE)
    if (align == HUGE_BYTES) ::madvise(data, bytes, MADV_HUGEPAGE);
#endif
    size = bytes / sizeof(double);
  }
};

Scratch& thread_scratch() {
  thread_local Scratch scratch;
  return scratch;
}

// Factorises up to LANES<V> poles side by side into `out` (one pole's
// entries after the other) and reports per pole whether a pivot was refused.
// False where `stop` was found set before the end (`out` is then
// incomplete).
template <bool Units, class V>
[[gnu::always_inline]] inline bool factorise_lanes(const Plan& plan, const double* values,
                                                   std::span<const Complex> thetas,
                                                   Complex* out, bool* refused,
                                                   const std::atomic<bool>* stop) {
  constexpr std::size_t W = LANES<V>;
  // The elimination leaves x all zeros, the state it needs on entry.
  Scratch& scratch = thread_scratch();
  std::size_t& zeroed = scratch.zeroed;
  const auto m = static_cast<std::size_t>(plan.m);
  scratch.reserve(2 * W * (m + plan.l_row.size()));
  auto* x = reinterpret_cast<LaneEntry<V>*>(scratch.data);
  // x ends here; beyond it an earlier, smaller block may have left factors.
  const std::size_t x_end = 2 * W * m;
  if (zeroed < x_end) std::fill(scratch.data + zeroed, scratch.data + x_end, 0.0);
  zeroed = x_end;
  auto* l = x + m;
  double theta_re[W], theta_im[W];
  bool lane_refused[W];
  for (std::size_t w = 0; w < W; ++w) {
    // Lanes past the last pole repeat it; their factors are not used.
    const Complex theta = thetas[std::min(w, thetas.size() - 1)];
    theta_re[w] = theta.real();
    theta_im[w] = theta.imag();
  }
  const std::size_t count = std::min(thetas.size(), W);
  if (eliminate<Units, V>(plan, values, theta_re, theta_im, x, l, count, out, lane_refused, stop) != plan.m) {
    zeroed = 0;  // x was left part way
    return false;
  }
  for (std::size_t w = 0; w < count; ++w) refused[w] = lane_refused[w];
  return true;
}

// One pole alone, two, or up to four side by side.  Per pole, two lanes
// cost about what four cost where 256-bit operations run as two halves,
// and less where they run whole; one lane costs nearly twice as much per
// pole; wider groups gain nothing measurable.
template <bool Units>
[[gnu::always_inline]] inline bool factorise_any(const Plan& plan, const double* values,
                                                 std::span<const Complex> thetas, Complex* out,
                                                 bool* refused, const std::atomic<bool>* stop) {
  if (thetas.empty()) return true;
  if (thetas.size() == 1) return factorise_lanes<Units, Lanes1>(plan, values, thetas, out, refused, stop);
  if (thetas.size() == 2) return factorise_lanes<Units, Lanes2>(plan, values, thetas, out, refused, stop);
  return factorise_lanes<Units, Lanes4>(plan, values, thetas.first(std::min(thetas.size(), MOST_LANES)),
                                        out, refused, stop);
}

}  // namespace

bool factorise_plain_until(const Plan& plan, const double* values, std::span<const Complex> thetas,
                           Complex* out, bool* refused, const std::atomic<bool>* stop) {
  return factorise_any<false>(plan, values, thetas, out, refused, stop);
}

KOVA_AVX2_FMA_TWIN bool factorise_avx2_until(const Plan& plan, const double* values,
                                             std::span<const Complex> thetas, Complex* out,
                                             bool* refused, const std::atomic<bool>* stop) {
  return factorise_any<kova::vector_units::AVX2_BUILT>(plan, values, thetas, out, refused, stop);
}

void factorise_plain(const Plan& plan, const double* values, std::span<const Complex> thetas,
                     Complex* out, bool* refused) {
  factorise_plain_until(plan, values, thetas, out, refused, nullptr);
}

void factorise_avx2(const Plan& plan, const double* values, std::span<const Complex> thetas,
                    Complex* out, bool* refused) {
  factorise_avx2_until(plan, values, thetas, out, refused, nullptr);
}

bool avx2_built() { return kova::vector_units::AVX2_BUILT; }

bool avx2_fma() {
  static const bool use = [] {
    if (!kova::vector_units::avx2()) return false;
#if defined(__x86_64__) && defined(__GNUC__)
    return static_cast<bool>(__builtin_cpu_supports("fma"));
#else
    return true;
#endif
  }();
  return use;
}

Kernel kernel() {
  static const Kernel chosen = avx2_fma() ? factorise_avx2 : factorise_plain;
  return chosen;
}

StoppableKernel stoppable_kernel() {
  static const StoppableKernel chosen = avx2_fma() ? factorise_avx2_until : factorise_plain_until;
  return chosen;
}

// ---------------------------------------------------------------------------
// Solve

namespace {

// A complex number as (real, imaginary) in one register of two doubles.
using Pair = double __attribute__((vector_size(16)));

inline Pair load_pair(const double* p) {
  Pair v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline void store_pair(double* p, Pair v) { __builtin_memcpy(p, &v, sizeof v); }

// z_i -= f z_k for the factor entries f at `factors` and the rows `rows`,
// with z_k given as (-re, -re) and (im, -im): f z_k is
// (f_re, f_im) (z_re, z_re) + (f_im, f_re) (-z_im, z_im), and each row takes
// (z_i - f (z_re, z_re)) + (f_im, f_re) (z_im, -z_im), each step one fused
// multiply-add.
template <bool Units>
[[gnu::always_inline]] inline void subtract_multiples(double* __restrict z, const double* __restrict factors,
                                                      const int* rows, std::size_t count, Pair minus_real,
                                                      Pair turned) {
  std::size_t p = 0;
  if constexpr (Units) {
    // Two entries at a time in 256-bit vectors (their rows differ): the
    // same operations on each.
    using Quad = double __attribute__((vector_size(32)));
    const Quad minus_real2 = __builtin_shufflevector(minus_real, minus_real, 0, 1, 0, 1);
    const Quad turned2 = __builtin_shufflevector(turned, turned, 0, 1, 0, 1);
    for (; p + 1 < count; p += 2) {
      Quad f;
      __builtin_memcpy(&f, factors + 2 * p, sizeof f);
      const Quad swapped = __builtin_shufflevector(f, f, 1, 0, 3, 2);
      double* za = z + 2 * static_cast<std::size_t>(rows[p]);
      double* zb = z + 2 * static_cast<std::size_t>(rows[p + 1]);
      Quad v = __builtin_shufflevector(load_pair(za), load_pair(zb), 0, 1, 2, 3);
      fuse<Units>(v, f, minus_real2);
      fuse<Units>(v, swapped, turned2);
      store_pair(za, __builtin_shufflevector(v, v, 0, 1));
      store_pair(zb, __builtin_shufflevector(v, v, 2, 3));
    }
  }
  for (; p < count; ++p) {
    const Pair f = load_pair(factors + 2 * p);
    const Pair swapped = __builtin_shufflevector(f, f, 1, 0);
    double* zi = z + 2 * static_cast<std::size_t>(rows[p]);
    Pair v = load_pair(zi);
    fuse<Units>(v, f, minus_real);
    fuse<Units>(v, swapped, turned);
    store_pair(zi, v);
  }
}

template <bool Units>
[[gnu::always_inline]] inline void solve_with(const Plan& plan, const Complex* factors,
                                              std::span<Complex> rhs, std::vector<double>& work) {
  const int m = plan.m;
  work.resize(2 * static_cast<std::size_t>(m));
  double* __restrict z = work.data();  // (real, imaginary) per pivot
  // std::complex<double> is laid out as its real and imaginary parts.
  double* b = reinterpret_cast<double*>(rhs.data());
  for (int k = 0; k < m; ++k) {
    store_pair(z + 2 * k, load_pair(b + 2 * static_cast<std::size_t>(plan.column_of[k])));
  }
  const double* l = reinterpret_cast<const double*>(factors);
  const double* u = reinterpret_cast<const double*>(factors + plan.l_row.size());
  const double* d = reinterpret_cast<const double*>(factors + plan.l_row.size() + plan.u_row.size());
  for (int k = 0; k < m; ++k) {
    const double zr = z[2 * k], zi = z[2 * k + 1];
    const std::size_t first = static_cast<std::size_t>(plan.l_start[k]);
    const std::size_t count = static_cast<std::size_t>(plan.l_start[k + 1]) - first;
    subtract_multiples<Units>(z, l + 2 * first, plan.l_row.data() + first, count, Pair{-zr, -zr},
                              Pair{zi, -zi});
  }
  // Column k's entries of U are independent updates, so their order within
  // the column does not matter.
  const int* u_row = plan.u_row_back.data();
  std::size_t up = 0;
  for (int k = m - 1; k >= 0; --k) {
    const std::size_t back = static_cast<std::size_t>(m - 1 - k);
    const double dr = d[2 * back], di = d[2 * back + 1];
    // z_k / u_kk as z_k times the reciprocal, each part one product and
    // one fused multiply-add (written out: where the processor has fused
    // units, the compiler would otherwise fuse a complex product of its own
    // accord in one twin only).
    const double zr = __builtin_fma(z[2 * k], dr, -(z[2 * k + 1] * di));
    const double zi = __builtin_fma(z[2 * k], di, z[2 * k + 1] * dr);
    z[2 * k] = zr;
    z[2 * k + 1] = zi;
    const std::size_t count = static_cast<std::size_t>(plan.u_start[k + 1] - plan.u_start[k]);
    subtract_multiples<Units>(z, u + 2 * up, u_row + up, count, Pair{-zr, -zr}, Pair{zi, -zi});
    up += count;
  }
  for (int k = 0; k < m; ++k) {
    store_pair(b + 2 * static_cast<std::size_t>(plan.column_of[k]), load_pair(z + 2 * k));
  }
}

}  // namespace

void solve_plain(const Plan& plan, const Complex* factors, std::span<Complex> rhs, std::vector<double>& work) {
  solve_with<false>(plan, factors, rhs, work);
}

KOVA_AVX2_FMA_TWIN void solve_avx2(const Plan& plan, const Complex* factors, std::span<Complex> rhs,
                                   std::vector<double>& work) {
  solve_with<kova::vector_units::AVX2_BUILT>(plan, factors, rhs, work);
}

void solve(const Plan& plan, const Complex* factors, std::span<Complex> rhs, std::vector<double>& work) {
  if (avx2_fma()) {
    solve_avx2(plan, factors, rhs, work);
  } else {
    solve_plain(plan, factors, rhs, work);
  }
}

}  // namespace kova::cram::elimination
