#pragma once
// Uncertainty propagation: what a transmutation can perturb, the request that
// asks one transmutation for uncertainty, and the replica ensemble that the
// sampled replicas of one material's case are folded into.
//
// Units: atom densities in atoms per barn-centimetre, half-lives in seconds.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kova/common/error.hpp>

#include "kova/common/float_block.hpp"

namespace kova_transmute::uncertainty {

// The inputs a transmutation can perturb.  The order is fixed: it is the order
// of every listing of sources, and a source's position is its code.
enum class Source : std::uint8_t {
  CrossSections = 0,   // "cross_sections": folded MF=33 covariances of the one-group rates
  FluxSpectrum = 1,    // "flux_spectrum": group fluxes of spectra with a flux error
  HalfLife = 2,        // "half_life": half-lives with a stated standard deviation
  DecayBranching = 3,  // "decay_branching": two-mode decay branchings with one shared sigma
  Statistical = 4,     // "statistical": transport-tallied rates (never held by this driver)
  DecayEnergy = 5,     // "decay_energy": mean decay energies (decay heat only)
};

inline constexpr std::size_t SOURCE_COUNT = 6;

// Name of every source, indexed by its code.
inline constexpr std::array<std::string_view, SOURCE_COUNT> SOURCE_NAMES = {
    "cross_sections", "flux_spectrum", "half_life", "decay_branching", "statistical", "decay_energy"};

// Every source in code order.
inline constexpr std::array<Source, SOURCE_COUNT> ALL_SOURCES = {
    Source::CrossSections, Source::FluxSpectrum, Source::HalfLife,
    Source::DecayBranching, Source::Statistical, Source::DecayEnergy};

// The name of a source ("half_life", ...).
std::string_view source_name(Source s) noexcept;

// The source of an exact name (byte for byte, case-sensitive, no trimming);
// any other text is an error that lists the six names.
kova::Result<Source> parse_source(std::string_view name);

// The six names in code order (what `DataUncertainty.available_sources()` returns).
std::vector<std::string> available_sources();

// The uncertainty settings of one transmutation call, shared read-only by
// every material's case.
struct UncertaintyRequest {
  // Base seed: every draw of a replica is a pure function of (seed, replica,
  // draw kind, key).
  std::uint64_t seed = 1;
  // A fixed replica count; absent: replicas are added until the standard
  // deviations settle (at most 1024).
  std::optional<std::uint64_t> samples;
  // The inputs to perturb, in the order the caller named them.  A source is on
  // when the list holds it; an empty list turns every source on.
  std::vector<Source> sources = {ALL_SOURCES.begin(), ALL_SOURCES.end()};
  // Also compute per-source variances and first-order contributors.
  bool attribution = false;

  // True when the source list turns `s` on.
  bool has(Source s) const noexcept;
};

// An inventory: nuclide name -> atoms per barn-cm.
using Inventory = std::map<std::string, double>;

// Nuclide names in ascending byte order: the columns of an inventory block.
using NuclideIndex = std::vector<std::string>;
using NuclideIndexPtr = std::shared_ptr<const NuclideIndex>;

// Every replica's inventory after each step, as one float64 block per
// replica (one row per step, one column per nuclide of an index all
// replicas share) with a bit per cell telling whether the inventory holds
// that nuclide at all.  Maps are built only when asked for.  The blocks live
// where the storage says (memory, or temporary files for an ensemble beyond
// the resident budget): the same answers either way.
class ReplicaInventories {
 public:
  std::size_t size() const noexcept { return replicas_.size(); }
  bool empty() const noexcept { return replicas_.empty(); }
  // The number of steps replica `replica` holds.
  std::size_t steps(std::size_t replica) const { return replicas_.at(replica).steps; }
  // Replica `replica`'s inventory after step `step` (step < steps(replica)).
  Inventory at(std::size_t replica, std::size_t step) const;
  // Replica `replica`'s inventories, one per step, built on demand.
  std::vector<Inventory> operator[](std::size_t replica) const;

