// CRAM48 on a block-triangular split of the burn-up matrix.
//
// The order of floating-point operations below is deliberate: results are
// reproducible to the last bit across platforms (the build keeps a*b+c
// uncontracted), and a few of them are pinned by tests.
#include <kova/cram.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include <klu.h>

#include <kova/common/out_of_memory.hpp>
#include <kova/common/parallel.hpp>
#include <kova/cram_elimination.hpp>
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

// Coupled blocks with at least this many pattern positions factorise their
// poles in parallel; below it the tasks cost more than the work.
constexpr std::size_t kParallelNonzeros = 2000;

// Buffers of factor values refused as when memory runs out (set by tests).
kova::InjectedFailures buffer_failures;

// The large buffers of factor values, kept when freed for the next buffer of
// the same size: the pole groups of a block all have factors of one size,
// and a fresh allocation of megabytes costs page faults on every step.  At most kPoolBytes are kept; the
// pool lives as long as the process.
class BufferPool {
 public:
  static constexpr std::size_t kMinBytes = std::size_t{64} << 10;
  static constexpr std::size_t kPoolBytes = std::size_t{64} << 20;

  void* take(std::size_t bytes) {
    if (buffer_failures.refuse()) return nullptr;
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

}  // namespace

std::span<const Complex, 24> residues() { return kResidues; }
std::span<const Complex, 24> poles() { return kPoles; }

// ---------------------------------------------------------------------------
// Coupled blocks

namespace plan = kova::cram::elimination;

// Everything of a block that does not depend on its values.
struct CoupledBlock::Pattern {
  std::vector<std::size_t> members;
  std::vector<int> column_start;      // m + 1
  std::vector<int> row_index;         // one per pattern position
  std::vector<std::size_t> diagonal;  // pattern position of (j, j)
  plan::Plan elimination;

  // KLU's analysis of the pattern, for the poles whose diagonal pivots are
  // refused: made the first time one is, from any thread.
  mutable std::once_flag analysed;
  mutable klu_symbolic* symbolic = nullptr;
  mutable klu_common common{};  // its settings; each use works on a copy
  mutable Result<void> analysis;

  Pattern() = default;
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;
  ~Pattern() {
    if (symbolic != nullptr) klu_free_symbolic(&symbolic, &common);
  }

  plan::Pattern view() const {
    return {static_cast<int>(members.size()), column_start, row_index};
  }

  // The position of (row, column), which must be in the pattern.
  std::size_t position(std::size_t row, std::size_t column) const {
    const auto first = row_index.begin() + column_start[column];
    const auto last = row_index.begin() + column_start[column + 1];
    return static_cast<std::size_t>(std::lower_bound(first, last, static_cast<int>(row)) -
                                    row_index.begin());
  }

  std::size_t bytes() const {
    return sizeof(Pattern) + members.size() * sizeof(std::size_t) * 2 +
           (column_start.size() + row_index.size()) * sizeof(int) + elimination.bytes();
  }

