#pragma once
// Everything one transmutation call produced, per material id: the inventory
// after every step, the rates each step was solved with, the branching and
// self-shielding reports, what is needed to re-derive a channel's per-group
// rates, and (with uncertainty) the replica ensemble.  Filled once by the
// driver, read-only afterwards.
//
// Step indices: composition queries take a composition index (0 the start,
// i the end of schedule step i); rate queries take the schedule step's own
// index from 0.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kova/chain.hpp"
#include "kova/common/error.hpp"
#include "kova/common/float_block.hpp"
#include "kova/matrix.hpp"
#include "kova_transmute/run/derived.hpp"
#include "kova_transmute/run/results_covariance.hpp"
#include "kova_transmute/run/step_list.hpp"
#include "kova_transmute/solve/branching_rule.hpp"
#include "kova_transmute/solve/material_access.hpp"
#include "kova_transmute/solve/self_shielding.hpp"
#include "kova_transmute/uncertainty/history_statistics.hpp"
#include "kova_transmute/uncertainty/uncertainty.hpp"
#include "kova_transmute/uncertainty/uncertainty_info.hpp"

namespace kova_transmute::results {

using material_access::Material;
using step_list::StepList;
// parent -> reaction kind -> (target or none, rate 1/s per atom of the parent)
using StepRateTable = kova::matrix::PerEdgeRates;
// Steps solved with the same rates share one table, across materials too.
using StepRateTablePtr = std::shared_ptr<const StepRateTable>;

struct CollapseInputs {
  struct Spectrum {
    std::vector<double> boundaries;  // eV
    std::vector<double> masses;
  };
  std::optional<self_shielding::Shielding> shielding;
  std::vector<Spectrum> spectra;
  StepList<std::optional<std::size_t>> step_spectrum;  // none for a cooldown
  // The rates were collapsed with a self-shielding model older than this
  // code's, so that the per-group rates cannot be made again as they were:
  // results read from a state written before the slowing-down solve was
  // rebuilt, or before thick lumps were cut into finer depth zones where
  // today's self-shielding cuts this lump into them in the field of a step.
  bool shielding_superseded = false;
};

struct RouteLink {
  std::string parent;
  std::string kind;
  std::string target;
  friend bool operator==(const RouteLink&, const RouteLink&) = default;
};

// The longest route (reactions plus decays) a production-route search follows.
inline constexpr std::uint64_t MAX_ROUTE_LINKS = 64;

// What the caller of a production-route search makes of each route of its
// answer, beyond the answer itself (ProductionRoutes): bytes per route, per
// link in it and per character of its text.  The Python getter's list of
// dicts, for one.
struct RouteCost {
  double route = 0.0;
  double link = 0.0;
  double character = 0.0;
};

// What one production-route search may hold and do.  The paths from a
// composition to a product multiply with every link (a fission-product chain
// asked for deep routes, or a chain whose nuclides have thousands of decay
// modes, has astronomically many), so a search that would pass any of these
// is refused rather than left to run for hours and fill the memory.  Each is
// far above what a real answer holds or a real search does.
struct RouteBounds {
  // Routes recorded, and the links in them, four a route at the default
  // depths: what an answer's memory grows with.  A million routes of three
  // links take some 40 MB while the search holds them and some 125 MB once
  // answered (ProductionRoutes, their text the most of it); the Python
  // getter's list of dicts of them raises the peak to some 450 MB in all
  // (about 0.45 kB a route), spelled out as ProductionRoute to some 440 MB.
  std::uint64_t routes = 1'000'000;
  std::uint64_t links = 4'000'000;
  // Links followed in all, whether or not they lead to the product: three
  // to eight minutes of one core in a release build (measured: 2.9 to 3.3
  // CPU minutes, at 40 to 50 ns a link, and some 110 ns a link while other
  // work keeps every core busy).  A search that records little may still
  // walk a great many paths that never reach the product.
  std::uint64_t followed = 4'000'000'000;
  // What the caller makes of the answer.  An answer that, with that, would
  // take more than the memory the process may still use
  // (kova/common/machine.hpp) is refused before it is made, naming what it
  // would take and how to ask for less.
  RouteCost caller{};
};

struct ProductionRoute {
  std::vector<RouteLink> links;
  double share = 0.0;
  double production = 0.0;  // atoms per barn-cm delivered over the step

