// The byte layout of a pickled TransmutationResults.
//
// Layout: the 8-byte magic "KOVARES\0", a format version, then the record's
// fields in declaration order, then (from version 2 on) the CRC-32C of every
// byte before it, 4 bytes little-endian.  Every integer is 8 bytes
// little-endian (signed ones in two's complement), a double its 8 IEEE-754
// bytes (so NaN payloads and -0.0 survive), a bool one byte (0 or 1).  A
// string or container is its element count followed by the elements; an
// optional or a shared pointer a tag first.  Unordered maps also store their
// bucket count and are rebuilt so that they iterate in the original order
// (the getters answer dicts in that order).  Shared pointers are written once
// and referred to by index afterwards, so the rate tables and reports many
// steps and materials share stay shared.
//
// Version 2 writes what the results answer from, compactly: a material's
// stepped compositions as its nuclide index, the bits of the cells it holds
// and their densities (column by column); a replica's inventories likewise
// (row by row); a per-step list as its distinct values and each step's
// number, the numbers shared between lists; and of the chain only what the
// production routes follow (the nuclides the compositions lead to, without
// their radiation spectra and fission yields).  Version 1 (written before,
// without a checksum) wrote every composition as a material, every rate
// table per step and the whole chain; it is still read.
//
// The reader checks the checksum first, then every count against the bytes
// left, every tag and variant index against its range, every integer
// against its type, and refuses duplicate keys and trailing bytes.
#include "kova_transmute/run/results_state.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "kova/chain.hpp"
#include "kova/common/stop.hpp"
#include "kova/matrix.hpp"
#include "kova_transmute/run/results.hpp"
#include "kova_transmute/run/results_size.hpp"
#include "kova_transmute/solve/branching_rule.hpp"
#include "kova_transmute/solve/self_shielding.hpp"
#include "kova_transmute/uncertainty/covariance_sample.hpp"
#include "kova_transmute/uncertainty/uncertainty.hpp"
#include "kova_transmute/uncertainty/uncertainty_info.hpp"
#include "pelm_materials/material.hpp"
#include "pelm_nuclide/load_scope.hpp"
#include "pelm_nuclide/nuclide.hpp"
#include "pelm_nuclide/nuclide_cache.hpp"

