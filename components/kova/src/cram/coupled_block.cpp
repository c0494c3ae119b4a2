// The coupled blocks of the CRAM48 solver: their patterns, the factorisation
// of their poles through the compiled elimination (KLU with a pivot search
// where a diagonal pivot is refused), and the solves with those factors.
//
// The order of floating-point operations below is deliberate: results are
// reproducible to the last bit across platforms (the build keeps a*b+c
// uncontracted), and a few of them are pinned by tests.
#include "coupled_block.hpp"

#include <algorithm>
#include <chrono>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include <sys/mman.h>

#include <kova/common/machine.hpp>
#include <kova/common/out_of_memory.hpp>
#include <kova/common/parallel.hpp>
#include <tbb/task_arena.h>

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
// and a fresh allocation of megabytes costs page faults on every step.  At
// most POOL_BYTES are kept; the pool lives as long as the process.
//
// Buffers of HUGE_BYTES or more are whole huge pages, where the system
// offers them: the elimination writes four poles' factors at once and the
// solves read them back, megabytes apart, and with small pages the address
// translations of those accesses miss the TLB (on the decay sublibrary's
// largest block, huge pages cut the factorisations by a fifth and the
// solves by a third).
class BufferPool {
 public:
  static constexpr std::size_t MIN_BYTES = std::size_t{64} << 10;
  static constexpr std::size_t POOL_BYTES = std::size_t{64} << 20;
  static constexpr std::size_t HUGE_BYTES = std::size_t{2} << 20;

  // The bytes a buffer asked for `bytes` holds.
  static std::size_t capacity(std::size_t bytes) {
    return bytes >= HUGE_BYTES ? (bytes + HUGE_BYTES - 1) / HUGE_BYTES * HUGE_BYTES : bytes;
  }

  void* take(std::size_t bytes) {
    if (buffer_failures.refuse()) return nullptr;
    bytes = capacity(bytes);
    if (bytes >= MIN_BYTES) {
      // The buffer of this size given back last (equal keys keep the order
      // they came in): its lines and address translations are the likeliest
      // still to be near the core.
      std::lock_guard lock(mutex_);
      if (auto it = free_.upper_bound(bytes); it != free_.begin() && std::prev(it)->first == bytes) {
        --it;
        void* p = it->second;
        free_.erase(it);
        held_ -= bytes;
        return p;
      }
    }
    if (bytes < HUGE_BYTES) return std::malloc(bytes);
    void* p = std::aligned_alloc(HUGE_BYTES, bytes);
#if defined(MADV_HUGEPAGE)
    if (p != nullptr) ::madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return p;
  }

