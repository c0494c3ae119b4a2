#pragma once
// The coupled blocks of the CRAM48 solver (kova/cram.hpp): the strongly
// connected blocks of two or more nuclides, each with the factors of its
// shifted matrices, and the variant of a block of the topological split.
// Internal to the solver; its tests include it by its path.  A pole's factors
// do not depend on the thread or the vector lane that made them.
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include <kova/cram.hpp>

namespace kova::cram {

// Coupled blocks with at least this many pattern positions factorise their
// poles in parallel; below it the tasks cost more than the work.
constexpr std::size_t PARALLEL_NONZEROS = 2000;

// A strongly connected block of at least two nuclides, with the sparse LU
// factors of its shifted matrices (A_block dt - theta_i I), one per pole.
// An order of elimination that keeps the factors small and the pattern of
// the factors for pivots on the diagonal are found once per pattern, and from
// them an elimination is compiled; the poles are factorised through it
// several at a time, with no search and no index work.  A burn-up matrix is
// nearly column diagonally dominant, and the shift adds to its diagonal, so
// diagonal pivots suit it; a pole whose pivot is too small next to the
// entries below it, or has cancelled to nearly nothing, is factorised with a
// pivot search (KLU) instead.  The factors of every pole depend only on the
// block and the poles, never on which thread computed them or with which
// other poles.
class CoupledBlock {
 public:
  // The block's members, pattern, elimination order and compiled
  // elimination: everything that does not depend on its values, shared by
  // the blocks of every matrix with the same pattern.
  struct Pattern;

  // `members`: global indices in ascending order.  `entries`: the in-block
  // (local row, local column, A dt value) triplets; `diagonal[j]`: the summed
  // A dt diagonal of member j.
  static Result<std::unique_ptr<CoupledBlock>> create(std::vector<std::size_t> members,
                                                      std::span<const Triplet> entries,
                                                      std::span<const double> diagonal);
  // A block of a known pattern with its values (A dt, one per pattern
  // position).
  static Result<std::unique_ptr<CoupledBlock>> create(std::shared_ptr<const Pattern> pattern,
                                                      std::vector<double> values);
  ~CoupledBlock();
  CoupledBlock(const CoupledBlock&) = delete;
  CoupledBlock& operator=(const CoupledBlock&) = delete;

  const std::vector<std::size_t>& members() const;
  std::size_t size() const { return members().size(); }
  std::size_t nonzeros() const { return values_->size(); }

  // Readies the factorisation of the poles, in groups of up to four side
  // by side.  With `ahead` the first groups are small, so that the solves
  // can start early while other threads factorise the later groups
  // (`Helpers`).  The factors are the same whoever makes them.  With `keep`
  // `solve` leaves the factors in place for another sweep; otherwise it
  // drops each group's factors after their last use.
  Result<void> factorise(std::span<const Complex> poles, bool ahead, bool keep);

  // Factorises the group of pole `pole` in this thread unless a thread has
  // started on it.
  void claim(std::size_t pole);

  // For tests: marks the group of pole `pole` as started by a thread that
  // is never run.
  void hold(std::size_t pole);

  // Groups of poles no thread has started.
  std::size_t unstarted() const;

  bool ahead() const;
  std::size_t poles() const;

  // The first pole whose factorisation failed, and its error; only
  // meaningful after `factorise` failed.
  std::size_t failed_pole() const { return failed_pole_; }

  // The right-hand side, one entry per member; `solve` overwrites it with x.
  std::span<Complex> rhs() { return rhs_; }

  // Solves (A_block dt - theta_pole I) x = rhs() in place with the factors of
  // pole number `pole`.  Without `keep`, poles must come in order.  Never
  // waits for another thread: a group no thread has started is factorised
  // here, and so is a group another thread is still factorising (whichever
  // finishes first gives the factors; the other stops).
  Result<void> solve(std::size_t pole);

  // Bytes held by the factors and buffers (an estimate for cache bounds).
  std::size_t bytes() const;

  // The factorisation of the poles of one sweep, shared with the helper
  // tasks that work ahead of it.
  struct Lu;

 private:
  friend class Helpers;
  friend class LoneSweep;
  CoupledBlock() = default;
  struct Factor;
  struct Factors;
  struct Group;