namespace kova_transmute::results_state {
namespace {

namespace res = kova_transmute::results;
namespace unc = kova_transmute::uncertainty;
namespace unc_info = kova_transmute::uncertainty_info;
namespace shield = kova_transmute::self_shielding;
namespace branch = kova_transmute::branching_rule;
namespace hist = kova_transmute::history_statistics;
namespace chain = kova::chain;
namespace pm = pelm_materials::material;

constexpr char MAGIC[8] = {'K', 'O', 'V', 'A', 'R', 'E', 'S', '\0'};
// Version 2 stores compositions and replicas as held bits and densities,
// per-step lists once, and the part of the chain the production routes
// follow; it adds the fields listed with KOVA_ADDED below and ends with a
// CRC-32C of everything before it.  States of version 1 are read with the
// added fields left empty.
constexpr std::uint64_t VERSION = 2;
// States of this version and older ones carry no checksum.
constexpr std::uint64_t LAST_WITHOUT_CHECKSUM = 1;
constexpr std::size_t CHECKSUM_BYTES = 4;

static_assert(std::endian::native == std::endian::little, "the state's arrays are written as the host holds them");

// ------------------------------------------------------------------ members
// The stored fields of each record, in declaration order, as a tuple of
// references (const for writing, mutable for reading).
template <typename T>
struct Members;

#define KOVA_MEMBERS(Type, ...)                                  \
  template <>                                                    \
  struct Members<Type> {                                         \
    static auto of(auto& x) { return std::tie(__VA_ARGS__); }    \
  }

KOVA_MEMBERS(kova::matrix::EdgeRate, x.target, x.rate);
KOVA_MEMBERS(unc::Moments, x.count, x.mean, x.m2);
KOVA_MEMBERS(unc::Contributor, x.source, x.nuclide, x.variance, x.reaction);
KOVA_MEMBERS(unc::Attribution, x.contributors, x.by_source);
KOVA_MEMBERS(unc::Ensemble, x.decay_energy_seed, x.moments, x.inventories, x.half_lives, x.attribution);
KOVA_MEMBERS(kova_transmute::covariance_sample::ChannelSigma, x.kind, x.evaluated_variance, x.sampled_sigma);
KOVA_MEMBERS(kova_transmute::covariance_sample::Repair, x.nuclide, x.channels, x.spectrum, x.lambda_min, x.lambda_max,
             x.clipped_fraction);
KOVA_MEMBERS(unc_info::Info, x.samples, x.converged, x.perturbed, x.no_covariance_data, x.channels_without_covariance,
             x.skipped_cross_material, x.skipped_other_file, x.mirrored_disagree, x.skipped_nc, x.unsupported_layouts,
             x.malformed_blocks, x.rate_fraction_covered, x.rate_fraction_covered_total, x.partials_above_rate,
             x.partials_below_rate, x.derived_opposing_uncorrelated, x.lumped_covariance_not_assignable,
             x.covariance_repaired, x.covariance_repairs, x.covariance_repaired_outside_bound,
             x.worst_sigma_inflation, x.rate_weighted_sigma_inflation, x.sigma_at_least_one, x.sigma_at_least_ten,
             x.sigma_at_least_one_outside_bound, x.rates_sampled, x.spectra_with_flux_sigma,
             x.spectra_without_flux_sigma, x.flux_bins_floored, x.flux_bins_sampled, x.half_lives_perturbed,
             x.no_half_life_uncertainty, x.half_life_uncertainty_not_carried, x.half_lives_sampled,
             x.decay_branchings_perturbed, x.no_decay_branching_uncertainty, x.decay_branchings_three_or_more_modes,
             x.decay_branchings_unequal_sigmas, x.decay_branchings_too_wide, x.decay_branchings_floored,
             x.decay_branchings_sampled, x.decay_energies_perturbed, x.no_decay_energy_uncertainty,
             x.decay_energy_uncertainty_not_carried, x.statistical_rates, x.statistical_floored,
             x.statistical_sampled, x.not_perturbed, x.sources);
KOVA_MEMBERS(shield::ShieldingInfo, x.chord_cm, x.strongest_factor, x.shielded, x.method, x.not_shielded,
             x.would_shield);
KOVA_MEMBERS(shield::Shielding, x.chord_cm);
KOVA_MEMBERS(res::CollapseInputs::Spectrum, x.boundaries, x.masses);
KOVA_MEMBERS(hist::RateChannel, x.nuclide, x.reaction, x.target);
KOVA_MEMBERS(hist::RateCovariance, x.channels, x.means, x.covariance);
KOVA_MEMBERS(branch::BranchingState, x.target, x.lfs, x.level_route, x.level_energy_difference, x.share);
KOVA_MEMBERS(branch::BranchingChannel, x.parent, x.reaction, x.mt, x.file, x.representation, x.complete,
             x.completeness_source, x.denominator, x.states, x.removal_share, x.clipped_share, x.extrapolated_share,
             x.own_total_excess, x.normalisation);
KOVA_MEMBERS(branch::DroppedChannel, x.parent, x.reaction, x.target, x.reason, x.removal_share);
KOVA_MEMBERS(branch::UnmodelledRate, x.nuclide, x.share);
KOVA_MEMBERS(branch::BranchingReport, x.channels, x.dropped, x.unmodelled_mt5);
KOVA_MEMBERS(chain::DecayEnergyComponent, x.value, x.uncertainty);
KOVA_MEMBERS(chain::ChainReaction, x.q_value, x.branching_ratio_uncertainty, x.evaluated_branching_ratio, x.type,
             x.target, x.branching_ratio);
KOVA_MEMBERS(chain::DiscreteSpectrum, x.energies, x.intensities);
KOVA_MEMBERS(chain::TabularSpectrum, x.energies, x.intensities, x.interpolation);
KOVA_MEMBERS(chain::SourceCovariance, x.lb, x.ls, x.energies, x.values);
KOVA_MEMBERS(chain::DecaySourceUncertainty, x.normalization, x.normalization_uncertainty, x.intensity_uncertainties,
             x.energy_uncertainties, x.covariance);
KOVA_MEMBERS(chain::DecaySource, x.particle, x.radiation, x.distribution, x.uncertainty);
KOVA_MEMBERS(chain::EvaluatedYields, x.products, x.yields, x.uncertainties, x.interpolation);
KOVA_MEMBERS(chain::FissionYield, x.energy, x.yields, x.independent, x.cumulative);
KOVA_MEMBERS(chain::ChainNuclide, x.half_life, x.half_life_uncertainty, x.decay_energy_uncertainty,
             x.decay_energy_components, x.name, x.reactions, x.decay_modes, x.sources, x.decay_energy,
             x.fission_yields, x.fission_yield_parent);

#undef KOVA_MEMBERS

// Fields a record gained in a later format version: written after its other
// fields, read only from states of that version on.
template <typename T>
struct Added;

#define KOVA_ADDED(Type, Since, ...)                             \
  template <>                                                    \
  struct Added<Type> {                                           \
    static constexpr std::uint64_t since = Since;                \
    static auto of(auto& x) { return std::tie(__VA_ARGS__); }    \
  }

KOVA_ADDED(kova_transmute::covariance_sample::ChannelSigma, 2, x.clipped_sigma);
KOVA_ADDED(kova_transmute::covariance_sample::Repair, 2, x.correlation_lambda_min);
KOVA_ADDED(unc_info::Info, 2, x.uncovered_quantity_share, x.covered_fraction);
KOVA_ADDED(shield::Shielding, 2, x.lump, x.aspect);

#undef KOVA_ADDED

template <typename T>
concept Extended = requires(T& x) { Added<T>::of(x); };

template <typename T>
concept Record = requires(T& x) { Members<T>::of(x); };

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// ------------------------------------------------------------------ writing

struct Writer {
  std::string out;
  // (object, type) -> index in write order
  std::map<std::pair<const void*, std::type_index>, std::uint64_t> shared;