  // Walks the replicas, each as its inventories (built on demand).
  class const_iterator {
   public:
    using value_type = std::vector<Inventory>;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    const_iterator(const ReplicaInventories* owner, std::size_t at) : owner_(owner), at_(at) {}
    value_type operator*() const { return (*owner_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      auto old = *this;
      ++at_;
      return old;
    }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    const ReplicaInventories* owner_ = nullptr;
    std::size_t at_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  // Adds a replica given as inventories, one per step.
  void push(std::span<const Inventory> inventories);
  // Adds a replica given as `steps` dense rows over `index` (row-major
  // densities, `held` telling which cells its inventories hold; the others
  // are not stored).  Over the index the replicas already share, the rows
  // become the block as they are.
  void push(const NuclideIndexPtr& index, std::size_t steps, std::vector<double> densities,
            std::span<const char> held);
  // Adds a replica of `steps` rows over the index the replicas share (set
  // it first with `use_index` when there are none yet): `held` has a bit
  // per cell in row-major order (cell step x columns + column), `values` the
  // densities of the held cells in that order.  False, and nothing added,
  // when the counts do not agree.
  bool push_cells(std::size_t steps, std::span<const std::uint64_t> held, std::span<const double> values);
  // The index of replicas to come; only while there are none.
  void use_index(NuclideIndexPtr index);
  // Where the blocks of replicas to come are made.
  void use_storage(kova::float_block::Storage storage) { storage_ = std::move(storage); }
  // Whether the replicas' blocks live in files.
  bool on_disk() const noexcept { return !replicas_.empty() && replicas_.front().block.in_file(); }
  // Whether replica `replica` holds column `column` after step `step`, and
  // the density there (+0.0 when it does not).
  bool holds(std::size_t replica, std::size_t step, std::size_t column) const;
  double value(std::size_t replica, std::size_t step, std::size_t column) const;
  // Replica `replica`'s densities at `step` over the index (0 where it holds
  // none) and whether it holds each; from the file, for blocks in temporary
  // files, so that none of their pages enters the resident set.
  void row(std::size_t replica, std::size_t step, std::vector<double>& values, std::vector<char>& held) const;
  // Drops the columns of nuclides no replica holds at any step.
  void compact();
  const NuclideIndexPtr& index() const noexcept { return index_; }
  // Replaces the index by an equal one (to share it).
  void share_index(NuclideIndexPtr index);
  // Bytes the blocks hold (cells, their bits and the per-replica records).
  std::size_t bytes() const noexcept;

  friend bool operator==(const ReplicaInventories& a, const ReplicaInventories& b);

 private:
  // One replica: a block holding its cells' densities (steps x index,
  // row-major), then one bit per cell (as the bits of doubles, 64 cells a
  // word) telling whether it holds that nuclide.
  struct Replica {
    std::size_t steps = 0;
    std::size_t cells = 0;
    kova::float_block::Block<double> block;
    double& at(std::size_t cell) { return block[cell]; }
    double at(std::size_t cell) const { return block[cell]; }
    std::uint64_t word(std::size_t w) const { return std::bit_cast<std::uint64_t>(block[cells + w]); }
    void set_word(std::size_t w, std::uint64_t bits) { block[cells + w] = std::bit_cast<double>(bits); }
    bool holds(std::size_t cell) const { return (word(cell / 64) >> (cell % 64)) & 1u; }
    void hold(std::size_t cell) { set_word(cell / 64, word(cell / 64) | std::uint64_t{1} << (cell % 64)); }
  };
  // A zero-filled replica of `steps` rows of `columns` cells, in the storage.
  Replica make(std::size_t steps, std::size_t columns) const;
  // Its blocks are filled.
  static void filled(const Replica& r) { r.block.written(); }
  // Moves every replica onto `wider` (a superset of the index).
  void widen(NuclideIndexPtr wider);
  // Where the columns of the index rows were last pushed over sit in the
  // shared one (`to`), and whether it has them (`inside`); kept while
  // neither index changes.
  struct Remap {
    NuclideIndexPtr from, onto;
    std::vector<std::size_t> to;
    std::vector<char> inside;
  };
  const Remap& remap(const NuclideIndexPtr& from);
  NuclideIndexPtr index_;
  Remap remap_;
  std::vector<Replica> replicas_;
  kova::float_block::Storage storage_;
};

// The half-lives each replica drew, one float64 row per replica on a
// nuclide index the replicas share (every replica of a run draws the same
// nuclides).
class ReplicaHalfLives {
 public:
  std::size_t size() const noexcept { return rows_.size(); }
  bool empty() const noexcept { return rows_.empty(); }
  // Replica `replica`'s half-lives (nuclide -> s), built on demand; empty
  // when it drew none.
  std::map<std::string, double> operator[](std::size_t replica) const { return rows_.at(replica, 0); }
  // The nuclides drawn, ascending, and replica `replica`'s half-life of the
  // one at `column` of them (none when it drew none).
  const NuclideIndexPtr& index() const noexcept { return rows_.index(); }
  std::optional<double> drawn(std::size_t replica, std::size_t column) const {
    if (replica >= rows_.size() || !rows_.holds(replica, 0, column)) return std::nullopt;
    return rows_.value(replica, 0, column);
  }
  void push(const std::map<std::string, double>& half_lives) { rows_.push(std::span(&half_lives, 1)); }
  std::size_t bytes() const noexcept { return rows_.bytes(); }