  std::shared_ptr<const Pattern> pattern_;
  std::shared_ptr<const std::vector<double>> values_;  // A dt, one per pattern position
  std::vector<Complex> rhs_;
  std::shared_ptr<Lu> lu_;
  std::size_t failed_pole_ = 0;
};

// Seconds per multiply-add of sweeps with and without helpers (the median
// of the last few sweeps each way; negative until measured), and how many
// sweeps each stands for.
struct HelperRates {
  double helped = -1.0;
  double alone = -1.0;
  int helped_samples = 0;
  int alone_samples = 0;
};

// Tasks that factorise the groups of poles of the blocks factorised ahead,
// beside the sweep that solves with them: each takes the earliest group
// no thread has started (the pole order of the sweep, block by block) and
// factorises it, until none is left or the sweep is over.  The sweep never
// waits for them (CoupledBlock::solve), so a helper the system does not
// run costs the sweep no wait; the helpers hold what they work on, so the
// sweep need not wait for them to end either.
//
// Whether a sweep has helpers, and how many, follows what earlier sweeps
// measured, process-wide: the seconds per multiply-add of the large blocks'
// factorisations that sweeps with helpers took and that sweeps without took
// (for each way the median of its last SAMPLES sweeps; the first sweeps of
// a pattern, which pay for making it, are left out).  The sweeps go each
// way in turn until each way has its SAMPLES; then sweeps with helpers lead
// where they took less than LEAD of the time of sweeps without, and every
// PROBE_SWEEPS-th sweep goes the other way, so that a change of the
// machine's load is noticed.  Helpers help where the machine has processors
// to spare; where it has none (other work, or other users' processes
// taking this process's share of the processors), they take time from the
// sweep, and the sweeps go without them, as one thread would.  A sweep
// starts no more helpers than the processors left to this process afford
// (kova::machine::affordable: those other work leaves idle, within the CPU
// quota): on a machine whose every processor is taken it starts none, and
// none is ever tried.  A sweep with helpers starts one more than
// the groups the helpers of the last such sweep delivered before it needed
// them, at least one: helpers that are not run deliver nothing, and their
// number falls to one.  A group the sweep needed while a helper was still
// making it does not count against them: the sweep catches up with its
// helpers near its start whatever their number, and fewer helpers would
// only fall further behind.
class Helpers {
 public:
  // Starts at most `most` helpers (as `choose` gave) for a sweep of
  // `blocks` (those factorised ahead) in the current task arena: none where
  // it has a single thread, none for groups already made.  `work`: the
  // multiply-adds of one pole's factorisations of the large blocks (0: the
  // sweep is not to be recorded).
  Helpers(std::span<CoupledBlock* const> blocks, int most, double work);
  // Ends the helpers' work (those still running stop at their next look)
  // and records what they did and how long the sweep took; once.
  void end();
  ~Helpers() { end(); }
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;

  // Helpers started.
  int started() const { return started_; }
  // Once ended: the groups the helpers delivered before the sweep needed
  // them, and the groups the sweep needed while a helper was still making
  // them.
  int delivered() const { return delivered_; }
  int contested() const { return contested_; }

  static constexpr unsigned PROBE_SWEEPS = 16;
  static constexpr double LEAD = 0.9;
  static constexpr int SAMPLES = 3;

  using Rates = HelperRates;
  // Whether sweeps with helpers lead.
  static bool helpers_lead(const Rates& rates);
  // Whether the next sweep has helpers, after `since_other` sweeps went
  // the leading way: each way in turn, with helpers first, until each has
  // SAMPLES sweeps; then the leading way, but the other on every
  // PROBE_SWEEPS-th sweep.
  static bool with_helpers(const Rates& rates, unsigned since_other);
  // The helpers a sweep with helpers wants for the next one after its
  // helpers delivered `delivered` groups before it needed them.
  static int wanted(int delivered);
  // The helpers of a sweep with helpers and `open` groups to make, in an
  // arena of `threads` threads, wanting `wanted` (negative: every other
  // thread): at least one, at most one per group but the first (the
  // sweep's own) and one per other thread; none for a single thread or
  // group.
  static int count(int threads, std::size_t open, int wanted);

  // The helpers the next sweep in the current arena starts, with `open`
  // groups to make (0: it goes without), at most those the processors
  // other work leaves idle afford (kova::machine::affordable).
  // Its large blocks are factorised ahead (in small first groups) only
  // where it has helpers, so that a sweep without them is the sweep of one
  // thread.
  static int choose(std::size_t open);
  // Records a sweep that went without helpers (not where `work` is 0).
  static void swept_alone(double seconds, double work);
  // What has been measured; for tests and benchmarks.
  static Rates rates();
  // Forgets what earlier sweeps measured, and takes `idle` processors to
  // be left to this process from now on (nullopt: measured, as outside
  // tests); for tests.
  static void reset(Rates rates = {}, int wanted = -1,
                    std::optional<double> idle = std::numeric_limits<double>::infinity());

  struct Work;

 private:
  std::shared_ptr<Work> work_;
  int started_ = 0;
  int delivered_ = 0;
  int contested_ = 0;
  double work_done_ = 0.0;
  double start_ = 0.0;
};

// Times a sweep that goes without helpers on a machine with threads, from
// its making to its end, for Helpers::choose; only one that makes the
// factors of its large blocks (not one whose factors were kept).
class LoneSweep {
 public:
  LoneSweep(std::span<CoupledBlock* const> blocks, double work);
  ~LoneSweep();
  LoneSweep(const LoneSweep&) = delete;
  LoneSweep& operator=(const LoneSweep&) = delete;

 private:
  double work_ = 0.0;
  double start_ = -1.0;
};

// One block of the topological split.
struct SingleNuclide {
  std::size_t index = 0;
  double diagonal = 0.0;  // A_ii dt
};
using Block = std::variant<SingleNuclide, std::unique_ptr<CoupledBlock>>;

}  // namespace kova::cram