  void u64(std::uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xffu);
    out.append(b, 8);
  }
  void bytes(std::string_view s) {
    u64(s.size());
    out.append(s);
  }
  // An array of plain numbers: its count, then its values as they lie.
  template <typename T>
  void array(std::span<const T> values) {
    u64(values.size());
    out.append(reinterpret_cast<const char*>(values.data()), values.size_bytes());
  }
  // Step numberings already written, by content.
  std::map<res::StepIndex, std::uint64_t> step_indices;
};

// Every overload is declared before any is defined, so that the calls inside
// the templates find them all.
template <typename T>
void put(Writer& w, const T& x);
template <typename T>
void put(Writer& w, const std::optional<T>& x);
template <typename A, typename B>
void put(Writer& w, const std::pair<A, B>& x);
template <typename... T>
void put(Writer& w, const std::tuple<T...>& x);
template <typename... T>
void put(Writer& w, const std::variant<T...>& x);
template <typename T, std::size_t N>
void put(Writer& w, const std::array<T, N>& x);
template <typename T>
void put(Writer& w, const std::vector<T>& x);
template <typename T, typename C>
void put(Writer& w, const std::set<T, C>& x);
template <typename K, typename V, typename C>
void put(Writer& w, const std::map<K, V, C>& x);
template <typename K, typename V>
void put(Writer& w, const std::unordered_map<K, V>& x);
template <typename T>
void put(Writer& w, const std::shared_ptr<T>& x);
template <>
void put(Writer& w, const pm::Material& m);
template <typename T>
void put(Writer& w, const res::StepList<T>& x);
void put(Writer& w, const res::CollapseInputs& x);
void put(Writer& w, const res::MaterialHistory& x);
void put(Writer& w, const unc::ReplicaInventories& x);
void put(Writer& w, const unc::ReplicaHalfLives& x);
void put(Writer& w, const res::TransmutationResults& x);
void put(Writer& w, const shield::Lump& x);

template <typename T>
void put_value(Writer& w, const T& x) {
  if constexpr (std::is_same_v<T, bool>) {
    w.out.push_back(x ? '\1' : '\0');
  } else if constexpr (std::is_integral_v<T>) {
    using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
    w.u64(static_cast<std::uint64_t>(static_cast<Wide>(x)));
  } else if constexpr (std::is_same_v<T, double>) {
    w.u64(std::bit_cast<std::uint64_t>(x));
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.bytes(x);
  } else if constexpr (Record<T>) {
    std::apply([&](const auto&... m) { (put(w, m), ...); }, Members<T>::of(x));
    if constexpr (Extended<T>) std::apply([&](const auto&... m) { (put(w, m), ...); }, Added<T>::of(x));
  } else {
    static_assert(sizeof(T) == 0, "no byte layout for this type");
  }
}

template <typename T>
void put(Writer& w, const T& x) {
  put_value(w, x);
}
template <typename T>
void put(Writer& w, const std::optional<T>& x) {
  put_value(w, x.has_value());
  if (x) put(w, *x);
}
template <typename A, typename B>
void put(Writer& w, const std::pair<A, B>& x) {
  put(w, x.first);
  put(w, x.second);
}
template <typename... T>
void put(Writer& w, const std::tuple<T...>& x) {
  std::apply([&](const auto&... m) { (put(w, m), ...); }, x);
}
template <typename... T>
void put(Writer& w, const std::variant<T...>& x) {
  w.u64(x.index());
  std::visit([&](const auto& v) { put(w, v); }, x);
}
template <typename T, std::size_t N>
void put(Writer& w, const std::array<T, N>& x) {
  for (const auto& v : x) put(w, v);
}
template <typename T>
void put(Writer& w, const std::vector<T>& x) {
  w.u64(x.size());
  for (const auto& v : x) put(w, v);
}
template <typename T, typename C>
void put(Writer& w, const std::set<T, C>& x) {
  w.u64(x.size());
  for (const auto& v : x) put(w, v);
}
template <typename K, typename V, typename C>
void put(Writer& w, const std::map<K, V, C>& x) {
  w.u64(x.size());
  for (const auto& [k, v] : x) {
    put(w, k);
    put(w, v);
  }
}
template <typename K, typename V>
void put(Writer& w, const std::unordered_map<K, V>& x) {
  w.u64(x.bucket_count());
  w.u64(x.size());
  for (const auto& [k, v] : x) {
    put(w, k);
    put(w, v);
  }
}
template <typename T>
void put_pointee(Writer& w, const T& x) {
  put(w, x);
}
void put_pointee(Writer& w, const chain::FissionYieldSet& x) { put(w, x.entries()); }

// Tag 0: null; 1: a new object, its value follows; 2: the object written
// n-th before, n follows.
template <typename T>
void put(Writer& w, const std::shared_ptr<T>& x) {
  if (!x) {
    w.u64(0);
    return;
  }
  const std::pair<const void*, std::type_index> key{x.get(), typeid(std::remove_const_t<T>)};
  if (const auto it = w.shared.find(key); it != w.shared.end()) {
    w.u64(2);
    w.u64(it->second);
    return;
  }
  w.u64(1);
  put_pointee(w, *x);
  const std::uint64_t index = w.shared.size();
  w.shared.emplace(key, index);
}

// A per-step list: its distinct values, then each step's number; a
// numbering written before (another list of the same steps) is referred to.
// Tag 1: a new numbering, its count and 4-byte numbers follow; 2: the
// numbering written n-th before, n follows.
template <typename T>
void put(Writer& w, const res::StepList<T>& x) {
  put(w, x.distinct());
  static const res::StepIndex NO_STEPS;
  const res::StepIndexPtr numbers = x.steps();
  const res::StepIndex& steps = numbers ? *numbers : NO_STEPS;
  if (const auto it = w.step_indices.find(steps); it != w.step_indices.end()) {
    w.u64(2);
    w.u64(it->second);
    return;
  }
  w.u64(1);
  w.array(std::span<const std::uint32_t>(steps));
  const std::uint64_t index = w.step_indices.size();
  w.step_indices.emplace(steps, index);
}

void put(Writer& w, const res::CollapseInputs& x) {
  put(w, x.shielding);
  put(w, x.spectra);
  put(w, x.step_spectrum);
}

// A composition: its defining fields (as a Material is pickled), not its
// loaded nuclear data.  A large store has millions: Ctrl-C stops the writing
// between two of them.
template <>
void put(Writer& w, const pm::Material& m) {
  kova::stop::check();
  put(w, m.name);
  put(w, m.id);
  put(w, m.transmutable);
  put(w, m.nuclide_order);
  put(w, m.composition);
  put(w, std::string(pm::fraction_kind_text(m.fraction_type)));
  put(w, m.density);
  put(w, std::string(m.density_units.text()));
  put(w, m.temperature);
  put(w, m.temperature_kelvin);
  put(w, m.volume);
  put(w, m.photon_data);
}

// A material's compositions: the start as a material, then the stepped ones
// as the block's index, the compositions kept whole, the held bits column by
// column (cell column x steps + step) and the held cells' densities in that
// order.  Compositions kept on disk are read through once, and their pages
// leave the resident set again.
void put(Writer& w, const res::MaterialHistory& x) {
  w.u64(x.size());
  if (x.empty()) return;
  put(w, x.start());
  const std::size_t steps = x.steps();
  static const res::NuclideIndex NO_NAMES;
  const auto& index = x.index() ? *x.index() : NO_NAMES;
  put(w, index);
  put(w, x.whole());
  std::vector<std::uint64_t> held((steps * index.size() + 63) / 64, 0);
  std::vector<double> values;
  for (std::size_t j = 0; j < index.size(); ++j) {
    kova::stop::check();  // a long history stops between its columns
    for (std::size_t k = 0; k < steps; ++k) {
      if (!x.held(k, j)) continue;
      const std::size_t cell = j * steps + k;
      held[cell / 64] |= std::uint64_t{1} << (cell % 64);
      values.push_back(x.cell(k, j));
    }
  }
  x.done_reading();
  w.array(std::span<const std::uint64_t>(held));
  w.array(std::span<const double>(values));
}

// A replica ensemble's inventories: their shared index, then per replica its
// steps, the held bits row by row (cell step x columns + column) and the held
// cells' densities in that order.
void put(Writer& w, const unc::ReplicaInventories& x) {
  static const res::NuclideIndex NO_NAMES;
  const auto& index = x.index() ? *x.index() : NO_NAMES;
  put(w, index);
  w.u64(x.size());
  const std::size_t n = index.size();
  for (std::size_t r = 0; r < x.size(); ++r) {
    kova::stop::check();
    const std::size_t steps = x.steps(r);
    std::vector<std::uint64_t> held((steps * n + 63) / 64, 0);
    std::vector<double> values;
    for (std::size_t k = 0; k < steps; ++k)
      for (std::size_t c = 0; c < n; ++c) {
        if (!x.holds(r, k, c)) continue;
        const std::size_t cell = k * n + c;
        held[cell / 64] |= std::uint64_t{1} << (cell % 64);
        values.push_back(x.value(r, k, c));
      }
    w.u64(steps);
    w.array(std::span<const std::uint64_t>(held));
    w.array(std::span<const double>(values));
  }
}
// And their drawn half-lives as one map per replica.
// A lump's form as its enumerator's number.
void put(Writer& w, const shield::Lump& x) { w.u64(static_cast<std::uint64_t>(x)); }

void put(Writer& w, const unc::ReplicaHalfLives& x) {
  w.u64(x.size());
  for (std::size_t r = 0; r < x.size(); ++r) put(w, x[r]);
}

// ------------------------------------------------------------------ reading

struct Reader {
  std::string_view in;
  std::size_t pos = 0;
  std::uint64_t version = VERSION;  // of the state being read
  std::optional<std::string> error;
  std::vector<std::pair<const std::type_info*, std::shared_ptr<const void>>> shared;

