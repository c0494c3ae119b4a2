// CRAM48 on a block-triangular split of the burn-up matrix.
//
// The order of floating-point operations below is deliberate: results are
// reproducible to the last bit across platforms (the build keeps a*b+c
// uncontracted), and a few of them are pinned by tests.
#include <kova/cram.hpp>

#include <algorithm>
#include <functional>
#include <array>
#include <climits>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <limits>
#include <new>
#include <utility>

#include <klu.h>

#include <kova/common/parallel.hpp>
#include <tbb/task_group.h>

namespace kova::cram {

namespace {

// Residues alpha_i and poles theta_i of the order-48 approximation, as
// published by Pusa (2016); each number is the shortest decimal of its double.
struct Coefficient {
  double alpha_re, alpha_im, theta_re, theta_im;
};
constexpr std::array<Coefficient, 24> kCoefficients{{
    {638.7380733878774, -674.3912502859256, -44.65731934165702, 62.33225190695437},
    {190.989617906573, -397.3203432721332, -5.284616241568964, 40.57499381311059},
    {423.6195226571914, -2041.233768918671, -8.867715667624458, 43.25515754166724},
    {464.5770595258726, -1652.917287299683, 3.493013124279215, 32.81615453173585},
    {776.5163276752432, -17836.17639907328, 15.64102508858634, 15.58061616372237},
    {1907.115136768522, -58870.68595142284, 17.42097597385893, 10.7662930571442},
    {2909.892685603256, -9953.25534551456, -28.34466755180654, 54.92841024648724},
    {194.477220662045, -1427.131226068449, 16.61569367939544, 13.16994930024688},
    {138279.9786972332, -3256885.197214938, 8.011836167974721, 27.8023211130941},
    {5628.442079602433, -29242.84515884309, -2.056267541998229, 37.94824788914354},
    {215.168128379422, -1121.774011188224, 14.49208170441839, 17.99988210051809},
    {1324.72024051442, -63700.88443140973, 18.53807176907916, 5.974332563100539},
    {16175.48476343347, -1008798.413156542, 9.932562704505182, 25.32823409972962},
    {111.2729040439685, -88.37109731680418, -22.44223871767187, 51.79633600312162},
    {107.4624783191125, -145.724611640818, 0.8590014121680897, 35.3645619429435},
    {88.35727765158191, -63.8828618841936, -12.86192925744479, 46.00304902833652},
    {93.54078136054179, -219.5424319460237, 11.64596909542055, 22.87153304140217},
    {94.18142823531574, -671.9055740098034, 18.06076684783089, 8.36820058009982},
    {104.0012390717851, -169.3747595553868, 5.870672154659249, 30.29700159040121},
    {68.61882624343235, -11.77598523430493, -35.42938819659747, 58.34381701800013},
    {87.66654491283722, -4596.464999363902, 19.0132348906025, 1.194282058271408},
    {105.600761938965, -1738.294585524067, 18.85508331552577, 3.583428564427879},
    {77.38987569039419, -43.11715386228984, -17.34689708174982, 48.83941101108207},
    {104.1366366475571, -277.7743732451969, 13.1628423712519, 20.42951874827759},
}};

template <bool Residue>
constexpr std::array<Complex, 24> make_table() {
  std::array<Complex, 24> out{};
  for (std::size_t i = 0; i < 24; ++i) {
    const auto& c = kCoefficients[i];
    out[i] = Residue ? Complex(c.alpha_re, c.alpha_im) : Complex(c.theta_re, c.theta_im);
  }
  return out;
}
constexpr std::array<Complex, 24> kResidues = make_table<true>();
constexpr std::array<Complex, 24> kPoles = make_table<false>();

// Column-compressed adjacency of the coupling graph: for column c, the rows r
// of the off-diagonal, non-zero triplets (r, c, v), in triplet order.  An
// edge c -> r means that nuclide c produces nuclide r.
struct Graph {
  std::vector<std::size_t> start;  // n + 1
  std::vector<std::size_t> target;
};

Graph coupling_graph(std::span<const Triplet> triplets, std::size_t n) {
  Graph g;
  g.start.assign(n + 1, 0);
  for (const Triplet& t : triplets) {
    if (t.row != t.column && t.value != 0.0) ++g.start[t.column + 1];
  }
  for (std::size_t c = 0; c < n; ++c) g.start[c + 1] += g.start[c];
  g.target.resize(g.start[n]);
  std::vector<std::size_t> cursor(g.start.begin(), g.start.end() - 1);
  for (const Triplet& t : triplets) {
    if (t.row != t.column && t.value != 0.0) g.target[cursor[t.column]++] = t.row;
  }
  return g;
}

// Tarjan's strongly connected components, iterative (chains can be thousands
// of nuclides deep).  Components come out with sinks first; reversing the
// list puts every component before the components it feeds.
std::vector<std::vector<std::size_t>> components_of(const Graph& g, std::size_t n) {
  constexpr std::size_t kUnvisited = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> index(n, kUnvisited), low(n, 0);
  std::vector<char> on_stack(n, 0);
  std::vector<std::size_t> stack;
  std::vector<std::pair<std::size_t, std::size_t>> calls;  // (node, next edge)
  std::vector<std::vector<std::size_t>> out;
  std::size_t counter = 0;

  auto discover = [&](std::size_t v) {
    index[v] = low[v] = counter++;
    stack.push_back(v);
    on_stack[v] = 1;
    calls.emplace_back(v, g.start[v]);
  };

  for (std::size_t root = 0; root < n; ++root) {
    if (index[root] != kUnvisited) continue;
    discover(root);
    while (!calls.empty()) {
      auto& [v, edge] = calls.back();
      if (edge < g.start[v + 1]) {
        const std::size_t w = g.target[edge++];
        if (index[w] == kUnvisited) {
          discover(w);  // invalidates v and edge
        } else if (on_stack[w]) {
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      const std::size_t node = v;
      calls.pop_back();
      if (low[node] == index[node]) {
        std::vector<std::size_t> component;
        std::size_t w;
        do {
          w = stack.back();
          stack.pop_back();
          on_stack[w] = 0;
          component.push_back(w);
        } while (w != node);
        std::sort(component.begin(), component.end());
        out.push_back(std::move(component));
      }
      if (!calls.empty()) {
        const std::size_t parent = calls.back().first;
        low[parent] = std::min(low[parent], low[node]);
      }
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

Result<void> check_inputs(std::span<const Triplet> triplets, std::size_t n,
                          std::span<const double> n0, std::span<const Complex> residues,
                          std::span<const Complex> poles) {
  if (n0.size() != n) {
    return fail("the initial densities hold {} values but the burn-up matrix has dimension {}",
                n0.size(), n);
  }
  if (residues.size() != poles.size()) {
    return fail("the rational approximation has {} residues but {} poles", residues.size(),
                poles.size());
  }
  for (std::size_t k = 0; k < triplets.size(); ++k) {
    const Triplet& t = triplets[k];
    if (t.row >= n || t.column >= n) {
      return fail("triplet {} at row {}, column {} lies outside the {} x {} burn-up matrix", k,
                  t.row, t.column, n, n);
    }
  }
  return {};
}

// A diagonal pivot is kept while its modulus is at least this fraction of
// the largest modulus below it in its column of the reduced matrix: the
// threshold a pivot search preferring the diagonal applies, so a pole whose
// every pivot passes gets the factors that search would have made.  A pivot
// that cancels to nearly nothing fails it, and the pole is factorised with
// a search of its own.
constexpr double kPivotTolerance = 1e-3;

// A pivot that has cancelled to below this fraction of the shifted diagonal
// entry it started from has lost half the digits of a double: the leading
// block of the shifted matrix is then nearly singular in this order, and the
// pole is factorised with a pivot search (which may find the whole matrix
// singular, an error).
constexpr double kPivotCancellation = 1e-8;

// Coupled blocks with at least this many pattern positions factorise their
// poles in parallel; below it the tasks cost more than the work.
constexpr std::size_t kParallelNonzeros = 2000;

// The large buffers of factor values, kept when freed for the next buffer of
// the same size: the pole groups of a block all have factors of one size,
// and a fresh allocation of megabytes costs page faults on every step.  At most kPoolBytes are kept; the
// pool lives as long as the process.
class BufferPool {
 public:
  static constexpr std::size_t kMinBytes = std::size_t{64} << 10;
  static constexpr std::size_t kPoolBytes = std::size_t{64} << 20;

  void* take(std::size_t bytes) {
    if (bytes >= kMinBytes) {
      std::lock_guard lock(mutex_);
      if (auto it = free_.find(bytes); it != free_.end()) {
        void* p = it->second;
        free_.erase(it);
        held_ -= bytes;
        return p;
      }
    }
    return SuiteSparse_malloc(bytes, 1);
  }

  void give(void* p, std::size_t bytes) {
    if (p == nullptr) return;
    if (bytes >= kMinBytes) {
      std::lock_guard lock(mutex_);
      if (held_ + bytes <= kPoolBytes) {
        try {
          free_.emplace(bytes, p);
          held_ += bytes;
          return;
        } catch (const std::bad_alloc&) {
          // freed below
        }
      }
    }
    SuiteSparse_free(p);
  }

 private:
  std::mutex mutex_;
  std::multimap<std::size_t, void*> free_;
  std::size_t held_ = 0;
};

BufferPool& buffer_pool() {
  // Never destroyed: factors held by static objects may be freed at exit.
  static BufferPool* pool = new BufferPool();
  return *pool;
}

const char* klu_status_text(int status) {
  switch (status) {
    case KLU_OK: return "no error";
    case KLU_SINGULAR: return "the matrix is singular";
    case KLU_OUT_OF_MEMORY: return "out of memory";
    case KLU_INVALID: return "invalid matrix structure";
    case KLU_TOO_LARGE: return "integer overflow in the factor sizes";
    default: return "unknown KLU failure";
  }
}

}  // namespace

std::span<const Complex, 24> residues() { return kResidues; }
std::span<const Complex, 24> poles() { return kPoles; }

// ---------------------------------------------------------------------------
// Coupled blocks

// A KLU factorisation with a pivot search, for a pole whose diagonal pivots
// were refused.
struct CoupledBlock::Factor {
  klu_numeric* numeric = nullptr;
};

namespace {

// The elimination of a block compiled once for its pattern and pivot
// sequence: P (A dt - theta I) Q = L U, L unit lower triangular, both stored
// by columns.  Where every entry lands is worked out here; a factorisation
// then runs through these lists with no search, no sorting and no
// allocation, for several poles side by side.
struct Plan {
  int m = 0;
  std::vector<int> row_of;           // block row of pivot k (P)
  std::vector<int> column_of;        // block column eliminated k-th (Q)
  std::vector<int> scatter_start;    // m + 1, per eliminated column:
  std::vector<int> scatter_source;   //   off-diagonal position in the values
  std::vector<int> scatter_row;      //   and the pivot row it lands on
  std::vector<int> diagonal_source;  // position in the values of its diagonal, on pivot row k
  std::vector<int> l_start, l_row;   // strictly lower part of L, by columns
  std::vector<int> u_start, u_row;   // strictly upper part of U, by columns, rows ascending
  std::vector<int> u_row_back;       // u_row from its end to its start

  std::size_t bytes() const {
    return sizeof(Plan) + (row_of.size() + column_of.size() + scatter_start.size() +
                           scatter_source.size() + scatter_row.size() +
                           diagonal_source.size() + l_start.size() + l_row.size() +
                           u_start.size() + u_row.size() + u_row_back.size()) *
                              sizeof(int);
  }
};

// The values of one factor entry for W poles side by side: one pass over
// the plan serves every pole, and each step works on whole vectors.
using Lanes4 = double __attribute__((vector_size(4 * sizeof(double))));

template <class V>
struct LaneEntry {
  V re;
  V im;
};

template <class V>
constexpr std::size_t kLanes = sizeof(V) / sizeof(double);

// Where the factors of one pole are kept: complex entries (real, imaginary)
// of L's strictly lower part in plan order, then U's strictly upper part and
// the reciprocals of U's diagonal both in reverse plan order, so that the
// backward substitution, too, reads its factors front to back.
struct PoleFactors {
  const Complex* l;
  const Complex* u;
  const Complex* d;
};

std::size_t pole_entries(const Plan& plan) {
  return plan.l_row.size() + plan.u_row.size() + static_cast<std::size_t>(plan.m);
}

PoleFactors pole_factors(const Plan& plan, const Complex* values) {
  return {values, values + plan.l_row.size(), values + plan.l_row.size() + plan.u_row.size()};
}

// Left-looking elimination of the shifted matrices of up to W poles at once
// (lane w shifted by theta_w), through the compiled plan.  `x`: m zeros on
// entry, zeros again on return; `l`, `u`, `d`: room for the plan's entries.
// Each lane's operations are the same, in the same order, whatever the
// other lanes hold, so a pole's factors do not depend on the poles it is
// grouped with.  `refused[w]` tells whether lane w met a pivot that is
// zero, not finite, below kPivotTolerance of the largest modulus under it, or
// cancelled below kPivotCancellation of the diagonal entry it started from.
template <class V>
[[gnu::always_inline]] inline void eliminate(const Plan& plan, const double* values,
                                             const double* theta_re, const double* theta_im,
                                             LaneEntry<V>* __restrict x,
                                             LaneEntry<V>* __restrict l,
                                             LaneEntry<V>* __restrict u,
                                             LaneEntry<V>* __restrict d, bool* refused) {
  constexpr std::size_t W = kLanes<V>;
  constexpr double kTolerance2 = kPivotTolerance * kPivotTolerance;
  constexpr double kCancellation2 = kPivotCancellation * kPivotCancellation;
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
  for (int k = 0; k < m; ++k) {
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
    // of L before it have been applied.
    for (int up = plan.u_start[k]; up < plan.u_start[k + 1]; ++up) {
      const int column = plan.u_row[up];
      const V ur = x[column].re, ui = x[column].im;
      x[column].re = zero;
      x[column].im = zero;
      u[up].re = ur;
      u[up].im = ui;
      for (int p = l_start[column]; p < l_start[column + 1]; ++p) {
        LaneEntry<V>& e = x[l_row[p]];
        const V lr = l[p].re, li = l[p].im;
        e.re = e.re - (lr * ur - li * ui);
        e.im = e.im - (lr * ui + li * ur);
      }
    }
    // The pivot, checked against the largest entry below it; its
    // reciprocal through the conjugate and the squared modulus; and
    // L(:, k) = X / pivot.
    const V pr = x[k].re, pi = x[k].im;
    x[k].re = zero;
    x[k].im = zero;
    const V modulus2 = pr * pr + pi * pi;
    V below = zero;
    for (int p = l_start[k]; p < l_start[k + 1]; ++p) {
      const LaneEntry<V>& e = x[l_row[p]];
      const V b = e.re * e.re + e.im * e.im;
      for (std::size_t w = 0; w < W; ++w) {
        if (!(b[w] <= below[w])) below[w] = b[w];  // NaN-propagating maximum
      }
    }
    for (std::size_t w = 0; w < W; ++w) {
      if (!(modulus2[w] > 0.0) || !(modulus2[w] <= std::numeric_limits<double>::max()) ||
          !(modulus2[w] >= kTolerance2 * below[w]) ||
          !(modulus2[w] >= kCancellation2 * diagonal2[w])) {
        refused[w] = true;
      }
    }
    const V rr = pr / modulus2;
    const V ri = (zero - pi) / modulus2;
    d[k].re = rr;
    d[k].im = ri;
    for (int p = l_start[k]; p < l_start[k + 1]; ++p) {
      LaneEntry<V>& e = x[l_row[p]];
      const V xr = e.re, xi = e.im;
      l[p].re = xr * rr - xi * ri;
      l[p].im = xr * ri + xi * rr;
      e.re = zero;
      e.im = zero;
    }
  }
}

// Copies the first `count` lanes of side-by-side factors into each pole's
// own storage (pole w's entries at out + w * pole_entries), in one pass.
template <class V>
[[gnu::always_inline]] inline void take_lanes(const Plan& plan, const LaneEntry<V>* l,
                                              const LaneEntry<V>* u, const LaneEntry<V>* d,
                                              std::size_t count, Complex* out) {
  const std::size_t entries = pole_entries(plan);
  const std::size_t nl = plan.l_row.size(), nu = plan.u_row.size();
  auto put = [&](const LaneEntry<V>& e, std::size_t at) {
    for (std::size_t w = 0; w < count; ++w) out[w * entries + at] = Complex(e.re[w], e.im[w]);
  };
  for (std::size_t p = 0; p < nl; ++p) put(l[p], p);
  for (std::size_t p = 0; p < nu; ++p) put(u[p], nl + (nu - 1 - p));
  const auto m = static_cast<std::size_t>(plan.m);
  for (std::size_t k = 0; k < m; ++k) put(d[k], nl + nu + (m - 1 - k));
}

// Solves L U z = P b with one pole's factors and returns x = Q z in `rhs`
// (block order, in place).
void pole_solve(const Plan& plan, const PoleFactors& f, std::span<Complex> rhs,
                std::vector<double>& work) {
  const int m = plan.m;
  work.resize(2 * static_cast<std::size_t>(m));
  double* __restrict z = work.data();  // (real, imaginary) per pivot
  for (int k = 0; k < m; ++k) {
    const Complex b = rhs[static_cast<std::size_t>(plan.row_of[k])];
    z[2 * k] = b.real();
    z[2 * k + 1] = b.imag();
  }
  const double* l = reinterpret_cast<const double*>(f.l);
  const double* u = reinterpret_cast<const double*>(f.u);
  const double* d = reinterpret_cast<const double*>(f.d);
  for (int k = 0; k < m; ++k) {
    const double zr = z[2 * k], zi = z[2 * k + 1];
    for (int p = plan.l_start[k]; p < plan.l_start[k + 1]; ++p) {
      const int i = plan.l_row[p];
      const double lr = l[2 * p], li = l[2 * p + 1];
      z[2 * i] = z[2 * i] - (lr * zr - li * zi);
      z[2 * i + 1] = z[2 * i + 1] - (lr * zi + li * zr);
    }
  }
  // Column k's entries of U are independent updates, so their order within
  // the column does not matter.
  const int* u_row = plan.u_row_back.data();
  std::size_t up = 0;
  for (int k = m - 1; k >= 0; --k) {
    const std::size_t back = static_cast<std::size_t>(m - 1 - k);
    const double dr = d[2 * back], di = d[2 * back + 1];
    const double zr = z[2 * k] * dr - z[2 * k + 1] * di;
    const double zi = z[2 * k] * di + z[2 * k + 1] * dr;
    z[2 * k] = zr;
    z[2 * k + 1] = zi;
    const std::size_t end = up + static_cast<std::size_t>(plan.u_start[k + 1] - plan.u_start[k]);
    for (; up < end; ++up) {
      const int j = u_row[up];
      const double ur = u[2 * up], ui = u[2 * up + 1];
      z[2 * j] = z[2 * j] - (ur * zr - ui * zi);
      z[2 * j + 1] = z[2 * j + 1] - (ur * zi + ui * zr);
    }
  }
  for (int k = 0; k < m; ++k) {
    rhs[static_cast<std::size_t>(plan.column_of[k])] = Complex(z[2 * k], z[2 * k + 1]);
  }
}

// Factorises up to kLanes<V> poles side by side into `out` (one pole's
// entries after the other) and reports per pole whether a pivot was refused.
template <class V>
[[gnu::always_inline]] inline void factorise_lanes(const Plan& plan, const double* values,
                                                   std::span<const Complex> thetas,
                                                   Complex* out, bool* refused) {
  constexpr std::size_t W = kLanes<V>;
  // Scratch of this thread, aligned for the vectors by hand; the
  // elimination leaves x all zeros, the state it needs on entry.
  thread_local std::vector<double> scratch;
  thread_local std::size_t zeroed = 0;  // leading doubles known to be zero
  const auto m = static_cast<std::size_t>(plan.m);
  const std::size_t doubles = 2 * W * (m + plan.l_row.size() + plan.u_row.size() + m) + 8;
  if (scratch.size() < doubles) {
    scratch.assign(doubles, 0.0);
    zeroed = doubles;
  }
  auto* x = reinterpret_cast<LaneEntry<V>*>(
      (reinterpret_cast<std::uintptr_t>(scratch.data()) + 63) & ~std::uintptr_t{63});
  // x ends here; beyond it an earlier, smaller block may have left factors.
  const auto x_end = static_cast<std::size_t>(reinterpret_cast<double*>(x + m) - scratch.data());
  if (zeroed < x_end) std::fill(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(x_end), 0.0);
  zeroed = x_end;
  auto* l = x + m;
  auto* u = l + plan.l_row.size();
  auto* d = u + plan.u_row.size();
  double theta_re[W], theta_im[W];
  bool lane_refused[W];
  for (std::size_t w = 0; w < W; ++w) {
    // Lanes past the last pole repeat it; their factors are not used.
    const Complex theta = thetas[std::min(w, thetas.size() - 1)];
    theta_re[w] = theta.real();
    theta_im[w] = theta.imag();
  }
  eliminate<V>(plan, values, theta_re, theta_im, x, l, u, d, lane_refused);
  const std::size_t count = std::min(thetas.size(), W);
  take_lanes<V>(plan, l, u, d, count, out);
  for (std::size_t w = 0; w < count; ++w) refused[w] = lane_refused[w];
}

// The side-by-side factorisation compiled for the vector units at hand.
// Each lane performs the same IEEE operations in the same order on any of
// them (products and sums are never fused), so the factors are the same to
// the last bit whichever is used.  Four poles side by side share the index
// work well; wider groups gain nothing measurable (the elimination is then
// bound by memory traffic) and leave threads idle, narrower ones cost more
// per pole.
using FactoriseLanes = void (*)(const Plan&, const double*, std::span<const Complex>, Complex*,
                                bool*);

constexpr std::size_t kWidth = kLanes<Lanes4>;

void factorise_lanes_plain(const Plan& plan, const double* values,
                           std::span<const Complex> thetas, Complex* out, bool* refused) {
  factorise_lanes<Lanes4>(plan, values, thetas, out, refused);
}
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] void factorise_lanes_avx2(const Plan& plan, const double* values,
                                                  std::span<const Complex> thetas, Complex* out,
                                                  bool* refused) {
  factorise_lanes<Lanes4>(plan, values, thetas, out, refused);
}
#endif

FactoriseLanes lane_kernel() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return factorise_lanes_avx2;
#endif
  return factorise_lanes_plain;
}


}  // namespace

// The factors of the poles first .. first + count - 1, computed side by side.
struct CoupledBlock::Group {
  std::size_t first = 0;
  std::size_t count = 0;
  Complex* buffer = nullptr;  // each pole's entries after the other
  std::size_t bytes = 0;
  std::vector<Factor> fallback;  // per lane: KLU's factors where the plan was refused
};

struct CoupledBlock::Lu {
  klu_common common{};  // settings; each factorisation works on its own copy
  klu_symbolic* symbolic = nullptr;
  klu_common solve_common{};
  Plan plan;
  std::vector<Complex> poles;
  bool ahead = false;        // the poles are handed to tasks
  bool keep = false;         // the factors are kept after the sweep used them
  std::vector<Group> groups;  // kWidth poles each, the last may hold fewer
  // Per group: 0 not started, 1 being factorised, 2 done.
  std::unique_ptr<std::atomic<int>[]> state;
  std::vector<Result<void>> outcome;  // per pole

  void release(Factor& f) {
    if (f.numeric == nullptr) return;
    klu_common c = common;
    klu_z_free_numeric(&f.numeric, &c);
  }
  void release(Group& g) {
    if (g.buffer != nullptr) buffer_pool().give(g.buffer, g.bytes);
    g.buffer = nullptr;
    for (Factor& f : g.fallback) release(f);
  }
  ~Lu() {
    for (Group& g : groups) release(g);
    if (symbolic) klu_free_symbolic(&symbolic, &common);
  }
};

CoupledBlock::~CoupledBlock() = default;

Result<std::unique_ptr<CoupledBlock>> CoupledBlock::create(std::vector<std::size_t> members,
                                                           std::span<const Triplet> entries,
                                                           std::span<const double> diagonal) {
  const std::size_t m = members.size();
  std::unique_ptr<CoupledBlock> block(new CoupledBlock());
  try {
    block->members_ = std::move(members);

    // The pattern: every in-block position plus the whole diagonal, sorted by
    // column then row, without repeats: bucketed by column, then each
    // column's rows sorted.
    if (m >= static_cast<std::size_t>(INT_MAX) ||
        entries.size() + m >= static_cast<std::size_t>(INT_MAX)) {
      return fail("Sparse LU symbolic factorization error: a coupled block of {} nuclides with {} "
                  "non-zeros is too large",
                  m, entries.size() + m);
    }
    std::vector<int> bucket_start(m + 1, 0);
    for (const Triplet& t : entries) ++bucket_start[t.column + 1];
    for (std::size_t j = 0; j < m; ++j) bucket_start[j + 1] += bucket_start[j] + 1;
    std::vector<int> rows(static_cast<std::size_t>(bucket_start[m]));
    {
      std::vector<int> cursor(bucket_start.begin(), bucket_start.end() - 1);
      for (std::size_t j = 0; j < m; ++j) rows[static_cast<std::size_t>(cursor[j]++)] = static_cast<int>(j);
      for (const Triplet& t : entries) {
        rows[static_cast<std::size_t>(cursor[t.column]++)] = static_cast<int>(t.row);
      }
    }
    block->column_start_.assign(m + 1, 0);
    block->row_index_.clear();
    block->row_index_.reserve(rows.size());
    for (std::size_t j = 0; j < m; ++j) {
      const auto first = rows.begin() + bucket_start[j];
      const auto last = rows.begin() + bucket_start[j + 1];
      std::sort(first, last);
      block->row_index_.insert(block->row_index_.end(), first, std::unique(first, last));
      block->column_start_[j + 1] = static_cast<int>(block->row_index_.size());
    }
    const std::size_t nonzeros = block->row_index_.size();

    auto position = [&](std::size_t row, std::size_t column) {
      const auto first = block->row_index_.begin() + block->column_start_[column];
      const auto last = block->row_index_.begin() + block->column_start_[column + 1];
      const auto it = std::lower_bound(first, last, static_cast<int>(row));
      return static_cast<std::size_t>(it - block->row_index_.begin());
    };

    // Values: in-block triplets in their order, then the diagonal of each
    // member, each summed into its position.
    block->values_.assign(nonzeros, 0.0);
    block->diagonal_.resize(m);
    for (const Triplet& t : entries) block->values_[position(t.row, t.column)] += t.value;
    for (std::size_t j = 0; j < m; ++j) {
      block->diagonal_[j] = position(j, j);
      block->values_[block->diagonal_[j]] += diagonal[j];
    }

    block->rhs_.assign(m, Complex(0.0, 0.0));
    block->lu_ = std::make_unique<Lu>();
  } catch (const std::bad_alloc&) {
    return fail("Failed to allocate sparse LU workspace");
  }

  Lu& lu = *block->lu_;
  klu_defaults(&lu.common);
  // No row scaling.  A burn-up matrix is nearly column diagonally dominant
  // (a nuclide cannot produce more than it loses, and the pole shift adds to
  // the diagonal), so unscaled partial pivoting keeps the diagonal pivots and
  // every density keeps its own relative accuracy.  Scaling rows by their
  // largest entry (a short-lived parent feeding a stable daughter puts 1e8
  // next to 1) makes the search pick off-diagonal pivots and costs small
  // densities up to eight digits.
  // (-1: and no check of the input, which is built sorted and without
  // repeats right above.)
  lu.common.scale = -1;
  // No block-triangular pre-ordering: the block is strongly connected, and
  // its transversal could move the pivots off the diagonal the pivot
  // search should prefer.
  lu.common.btf = 0;
  lu.symbolic = klu_analyze(static_cast<int>(m), block->column_start_.data(),
                            block->row_index_.data(), &lu.common);
  lu.solve_common = lu.common;
  if (lu.symbolic == nullptr) {
    if (lu.common.status == KLU_OUT_OF_MEMORY) return fail("Failed to allocate sparse LU workspace");
    return fail("Sparse LU symbolic factorization error: {}", klu_status_text(lu.common.status));
  }
  return block;
}

namespace {

Error factor_error(const klu_common& common, std::size_t members) {
  if (common.status == KLU_SINGULAR) {
    return Error(fmt::format("Sparse LU numeric factorization error: {} (zero pivot in column {} "
                             "of a coupled block of {} nuclides)",
                             klu_status_text(common.status), common.singular_col, members));
  }
  return Error(fmt::format("Sparse LU numeric factorization error: {}",
                           klu_status_text(common.status)));
}

}  // namespace

// The interleaved complex values of (A dt - theta I).
void CoupledBlock::shifted(Complex theta, std::vector<double>& work) const {
  const std::size_t nz = values_.size();
  work.resize(2 * nz);
  for (std::size_t k = 0; k < nz; ++k) {
    work[2 * k] = values_[k];
    work[2 * k + 1] = 0.0;
  }
  for (const std::size_t p : diagonal_) {
    work[2 * p] = values_[p] - theta.real();
    work[2 * p + 1] = 0.0 - theta.imag();
  }
}


// Factorisation with a pivot search.
Result<void> CoupledBlock::fresh(Complex theta, Factor& out) const {
  thread_local std::vector<double> work;
  try {
    shifted(theta, work);
  } catch (const std::bad_alloc&) {
    return fail("Failed to allocate sparse LU workspace");
  }
  klu_common common = lu_->common;
  // KLU reads the pattern only (its interface predates const).
  out.numeric = klu_z_factor(const_cast<int*>(column_start_.data()),
                             const_cast<int*>(row_index_.data()), work.data(), lu_->symbolic,
                             &common);
  if (out.numeric == nullptr) return std::unexpected(factor_error(common, members_.size()));
  return {};
}

// Compiles the elimination for diagonal pivots in the fill-reducing order of
// the symbolic analysis: where each entry of the shifted matrix lands, and
// the pattern of L and U.  Column k of U and L is the set of rows reached
// from column k of the matrix through the columns of L before k; the rows
// above the diagonal are taken in ascending order, the order in which the
// elimination needs them.  The search uses symmetric pruning (Eisenstat and
// Liu): once l_kj and u_jk are both non-zero, the rows of L(:, j) below k are
// rows of L(:, k) as well, so later searches reach them through k and need
// only the rows of L(:, j) up to k.
Result<void> CoupledBlock::compile() {
  Lu& lu = *lu_;
  const int m = static_cast<int>(members_.size());
  const int* order = lu.symbolic->Q;  // a symmetric order: rows follow columns
  Plan plan;
  try {
    plan.m = m;
    plan.row_of.assign(order, order + m);
    plan.column_of.assign(order, order + m);
    std::vector<int> pivot_of(m);
    for (int k = 0; k < m; ++k) pivot_of[order[k]] = k;

    plan.scatter_start.assign(m + 1, 0);
    plan.diagonal_source.resize(m);
    plan.l_start.assign(m + 1, 0);
    plan.u_start.assign(m + 1, 0);
    // Room for the factors as the ordering estimated them (with the
    // diagonal), so the lists rarely grow.
    const auto estimate = [m](double nz) {
      return nz > m && nz < 1e9 ? static_cast<std::size_t>(nz) - static_cast<std::size_t>(m)
                                : std::size_t{0};
    };
    plan.scatter_source.reserve(row_index_.size());
    plan.scatter_row.reserve(row_index_.size());
    plan.l_row.reserve(estimate(lu.symbolic->lnz));
    plan.u_row.reserve(estimate(lu.symbolic->unz));
    std::vector<int> mark(m, -1);
    std::vector<int> above;  // min-heap of the rows above the diagonal still to take
    const auto later = std::greater<int>();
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
      for (int s = column_start_[column]; s < column_start_[column + 1]; ++s) {
        const int row = pivot_of[row_index_[s]];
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
      std::make_heap(above.begin(), above.end(), later);
      while (!above.empty()) {
        std::pop_heap(above.begin(), above.end(), later);
        const int j = above.back();
        above.pop_back();
        plan.u_row.push_back(j);
        for (int p = plan.l_start[j]; p < searched[j]; ++p) {
          const int i = plan.l_row[static_cast<std::size_t>(p)];
          if (mark[i] == k) continue;
          mark[i] = k;
          if (i < k) {
            above.push_back(i);
            std::push_heap(above.begin(), above.end(), later);
          } else {
            add_lower(i, k);
          }
        }
      }
      if (plan.l_row.size() >= static_cast<std::size_t>(INT_MAX) ||
          plan.u_row.size() >= static_cast<std::size_t>(INT_MAX)) {
        return fail("Sparse LU symbolic factorization error: the factors of a coupled block of "
                    "{} nuclides are too large",
                    members_.size());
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
    plan.u_row_back.assign(plan.u_row.rbegin(), plan.u_row.rend());
  } catch (const std::bad_alloc&) {
    return fail("Failed to allocate sparse LU workspace");
  }
  lu.plan = std::move(plan);
  return {};
}

Result<void> CoupledBlock::factorise(std::span<const Complex> poles, bool ahead, bool keep) {
  Lu& lu = *lu_;
  for (Group& g : lu.groups) lu.release(g);
  lu.groups.clear();
  lu.poles.assign(poles.begin(), poles.end());
  lu.ahead = ahead;
  lu.keep = keep;
  const std::size_t groups = (poles.size() + kWidth - 1) / kWidth;
  lu.groups.resize(groups);
  for (std::size_t g = 0; g < groups; ++g) {
    lu.groups[g].first = g * kWidth;
    lu.groups[g].count = std::min(kWidth, poles.size() - g * kWidth);
  }
  lu.outcome.assign(poles.size(), Result<void>{});
  lu.state.reset(new std::atomic<int>[groups]);
  for (std::size_t g = 0; g < groups; ++g) lu.state[g].store(0, std::memory_order_relaxed);
  if (poles.empty()) return {};

  if (lu.plan.m != static_cast<int>(members_.size())) {
    if (auto r = compile(); !r) {
      failed_pole_ = 0;
      return r;
    }
  }
  return {};
}

// Factorises the poles of group `g` with the compiled elimination.  A pole
// with a refused diagonal pivot (too small next to the entries below it, or
// cancelled to nearly nothing) is factorised by KLU with a pivot search.
void CoupledBlock::factorise_group(std::size_t g) {
  Lu& lu = *lu_;
  Group& group = lu.groups[g];
  auto refuse_all = [&](const Result<void>& error) {
    for (std::size_t w = 0; w < group.count; ++w) lu.outcome[group.first + w] = error;
  };
  const Plan& plan = lu.plan;
  group.bytes = group.count * pole_entries(plan) * sizeof(Complex);
  group.buffer = static_cast<Complex*>(buffer_pool().take(group.bytes));
  if (group.buffer == nullptr) {
    group.bytes = 0;
    refuse_all(fail("Failed to allocate sparse LU workspace"));
    return;
  }
  bool refused[kWidth] = {};
  try {
    const std::span<const Complex> thetas(lu.poles.data() + group.first, group.count);
    lane_kernel()(plan, values_.data(), thetas, group.buffer, refused);
    group.fallback.assign(group.count, Factor{});
  } catch (const std::bad_alloc&) {
    refuse_all(fail("Failed to allocate sparse LU workspace"));
    return;
  }
  for (std::size_t w = 0; w < group.count; ++w) {
    if (!refused[w]) continue;
    lu.outcome[group.first + w] = fresh(lu.poles[group.first + w], group.fallback[w]);
  }
}

void CoupledBlock::claim(std::size_t pole) {
  Lu& lu = *lu_;
  const std::size_t g = pole / kWidth;
  int expected = 0;
  if (!lu.state[g].compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return;
  factorise_group(g);
  lu.state[g].store(2, std::memory_order_release);
}

bool CoupledBlock::ahead() const { return lu_->ahead; }
std::size_t CoupledBlock::poles() const { return lu_->poles.size(); }

Result<void> CoupledBlock::solve(std::size_t pole) {
  Lu& lu = *lu_;
  // Factorised by a task, or here if no task has started on it; a task that
  // has started is running, so waiting for it ends.
  claim(pole);
  const std::size_t g = pole / kWidth;
  while (lu.state[g].load(std::memory_order_acquire) != 2) std::this_thread::yield();
  if (!lu.outcome[pole]) {
    failed_pole_ = pole;
    return lu.outcome[pole];
  }
  Group& group = lu.groups[g];
  const std::size_t lane = pole - group.first;
  if (klu_numeric* numeric = group.fallback[lane].numeric; numeric != nullptr) {
    const int m = static_cast<int>(members_.size());
    // std::complex<double> is laid out as (real, imaginary), as KLU expects.
    if (!klu_z_solve(lu.symbolic, numeric, m, 1, reinterpret_cast<double*>(rhs_.data()),
                     &lu.solve_common)) {
      return fail("Sparse LU numeric factorization error: triangular solve failed: {}",
                  klu_status_text(lu.solve_common.status));
    }
  } else {
    thread_local std::vector<double> z;
    try {
      pole_solve(lu.plan, pole_factors(lu.plan, group.buffer + lane * pole_entries(lu.plan)),
                 rhs_, z);
    } catch (const std::bad_alloc&) {
      return fail("Failed to allocate sparse LU workspace");
    }
  }
  // Factors used for the last time are dropped unless kept for another
  // sweep.
  if (!lu.keep && lane + 1 == group.count) lu.release(group);
  return {};
}

std::size_t CoupledBlock::bytes() const {
  std::size_t total = sizeof(CoupledBlock) + members_.size() * (sizeof(std::size_t) * 2 + sizeof(Complex)) +
                      row_index_.size() * (sizeof(int) + sizeof(double)) +
                      column_start_.size() * sizeof(int) + lu_->plan.bytes();
  for (const Group& g : lu_->groups) {
    if (g.buffer != nullptr) total += g.bytes;
    for (const Factor& f : g.fallback) {
      if (f.numeric == nullptr) continue;
      const klu_numeric& k = *f.numeric;
      total += sizeof(klu_numeric) + k.worksize +
               static_cast<std::size_t>(k.n) * (6 * sizeof(int) + 16) +
               static_cast<std::size_t>(k.nzoff + 1) * (sizeof(int) + 16);
      for (int b = 0; b < k.nblocks; ++b) {
        if (k.LUbx != nullptr && k.LUbx[b] != nullptr) total += k.LUsize[b] * 16;
      }
    }
  }
  return total;
}
// ---------------------------------------------------------------------------
// The kernel

std::vector<std::vector<std::size_t>> strongly_connected_blocks(std::span<const Triplet> triplets,
                                                                std::size_t n) {
  return components_of(coupling_graph(triplets, n), n);
}

// The block-triangular split of A dt with the factors of every coupled block
// for every pole: everything of a step that does not depend on N0.
struct Split {
  std::vector<Block> blocks;
  std::vector<std::size_t> coupling_start;  // n + 1
  std::vector<std::size_t> coupling_column;
  std::vector<double> coupling_value;

  std::size_t bytes() const {
    std::size_t total = sizeof(Split) + blocks.size() * sizeof(Block) +
                        coupling_start.size() * sizeof(std::size_t) +
                        coupling_column.size() * (sizeof(std::size_t) + sizeof(double));
    for (const Block& b : blocks) {
      if (const auto* c = std::get_if<std::unique_ptr<CoupledBlock>>(&b)) total += (*c)->bytes();
    }
    return total;
  }
};

namespace {

// `keep`: every pole's factors are made ahead and kept, so the split can be
// swept again (for the cache).  Otherwise large blocks are factorised ahead
// only when there are threads to share the poles, and the others pole after
// pole during the sweep, in one numeric.
Result<std::unique_ptr<Split>> make_split(std::span<const Triplet> triplets, std::size_t n,
                                          std::span<const Complex> poles, double dt, bool keep) {
  auto split = std::make_unique<Split>();
  // Topological split into strongly connected blocks.
  const auto components = components_of(coupling_graph(triplets, n), n);
  std::vector<std::size_t> block_of(n), local_of(n);
  for (std::size_t b = 0; b < components.size(); ++b) {
    for (std::size_t j = 0; j < components[b].size(); ++j) {
      block_of[components[b][j]] = b;
      local_of[components[b][j]] = j;
    }
  }

  // Scatter A dt: the diagonal, the in-block entries of each coupled block,
  // and per row the couplings to earlier blocks (row-compressed, in triplet
  // order).
  std::vector<double> diagonal(n, 0.0);
  std::vector<std::vector<Triplet>> in_block(components.size());
  auto& coupling_start = split->coupling_start;
  coupling_start.assign(n + 1, 0);
  for (const Triplet& t : triplets) {
    if (t.row != t.column && block_of[t.row] != block_of[t.column]) ++coupling_start[t.row + 1];
  }
  for (std::size_t r = 0; r < n; ++r) coupling_start[r + 1] += coupling_start[r];
  split->coupling_column.resize(coupling_start[n]);
  split->coupling_value.resize(coupling_start[n]);
  {
    std::vector<std::size_t> cursor(coupling_start.begin(), coupling_start.end() - 1);
    for (const Triplet& t : triplets) {
      const double v = dt * t.value;
      if (t.row == t.column) {
        diagonal[t.row] += v;
      } else if (block_of[t.row] == block_of[t.column]) {
        in_block[block_of[t.row]].push_back({local_of[t.row], local_of[t.column], v});
      } else {
        const std::size_t k = cursor[t.row]++;
        split->coupling_column[k] = t.column;
        split->coupling_value[k] = v;
      }
    }
  }

  auto& blocks = split->blocks;
  blocks.reserve(components.size());
  std::vector<CoupledBlock*> coupled;
  for (std::size_t b = 0; b < components.size(); ++b) {
    const auto& members = components[b];
    if (members.size() == 1) {
      blocks.emplace_back(SingleNuclide{members[0], diagonal[members[0]]});
      continue;
    }
    std::vector<double> member_diagonal(members.size());
    for (std::size_t j = 0; j < members.size(); ++j) member_diagonal[j] = diagonal[members[j]];
    KOVA_TRY(auto block, CoupledBlock::create(members, in_block[b], member_diagonal));
    coupled.push_back(block.get());
    blocks.emplace_back(std::move(block));
  }
  in_block.clear();

  // Compile the elimination of every coupled block; the poles are
  // factorised during the sweep or by tasks beside it.  Each factorisation
  // is computed the same way whichever thread computes it and in whatever
  // order, so the result does not depend on the number of threads.
  std::size_t total_nonzeros = 0;
  for (const CoupledBlock* c : coupled) total_nonzeros += c->nonzeros();
  const bool threads = kova::parallel::concurrency() > 1;
  std::vector<Result<void>> results(coupled.size());
  auto factorise = [&](std::size_t k) {
    results[k] = coupled[k]->factorise(
        poles, threads && coupled[k]->nonzeros() >= kParallelNonzeros, keep);
  };
  if (threads && total_nonzeros >= kParallelNonzeros && coupled.size() > 1) {
    kova::parallel::for_each_index(coupled.size(), factorise);
  } else {
    for (std::size_t k = 0; k < coupled.size(); ++k) factorise(k);
  }
  // Report the failure a pole-by-pole sweep meets first: the lowest pole,
  // then the earliest block.
  std::size_t worst = coupled.size();
  for (std::size_t k = 0; k < coupled.size(); ++k) {
    if (!results[k] && (worst == coupled.size() ||
                        coupled[k]->failed_pole() < coupled[worst]->failed_pole())) {
      worst = k;
    }
  }
  if (worst < coupled.size()) return std::unexpected(results[worst].error());
  return split;
}

// The 24 pole sweeps of the incomplete partial-fraction form over a split.
Result<std::vector<double>> sweep(Split& split, std::size_t n, std::span<const double> n0,
                                  std::span<const Complex> residues,
                                  std::span<const Complex> poles) {
  const auto& coupling_start = split.coupling_start;
  const auto& coupling_column = split.coupling_column;
  const auto& coupling_value = split.coupling_value;
  std::vector<double> y(n0.begin(), n0.end());
  std::vector<Complex> x(n, Complex(0.0, 0.0));

  // b_r = y_r - sum_c (A dt)_rc x_c over the couplings of r to earlier blocks.
  auto right_hand_side = [&](std::size_t r) {
    double s_re = 0.0, s_im = 0.0;
    for (std::size_t k = coupling_start[r]; k < coupling_start[r + 1]; ++k) {
      const Complex xc = x[coupling_column[k]];
      s_re = s_re + coupling_value[k] * xc.real();
      s_im = s_im + coupling_value[k] * xc.imag();
    }
    return Complex(y[r] - s_re, 0.0 - s_im);
  };

  for (std::size_t i = 0; i < poles.size(); ++i) {
    const double theta_re = poles[i].real();
    const double theta_im = poles[i].imag();
    for (Block& block : split.blocks) {
      if (auto* single = std::get_if<SingleNuclide>(&block)) {
        const std::size_t r = single->index;
        const Complex rhs = right_hand_side(r);
        // rhs / (a + i b') through the conjugate and the squared modulus.
        const double a = single->diagonal - theta_re;
        const double bp = -theta_im;
        const double modulus2 = bp * bp + a * a;
        x[r] = Complex((rhs.real() * a + rhs.imag() * bp) / modulus2,
                       (rhs.imag() * a - rhs.real() * bp) / modulus2);
      } else {
        CoupledBlock& coupled = *std::get<std::unique_ptr<CoupledBlock>>(block);
        const auto& members = coupled.members();
        auto rhs = coupled.rhs();
        for (std::size_t j = 0; j < members.size(); ++j) rhs[j] = right_hand_side(members[j]);
        KOVA_TRY_VOID(coupled.solve(i));
        for (std::size_t j = 0; j < members.size(); ++j) x[members[j]] = rhs[j];
      }
    }
    // y += 2 Re(alpha_i x): the conjugate pole contributes the conjugate term.
    const double alpha_re = residues[i].real();
    const double alpha_im = residues[i].imag();
    for (std::size_t j = 0; j < n; ++j) {
      y[j] = y[j] + 2.0 * (alpha_re * x[j].real() - alpha_im * x[j].imag());
    }
  }
  for (double& v : y) v = v * ALPHA_0;
  return y;
}

// The sweeps, with the poles of the blocks factorised ahead handed to the
// threads as tasks, earliest pole first.  The sweep factorises any pole no
// task has started, so it never waits for a task that is not running, and
// the tasks overlap the sweep's own work.
Result<std::vector<double>> run_step(Split& split, std::size_t n, std::span<const double> n0,
                                     std::span<const Complex> residues,
                                     std::span<const Complex> poles) {
  std::vector<CoupledBlock*> ahead;
  for (Block& b : split.blocks) {
    if (auto* c = std::get_if<std::unique_ptr<CoupledBlock>>(&b); c && (*c)->ahead()) {
      ahead.push_back(c->get());
    }
  }
  if (ahead.empty()) return sweep(split, n, n0, residues, poles);
  return kova::parallel::in_arena([&]() -> Result<std::vector<double>> {
    tbb::task_group tasks;
    if (kova::parallel::concurrency() > 1) {
      for (std::size_t i = 1; i < poles.size(); ++i) {
        for (CoupledBlock* block : ahead) tasks.run([block, i] { block->claim(i); });
      }
    }
    Result<std::vector<double>> result;
    try {
      result = sweep(split, n, n0, residues, poles);
    } catch (...) {
      tasks.cancel();
      tasks.wait();
      throw;
    }
    if (!result) tasks.cancel();
    tasks.wait();
    return result;
  });
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

}  // namespace

// A cached step: its inputs, compared bit for bit, and its split.
struct FactorCache::Entry {
  std::size_t n = 0;
  double dt = 0.0;
  std::vector<Triplet> triplets;
  std::vector<Complex> poles;
  std::unique_ptr<Split> split;
  std::size_t bytes = 0;

  bool matches(std::span<const Triplet> t, std::size_t n_, std::span<const Complex> p,
               double dt_) const {
    if (n != n_ || !same_bits(dt, dt_) || triplets.size() != t.size() || poles.size() != p.size())
      return false;
    for (std::size_t k = 0; k < p.size(); ++k) {
      if (!same_bits(poles[k].real(), p[k].real()) || !same_bits(poles[k].imag(), p[k].imag()))
        return false;
    }
    for (std::size_t k = 0; k < t.size(); ++k) {
      if (triplets[k].row != t[k].row || triplets[k].column != t[k].column ||
          !same_bits(triplets[k].value, t[k].value))
        return false;
    }
    return true;
  }
};

FactorCache::FactorCache(std::size_t max_bytes) : max_bytes_(max_bytes) {}
FactorCache::~FactorCache() = default;
std::size_t FactorCache::entries() const { return entries_.size(); }
std::size_t FactorCache::bytes() const {
  std::size_t total = 0;
  for (const auto& e : entries_) total += e->bytes;
  return total;
}

Result<std::vector<double>> cram_solve_sparse(std::span<const Triplet> triplets, std::size_t n,
                                              std::span<const double> n0,
                                              std::span<const Complex> residues,
                                              std::span<const Complex> poles, double dt,
                                              FactorCache* cache) {
  // exp(0) = I exactly; the approximation's value at zero is not.
  if (dt == 0.0) return std::vector<double>(n0.begin(), n0.end());
  KOVA_TRY_VOID(check_inputs(triplets, n, n0, residues, poles));

  if (cache == nullptr) {
    KOVA_TRY(auto split, make_split(triplets, n, poles, dt, false));
    return run_step(*split, n, n0, residues, poles);
  }

  auto& entries = cache->entries_;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (entries[k]->matches(triplets, n, poles, dt)) {
      ++cache->hits_;
      // Most recently used last.
      std::rotate(entries.begin() + static_cast<std::ptrdiff_t>(k),
                  entries.begin() + static_cast<std::ptrdiff_t>(k) + 1, entries.end());
      return run_step(*entries.back()->split, n, n0, residues, poles);
    }
  }
  KOVA_TRY(auto split, make_split(triplets, n, poles, dt, true));
  auto result = run_step(*split, n, n0, residues, poles);
  if (!result) return result;
  try {
    auto entry = std::make_unique<FactorCache::Entry>();
    entry->n = n;
    entry->dt = dt;
    entry->triplets.assign(triplets.begin(), triplets.end());
    entry->poles.assign(poles.begin(), poles.end());
    entry->bytes = split->bytes() + triplets.size() * sizeof(Triplet);
    entry->split = std::move(split);
    if (entry->bytes <= cache->max_bytes_) {
      std::size_t held = cache->bytes();
      while (!entries.empty() && held + entry->bytes > cache->max_bytes_) {
        held -= entries.front()->bytes;
        entries.erase(entries.begin());
      }
      entries.push_back(std::move(entry));
    }
  } catch (const std::bad_alloc&) {
    // A step that cannot be kept is simply not cached.
  }
  return result;
}

Result<std::vector<double>> cram48_sparse(std::span<const Triplet> triplets, std::size_t n,
                                          std::span<const double> n0, double dt,
                                          FactorCache* cache) {
  return cram_solve_sparse(triplets, n, n0, kResidues, kPoles, dt, cache);
}

}  // namespace kova::cram