  void give(void* p, std::size_t bytes) {
    if (p == nullptr) return;
    bytes = capacity(bytes);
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
    std::free(p);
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

// The factors of the poles of one group, as one thread made them: each
// pole's entries after the other, KLU's factors where a lane's diagonal
// pivots were refused, and each pole's outcome.
struct CoupledBlock::Factors {
  Complex* buffer = nullptr;
  std::size_t bytes = 0;
  std::vector<Factor> fallback;
  std::vector<Result<void>> outcome;
  bool by_helper = false;  // made by a helper task, not by the sweep

  static void release(Factor& f) {
    if (f.numeric == nullptr) return;
    klu_common c = klu_settings();
    klu_z_free_numeric(&f.numeric, &c);
  }
  // Gives the buffers back; the outcomes stay.
  void release() {
    if (buffer != nullptr) buffer_pool().give(buffer, bytes);
    buffer = nullptr;
    for (Factor& f : fallback) release(f);
  }
  ~Factors() { release(); }
};

// Poles first .. first + count - 1, factorised side by side.  Any thread may
// start on a group; the sweep also starts on a group another thread is
// factorising rather than wait for it.  The first thread to finish
// publishes its factors in `ready` and sets `done`, which tells the others
// to stop.
struct CoupledBlock::Group {
  std::size_t first = 0;
  std::size_t count = 0;
  std::atomic<bool> started{false};
  std::atomic<Factors*> ready{nullptr};
  std::atomic<bool> done{false};
  // The sweep needed the group while another thread was still making it.
  std::atomic<bool> contested{false};
};

struct CoupledBlock::Lu {
  std::shared_ptr<const Pattern> pattern;
  std::shared_ptr<const std::vector<double>> values;
  std::vector<Complex> poles;
  bool ahead = false;  // helpers factorise groups ahead of the sweep
  bool keep = false;   // the factors are kept after the sweep used them
  std::unique_ptr<Group[]> groups;  // consecutive poles, at most MOST_LANES each
  std::size_t group_count = 0;
  std::vector<std::size_t> group_of;  // per pole

  ~Lu() {
    for (std::size_t g = 0; g < group_count; ++g) delete groups[g].ready.load(std::memory_order_acquire);
  }

  // Factorises group `g` in this thread, giving up where `stop` is found set
  // (another thread published first).  Returns the published factors, or
  // nullptr where this thread gave up or could not get the memory; `error`
  // then tells which (an out-of-memory error, or nothing).
  Factors* make(std::size_t g, const std::atomic<bool>* stop, bool by_helper, Result<void>& error);
};

namespace {

// The interleaved complex values of (A dt - theta I).
void shifted(const CoupledBlock::Pattern& pattern, const std::vector<double>& values, Complex theta,
             std::vector<double>& work) {
  const std::size_t nz = values.size();
  work.resize(2 * nz);
  for (std::size_t k = 0; k < nz; ++k) {
    work[2 * k] = values[k];
    work[2 * k + 1] = 0.0;
  }
  for (const std::size_t p : pattern.diagonal) {
    work[2 * p] = values[p] - theta.real();
    work[2 * p + 1] = 0.0 - theta.imag();
  }
}

Error factor_error(const klu_common& common, std::size_t members) {
  if (common.status == KLU_SINGULAR) {
    return Error(fmt::format("Sparse LU numeric factorization error: {} (zero pivot in column {} "
                             "of a coupled block of {} nuclides)",
                             klu_status_text(common.status), common.singular_col, members));
  }
  return Error(fmt::format("Sparse LU numeric factorization error: {}",
                           klu_status_text(common.status)));
}

// Factorisation with a pivot search.
Result<klu_numeric*> fresh(const CoupledBlock::Pattern& pattern, const std::vector<double>& values,
                           Complex theta) {
  KOVA_TRY_VOID(pattern.analyse());
  thread_local std::vector<double> work;
  try {
    shifted(pattern, values, theta, work);
  } catch (const std::bad_alloc&) {
    return fail_out_of_memory("Failed to allocate sparse LU workspace");
  }
  klu_common common = pattern.common;
  // KLU reads the pattern only (its interface predates const).
  klu_numeric* numeric = klu_z_factor(const_cast<int*>(pattern.column_start.data()),
                                      const_cast<int*>(pattern.row_index.data()), work.data(),
                                      pattern.symbolic, &common);
  if (numeric == nullptr) return std::unexpected(factor_error(common, pattern.members.size()));
  return numeric;
}

// The sizes of the groups of `poles` poles.  Side by side in vector lanes,
// two poles cost hardly more than one (one lane leaves half of a 128-bit
// unit idle) and four cost about twice as much as two.  When helpers
// factorise ahead of the sweep, the first groups are of two poles, so that
// the sweep factorises one short group before its first solve and finds
// the next poles ready while the later groups of four are still being
// made; otherwise all are of four.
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

CoupledBlock::~CoupledBlock() = default;

const std::vector<std::size_t>& CoupledBlock::members() const { return pattern_->members; }

Result<std::unique_ptr<CoupledBlock>> CoupledBlock::create(std::shared_ptr<const Pattern> pattern,
                                                           std::vector<double> values) {
  std::unique_ptr<CoupledBlock> block(new CoupledBlock());
  try {
    block->rhs_.assign(pattern->members.size(), Complex(0.0, 0.0));
    block->values_ = std::make_shared<const std::vector<double>>(std::move(values));
  } catch (const std::bad_alloc&) {
    return fail_out_of_memory("Failed to allocate sparse LU workspace");
  }
  block->pattern_ = std::move(pattern);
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

Result<void> CoupledBlock::factorise(std::span<const Complex> poles, bool ahead, bool keep) {
  // A new factorisation; helpers still at work on an earlier one hold that
  // one until they stop.
  if (lu_) {
    for (std::size_t g = 0; g < lu_->group_count; ++g) lu_->groups[g].done.store(true, std::memory_order_release);
  }
  lu_.reset();
  try {
    auto lu = std::make_shared<Lu>();
    lu->pattern = pattern_;
    lu->values = values_;
    lu->poles.assign(poles.begin(), poles.end());
    lu->ahead = ahead;
    lu->keep = keep;
    const auto sizes = group_sizes(poles.size(), ahead);
    lu->groups.reset(new Group[sizes.size()]);
    lu->group_count = sizes.size();
    lu->group_of.resize(poles.size());
    std::size_t first = 0;
    for (std::size_t g = 0; g < sizes.size(); ++g) {
      lu->groups[g].first = first;
      lu->groups[g].count = sizes[g];
      for (std::size_t i = 0; i < sizes[g]; ++i) lu->group_of[first + i] = g;
      first += sizes[g];
    }
    lu_ = std::move(lu);
  } catch (const std::bad_alloc&) {
    failed_pole_ = 0;
    return fail_out_of_memory("Failed to allocate sparse LU workspace");
  }
  return {};
}

// Factorises the poles of group `g` with the compiled elimination.  A pole
// with a refused diagonal pivot (too small next to the entries below it, or
// cancelled to nearly nothing) is factorised by KLU with a pivot search.
CoupledBlock::Factors* CoupledBlock::Lu::make(std::size_t g, const std::atomic<bool>* stop,
                                              bool by_helper, Result<void>& error) {
  Group& group = groups[g];
  const plan::Plan& elimination = pattern->elimination;
  auto out_of_memory = [&] {
    error = fail_out_of_memory("Failed to allocate sparse LU workspace");
    return nullptr;
  };
  std::unique_ptr<Factors> mine;
  try {
    mine = std::make_unique<Factors>();
    mine->outcome.assign(group.count, Result<void>{});
    mine->fallback.assign(group.count, Factor{});
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
  mine->by_helper = by_helper;
  mine->bytes = group.count * elimination.entries() * sizeof(Complex);
  mine->buffer = static_cast<Complex*>(buffer_pool().take(mine->bytes));
  if (mine->buffer == nullptr) return out_of_memory();
  bool refused[plan::MOST_LANES] = {};
  const std::span<const Complex> thetas(poles.data() + group.first, group.count);
  try {
    if (!plan::stoppable_kernel()(elimination, values->data(), thetas, mine->buffer, refused, stop)) {
      error = Result<void>{};
      return nullptr;
    }
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
  for (std::size_t w = 0; w < group.count; ++w) {
    if (!refused[w]) continue;
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      error = Result<void>{};
      return nullptr;
    }
    auto numeric = fresh(*pattern, *values, poles[group.first + w]);
    if (numeric) {
      mine->fallback[w].numeric = *numeric;
    } else {
      mine->outcome[w] = std::unexpected(numeric.error());
    }
  }
  // Published unless another thread was first.
  Factors* expected = nullptr;
  if (group.ready.compare_exchange_strong(expected, mine.get(), std::memory_order_acq_rel)) {
    group.done.store(true, std::memory_order_release);
    return mine.release();
  }
  return expected;
}

void CoupledBlock::claim(std::size_t pole) {
  Lu& lu = *lu_;
  Group& group = lu.groups[lu.group_of[pole]];
  if (group.started.exchange(true, std::memory_order_acq_rel)) return;
  Result<void> error;
  if (lu.make(lu.group_of[pole], nullptr, false, error) == nullptr && !error) {
    // Out of memory: the group is left to the sweep, which reports it.
    group.started.store(false, std::memory_order_release);
  }
}

std::size_t CoupledBlock::unstarted() const {
  std::size_t open = 0;
  for (std::size_t g = 0; g < lu_->group_count; ++g) {
    open += !lu_->groups[g].started.load(std::memory_order_relaxed);
  }
  return open;
}

void CoupledBlock::hold(std::size_t pole) {
  lu_->groups[lu_->group_of[pole]].started.store(true, std::memory_order_release);
}

bool CoupledBlock::ahead() const { return lu_->ahead; }
std::size_t CoupledBlock::poles() const { return lu_->poles.size(); }

Result<void> CoupledBlock::solve(std::size_t pole) {
  Lu& lu = *lu_;
  const std::size_t g = lu.group_of[pole];
  Group& group = lu.groups[g];
  Factors* factors = group.ready.load(std::memory_order_acquire);
  while (factors == nullptr) {
    // Not ready: factorised here, whether or not another thread has started
    // on it; if that thread finishes first, this one stops and takes its
    // factors.
    const bool other = group.started.exchange(true, std::memory_order_acq_rel);
    if (other) group.contested.store(true, std::memory_order_relaxed);
    Result<void> error;
    factors = lu.make(g, other ? &group.done : nullptr, false, error);
    if (factors == nullptr && !error) {
      failed_pole_ = pole;
      return error;
    }
    if (factors == nullptr) factors = group.ready.load(std::memory_order_acquire);
    // Stopped, yet nothing published: the group was given up by a sweep
    // that failed before it; made here to the end.
    if (factors == nullptr) {
      factors = lu.make(g, nullptr, false, error);
      if (factors == nullptr) {
        failed_pole_ = pole;
        return error;
      }
    }
  }
  const std::size_t lane = pole - group.first;
  if (!factors->outcome[lane]) {
    failed_pole_ = pole;
    return factors->outcome[lane];
  }
  if (factors->buffer == nullptr) {
    return fail("Sparse LU numeric factorization error: the factors of pole {} were dropped",
                pole + 1);
  }
  if (klu_numeric* numeric = factors->fallback[lane].numeric; numeric != nullptr) {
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
      plan::solve(elimination, factors->buffer + lane * elimination.entries(), rhs_, z);
    } catch (const std::bad_alloc&) {
      return fail_out_of_memory("Failed to allocate sparse LU workspace");
    }
  }
  // Factors used for the last time are dropped unless kept for another
  // sweep.
  if (!lu.keep && lane + 1 == group.count) factors->release();
  return {};
}

std::size_t CoupledBlock::bytes() const {
  std::size_t total = sizeof(CoupledBlock) + values_->size() * sizeof(double) +
                      rhs_.size() * sizeof(Complex) + pattern_->bytes();
  if (!lu_) return total;
  for (std::size_t g = 0; g < lu_->group_count; ++g) {
    const Factors* f = lu_->groups[g].ready.load(std::memory_order_acquire);
    if (f == nullptr) continue;
    if (f->buffer != nullptr) total += BufferPool::capacity(f->bytes);
    for (const Factor& factor : f->fallback) {
      if (factor.numeric == nullptr) continue;
      const klu_numeric& k = *factor.numeric;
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
// Helpers

namespace {

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The last few seconds per multiply-add of sweeps of one way; their median
// stands for the way, so that one sweep slowed by a burst of other work
// does not swing the choice.
class Samples {
 public:
  static constexpr int KEPT = Helpers::SAMPLES;
  void add(double rate) {
    last_[next_] = rate;
    next_ = (next_ + 1) % KEPT;
    count_ = std::min(count_ + 1, KEPT);
  }
  void clear() { count_ = next_ = 0; }
  int count() const { return count_; }
  double median() const {
    if (count_ == 0) return -1.0;
    if (count_ == 1) return last_[0];
    if (count_ == 2) return 0.5 * (last_[0] + last_[1]);
    const double a = last_[0], b = last_[1], c = last_[2];
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
  }

 private:
  double last_[KEPT] = {};
  int count_ = 0;
  int next_ = 0;
};

// What earlier sweeps measured, process-wide.
struct Measured {
  std::mutex mutex;
  Samples helped, alone;
  int wanted = -1;            // helpers of the next sweep with helpers; negative: every other thread
  unsigned since_other = 0;   // sweeps since the way not taking the lead was last tried

  Helpers::Rates rates() const {
    return {helped.median(), alone.median(), helped.count(), alone.count()};
  }

  // A sweep's seconds per multiply-add, into the samples of its way.
  static void record(Samples& samples, double seconds, double work) {
    if (!(work > 0.0) || !(seconds >= 0.0)) return;
    samples.add(seconds / work);
  }
};

Measured& measured() {
  static Measured* m = new Measured();  // never destroyed: sweeps may run at exit
  return *m;
}

}  // namespace

bool Helpers::helpers_lead(const Rates& rates) { return rates.helped < LEAD * rates.alone; }

bool Helpers::with_helpers(const Rates& rates, unsigned since_other) {
  // Each way in turn until each has its samples, with helpers first.
  if (rates.helped_samples < SAMPLES || rates.alone_samples < SAMPLES) {
    return rates.helped_samples <= rates.alone_samples;
  }
  const bool lead = helpers_lead(rates);
  return since_other + 1 >= PROBE_SWEEPS ? !lead : lead;
}

int Helpers::wanted(int delivered) { return std::max(1, delivered + 1); }

int Helpers::count(int threads, std::size_t open, int wanted) {
  if (threads <= 1 || open <= 1) return 0;
  return std::clamp(wanted < 0 ? threads - 1 : wanted, 1,
                    static_cast<int>(std::min<std::size_t>(open - 1, threads - 1)));
}

int Helpers::choose(std::size_t open) {
  const int threads = tbb::this_task_arena::max_concurrency();
  if (threads <= 1 || open <= 1) return 0;
  int helpers = 0;
  {
    Measured& m = measured();
    const std::lock_guard lock(m.mutex);
    const Rates rates = m.rates();
    const bool helped = with_helpers(rates, m.since_other);
    if (rates.helped_samples >= SAMPLES && rates.alone_samples >= SAMPLES) {
      m.since_other = helped == helpers_lead(rates) ? m.since_other + 1 : 0;
    }
    if (helped) helpers = count(threads, open, m.wanted);
  }
  // The idle processors are asked only of a sweep that would have helpers.
  return helpers > 0 ? std::min(helpers, kova::machine::affordable(kova::machine::processors())) : 0;
}

void Helpers::swept_alone(double seconds, double work) {
  Measured& m = measured();
  const std::lock_guard lock(m.mutex);
  Measured::record(m.alone, seconds, work);
}

Helpers::Rates Helpers::rates() {
  Measured& m = measured();
  const std::lock_guard lock(m.mutex);
  return m.rates();
}

void Helpers::reset(Rates rates, int wanted, std::optional<double> idle) {
  kova::machine::assume(idle);
  Measured& m = measured();
  const std::lock_guard lock(m.mutex);
  m.helped.clear();
  m.alone.clear();
  for (int k = 0; k < rates.helped_samples; ++k) m.helped.add(rates.helped);
  for (int k = 0; k < rates.alone_samples; ++k) m.alone.add(rates.alone);
  m.wanted = wanted;
  m.since_other = 0;
}

namespace {

// The arena the helpers of a sweep with `count` helpers run in: one of
// `count` slots, none kept for a caller.  A task put in an arena draws as
// many of the pool's threads as the arena has slots, and every thread that
// comes and finds no work spins a while, handing its processor round with
// sched_yield, before it sleeps; in the caller's arena one helper would
// wake every thread of the pool.  Made on first use, kept for the process.
tbb::task_arena& helper_arena(int count) {
  static std::mutex mutex;
  static auto* arenas = new std::vector<std::unique_ptr<tbb::task_arena>>();
  const std::lock_guard lock(mutex);
  if (arenas->size() < static_cast<std::size_t>(count)) arenas->resize(static_cast<std::size_t>(count));
  auto& arena = (*arenas)[static_cast<std::size_t>(count - 1)];
  if (!arena) arena = std::make_unique<tbb::task_arena>(count, 0);
  return *arena;
}

}  // namespace

// What the helpers of one sweep share.
struct Helpers::Work {
  std::vector<std::shared_ptr<CoupledBlock::Lu>> blocks;
  // Whether a helper with nothing left to do waits, blocked, for the end of
  // the sweep instead of going back to the pool: when the sweep is no
  // item of a loop, nothing else is waiting for the threads, and an idle
  // thread of the pool would spin, handing its processor round with
  // sched_yield for a while before it sleeps, competing with the sweep and
  // with everything else on the machine.
  bool wait_for_the_end = false;
  std::atomic<bool> over{false};

  void run() {
    std::size_t most = 0;
    for (const auto& lu : blocks) most = std::max(most, lu->group_count);
    // Group g of every block, block after block, as the sweep needs them;
    // the sweep factorises the first group of the first block itself.
    for (std::size_t g = 0; g < most && !over.load(std::memory_order_relaxed); ++g) {
      for (std::size_t b = 0; b < blocks.size(); ++b) {
        if (over.load(std::memory_order_relaxed)) break;
        if (g == 0 && b == 0) continue;
        CoupledBlock::Lu& lu = *blocks[b];
        if (g >= lu.group_count) continue;
        CoupledBlock::Group& group = lu.groups[g];
        if (group.started.exchange(true, std::memory_order_acq_rel)) continue;
        Result<void> error;
        try {
          lu.make(g, &group.done, true, error);
        } catch (...) {
          // Left to the sweep, which makes what it needs itself.
        }
      }
    }
    if (wait_for_the_end) over.wait(false, std::memory_order_acquire);
  }
};

Helpers::Helpers(std::span<CoupledBlock* const> blocks, int most, double work)
    : work_done_(work), start_(wall_seconds()) {
  std::size_t open = 0;
  for (CoupledBlock* block : blocks) open += block->unstarted();
  const int count = std::min(most, tbb::this_task_arena::max_concurrency() > 1 && open > 1
                                       ? static_cast<int>(std::min<std::size_t>(
                                             open - 1, tbb::this_task_arena::max_concurrency() - 1))
                                       : 0);
  if (count <= 0) return;
  try {
    work_ = std::make_shared<Work>();
    work_->wait_for_the_end = !kova::parallel::in_loop();
    for (CoupledBlock* block : blocks) work_->blocks.push_back(block->lu_);
    for (int h = 0; h < count; ++h) {
      helper_arena(count).enqueue([work = work_] { work->run(); });
      ++started_;
    }
  } catch (const std::bad_alloc&) {
    // The sweep factorises what the helpers started cannot.
  }
}

void Helpers::end() {
  if (!work_ || work_->over.load(std::memory_order_relaxed)) return;
  work_->over.store(true, std::memory_order_release);
  work_->over.notify_all();
  const double seconds = wall_seconds() - start_;
  // Groups the sweep did not reach (it failed part way): whoever is at work
  // on them stops.
  for (const auto& lu : work_->blocks) {
    for (std::size_t g = 0; g < lu->group_count; ++g) {
      CoupledBlock::Group& group = lu->groups[g];
      const CoupledBlock::Factors* f = group.ready.load(std::memory_order_acquire);
      const bool contested = group.contested.load(std::memory_order_relaxed);
      if (f != nullptr && f->by_helper && !contested) ++delivered_;
      contested_ += contested;
      if (f == nullptr) group.done.store(true, std::memory_order_release);
    }
  }
  Measured& m = measured();
  const std::lock_guard lock(m.mutex);
  Measured::record(m.helped, seconds, work_done_);
  m.wanted = wanted(delivered_);
}

LoneSweep::LoneSweep(std::span<CoupledBlock* const> blocks, double work) : work_(work) {
  // Only a sweep that makes its factors says what sweeping alone costs.
  std::size_t open = 0, groups = 0;
  for (const CoupledBlock* block : blocks) {
    open += block->unstarted();
    groups += block->lu_->group_count;
  }
  if (open == groups && work > 0.0) start_ = wall_seconds();
}

LoneSweep::~LoneSweep() {
  if (start_ >= 0.0) Helpers::swept_alone(wall_seconds() - start_, work_);
}

namespace testing {
void fail_factor_buffers_after(std::size_t successes) { buffer_failures.after(successes); }
void fail_factor_buffers_never() { buffer_failures.never(); }
}  // namespace testing

}  // namespace kova::cram