  bool ok() const { return !error; }
  void fail(std::string what) {
    if (!error) error = std::move(what) + " at byte " + std::to_string(pos);
  }
  std::size_t left() const { return in.size() - pos; }

  std::uint64_t u64() {
    if (error) return 0;
    if (left() < 8) {
      fail("the state ends inside a number");
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[pos + i])) << (8 * i);
    pos += 8;
    return v;
  }
  std::uint8_t u8() {
    if (error) return 0;
    if (left() < 1) {
      fail("the state ends inside a flag");
      return 0;
    }
    return static_cast<std::uint8_t>(in[pos++]);
  }
  // An element count: every element takes at least one byte, so a count
  // larger than what is left is refused before anything is allocated.
  std::size_t count() {
    const std::uint64_t n = u64();
    if (error) return 0;
    if (n > left()) {
      fail("a count of " + std::to_string(n) + " exceeds the " + std::to_string(left()) + " bytes left");
      return 0;
    }
    return static_cast<std::size_t>(n);
  }
  // An array of plain numbers as `Writer::array` writes it, its count
  // checked against the bytes left before anything is allocated.
  template <typename T>
  std::vector<T> array() {
    const std::uint64_t n = u64();
    std::vector<T> out;
    if (error) return out;
    if (n > left() / sizeof(T)) {
      fail("an array of " + std::to_string(n) + " values exceeds the " + std::to_string(left()) + " bytes left");
      return out;
    }
    out.resize(static_cast<std::size_t>(n));
    if (n == 0) return out;  // memcpy must not see the null pointer of an empty vector
    std::memcpy(out.data(), in.data() + pos, out.size() * sizeof(T));
    pos += out.size() * sizeof(T);
    return out;
  }

  // The most steps a list or a history may have: the schedule's (read before them).
  std::size_t max_steps = 0;
  // Where the stepped compositions go.
  float_block::Storage storage;
  // Step numberings read so far, in the order they were written.
  std::vector<res::StepIndexPtr> step_indices;
};

template <typename T>
void get(Reader& r, T& x);
template <typename T>
void get(Reader& r, std::optional<T>& x);
template <typename A, typename B>
void get(Reader& r, std::pair<A, B>& x);
template <typename... T>
void get(Reader& r, std::tuple<T...>& x);
template <typename... T>
void get(Reader& r, std::variant<T...>& x);
template <typename T, std::size_t N>
void get(Reader& r, std::array<T, N>& x);
template <typename T>
void get(Reader& r, std::vector<T>& x);
template <typename T, typename C>
void get(Reader& r, std::set<T, C>& x);
template <typename K, typename V, typename C>
void get(Reader& r, std::map<K, V, C>& x);
template <typename K, typename V>
void get(Reader& r, std::unordered_map<K, V>& x);
template <typename T>
void get(Reader& r, std::shared_ptr<T>& x);
template <>
void get(Reader& r, pm::Material& m);
template <typename T>
void get(Reader& r, res::StepList<T>& x);
void get(Reader& r, res::CollapseInputs& x);
void get(Reader& r, res::MaterialHistory& x);
void get(Reader& r, unc::ReplicaInventories& x);
void get(Reader& r, unc::ReplicaHalfLives& x);
void get(Reader& r, res::TransmutationResults& x);
void get(Reader& r, shield::Lump& x);

