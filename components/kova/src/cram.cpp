// CRAM48 on a block-triangular split of the burn-up matrix.
//
// The order of floating-point operations below is deliberate: results are
// reproducible to the last bit across platforms (the build keeps a*b+c
// uncontracted), and a few of them are pinned by tests.
#include <kova/cram.hpp>

#include <algorithm>
#include <array>
#include <climits>
#include <atomic>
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

// A refactorisation with the first pole's pivot sequence is kept while the
// ratio of its smallest to its largest pivot stays within this factor of the
// first pole's.  A pivot sequence that no longer suits the shifted matrix
// shows as a pivot that cancels to nearly nothing; the ratio costs one pass
// over the diagonal of U, where the pivot growth costs a pass over A and U.
constexpr double kPivotRatioMargin = 0.1;

// Coupled blocks with at least this many pattern positions factorise their
// poles in parallel; below it the tasks cost more than the work.
constexpr std::size_t kParallelNonzeros = 2000;

// The large buffers of copied factors (L and U, the solve workspace), kept
// when a copy is freed for the next copy of the same size: the poles of a
// block all have factors of one size, and a fresh allocation of megabytes
// costs page faults on every step.  At most kPoolBytes are kept; the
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

constexpr std::size_t kEntryBytes = 2 * sizeof(double);  // a complex entry, KLU's unit

// Frees a numeric factorisation made by `copy_numeric`.
void free_copied_numeric(klu_numeric* numeric) {
  if (numeric == nullptr) return;
  SuiteSparse_free(numeric->Pnum);
  SuiteSparse_free(numeric->Pinv);
  SuiteSparse_free(numeric->Lip);
  SuiteSparse_free(numeric->Uip);
  SuiteSparse_free(numeric->Llen);
  SuiteSparse_free(numeric->Ulen);
  SuiteSparse_free(numeric->Offp);
  SuiteSparse_free(numeric->Offi);
  SuiteSparse_free(numeric->Offx);
  SuiteSparse_free(numeric->Udiag);
  SuiteSparse_free(numeric->Rs);
  if (numeric->LUbx != nullptr) {
    for (int b = 0; b < numeric->nblocks; ++b) {
      if (numeric->LUbx[b] != nullptr) {
        buffer_pool().give(numeric->LUbx[b], numeric->LUsize[b] * kEntryBytes);
      }
    }
  }
  SuiteSparse_free(numeric->LUbx);
  SuiteSparse_free(numeric->LUsize);
  buffer_pool().give(numeric->Work, numeric->worksize);
  SuiteSparse_free(numeric);
}