 private:
  ReplicaInventories rows_;
};

// Running moments of one quantity over the replicas (Welford).
struct Moments {
  std::uint64_t count = 0;
  double mean = 0.0;
  double m2 = 0.0;  // sum of squared deviations from the mean

  void fold(double x) noexcept;
  // Sample standard deviation (divisor n - 1); 0 below two values.
  double std_dev() const noexcept;
  friend bool operator==(const Moments&, const Moments&) = default;
};

// One first-order contributor to the variance.
struct Contributor {
  std::string source;   // "cross_sections", "half_life" or "decay_branching"
  std::string nuclide;  // the nuclide whose datum was perturbed (a branching: the parent)
  // One map per schedule step: target nuclide -> variance contribution in
  // (atoms per barn-cm)^2; only positive values are stored.
  std::vector<std::map<std::string, double>> variance;
  // A single cross-section channel; absent for a whole evaluation, a
  // half-life and a branching.
  std::optional<std::string> reaction;
};

// Attribution of one material's variance.
struct Attribution {
  std::vector<Contributor> contributors;
  // source name -> one map per step of nuclide -> variance with that source alone
  std::map<std::string, std::vector<std::map<std::string, double>>> by_source;
};

// What the replicas of one material's case produced.
struct Ensemble {
  Ensemble() = default;
  // One empty moments map per schedule step (the initial inventory has none).
  Ensemble(std::size_t steps, std::optional<std::uint64_t> decay_energy_seed);

  // The request's seed when the case perturbs at least one decay energy.
  std::optional<std::uint64_t> decay_energy_seed;
  // Entry i belongs to schedule step i + 1.
  std::vector<std::map<std::string, Moments>> moments;
  // Every replica's stepped inventories, in push order.
  ReplicaInventories inventories;
  // The half-lives drawn for each replica (empty when none).
  ReplicaHalfLives half_lives;
  std::optional<Attribution> attribution;

  std::size_t replicas() const noexcept { return inventories.size(); }
  std::size_t steps() const noexcept { return moments.size(); }

  // Adds one replica: folds its per-step densities into the moments (entries
  // beyond the ensemble's steps are kept but not folded).
  void push_with_half_lives(std::vector<Inventory> inventories,
                            std::map<std::string, double> half_lives);
  // The same with the replica's inventories as `steps` dense rows over
  // `index` (see ReplicaInventories::push); no map is built.
  void push_rows(const NuclideIndexPtr& index, std::size_t steps, std::vector<double> densities,
                 std::span<const char> held, std::map<std::string, double> half_lives);
  // Completes every nuclide's moments with zeros for the replicas that lacked it.
  void fold_absences();
  // Nuclide -> standard deviation at one step (empty beyond the steps).
  std::map<std::string, double> std_dev_at(std::size_t step) const;
  // One standard deviation per step; 0 where the nuclide has no moments.
  std::vector<double> std_dev_evolution(std::string_view nuclide) const;
  // The replicas' inventories at one step, in push order.
  std::vector<Inventory> inventories_at(std::size_t step) const;

 private:
  // Where each (step, column of the inventories' index) folds: the moments
  // of that nuclide at that step, made when first held.  Valid for one
  // index; a copy or a move starts afresh.
  struct FoldCells {
    NuclideIndexPtr index;
    std::vector<Moments*> cells;
    FoldCells() = default;
    FoldCells(const FoldCells&) {}
    FoldCells(FoldCells&&) noexcept {}
    FoldCells& operator=(const FoldCells&) {
      index.reset();
      cells.clear();
      return *this;
    }
    FoldCells& operator=(FoldCells&&) noexcept {
      index.reset();
      cells.clear();
      return *this;
    }
  };
  FoldCells fold_cells_;
};

// (name, standard deviation) of every listed name that has moments in `last`,
// in the list's order.
std::vector<std::pair<std::string, double>> convergence_probe(
    const std::vector<std::string>& names, const std::map<std::string, Moments>& last);

}  // namespace kova_transmute::uncertainty