template <typename T>
void get_value(Reader& r, T& x) {
  if constexpr (std::is_same_v<T, bool>) {
    const auto b = r.u8();
    if (b > 1) r.fail("a flag is " + std::to_string(b) + ", not 0 or 1");
    x = b == 1;
  } else if constexpr (std::is_integral_v<T>) {
    const std::uint64_t v = r.u64();
    if constexpr (std::is_signed_v<T>) {
      const auto s = std::bit_cast<std::int64_t>(v);
      if (!std::in_range<T>(s)) r.fail("the integer " + std::to_string(s) + " is out of range");
      x = r.ok() ? static_cast<T>(s) : T{};
    } else {
      if (!std::in_range<T>(v)) r.fail("the integer " + std::to_string(v) + " is out of range");
      x = r.ok() ? static_cast<T>(v) : T{};
    }
  } else if constexpr (std::is_same_v<T, double>) {
    x = std::bit_cast<double>(r.u64());
  } else if constexpr (std::is_same_v<T, std::string>) {
    const std::size_t n = r.count();
    if (!r.ok()) return;
    x.assign(r.in.substr(r.pos, n));
    r.pos += n;
  } else if constexpr (Record<T>) {
    std::apply([&](auto&... m) { (get(r, m), ...); }, Members<T>::of(x));
    if constexpr (Extended<T>) {
      if (r.version >= Added<T>::since) std::apply([&](auto&... m) { (get(r, m), ...); }, Added<T>::of(x));
    }
  } else {
    static_assert(sizeof(T) == 0, "no byte layout for this type");
  }
}

template <typename T>
void get(Reader& r, T& x) {
  get_value(r, x);
}
template <typename T>
void get(Reader& r, std::optional<T>& x) {
  bool present = false;
  get_value(r, present);
  x.reset();
  if (!present || !r.ok()) return;
  get(r, x.emplace());
}
template <typename A, typename B>
void get(Reader& r, std::pair<A, B>& x) {
  get(r, x.first);
  get(r, x.second);
}
template <typename... T>
void get(Reader& r, std::tuple<T...>& x) {
  std::apply([&](auto&... m) { (get(r, m), ...); }, x);
}
template <typename V, std::size_t... I>
void get_alternative(Reader& r, V& x, std::size_t index, std::index_sequence<I...>) {
  ((index == I ? (get(r, x.template emplace<I>()), true) : false) || ...);
}
template <typename... T>
void get(Reader& r, std::variant<T...>& x) {
  const std::uint64_t index = r.u64();
  if (!r.ok()) return;
  if (index >= sizeof...(T)) {
    r.fail("a variant index " + std::to_string(index) + " is out of range");
    return;
  }
  get_alternative(r, x, static_cast<std::size_t>(index), std::index_sequence_for<T...>{});
}
template <typename T, std::size_t N>
void get(Reader& r, std::array<T, N>& x) {
  for (auto& v : x) get(r, v);
}
template <typename T>
void get(Reader& r, std::vector<T>& x) {
  const std::size_t n = r.count();
  x.clear();  // grown as elements arrive, never reserved from an unchecked count
  for (std::size_t i = 0; i < n && r.ok(); ++i) get(r, x.emplace_back());
}
template <typename T>
void get(Reader& r, res::StepList<T>& x) {
  x = {};
  if (r.version == 1) {
    // One value per step; a step's rate table by value.
    std::vector<T> values;
    if constexpr (std::is_same_v<T, res::StepRateTablePtr>) {
      const std::size_t n = r.count();
      for (std::size_t i = 0; i < n && r.ok(); ++i) {
        res::StepRateTable table;
        get(r, table);
        values.push_back(std::make_shared<const res::StepRateTable>(std::move(table)));
      }
    } else {
      get(r, values);
    }
    if (r.ok()) x = res::step_list_of<T>(values.size(), [&](std::size_t k) { return values[k]; });
    return;
  }
  std::vector<T> distinct;
  get(r, distinct);
  const std::uint64_t tag = r.u64();
  if (!r.ok()) return;
  res::StepIndexPtr steps;
  if (tag == 1) {
    auto fresh = std::make_shared<const res::StepIndex>(r.array<std::uint32_t>());
    if (!r.ok()) return;
    if (fresh->size() > r.max_steps) {
      r.fail("a list of " + std::to_string(fresh->size()) + " steps exceeds the schedule's " +
             std::to_string(r.max_steps));
      return;
    }
    r.step_indices.push_back(fresh);
    steps = std::move(fresh);
  } else if (tag == 2) {
    const std::uint64_t index = r.u64();
    if (!r.ok()) return;
    if (index >= r.step_indices.size()) {
      r.fail("a step numbering " + std::to_string(index) + " names none written before");
      return;
    }
    steps = r.step_indices[index];
  } else {
    r.fail("a step numbering tag is " + std::to_string(tag) + ", not 1 or 2");
    return;
  }
  const auto largest = std::max_element(steps->begin(), steps->end());
  if (largest != steps->end() && *largest >= distinct.size()) {
    r.fail("a step names value " + std::to_string(*largest) + " of " + std::to_string(distinct.size()));
    return;
  }
  x = res::StepList<T>(std::move(distinct), std::move(steps));
}

void get(Reader& r, res::CollapseInputs& x) {
  get(r, x.shielding);
  get(r, x.spectra);
  get(r, x.step_spectrum);
}

bool ascending_without_repeats(const res::NuclideIndex& index) {
  return std::adjacent_find(index.begin(), index.end(), std::greater_equal<>()) == index.end();
}