// A copy of a KLU numeric factorisation (factors, pivot sequence and the
// workspace its solves use), allocated as KLU allocates, so a refactorisation
// can start from the first pole's pivot sequence without a new search.
klu_numeric* copy_numeric(const klu_numeric& from) {
  auto* to = static_cast<klu_numeric*>(SuiteSparse_malloc(1, sizeof(klu_numeric)));
  if (to == nullptr) return nullptr;
  std::memcpy(to, &from, sizeof(klu_numeric));
  to->Pnum = to->Pinv = to->Lip = to->Uip = to->Llen = to->Ulen = to->Offp = to->Offi = nullptr;
  to->LUbx = nullptr;
  to->LUsize = nullptr;
  to->Udiag = to->Offx = to->Work = to->Xwork = nullptr;
  to->Rs = nullptr;
  to->Iwork = nullptr;
  bool ok = true;
  auto dup = [&](const void* source, std::size_t count, std::size_t size) -> void* {
    if (source == nullptr || !ok) return nullptr;
    void* out = SuiteSparse_malloc(count, size);
    if (out == nullptr) {
      ok = false;
      return nullptr;
    }
    std::memcpy(out, source, count * size);
    return out;
  };
  const auto n = static_cast<std::size_t>(from.n);
  const auto nblocks = static_cast<std::size_t>(from.nblocks);
  const auto nzoff1 = static_cast<std::size_t>(from.nzoff) + 1;
  constexpr std::size_t kEntry = kEntryBytes;
  to->Pnum = static_cast<int*>(dup(from.Pnum, n, sizeof(int)));
  to->Pinv = static_cast<int*>(dup(from.Pinv, n, sizeof(int)));
  to->Lip = static_cast<int*>(dup(from.Lip, n, sizeof(int)));
  to->Uip = static_cast<int*>(dup(from.Uip, n, sizeof(int)));
  to->Llen = static_cast<int*>(dup(from.Llen, n, sizeof(int)));
  to->Ulen = static_cast<int*>(dup(from.Ulen, n, sizeof(int)));
  to->Offp = static_cast<int*>(dup(from.Offp, n + 1, sizeof(int)));
  to->Offi = static_cast<int*>(dup(from.Offi, nzoff1, sizeof(int)));
  to->Offx = dup(from.Offx, nzoff1, kEntry);
  to->Udiag = dup(from.Udiag, n, kEntry);
  to->Rs = static_cast<double*>(dup(from.Rs, n, sizeof(double)));
  to->LUsize = static_cast<std::size_t*>(dup(from.LUsize, nblocks, sizeof(std::size_t)));
  if (ok && from.LUbx != nullptr) {
    to->LUbx = static_cast<void**>(SuiteSparse_malloc(nblocks, sizeof(void*)));
    if (to->LUbx == nullptr) {
      ok = false;
    } else {
      for (std::size_t b = 0; b < nblocks; ++b) to->LUbx[b] = nullptr;
      for (std::size_t b = 0; b < nblocks && ok; ++b) {
        if (from.LUbx[b] == nullptr) continue;
        const std::size_t bytes = from.LUsize[b] * kEntry;
        to->LUbx[b] = buffer_pool().take(bytes);
        if (to->LUbx[b] == nullptr) {
          ok = false;
        } else {
          std::memcpy(to->LUbx[b], from.LUbx[b], bytes);
        }
      }
    }
  }
  if (ok) {
    to->Work = buffer_pool().take(from.worksize);
    if (to->Work == nullptr) ok = false;
    to->Xwork = to->Work;
    if (to->Work) to->Iwork = reinterpret_cast<int*>(static_cast<char*>(to->Work) + n * kEntry);
  }
  if (!ok) {
    free_copied_numeric(to);
    return nullptr;
  }
  return to;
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

// One pole's factors: the first pole's come from KLU's factorisation, the
// others from `copy_numeric` (or from KLU when their refactorisation was
// refused).
struct CoupledBlock::Factor {
  klu_numeric* numeric = nullptr;
  bool copied = false;
};

struct CoupledBlock::Lu {
  klu_common common{};  // settings; each factorisation works on its own copy
  klu_symbolic* symbolic = nullptr;
  std::vector<Factor> factors;
  klu_common solve_common{};
  std::vector<Complex> poles;
  double first_ratio = 0.0;  // smallest over largest pivot of the first pole
  bool ahead = false;        // every pole has factors of its own
  bool keep = false;         // ... kept after the sweep used them
  std::size_t current = 0;   // the pole held by factors[0] when not ahead
  // Per pole when ahead: 0 not started, 1 being factorised, 2 done.
  std::unique_ptr<std::atomic<int>[]> state;
  std::vector<Result<void>> outcome;

  void release(Factor& f) {
    if (f.numeric == nullptr) return;
    if (f.copied) {
      free_copied_numeric(f.numeric);
      f.numeric = nullptr;
    } else {
      klu_common c = common;
      klu_z_free_numeric(&f.numeric, &c);
    }
  }
  ~Lu() {
    for (Factor& f : factors) release(f);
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
    // column then row, without repeats.
    std::vector<std::pair<std::size_t, std::size_t>> pattern;  // (column, row)
    pattern.reserve(entries.size() + m);
    for (const Triplet& t : entries) pattern.emplace_back(t.column, t.row);
    for (std::size_t j = 0; j < m; ++j) pattern.emplace_back(j, j);
    std::sort(pattern.begin(), pattern.end());
    pattern.erase(std::unique(pattern.begin(), pattern.end()), pattern.end());
    if (m >= static_cast<std::size_t>(INT_MAX) || pattern.size() >= static_cast<std::size_t>(INT_MAX)) {
      return fail("Sparse LU symbolic factorization error: a coupled block of {} nuclides with {} "
                  "non-zeros is too large",
                  m, pattern.size());
    }

    block->column_start_.assign(m + 1, 0);
    block->row_index_.resize(pattern.size());
    for (std::size_t k = 0; k < pattern.size(); ++k) {
      ++block->column_start_[pattern[k].first + 1];
      block->row_index_[k] = static_cast<int>(pattern[k].second);
    }
    for (std::size_t j = 0; j < m; ++j) block->column_start_[j + 1] += block->column_start_[j];

    auto position = [&](std::size_t row, std::size_t column) {
      const auto first = block->row_index_.begin() + block->column_start_[column];
      const auto last = block->row_index_.begin() + block->column_start_[column + 1];
      const auto it = std::lower_bound(first, last, static_cast<int>(row));
      return static_cast<std::size_t>(it - block->row_index_.begin());
    };

    // Values: in-block triplets in their order, then the diagonal of each
    // member, each summed into its position.
    block->values_.assign(pattern.size(), 0.0);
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

// Factorisation with a pivot search; `pivot_ratio` receives the ratio of its
// smallest to its largest pivot.
Result<void> CoupledBlock::fresh(Complex theta, Factor& out, double& pivot_ratio) const {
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
  out.copied = false;
  if (out.numeric == nullptr) return std::unexpected(factor_error(common, members_.size()));
  if (!klu_z_rcond(lu_->symbolic, out.numeric, &common)) {
    return std::unexpected(factor_error(common, members_.size()));
  }
  pivot_ratio = common.rcond;
  return {};
}

// Refactorises `numeric`, which holds the first pole's pivot sequence, with
// the values of `theta`.  False when KLU refuses or a pivot cancels; the
// numeric then still holds that pivot sequence.
bool CoupledBlock::refactor(Complex theta, Factor& factor, std::vector<double>& work) const {
  shifted(theta, work);
  klu_common common = lu_->common;
  return klu_z_refactor(const_cast<int*>(column_start_.data()),
                        const_cast<int*>(row_index_.data()), work.data(), lu_->symbolic,
                        factor.numeric, &common) &&
         klu_z_rcond(lu_->symbolic, factor.numeric, &common) &&
         common.rcond >= kPivotRatioMargin * lu_->first_ratio;
}

Result<void> CoupledBlock::factorise(std::span<const Complex> poles, bool ahead, bool keep) {
  Lu& lu = *lu_;
  lu.keep = ahead && keep;
  for (Factor& f : lu.factors) lu.release(f);
  lu.factors.assign(poles.size(), Factor{});
  lu.poles.assign(poles.begin(), poles.end());
  lu.ahead = ahead;
  lu.current = 0;
  lu.outcome.assign(poles.size(), Result<void>{});
  lu.state.reset(new std::atomic<int>[poles.size()]);
  for (std::size_t i = 0; i < poles.size(); ++i) lu.state[i].store(0, std::memory_order_relaxed);
  if (poles.empty()) return {};

  // The first pole fixes the pivot sequence.
  lu.state[0].store(2, std::memory_order_relaxed);
  if (auto r = fresh(poles[0], lu.factors[0], lu.first_ratio); !r) {
    failed_pole_ = 0;
    return r;
  }
  return {};
}

// A copy of the first pole's factors refactorised with the values of pole
// `i`; if a pivot cancels, a factorisation of its own.
Result<void> CoupledBlock::factorise_pole(std::size_t i) {
  Lu& lu = *lu_;
  Factor& out = lu.factors[i];
  try {
    thread_local std::vector<double> work;
    out.numeric = copy_numeric(*lu.factors[0].numeric);
    out.copied = true;
    if (out.numeric == nullptr) return fail("Failed to allocate sparse LU workspace");
    if (refactor(lu.poles[i], out, work)) return {};
  } catch (const std::bad_alloc&) {
    return fail("Failed to allocate sparse LU workspace");
  }
  lu.release(out);
  double ratio = 0.0;
  return fresh(lu.poles[i], out, ratio);
}

void CoupledBlock::claim(std::size_t pole) {
  Lu& lu = *lu_;
  int expected = 0;
  if (!lu.state[pole].compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return;
  lu.outcome[pole] = factorise_pole(pole);
  lu.state[pole].store(2, std::memory_order_release);
}

bool CoupledBlock::ahead() const { return lu_->ahead; }
std::size_t CoupledBlock::poles() const { return lu_->poles.size(); }

Result<void> CoupledBlock::solve(std::size_t pole) {
  Lu& lu = *lu_;
  klu_numeric* numeric = lu.factors[0].numeric;
  Factor own;
  if (lu.ahead) {
    // Factorised by a task, or here if no task has started on it; a task
    // that has started is running, so waiting for it ends.
    claim(pole);
    while (lu.state[pole].load(std::memory_order_acquire) != 2) std::this_thread::yield();
    if (!lu.outcome[pole]) {
      failed_pole_ = pole;
      return lu.outcome[pole];
    }
    numeric = lu.factors[pole].numeric;
  } else if (pole != lu.current) {
    // Factorised on demand, pole after pole, in the first pole's numeric:
    // a refactorisation overwrites every factor value, so the result is the
    // same as from a copy of the first pole's factors.
    lu.current = pole;
    bool kept = false;
    try {
      thread_local std::vector<double> work;
      kept = refactor(lu.poles[pole], lu.factors[0], work);
    } catch (const std::bad_alloc&) {
      return fail("Failed to allocate sparse LU workspace");
    }
    if (!kept) {
      double ratio = 0.0;
      auto r = fresh(lu.poles[pole], own, ratio);
      if (!r) {
        lu.release(own);
        return r;
      }
      numeric = own.numeric;
    }
  }
  const int m = static_cast<int>(members_.size());
  // std::complex<double> is laid out as (real, imaginary), as KLU expects.
  const bool solved = klu_z_solve(lu.symbolic, numeric, m, 1,
                                  reinterpret_cast<double*>(rhs_.data()), &lu.solve_common);
  lu.release(own);
  // Factors made ahead for one sweep are dropped once used, so only those
  // made ahead of the sweep are held at a time.
  if (lu.ahead && !lu.keep && pole > 0) lu.release(lu.factors[pole]);
  if (!solved) {
    return fail("Sparse LU numeric factorization error: triangular solve failed: {}",
                klu_status_text(lu.solve_common.status));
  }
  return {};
}

std::size_t CoupledBlock::bytes() const {
  std::size_t total = sizeof(CoupledBlock) + members_.size() * (sizeof(std::size_t) * 2 + sizeof(Complex)) +
                      row_index_.size() * (sizeof(int) + sizeof(double)) +
                      column_start_.size() * sizeof(int);
  for (const Factor& f : lu_->factors) {
    if (f.numeric == nullptr) continue;
    const klu_numeric& k = *f.numeric;
    total += sizeof(klu_numeric) + k.worksize + static_cast<std::size_t>(k.n) * (6 * sizeof(int) + 16) +
             static_cast<std::size_t>(k.nzoff + 1) * (sizeof(int) + 16);
    for (int b = 0; b < k.nblocks; ++b) {
      if (k.LUbx != nullptr && k.LUbx[b] != nullptr) total += k.LUsize[b] * 16;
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

  // Factorise the first pole of every coupled block; that fixes the pivot
  // sequence the other poles reuse.  Each factorisation is computed the same
  // way whichever thread computes it and in whatever order, so the result
  // does not depend on the number of threads.
  std::size_t total_nonzeros = 0;
  for (const CoupledBlock* c : coupled) total_nonzeros += c->nonzeros();
  const bool threads = kova::parallel::concurrency() > 1;
  std::vector<Result<void>> results(coupled.size());
  auto factorise = [&](std::size_t k) {
    results[k] = coupled[k]->factorise(
        poles, keep || (threads && coupled[k]->nonzeros() >= kParallelNonzeros), keep);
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
