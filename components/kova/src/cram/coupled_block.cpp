// The coupled blocks of the CRAM48 solver: their patterns, the factorisation
// of their poles through the compiled elimination (KLU with a pivot search
// where a diagonal pivot is refused), and the solves with those factors.
//
// The order of floating-point operations below is deliberate: results are
// reproducible to the last bit across platforms (the build keeps a*b+c
// uncontracted), and a few of them are pinned by tests.
#include "coupled_block.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include <kova/common/out_of_memory.hpp>

#include "block_pattern.hpp"

namespace kova::cram {

// A KLU factorisation with a pivot search, for a pole whose diagonal pivots
// were refused.
struct CoupledBlock::Factor {
  klu_numeric* numeric = nullptr;
};

namespace {

// Buffers of factor values refused as when memory runs out (set by tests).
kova::InjectedFailures buffer_failures;

// The large buffers of factor values, kept when freed for the next buffer of
// the same size: the pole groups of a block all have factors of one size,
// and a fresh allocation of megabytes costs page faults on every step.  At most POOL_BYTES are kept; the
// pool lives as long as the process.
class BufferPool {
 public:
  static constexpr std::size_t MIN_BYTES = std::size_t{64} << 10;
  static constexpr std::size_t POOL_BYTES = std::size_t{64} << 20;

  void* take(std::size_t bytes) {
    if (buffer_failures.refuse()) return nullptr;
    if (bytes >= MIN_BYTES) {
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
    if (bytes >= MIN_BYTES) {
      std::lock_guard lock(mutex_);
      if (held_ + bytes <= POOL_BYTES) {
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

}  // namespace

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
  std::vector<Group> groups;  // consecutive poles, at most MOST_LANES each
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
    sizes.push_back(std::min(plan::MOST_LANES, left));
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
  bool refused[plan::MOST_LANES] = {};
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

namespace testing {
void fail_factor_buffers_after(std::size_t successes) { buffer_failures.after(successes); }
void fail_factor_buffers_never() { buffer_failures.never(); }
}  // namespace testing

}  // namespace kova::cram