void get(Reader& r, unc::ReplicaInventories& x) {
  x = {};
  if (r.version == 1) {
    const std::size_t n = r.count();
    for (std::size_t i = 0; i < n && r.ok(); ++i) {
      std::vector<unc::Inventory> replica;
      get(r, replica);
      if (r.ok()) x.push(replica);
    }
    return;
  }
  res::NuclideIndex index;
  get(r, index);
  if (!r.ok()) return;
  if (!ascending_without_repeats(index)) {
    r.fail("a replica index is not in ascending order without repeats");
    return;
  }
  x.use_index(std::make_shared<const res::NuclideIndex>(std::move(index)));
  const std::size_t n = r.count();
  for (std::size_t i = 0; i < n && r.ok(); ++i) {
    kova::stop::check();
    const std::uint64_t steps = r.u64();
    if (r.ok() && steps > r.max_steps) {
      r.fail("a replica of " + std::to_string(steps) + " steps exceeds the schedule's " + std::to_string(r.max_steps));
    }
    const auto held = r.array<std::uint64_t>();
    const auto values = r.array<double>();
    if (r.ok() && !x.push_cells(static_cast<std::size_t>(steps), held, values)) {
      r.fail("a replica's densities do not agree with its bits");
    }
  }
}
void get(Reader& r, shield::Lump& x) {
  const std::uint64_t v = r.u64();
  if (v > static_cast<std::uint64_t>(shield::Lump::LongCylinder)) r.fail("a lump form is " + std::to_string(v));
  x = r.ok() ? static_cast<shield::Lump>(v) : shield::Lump::Unknown;
}

void get(Reader& r, unc::ReplicaHalfLives& x) {
  const std::size_t n = r.count();
  x = {};
  for (std::size_t i = 0; i < n && r.ok(); ++i) {
    std::map<std::string, double> replica;
    get(r, replica);
    if (r.ok()) x.push(replica);
  }
}

void get(Reader& r, res::MaterialHistory& x) {
  x = {};
  if (r.version == 1) {
    std::vector<pm::Material> list;
    get(r, list);
    if (!r.ok() || list.empty()) return;
    pm::Material start = std::move(list.front());
    list.erase(list.begin());
    x = res::MaterialHistory::pack(std::move(start), std::move(list), r.storage);
    return;
  }
  const std::uint64_t size = r.u64();
  if (!r.ok() || size == 0) return;
  pm::Material start;
  get(r, start);
  const std::uint64_t steps = size - 1;
  if (r.ok() && steps > r.max_steps) {
    r.fail("a history of " + std::to_string(steps) + " steps exceeds the schedule's " + std::to_string(r.max_steps));
  }
  res::NuclideIndex index;
  get(r, index);
  std::map<std::size_t, pm::Material> whole;
  get(r, whole);
  const auto held = r.array<std::uint64_t>();
  const auto values = r.array<double>();
  if (!r.ok()) return;
  if (!ascending_without_repeats(index)) {
    r.fail("a history's index is not in ascending order without repeats");
    return;
  }
  if (!whole.empty() && (whole.begin()->first == 0 || whole.rbegin()->first > steps)) {
    r.fail("a history keeps a composition outside its steps");
    return;
  }
  const std::size_t cells = static_cast<std::size_t>(steps) * index.size();
  std::size_t count = 0;
  for (const std::uint64_t word : held) count += static_cast<std::size_t>(std::popcount(word));
  const bool padded = cells % 64 == 0 || held.empty() || (held.back() >> (cells % 64)) == 0;
  if (held.size() != (cells + 63) / 64 || !padded || count != values.size()) {
    r.fail("a history's densities do not agree with its bits");
    return;
  }
  x = res::MaterialHistory::from_columns(std::move(start), std::make_shared<const res::NuclideIndex>(std::move(index)),
                                         static_cast<std::size_t>(steps), held, values, std::move(whole), r.storage);
}

template <typename T, typename C>
void get(Reader& r, std::set<T, C>& x) {
  const std::size_t n = r.count();
  x.clear();
  for (std::size_t i = 0; i < n && r.ok(); ++i) {
    T v{};
    get(r, v);
    if (r.ok() && !x.insert(std::move(v)).second) r.fail("an element is repeated");
  }
}
template <typename K, typename V, typename C>
void get(Reader& r, std::map<K, V, C>& x) {
  const std::size_t n = r.count();
  x.clear();
  for (std::size_t i = 0; i < n && r.ok(); ++i) {
    K k{};
    get(r, k);
    V v{};
    get(r, v);
    if (r.ok() && !x.emplace(std::move(k), std::move(v)).second) r.fail("a key is repeated");
  }
}
template <typename K, typename V>
void get(Reader& r, std::unordered_map<K, V>& x) {
  const std::uint64_t buckets = r.u64();
  const std::size_t n = r.count();
  x.clear();
  if (!r.ok()) return;
  std::vector<std::pair<K, V>> entries;
  for (std::size_t i = 0; i < n && r.ok(); ++i) {
    auto& [k, v] = entries.emplace_back();
    get(r, k);
    get(r, v);
  }
  if (!r.ok()) return;
  // With the bucket count it had, a map filled in reverse iteration order
  // iterates in the original order (each element goes to the front of its
  // bucket's run, a new bucket's run to the front of the list).  An
  // implausibly large count is not trusted: the order may then differ.
  const std::uint64_t sane = 2 * static_cast<std::uint64_t>(n) + 1024;
  if (n > 0) x.rehash(static_cast<std::size_t>(buckets < sane ? buckets : sane));
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!x.emplace(std::move(it->first), std::move(it->second)).second) {
      r.fail("a key is repeated");
      return;
    }
  }
}

template <typename T>
std::shared_ptr<T> make_pointee(Reader& r) {
  auto p = std::make_shared<std::remove_const_t<T>>();
  get(r, *p);
  return p;
}
template <>
std::shared_ptr<const chain::FissionYieldSet> make_pointee<const chain::FissionYieldSet>(Reader& r) {
  std::vector<chain::FissionYield> entries;
  get(r, entries);
  return chain::FissionYieldSet::create(std::move(entries));
}

template <typename T>
void get(Reader& r, std::shared_ptr<T>& x) {
  x.reset();
  const std::uint64_t tag = r.u64();
  if (!r.ok() || tag == 0) return;
  if (tag == 1) {
    auto p = make_pointee<T>(r);
    if (!r.ok()) return;
    r.shared.emplace_back(&typeid(std::remove_const_t<T>), std::shared_ptr<const void>(p));
    x = std::move(p);
    return;
  }
  if (tag != 2) {
    r.fail("a pointer tag is " + std::to_string(tag) + ", not 0, 1 or 2");
    return;
  }
  const std::uint64_t index = r.u64();
  if (!r.ok()) return;
  if (index >= r.shared.size() || *r.shared[index].first != typeid(std::remove_const_t<T>)) {
    r.fail("a shared reference " + std::to_string(index) + " names no earlier object of its type");
    return;
  }
  x = std::const_pointer_cast<T>(std::static_pointer_cast<const std::remove_const_t<T>>(r.shared[index].second));
}