  // "W186(n,2n)W185_m1(IT)W185": reaction kinds as spelled, decay kinds
  // upper-cased in parentheses.
  std::string text() const;
};

// The routes of a production-route search, held compactly: each distinct
// link once (the routes through a nuclide of many decay modes repeat the
// same few links), and each route as the numbers of its links, its text,
// share and production.  `routes` is in the answer's order: largest share
// first, then fewer links first, then by text.
struct ProductionRoutes {
  struct Route {
    std::size_t links_begin = 0, links_end = 0;  // its link numbers in `numbers`
    std::size_t text_begin = 0, text_end = 0;    // its text in `texts`
    double share = 0.0;
    double production = 0.0;  // atoms per barn-cm delivered over the step
  };

  std::vector<RouteLink> links;      // each distinct link once
  std::vector<std::size_t> numbers;  // every route's link numbers, one route after another
  std::string texts;                 // every route's text (ProductionRoute::text), one after another
  std::vector<Route> routes;

  std::span<const std::size_t> links_of(const Route& r) const {
    return std::span<const std::size_t>(numbers).subspan(r.links_begin, r.links_end - r.links_begin);
  }
  std::string_view text_of(const Route& r) const {
    return std::string_view(texts).substr(r.text_begin, r.text_end - r.text_begin);
  }
  ProductionRoute spelled_out(const Route& r) const;
};

// How a production-route search is named in its errors: "the production
// routes of Fe58 in material 1 at step 0 (reaction_depth 1, decay_depth 3)".
std::string route_search_name(const std::string& product, std::uint32_t material_id, std::size_t step,
                              std::uint64_t reaction_depth, std::uint64_t decay_depth);

struct IsomericChannel {
  std::string parent;
  std::string reaction;
  std::vector<std::pair<std::string, double>> split;
  double production = 0.0;
};

struct UncertaintyBreakdown {
  double variance = 0.0;
  std::map<std::string, double> by_source;
  double unattributed = 0.0;
  std::vector<std::tuple<std::string, std::string, std::optional<std::string>, double>> contributors;
};

// Nuclide names in ascending byte order: the columns of an inventory block.
// Materials whose inventories hold the same nuclides share one index.
using uncertainty::NuclideIndex;
using uncertainty::NuclideIndexPtr;

// The distinct indices of histories made on several threads at once: each
// index is made once and handed to every history that holds the same
// nuclides, so that storing them later finds it by its address.
class IndexPool {
 public:
  // The pooled index of names[columns[0]], names[columns[1]], ...
  NuclideIndexPtr get(const std::vector<std::string>& names, std::span<const std::size_t> columns);

 private:
  struct Columns {
    const std::vector<std::string>* names;
    std::span<const std::size_t> columns;
  };
  struct Less {
    using is_transparent = void;
    bool operator()(const NuclideIndexPtr& a, const NuclideIndexPtr& b) const { return *a < *b; }
    bool operator()(const NuclideIndexPtr& a, const Columns& b) const { return compare(*a, b) < 0; }
    bool operator()(const Columns& a, const NuclideIndexPtr& b) const { return compare(*b, a) > 0; }
    static int compare(const NuclideIndex& a, const Columns& b);
  };
  std::mutex mutex_;
  std::set<NuclideIndexPtr, Less> indices_;
};

// The compositions of one material over the schedule: the starting material
// whole (with its loaded nuclear data), and the compositions after each step
// as one column-major block of atom densities (one column per nuclide of the
// index, holding that nuclide's density after every step, so that a
// nuclide's history is one contiguous run) with a bit per cell telling
// whether the composition holds that nuclide at all.  A cell the
// composition does not hold is +0.0.  Materials are built only when asked
// for; a stepped composition is the starting material's description in sum
// mode (as each step leaves it) with the row's densities.  A stepped
// composition that is described otherwise is kept whole.
//
// The block and its bits live where the storage given when they are made
// says: in memory, or in a temporary file on disk (the same answers either
// way).  Histories grown step by step with `push` keep them in memory.
class MaterialHistory {
 public:
  MaterialHistory() = default;
  explicit MaterialHistory(Material start);
  // `start` followed by `steps`, packed.
  static MaterialHistory pack(Material start, std::vector<Material> steps,
                              const kova::float_block::Storage& storage = {});
  // `start` followed by `steps` dense rows over `names` (ascending), each
  // composition holding the nuclides whose `held` cell is set: the steps
  // are those a step leaves from `start`.  Only nuclides some composition
  // holds become columns.
  // With a pool, the index is the pool's.
  static MaterialHistory from_rows(Material start, const std::vector<std::string>& names, std::size_t steps,
                                   std::span<const double> densities, std::span<const char> held,
                                   IndexPool* pool = nullptr, const kova::float_block::Storage& storage = {});
  // `start` followed by `steps` compositions over `index` (ascending, no
  // repeats): `held` has a bit per cell in column-major order (cell
  // column x steps + step) and `values` the densities of the held cells in
  // that order; the compositions in `whole` (composition index -> material,
  // indices 1 to steps, their cells not held) are kept as they are.  The
  // caller checks that the counts agree.
  static MaterialHistory from_columns(Material start, NuclideIndexPtr index, std::size_t steps,
                                      std::span<const std::uint64_t> held, std::span<const double> values,
                                      std::map<std::size_t, Material> whole,
                                      const kova::float_block::Storage& storage = {});