  // KLU's symbolic analysis, made once.
  const Result<void>& analyse() const;
};

// A KLU factorisation with a pivot search, for a pole whose diagonal pivots
// were refused.
struct CoupledBlock::Factor {
  klu_numeric* numeric = nullptr;
};

namespace {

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

// The settings of KLU's factorisations.
klu_common klu_settings() {
  klu_common common{};
  klu_defaults(&common);
  // No row scaling.  A burn-up matrix is nearly column diagonally dominant
  // (a nuclide cannot produce more than it loses, and the pole shift adds to
  // the diagonal), so unscaled partial pivoting keeps the diagonal pivots and
  // every density keeps its own relative accuracy.  Scaling rows by their
  // largest entry (a short-lived parent feeding a stable daughter puts 1e8
  // next to 1) makes the search pick off-diagonal pivots and costs small
  // densities up to eight digits.
  // (-1: and no check of the input, which is built sorted and without
  // repeats.)
  common.scale = -1;
  // No block-triangular pre-ordering: the block is strongly connected, and
  // its transversal could move the pivots off the diagonal the pivot
  // search should prefer.
  common.btf = 0;
  return common;
}

// The pattern of a block: every in-block position plus the whole diagonal,
// sorted by column then row, without repeats; its elimination order and
// compiled elimination.  `positions`: the (local row, local column) of the
// in-block triplets.
Result<std::shared_ptr<CoupledBlock::Pattern>> make_pattern(
    std::vector<std::size_t> members, std::span<const std::pair<std::size_t, std::size_t>> positions) {
  const std::size_t m = members.size();
  if (m >= static_cast<std::size_t>(INT_MAX) ||
      positions.size() + m >= static_cast<std::size_t>(INT_MAX)) {
    return fail("Sparse LU symbolic factorization error: a coupled block of {} nuclides with {} "
                "non-zeros is too large",
                m, positions.size() + m);
  }
  std::shared_ptr<CoupledBlock::Pattern> pattern;
  try {
    pattern = std::make_shared<CoupledBlock::Pattern>();
    pattern->members = std::move(members);
    // Bucketed by column, then each column's rows sorted.
    std::vector<int> bucket_start(m + 1, 0);
    for (const auto& [row, column] : positions) ++bucket_start[column + 1];
    for (std::size_t j = 0; j < m; ++j) bucket_start[j + 1] += bucket_start[j] + 1;
    std::vector<int> rows(static_cast<std::size_t>(bucket_start[m]));
    {
      std::vector<int> cursor(bucket_start.begin(), bucket_start.end() - 1);
      for (std::size_t j = 0; j < m; ++j) rows[static_cast<std::size_t>(cursor[j]++)] = static_cast<int>(j);
      for (const auto& [row, column] : positions) {
        rows[static_cast<std::size_t>(cursor[column]++)] = static_cast<int>(row);
      }
    }
    pattern->column_start.assign(m + 1, 0);
    pattern->row_index.reserve(rows.size());
    for (std::size_t j = 0; j < m; ++j) {
      const auto first = rows.begin() + bucket_start[j];
      const auto last = rows.begin() + bucket_start[j + 1];
      std::sort(first, last);
      pattern->row_index.insert(pattern->row_index.end(), first, std::unique(first, last));
      pattern->column_start[j + 1] = static_cast<int>(pattern->row_index.size());
    }
    pattern->diagonal.resize(m);
    for (std::size_t j = 0; j < m; ++j) pattern->diagonal[j] = pattern->position(j, j);
    pattern->common = klu_settings();
  } catch (const std::bad_alloc&) {
    return fail_out_of_memory("Failed to allocate sparse LU workspace");
  }
  KOVA_TRY(pattern->elimination, plan::plan_elimination(pattern->view()));
  return pattern;
}

}  // namespace

const Result<void>& CoupledBlock::Pattern::analyse() const {
  std::call_once(analysed, [this] {
    klu_common settings = common;
    symbolic = klu_analyze(static_cast<int>(members.size()), const_cast<int*>(column_start.data()),
                           const_cast<int*>(row_index.data()), &settings);
    if (symbolic == nullptr) {
      analysis = settings.status == KLU_OUT_OF_MEMORY
                     ? fail_out_of_memory("Failed to allocate sparse LU workspace")
                     : fail("Sparse LU symbolic factorization error: {}",
                            klu_status_text(settings.status));
    }
  });
  return analysis;
}

// The factors of the poles first .. first + count - 1, computed side by side.
struct CoupledBlock::Group {
  std::size_t first = 0;
  std::size_t count = 0;
  Complex* buffer = nullptr;  // each pole's entries after the other
  std::size_t bytes = 0;
  std::vector<Factor> fallback;  // per lane: KLU's factors where the plan was refused
};

struct CoupledBlock::Lu {
  std::vector<Complex> poles;
  bool ahead = false;         // the poles are handed to tasks
  bool keep = false;          // the factors are kept after the sweep used them
  std::vector<Group> groups;  // consecutive poles, at most kMostLanes each
  std::vector<std::size_t> group_of;  // per pole
  // Per group: 0 not started, 1 being factorised, 2 done.
  std::unique_ptr<std::atomic<int>[]> state;
  std::vector<Result<void>> outcome;  // per pole