template <>
void get(Reader& r, pm::Material& m) {
  kova::stop::check();  // as in writing
  get(r, m.name);
  get(r, m.id);
  get(r, m.transmutable);
  get(r, m.nuclide_order);
  get(r, m.composition);
  std::string fraction, units;
  get(r, fraction);
  get(r, m.density);
  get(r, units);
  get(r, m.temperature);
  get(r, m.temperature_kelvin);
  get(r, m.volume);
  get(r, m.photon_data);
  if (!r.ok()) return;
  if (fraction == pm::fraction_kind_text(pm::FractionKind::Atom)) {
    m.fraction_type = pm::FractionKind::Atom;
  } else if (fraction == pm::fraction_kind_text(pm::FractionKind::Mass)) {
    m.fraction_type = pm::FractionKind::Mass;
  } else {
    r.fail("unknown fraction type \"" + fraction + "\"");
    return;
  }
  auto parsed = pm::DensityUnits::parse(units);
  if (!parsed) {
    r.fail("unknown density units \"" + units + "\"");
    return;
  }
  m.density_units = *parsed;
}

// ------------------------------------------------------------------ loaded data
// The nuclear data an initial composition had loaded, named so that it can be
// read again: nuclide, directory, and the scope it was read with.
using LoadedData = std::tuple<std::string, std::string, std::optional<std::set<std::int32_t>>,
                              std::optional<std::set<std::string>>, bool, bool>;
using LoadedByMaterial = std::vector<std::pair<std::uint32_t, std::vector<LoadedData>>>;

LoadedByMaterial loaded_data(const res::TransmutationResults& results) {
  LoadedByMaterial out;
  for (const auto& [id, list] : results.inventories) {
    if (list.empty()) continue;
    std::vector<LoadedData> data;
    for (const auto& [name, nuclide] : list.start().nuclides) {
      if (!nuclide || !nuclide->data_path) continue;
      const auto& scope = nuclide->load_scope;
      data.emplace_back(name, *nuclide->data_path, scope.mts, scope.temperatures, scope.cross_sections_only,
                        scope.covariance);
    }
    if (!data.empty()) out.emplace_back(id, std::move(data));
  }
  return out;
}

// Reads the named data again (the process's nuclide cache shares what is
// already loaded).  Data that cannot be read where the state is unpickled is
// left out: the compositions and every stored value stay complete, and only
// the reaction-rate spectrum of such a nuclide answers None.
void reload(res::TransmutationResults& results, const LoadedByMaterial& loaded) {
  for (const auto& [id, data] : loaded) {
    const auto it = results.inventories.find(id);
    if (it == results.inventories.end() || it->second.empty()) continue;
    auto& material = it->second.start();
    for (const auto& [name, path, mts, temperatures, cross_sections_only, covariance] : data) {
      pelm_nuclide::load_scope::LoadScope scope;
      scope.mts = mts;
      scope.temperatures = temperatures;
      scope.cross_sections_only = cross_sections_only;
      scope.covariance = covariance;
      auto nuclide =
          pelm_nuclide::nuclide::get_or_load_nuclide(name, pelm_nuclide::nuclide::SourceMap{{name, path}}, scope);
      if (nuclide) material.nuclides.insert_or_assign(name, std::move(*nuclide));
    }
  }
}

// What the getters rely on beyond the layout: a collapse spectrum has one
// more boundary than it has groups (or neither), ascending.
std::optional<std::string> inconsistency(const res::TransmutationResults& results) {
  for (const auto& [id, inputs] : results.collapse_inputs) {
    for (const auto& sp : inputs.spectra) {
      if (sp.masses.empty() && sp.boundaries.empty()) continue;
      if (sp.boundaries.size() != sp.masses.size() + 1)
        return fmt::format("material {} has a spectrum of {} group(s) with {} boundaries", id, sp.masses.size(),
                           sp.boundaries.size());
      for (std::size_t i = 0; i + 1 < sp.boundaries.size(); ++i) {
        if (!(sp.boundaries[i] < sp.boundaries[i + 1]))
          return fmt::format("material {} has a spectrum whose boundaries do not ascend", id);
      }
    }
  }
  return std::nullopt;
}

// ------------------------------------------------------------------ the chain
// What the production routes follow from a material's compositions: the
// nuclides of every composition and those their reactions, decays and the
// light nuclides these release lead to, each with its reactions, decay modes
// and half-life (its radiation spectra and fission yields are left out: no
// route reads them).  Sorted by name.
std::vector<chain::ChainNuclide> route_chain(const res::TransmutationResults& results) {
  std::vector<chain::ChainNuclide> out;
  if (!results.chain) return out;
  const chain::ChainMap& map = *results.chain;
  std::set<std::string> reached;
  std::vector<std::string> queue;
  auto reach = [&](std::string_view name) {
    const auto it = map.find(std::string(name));
    if (it == map.end() || reached.contains(it->first)) return;
    reached.insert(it->first);
    queue.push_back(it->first);
  };
  for (const auto& [_, history] : results.inventories) {
    if (history.empty()) continue;
    for (const auto& [name, __] : history.start().composition) reach(name);
    if (history.index()) {
      for (const auto& name : *history.index()) reach(name);
    }
    for (const auto& [__, m] : history.whole()) {
      for (const auto& [name, ___] : m.composition) reach(name);
    }
  }
  while (!queue.empty()) {
    const std::string name = std::move(queue.back());
    queue.pop_back();
    const auto& nuc = map.at(name);
    for (const auto& r : nuc.reactions) {
      if (r.target) reach(*r.target);
      for (const auto& light : kova::matrix::light_particle_products(r.type)) reach(light.name);
    }
    for (const auto& mode : nuc.decay_modes) {
      if (mode.target) reach(*mode.target);
      for (const auto& light : kova::matrix::decay_particle_products(mode.type)) reach(light.name);
    }
  }
  out.reserve(reached.size());
  for (const auto& name : reached) {
    chain::ChainNuclide kept = map.at(name);
    kept.sources.clear();
    kept.fission_yields.reset();
    kept.fission_yield_parent.reset();
    out.push_back(std::move(kept));
  }
  return out;
}