  void push(Material step);
  std::size_t size() const noexcept { return start_ ? steps_ + 1 : 0; }
  bool empty() const noexcept { return !start_; }
  // The stepped compositions (size() - 1 once started).
  std::size_t steps() const noexcept { return steps_; }
  // Composition `k` (0 the start) as a Material; k < size().
  Material material(std::size_t k) const;
  Material back() const { return material(size() - 1); }
  Material operator[](std::size_t k) const { return material(k); }
  // The starting material (with its loaded data); size() > 0.
  const Material& start() const { return *start_; }
  Material& start() { return *start_; }
  // The nuclide's density in composition `k`, none when it does not hold it.
  std::optional<double> density(std::size_t k, std::string_view nuclide) const;
  // The nuclide's density in every composition, 0.0 where one does not hold it.
  std::vector<double> evolution(std::string_view nuclide) const;
  // Composition `k` as (name, density) pairs, ascending by name.
  std::vector<std::pair<std::string, double>> composition(std::size_t k) const;
  const NuclideIndexPtr& index() const noexcept { return index_; }
  // Replaces the index by an equal one (to share it).
  void share_index(NuclideIndexPtr index);
  // Whether the stepped densities live in a file.
  bool on_disk() const noexcept { return block_.in_file(); }
  // Reading many compositions is done: the pages of a block on disk leave
  // the resident set.  Nothing for a block in memory.
  void done_reading() const noexcept;

  // The cells of stepped composition `row` (from 0, composition row + 1) in
  // column `column` of the index: whether it holds the nuclide, and its
  // density (+0.0 when not held).
  bool held(std::size_t row, std::size_t column) const;
  double cell(std::size_t row, std::size_t column) const { return block_[column * rows_ + row]; }
  // The stepped compositions kept whole, by composition index.
  const std::map<std::size_t, Material>& whole() const noexcept { return whole_; }

 private:
  std::size_t width() const noexcept { return index_ ? index_->size() : 0; }
  void put(std::size_t row, std::size_t column, double density);
  // The block over `columns` (a superset of the index, ascending) with room
  // for `rows` rows, the held cells moved along.
  void regrow(NuclideIndexPtr columns, std::size_t rows);
  std::optional<std::size_t> column_of(std::string_view nuclide) const;
  std::optional<Material> start_;
  NuclideIndexPtr index_;
  kova::float_block::Block<double> block_;          // index x rows_, column-major
  kova::float_block::Block<std::uint64_t> present_;  // one bit per cell of block_
  std::size_t rows_ = 0;                       // rows each column has room for (>= steps_)
  std::size_t steps_ = 0;
  std::map<std::size_t, Material> whole_;  // composition index -> material kept as it is
};

class TransmutationResults {
 public:
  std::optional<std::pair<std::uint64_t, std::uint64_t>> collapse_reuse;  // (performed, requested)
  std::vector<double> times;
  std::vector<double> timesteps;
  std::unordered_map<std::uint32_t, MaterialHistory> inventories;
  std::unordered_map<std::uint32_t, StepList<double>> source_rates;
  std::unordered_map<std::uint32_t, StepList<StepRateTablePtr>> step_rates;  // never null
  std::unordered_map<std::uint32_t, uncertainty::Ensemble> ensembles;
  std::unordered_map<std::uint32_t, uncertainty_info::Info> uncertainty_info;
  std::unordered_map<std::uint32_t, self_shielding::ShieldingInfo> shielding_info;
  std::unordered_map<std::uint32_t, CollapseInputs> collapse_inputs;
  std::unordered_map<std::uint32_t, history_statistics::RateCovariance> rate_covariances;
  std::unordered_map<std::uint32_t, StepList<std::shared_ptr<const branching_rule::BranchingReport>>>
      branching_reports;
  std::shared_ptr<const kova::chain::ChainMap> chain;