  static void release(Factor& f) {
    if (f.numeric == nullptr) return;
    klu_common c = klu_settings();
    klu_z_free_numeric(&f.numeric, &c);
  }
  static void release(Group& g) {
    if (g.buffer != nullptr) buffer_pool().give(g.buffer, g.bytes);
    g.buffer = nullptr;
    for (Factor& f : g.fallback) release(f);
  }
  ~Lu() {
    for (Group& g : groups) release(g);
  }
};

CoupledBlock::~CoupledBlock() = default;

const std::vector<std::size_t>& CoupledBlock::members() const { return pattern_->members; }

Result<std::unique_ptr<CoupledBlock>> CoupledBlock::create(std::shared_ptr<const Pattern> pattern,
                                                           std::vector<double> values) {
  std::unique_ptr<CoupledBlock> block(new CoupledBlock());
  try {
    block->rhs_.assign(pattern->members.size(), Complex(0.0, 0.0));
    block->lu_ = std::make_unique<Lu>();
  } catch (const std::bad_alloc&) {
    return fail_out_of_memory("Failed to allocate sparse LU workspace");
  }
  block->pattern_ = std::move(pattern);
  block->values_ = std::move(values);
  return block;
}

Result<std::unique_ptr<CoupledBlock>> CoupledBlock::create(std::vector<std::size_t> members,
                                                           std::span<const Triplet> entries,
                                                           std::span<const double> diagonal) {
  std::vector<std::pair<std::size_t, std::size_t>> positions;
  try {
    positions.reserve(entries.size());
    for (const Triplet& t : entries) positions.emplace_back(t.row, t.column);
  } catch (const std::bad_alloc&) {
    return fail_out_of_memory("Failed to allocate sparse LU workspace");
  }
  KOVA_TRY(auto pattern, make_pattern(std::move(members), positions));
  // Values: in-block triplets in their order, then the diagonal of each
  // member, each summed into its position.
  std::vector<double> values;
  try {
    values.assign(pattern->row_index.size(), 0.0);
  } catch (const std::bad_alloc&) {
    return fail_out_of_memory("Failed to allocate sparse LU workspace");
  }
  for (const Triplet& t : entries) values[pattern->position(t.row, t.column)] += t.value;
  for (std::size_t j = 0; j < pattern->members.size(); ++j) values[pattern->diagonal[j]] += diagonal[j];
  return create(std::shared_ptr<const Pattern>(std::move(pattern)), std::move(values));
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

// The sizes of the groups of `poles` poles.  Side by side in vector lanes,
// two poles cost hardly more than one (one lane leaves half of a 128-bit
// unit idle) and four cost about twice as much as two.  When tasks
// factorise ahead of the sweep, the first groups are of two poles, so that
// the sweep waits for one short factorisation before its first solve and
// finds the next poles ready while the later groups of four are still
// being made; otherwise all are of four.
std::vector<std::size_t> group_sizes(std::size_t poles, bool ahead) {
  std::vector<std::size_t> sizes;
  std::size_t left = poles;
  if (ahead) {
    for (int g = 0; g < 4 && left > 0; ++g) {
      sizes.push_back(std::min<std::size_t>(2, left));
      left -= sizes.back();
    }
  }
  while (left > 0) {
    sizes.push_back(std::min(plan::kMostLanes, left));
    left -= sizes.back();
  }
  return sizes;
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
  for (const std::size_t p : pattern_->diagonal) {
    work[2 * p] = values_[p] - theta.real();
    work[2 * p + 1] = 0.0 - theta.imag();
  }
}

// Factorisation with a pivot search.
Result<void> CoupledBlock::fresh(Complex theta, Factor& out) const {
  KOVA_TRY_VOID(pattern_->analyse());
  thread_local std::vector<double> work;
  try {
    shifted(theta, work);
  } catch (const std::bad_alloc&) {
    return fail_out_of_memory("Failed to allocate sparse LU workspace");
  }
  klu_common common = pattern_->common;
  // KLU reads the pattern only (its interface predates const).
  out.numeric = klu_z_factor(const_cast<int*>(pattern_->column_start.data()),
                             const_cast<int*>(pattern_->row_index.data()), work.data(),
                             pattern_->symbolic, &common);
  if (out.numeric == nullptr) return std::unexpected(factor_error(common, size()));
  return {};
}

Result<void> CoupledBlock::factorise(std::span<const Complex> poles, bool ahead, bool keep) {
  Lu& lu = *lu_;
  for (Group& g : lu.groups) Lu::release(g);
  lu.groups.clear();
  try {
    lu.poles.assign(poles.begin(), poles.end());
    lu.ahead = ahead;
    lu.keep = keep;
    const auto sizes = group_sizes(poles.size(), ahead);
    lu.groups.resize(sizes.size());
    lu.group_of.resize(poles.size());
    std::size_t first = 0;
    for (std::size_t g = 0; g < sizes.size(); ++g) {
      lu.groups[g].first = first;
      lu.groups[g].count = sizes[g];
      for (std::size_t i = 0; i < sizes[g]; ++i) lu.group_of[first + i] = g;
      first += sizes[g];
    }
    lu.outcome.assign(poles.size(), Result<void>{});
    lu.state.reset(new std::atomic<int>[sizes.size()]);
  } catch (const std::bad_alloc&) {
    failed_pole_ = 0;
    return fail_out_of_memory("Failed to allocate sparse LU workspace");
  }
  for (std::size_t g = 0; g < lu.groups.size(); ++g) lu.state[g].store(0, std::memory_order_relaxed);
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
  const plan::Plan& elimination = pattern_->elimination;
  group.bytes = group.count * elimination.entries() * sizeof(Complex);
  group.buffer = static_cast<Complex*>(buffer_pool().take(group.bytes));
  if (group.buffer == nullptr) {
    group.bytes = 0;
    refuse_all(fail_out_of_memory("Failed to allocate sparse LU workspace"));
    return;
  }
  bool refused[plan::kMostLanes] = {};
  try {
    const std::span<const Complex> thetas(lu.poles.data() + group.first, group.count);
    plan::kernel()(elimination, values_.data(), thetas, group.buffer, refused);
    group.fallback.assign(group.count, Factor{});
  } catch (const std::bad_alloc&) {
    refuse_all(fail_out_of_memory("Failed to allocate sparse LU workspace"));
    return;
  }
  for (std::size_t w = 0; w < group.count; ++w) {
    if (!refused[w]) continue;
    lu.outcome[group.first + w] = fresh(lu.poles[group.first + w], group.fallback[w]);
  }
}

void CoupledBlock::claim(std::size_t pole) {
  Lu& lu = *lu_;
  const std::size_t g = lu.group_of[pole];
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
  // has started is running, so waiting for it ends.  Meanwhile this thread
  // factorises the next group no task has started rather than wait idle:
  // the sweep needs it soon after.
  claim(pole);
  const std::size_t g = lu.group_of[pole];
  std::size_t next = g + 1;
  while (lu.state[g].load(std::memory_order_acquire) != 2) {
    while (next < lu.groups.size() && lu.state[next].load(std::memory_order_acquire) != 0) ++next;
    if (next < lu.groups.size()) {
      claim(lu.groups[next].first);
    } else {
      std::this_thread::yield();
    }
  }
  if (!lu.outcome[pole]) {
    failed_pole_ = pole;
    return lu.outcome[pole];
  }
  Group& group = lu.groups[g];
  const std::size_t lane = pole - group.first;
  if (klu_numeric* numeric = group.fallback[lane].numeric; numeric != nullptr) {
    const int m = static_cast<int>(size());
    klu_common common = pattern_->common;
    // std::complex<double> is laid out as (real, imaginary), as KLU expects.
    if (!klu_z_solve(pattern_->symbolic, numeric, m, 1, reinterpret_cast<double*>(rhs_.data()),
                     &common)) {
      return fail("Sparse LU numeric factorization error: triangular solve failed: {}",
                  klu_status_text(common.status));
    }
  } else {
    thread_local std::vector<double> z;
    const plan::Plan& elimination = pattern_->elimination;
    try {
      plan::solve(elimination, group.buffer + lane * elimination.entries(), rhs_, z);
    } catch (const std::bad_alloc&) {
      return fail_out_of_memory("Failed to allocate sparse LU workspace");
    }
  }
  // Factors used for the last time are dropped unless kept for another
  // sweep.
  if (!lu.keep && lane + 1 == group.count) Lu::release(group);
  return {};
}

std::size_t CoupledBlock::bytes() const {
  std::size_t total = sizeof(CoupledBlock) + values_.size() * sizeof(double) +
                      rhs_.size() * sizeof(Complex) + pattern_->bytes();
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

namespace {

// The structure of a step that depends only on where its matrix has
// entries: the block-triangular split, the coupled blocks' patterns with
// their compiled eliminations, the couplings between blocks, and where each
// triplet's value goes.  Made once per pattern and shared, read-only, by
// every step with that pattern.
struct SplitPattern {
  std::size_t n = 0;
  // The pattern itself: per triplet its row, and its column times two plus
  // one where its value is zero.
  std::vector<std::uint64_t> key;
  std::uint64_t hash = 0;

  // The blocks in topological order: a single nuclide, or a coupled block
  // whose values start at `values_at` in the step's values.
  struct BlockShape {
    std::size_t single = 0;
    std::shared_ptr<const CoupledBlock::Pattern> coupled;
    std::size_t values_at = 0;
  };
  std::vector<BlockShape> blocks;
  std::size_t value_count = 0;
  // Per row, the columns of its couplings to earlier blocks (in triplet
  // order).
  std::vector<std::size_t> coupling_start;  // n + 1
  std::vector<std::size_t> coupling_column;
  // Per triplet, where its value goes: (index << 2) | kind.
  static constexpr std::uint64_t kDiagonal = 0;  // index: the row
  static constexpr std::uint64_t kInBlock = 1;   // index: in the values
  static constexpr std::uint64_t kCoupling = 2;  // index: the coupling
  std::vector<std::uint64_t> destination;

  std::size_t bytes = 0;

  bool matches(std::span<const Triplet> triplets, std::size_t n_, std::uint64_t hash_) const;
};

// The key words of a triplet.
std::uint64_t key_row(const Triplet& t) { return static_cast<std::uint64_t>(t.row); }
std::uint64_t key_column(const Triplet& t) {
  return (static_cast<std::uint64_t>(t.column) << 1) | (t.value == 0.0 ? 1 : 0);
}

std::uint64_t pattern_hash(std::span<const Triplet> triplets, std::size_t n) {
  // FNV-1a over the key words.
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&h](std::uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  mix(n);
  mix(triplets.size());
  for (const Triplet& t : triplets) {
    mix(key_row(t));
    mix(key_column(t));
  }
  return h;
}

bool SplitPattern::matches(std::span<const Triplet> triplets, std::size_t n_, std::uint64_t hash_) const {
  if (hash != hash_ || n != n_ || key.size() != 2 * triplets.size()) return false;
  for (std::size_t k = 0; k < triplets.size(); ++k) {
    if (key[2 * k] != key_row(triplets[k]) || key[2 * k + 1] != key_column(triplets[k])) return false;
  }
  return true;
}

Result<std::shared_ptr<const SplitPattern>> make_split_pattern(std::span<const Triplet> triplets,
                                                               std::size_t n, std::uint64_t hash) {
  auto split = std::make_shared<SplitPattern>();
  split->n = n;
  split->hash = hash;
  split->key.resize(2 * triplets.size());
  for (std::size_t k = 0; k < triplets.size(); ++k) {
    split->key[2 * k] = key_row(triplets[k]);
    split->key[2 * k + 1] = key_column(triplets[k]);
  }
  // Topological split into strongly connected blocks.
  const auto components = components_of(coupling_graph(triplets, n), n);
  std::vector<std::size_t> block_of(n), local_of(n);
  for (std::size_t b = 0; b < components.size(); ++b) {
    for (std::size_t j = 0; j < components[b].size(); ++j) {
      block_of[components[b][j]] = b;
      local_of[components[b][j]] = j;
    }
  }

  // Per row the couplings to earlier blocks (row-compressed, in triplet
  // order); per block the positions of its in-block triplets.
  auto& coupling_start = split->coupling_start;
  coupling_start.assign(n + 1, 0);
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> in_block(components.size());
  for (const Triplet& t : triplets) {
    if (t.row == t.column) continue;
    if (block_of[t.row] == block_of[t.column]) {
      in_block[block_of[t.row]].emplace_back(local_of[t.row], local_of[t.column]);
    } else {
      ++coupling_start[t.row + 1];
    }
  }
  for (std::size_t r = 0; r < n; ++r) coupling_start[r + 1] += coupling_start[r];
  split->coupling_column.resize(coupling_start[n]);

  // The coupled blocks' patterns, with their orders and eliminations: in
  // parallel when there are several large ones.  Each is made the same way
  // whichever thread makes it.
  std::vector<std::size_t> coupled;
  std::size_t total = 0;
  for (std::size_t b = 0; b < components.size(); ++b) {
    if (components[b].size() > 1) {
      coupled.push_back(b);
      total += in_block[b].size() + components[b].size();
    }
  }
  std::vector<Result<std::shared_ptr<CoupledBlock::Pattern>>> patterns(coupled.size());
  auto make = [&](std::size_t k) {
    const std::size_t b = coupled[k];
    patterns[k] = make_pattern(components[b], in_block[b]);
  };
  if (kova::parallel::concurrency() > 1 && total >= kParallelNonzeros && coupled.size() > 1) {
    kova::parallel::for_each_index(coupled.size(), make);
  } else {
    for (std::size_t k = 0; k < coupled.size(); ++k) make(k);
  }
  for (auto& p : patterns) {
    if (!p) return std::unexpected(p.error());
  }

  split->blocks.resize(components.size());
  std::vector<std::size_t> values_at(components.size(), 0);
  for (std::size_t b = 0, k = 0; b < components.size(); ++b) {
    auto& shape = split->blocks[b];
    if (components[b].size() == 1) {
      shape.single = components[b][0];
      continue;
    }
    shape.coupled = std::move(*patterns[k++]);
    shape.values_at = split->value_count;
    values_at[b] = split->value_count;
    split->value_count += shape.coupled->row_index.size();
    split->bytes += shape.coupled->bytes();
  }

  // Where each triplet's value goes.
  split->destination.resize(triplets.size());
  {
    std::vector<std::size_t> cursor(coupling_start.begin(), coupling_start.end() - 1);
    for (std::size_t k = 0; k < triplets.size(); ++k) {
      const Triplet& t = triplets[k];
      std::uint64_t to;
      if (t.row == t.column) {
        to = (static_cast<std::uint64_t>(t.row) << 2) | SplitPattern::kDiagonal;
      } else if (const std::size_t b = block_of[t.row]; b == block_of[t.column]) {
        const std::size_t at = values_at[b] + split->blocks[b].coupled->position(local_of[t.row],
                                                                                 local_of[t.column]);
        to = (static_cast<std::uint64_t>(at) << 2) | SplitPattern::kInBlock;
      } else {
        const std::size_t c = cursor[t.row]++;
        split->coupling_column[c] = t.column;
        to = (static_cast<std::uint64_t>(c) << 2) | SplitPattern::kCoupling;
      }
      split->destination[k] = to;
    }
  }
  split->bytes += sizeof(SplitPattern) + split->key.size() * sizeof(std::uint64_t) +
                  split->blocks.size() * sizeof(SplitPattern::BlockShape) +
                  (coupling_start.size() + split->coupling_column.size()) * sizeof(std::size_t) +
                  split->destination.size() * sizeof(std::uint64_t);
  return std::shared_ptr<const SplitPattern>(std::move(split));
}

// The patterns of recent steps, process-wide, the most recently used last.
class PatternCache {
 public:
  std::shared_ptr<const SplitPattern> find(std::span<const Triplet> triplets, std::size_t n,
                                           std::uint64_t hash) {
    std::vector<std::shared_ptr<const SplitPattern>> candidates;
    {
      std::lock_guard lock(mutex_);
      for (const auto& e : entries_) {
        if (e->hash == hash && e->n == n) candidates.push_back(e);
      }
    }
    // Compared outside the lock: other threads look up their own patterns
    // meanwhile.
    for (const auto& c : candidates) {
      if (!c->matches(triplets, n, hash)) continue;
      std::lock_guard lock(mutex_);
      ++hits_;
      touch(c);
      return c;
    }
    return nullptr;
  }

  // Keeps `made` unless an equal pattern arrived meanwhile; returns the one
  // kept.
  std::shared_ptr<const SplitPattern> keep(std::shared_ptr<const SplitPattern> made) {
    std::lock_guard lock(mutex_);
    ++misses_;
    if (made->bytes > pattern_cache_limit) return made;
    try {
      for (const auto& e : entries_) {
        if (e->hash == made->hash && e->n == made->n && e->key == made->key) return e;
      }
      while (!entries_.empty() && bytes_ + made->bytes > pattern_cache_limit) {
        bytes_ -= entries_.front()->bytes;
        entries_.erase(entries_.begin());
      }
      entries_.push_back(made);
      bytes_ += made->bytes;
    } catch (const std::bad_alloc&) {
      // Not kept; the step goes on with its own.
    }
    return made;
  }

  PatternCacheStats stats() {
    std::lock_guard lock(mutex_);
    return {entries_.size(), bytes_, hits_, misses_};
  }

 private:
  void touch(const std::shared_ptr<const SplitPattern>& e) {
    const auto it = std::find(entries_.begin(), entries_.end(), e);
    if (it != entries_.end()) std::rotate(it, it + 1, entries_.end());
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<const SplitPattern>> entries_;
  std::size_t bytes_ = 0;
  std::size_t hits_ = 0;
  std::size_t misses_ = 0;
};

PatternCache& pattern_cache() {
  // Never destroyed: steps may run while the process exits.
  static PatternCache* cache = new PatternCache();
  return *cache;
}

}  // namespace

PatternCacheStats pattern_cache_stats() { return pattern_cache().stats(); }

// The block-triangular split of A dt with the factors of every coupled block
// for every pole: everything of a step that does not depend on N0.
struct Split {
  std::shared_ptr<const SplitPattern> pattern;
  std::vector<Block> blocks;
  std::vector<double> coupling_value;  // A dt of each coupling

  std::size_t bytes() const {
    std::size_t total = sizeof(Split) + blocks.size() * sizeof(Block) +
                        coupling_value.size() * sizeof(double) + pattern->bytes;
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
// pole during the sweep.
Result<std::unique_ptr<Split>> make_split(std::span<const Triplet> triplets, std::size_t n,
                                          std::span<const Complex> poles, double dt, bool keep) {
  const std::uint64_t hash = pattern_hash(triplets, n);
  auto pattern = pattern_cache().find(triplets, n, hash);
  if (!pattern) {
    KOVA_TRY(auto made, make_split_pattern(triplets, n, hash));
    pattern = pattern_cache().keep(std::move(made));
  }
  const SplitPattern& shape = *pattern;

  auto split = std::make_unique<Split>();
  split->pattern = pattern;
  // Scatter A dt in triplet order: the diagonal, the in-block values of the
  // coupled blocks, and the couplings to earlier blocks.
  std::vector<double> diagonal(n, 0.0);
  std::vector<double> values(shape.value_count, 0.0);
  split->coupling_value.resize(shape.coupling_column.size());
  for (std::size_t k = 0; k < triplets.size(); ++k) {
    const double v = dt * triplets[k].value;
    const std::uint64_t to = shape.destination[k];
    const auto at = static_cast<std::size_t>(to >> 2);
    switch (to & 3) {
      case SplitPattern::kDiagonal: diagonal[at] += v; break;
      case SplitPattern::kInBlock: values[at] += v; break;
      default: split->coupling_value[at] = v; break;
    }
  }

  auto& blocks = split->blocks;
  blocks.reserve(shape.blocks.size());
  std::vector<CoupledBlock*> coupled;
  for (const auto& b : shape.blocks) {
    if (!b.coupled) {
      blocks.emplace_back(SingleNuclide{b.single, diagonal[b.single]});
      continue;
    }
    const auto& members = b.coupled->members;
    const auto first = values.begin() + static_cast<std::ptrdiff_t>(b.values_at);
    std::vector<double> own(first, first + static_cast<std::ptrdiff_t>(b.coupled->row_index.size()));
    for (std::size_t j = 0; j < members.size(); ++j) own[b.coupled->diagonal[j]] += diagonal[members[j]];
    KOVA_TRY(auto block, CoupledBlock::create(b.coupled, std::move(own)));
    coupled.push_back(block.get());
    blocks.emplace_back(std::move(block));
  }

  // The poles are factorised during the sweep or by tasks beside it.  Each
  // factorisation is computed the same way whichever thread computes it and
  // in whatever order, so the result does not depend on the number of
  // threads.
  const bool threads = kova::parallel::concurrency() > 1;
  for (CoupledBlock* c : coupled) {
    KOVA_TRY_VOID(c->factorise(poles, threads && c->nonzeros() >= kParallelNonzeros, keep));
  }
  return split;
}

Result<std::vector<double>> sweep(Split& split, std::size_t n, std::span<const double> n0,
                                  std::span<const Complex> residues,
                                  std::span<const Complex> poles) {
  const auto& coupling_start = split.pattern->coupling_start;
  const auto& coupling_column = split.pattern->coupling_column;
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

namespace testing {
void fail_factor_buffers_after(std::size_t successes) { buffer_failures.after(successes); }
void fail_factor_buffers_never() { buffer_failures.never(); }
}  // namespace testing

}  // namespace kova::cram