// ------------------------------------------------------------------ the record

void put(Writer& w, const res::TransmutationResults& x) {
  put(w, x.collapse_reuse);
  put(w, x.times);
  put(w, x.timesteps);
  put(w, x.inventories);
  put(w, x.source_rates);
  put(w, x.step_rates);
  put(w, x.ensembles);
  put(w, x.uncertainty_info);
  put(w, x.shielding_info);
  put(w, x.collapse_inputs);
  put(w, x.rate_covariances);
  put(w, x.branching_reports);
  put(w, x.chain != nullptr);
  if (x.chain) put(w, route_chain(x));
}

void get(Reader& r, res::TransmutationResults& x) {
  get(r, x.collapse_reuse);
  get(r, x.times);
  get(r, x.timesteps);
  r.max_steps = x.timesteps.size();
  get(r, x.inventories);
  get(r, x.source_rates);
  get(r, x.step_rates);
  get(r, x.ensembles);
  get(r, x.uncertainty_info);
  get(r, x.shielding_info);
  get(r, x.collapse_inputs);
  get(r, x.rate_covariances);
  get(r, x.branching_reports);
  if (r.version == 1) {
    get(r, x.chain);
    return;
  }
  bool present = false;
  get(r, present);
  x.chain.reset();
  if (!present || !r.ok()) return;
  std::vector<chain::ChainNuclide> nuclides;
  get(r, nuclides);
  if (!r.ok()) return;
  auto map = std::make_shared<chain::ChainMap>();
  map->reserve(nuclides.size());
  for (auto& n : nuclides) {
    std::string name = n.name;
    if (!map->emplace(std::move(name), std::move(n)).second) {
      r.fail("a chain nuclide is repeated");
      return;
    }
  }
  x.chain = std::move(map);
}

// ------------------------------------------------------------------ checksum

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78) by slices of eight
// bytes.
struct Crc32cTables {
  std::array<std::array<std::uint32_t, 256>, 8> t{};
  constexpr Crc32cTables() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      t[0][i] = c;
    }
    for (std::size_t s = 1; s < 8; ++s)
      for (std::uint32_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xffu];
  }
};
constexpr Crc32cTables CRC32C;

std::string trailer(std::uint32_t crc) {
  std::string out(CHECKSUM_BYTES, '\0');
  for (std::size_t i = 0; i < CHECKSUM_BYTES; ++i) out[i] = static_cast<char>((crc >> (8 * i)) & 0xffu);
  return out;
}

}  // namespace

std::uint32_t crc32c(std::string_view bytes, std::uint32_t crc) {
  const auto& t = CRC32C.t;
  std::uint32_t c = ~crc;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  while (n >= 8) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, 8);
    v ^= c;
    c = t[7][v & 0xffu] ^ t[6][(v >> 8) & 0xffu] ^ t[5][(v >> 16) & 0xffu] ^ t[4][(v >> 24) & 0xffu] ^
        t[3][(v >> 32) & 0xffu] ^ t[2][(v >> 40) & 0xffu] ^ t[1][(v >> 48) & 0xffu] ^ t[0][v >> 56];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xffu];
  return ~c;
}

std::string encode(const res::TransmutationResults& results) {
  Writer w;
  w.out.append(MAGIC, sizeof MAGIC);
  w.u64(VERSION);
  put(w, results);
  put(w, loaded_data(results));
  w.out += trailer(crc32c(w.out));
  return std::move(w.out);
}

kova::Result<res::TransmutationResults> decode(std::string_view state) {
  if (state.size() < sizeof MAGIC || std::memcmp(state.data(), MAGIC, sizeof MAGIC) != 0)
    return kova::fail("the state is not a pickled TransmutationResults (it does not start with its marker)");
  Reader r{state, sizeof MAGIC};
  const std::uint64_t version = r.u64();
  if (r.ok() && (version == 0 || version > VERSION))
    return kova::fail("the TransmutationResults state has format version {}; this Kova reads versions 1 to {}", version,
                      VERSION);
  if (r.ok() && version > LAST_WITHOUT_CHECKSUM) {
    // Checked before anything is read: a damaged state is refused whole,
    // never read into other values.
    const std::size_t body = state.size() - CHECKSUM_BYTES;
    if (state.size() < sizeof MAGIC + 8 + CHECKSUM_BYTES || trailer(crc32c(state.substr(0, body))) != state.substr(body))
      return kova::fail(
          "the TransmutationResults state fails its checksum: its bytes changed after they were written (a damaged "
          "or altered copy); pickle the results again from their source");
    r.in = state.substr(0, body);
  }
  r.version = version;
  // Stepped compositions larger than the memory budget go to temporary files.
  r.storage = results_size::storage_for(state.size());
  res::TransmutationResults results;
  get(r, results);
  LoadedByMaterial loaded;
  get(r, loaded);
  if (r.ok() && r.left() != 0) r.fail(std::to_string(r.left()) + " unread byte(s) follow the record");
  if (!r.ok()) return kova::fail("the TransmutationResults state is malformed: {}", *r.error);
  if (const auto what = inconsistency(results))
    return kova::fail("the TransmutationResults state is malformed: {}", *what);
  reload(results, loaded);
  results.share_indices();
  results.share_steps();
  return results;
}

}  // namespace kova_transmute::results_state