  // ---------------------------------------------------------------- filling
  static TransmutationResults create(std::vector<double> timesteps);
  void add_initial(std::uint32_t material_id, Material material, std::vector<double> source_rates);
  void add_step_rates(std::uint32_t material_id, StepRateTable rates);
  void add_shared_step_rates(std::uint32_t material_id, StepRateTablePtr rates);
  void add_step(std::uint32_t material_id, Material material);
  // Stores (or replaces) a material's whole history, sharing its nuclide
  // index with the materials already stored when they hold the same nuclides.
  void set_history(std::uint32_t material_id, MaterialHistory history);
  // The same with the entry made elsewhere (a node of `inventories`, built
  // on another thread): storing it allocates nothing.
  void set_history(decltype(inventories)::node_type entry);
  // Shares equal nuclide indices between the stored histories (after the
  // histories were filled directly, as when read back from bytes).
  void share_indices();
  // Shares equal per-step numberings between the stored step lists.
  void share_steps();
  // Marks superseded each shielded material whose lump today's
  // self-shielding cuts into the thick depth zones in the field of one of its
  // steps (read from its starting composition's loaded data): its rates,
  // read from a state written while every lump was cut into the thin zones,
  // cannot be made again as they were.  A lump cut thin in every step keeps
  // its spectrum, which today's self-shielding makes as the run did.
  void supersede_thin_cuts_of_thick_lumps();

  // ---------------------------------------------------------------- queries
  // The stored records as the getters of the same names answer them: none
  // (a null pointer) for a material, step or record the results do not
  // hold.  Steps are composition indices for compositions, schedule-step
  // indices for rates and reports.
  std::optional<std::vector<double>> get_source_rates(std::uint32_t material_id) const;
  const StepRateTable* get_reaction_rates(std::uint32_t material_id, std::size_t step) const;
  // An empty report where the step stored none.
  const branching_rule::BranchingReport* get_branching_report(std::uint32_t material_id, std::size_t step) const;
  const self_shielding::ShieldingInfo* get_self_shielding_info(std::uint32_t material_id) const;
  const uncertainty_info::Info* get_data_uncertainty_info(std::uint32_t material_id) const;
  std::optional<std::vector<std::pair<std::string, double>>> get_material_nuclides(std::uint32_t material_id,
                                                                                   std::size_t step) const;
  // The tallied rates of a schedule step with their statistical standard
  // deviations, scaled by the step's source rate; none without a stored rate
  // covariance or a source rate for the step.
  kova::Result<std::optional<std::vector<results_covariance::RateUncertaintyRow>>> get_reaction_rate_uncertainty(
      std::uint32_t material_id, std::size_t step) const;
  std::optional<double> get_nuclide_density(std::uint32_t material_id, const std::string& nuclide,
                                            std::size_t step) const;
  std::optional<std::vector<double>> get_nuclide_evolution(std::uint32_t material_id,
                                                           const std::string& nuclide) const;
  std::optional<double> get_nuclide_uncertainty(std::uint32_t material_id, const std::string& nuclide,
                                                std::size_t step) const;
  std::optional<std::vector<double>> get_nuclide_uncertainty_evolution(std::uint32_t material_id,
                                                                       const std::string& nuclide) const;
  // Every replica's inventory at a composition index, built from the
  // ensemble's blocks.
  std::optional<std::vector<uncertainty::Inventory>> uncertainty_inventories(std::uint32_t material_id,
                                                                             std::size_t step) const;
  std::optional<UncertaintyBreakdown> uncertainty_breakdown(std::uint32_t material_id, const std::string& nuclide,
                                                            std::size_t step) const;
  // Routes follow reaction and decay links of the chain, light nuclides
  // included (H3 from an (n,t) or He4 from an alpha decay). A decay link
  // counts the share of its intermediate that decays within the step. The
  // search never follows more than MAX_ROUTE_LINKS links, whatever the depths
  // asked (callers refuse larger depths), and keeps one route in memory at a
  // time besides the routes it records.  A search that would pass one of
  // `bounds`, or an answer that would not fit in the memory the process may
  // still use, is refused, naming the product, the material, the step and
  // the depths (an answer that does not fit, or an allocation that fails, as
  // an out-of-memory error); one whose call is asked to stop
  // (kova/common/stop.hpp) throws Stopped, while searching as while ordering
  // the answer.  None where the results hold no chain, material or step to
  // search.
  kova::Result<std::optional<ProductionRoutes>> find_production_routes(std::uint32_t material_id,
                                                                       const std::string& product, std::size_t step,
                                                                       std::uint64_t reaction_depth,
                                                                       std::uint64_t decay_depth,
                                                                       const RouteBounds& bounds = {}) const;
  // The same answer with every route spelled out, in the same order (the
  // memory it takes counted as the caller's).
  kova::Result<std::optional<std::vector<ProductionRoute>>> get_production_routes(
      std::uint32_t material_id, const std::string& product, std::size_t step, std::uint64_t reaction_depth,
      std::uint64_t decay_depth, const RouteBounds& bounds = {}) const;
  std::optional<std::vector<IsomericChannel>> get_isomeric_branching(std::uint32_t material_id,
                                                                     std::size_t step) const;
  // The boundaries and the per-group rates, made again from the starting
  // composition; none where there is nothing to resolve (a cooldown, a
  // channel without data).  Fails where the rates were collapsed with a
  // self-shielding model older than this code's, whose groups cannot be made
  // again, naming why.
  kova::Result<std::optional<std::pair<std::vector<double>, std::vector<double>>>> get_reaction_rate_spectrum(
      std::uint32_t material_id, const std::string& nuclide, const std::string& kind, std::size_t step) const;

  // ------------------------------------------------ derived quantities
  // None when the material has no ensemble; otherwise the estimates over its
  // replicas, or a message.
  kova::Result<std::optional<derived::Estimate>> derived_total(std::uint32_t material_id, std::size_t step,
                                                               const kova::chain::ChainMap& chain,
                                                               const derived::DerivedQuantity& quantity) const;
  kova::Result<std::optional<std::map<std::string, derived::Estimate>>> activity_uncertainty_by_nuclide(
      std::uint32_t material_id, std::size_t step, const kova::chain::ChainMap& chain) const;
  kova::Result<std::optional<std::map<std::string, derived::Estimate>>> decay_heat_uncertainty_by_nuclide(
      std::uint32_t material_id, std::size_t step, const kova::chain::ChainMap& chain) const;
  kova::Result<std::optional<std::map<std::string, derived::Estimate>>> contact_dose_uncertainty_by_nuclide(
      std::uint32_t material_id, std::size_t step, const kova::chain::ChainMap& chain, bool effective,
      double build_up) const;
  kova::Result<std::optional<std::vector<derived::LineEstimate>>> photon_spectrum_uncertainty(
      std::uint32_t material_id, std::size_t step, const kova::chain::ChainMap& chain) const;

  // The stored composition `step` of a material, built on demand, or none.
  std::optional<Material> material_at(std::uint32_t material_id, std::size_t step) const;

 private:
  struct IndexByContent {
    using is_transparent = void;
    // Histories made with a pool mostly hold the very index already stored.
    bool operator()(const NuclideIndexPtr& a, const NuclideIndexPtr& b) const { return a != b && *a < *b; }
  };
  std::set<NuclideIndexPtr, IndexByContent> indices_;  // every distinct index, shared
  void share(MaterialHistory& history);
};

}  // namespace kova_transmute::results
