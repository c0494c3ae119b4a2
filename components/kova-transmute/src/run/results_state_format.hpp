#pragma once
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
// table per step and the whole chain; it is still read.  Version 3 adds
// where each uncovered channel's share and each quantity's least covered
// share hold, and whether a material's rates were collapsed with a
// self-shielding model older than this code's.
//
// The reader checks the checksum first, then every count against the bytes
// left, every tag and variant index against its range, every integer
// against its type, and refuses duplicate keys and trailing bytes.
//
// This header holds what the writer (results_state_write.cpp) and the reader
// (results_state_read.cpp) share: the marker, the versions, each record's
// stored fields in order and the fields added since, and the named loaded
// data.  A field list changed here changes both sides; a new field of a
// stored record goes to the end of its KOVA_ADDED list with a new VERSION.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kova/chain.hpp"
#include "kova/matrix.hpp"
#include "kova_transmute/run/results.hpp"
#include "kova_transmute/solve/branching_rule.hpp"
#include "kova_transmute/solve/self_shielding.hpp"
#include "kova_transmute/uncertainty/covariance_sample.hpp"
#include "kova_transmute/uncertainty/uncertainty.hpp"
#include "kova_transmute/uncertainty/uncertainty_info.hpp"
#include "pelm_materials/material.hpp"

namespace kova_transmute::results_state::detail {

namespace res = kova_transmute::results;
namespace unc = kova_transmute::uncertainty;
namespace unc_info = kova_transmute::uncertainty_info;
namespace shield = kova_transmute::self_shielding;
namespace branch = kova_transmute::branching_rule;
namespace hist = kova_transmute::history_statistics;
namespace chain = kova::chain;
namespace pm = pelm_materials::material;

inline constexpr char MAGIC[8] = {'K', 'O', 'V', 'A', 'R', 'E', 'S', '\0'};
// Version 2 stores compositions and replicas as held bits and densities,
// per-step lists once, and the part of the chain the production routes
// follow; it adds the fields listed with KOVA_ADDED below and ends with a
// CRC-32C of everything before it.  States of version 1 are read with the
// added fields left empty.  Version 3 adds the fields listed with
// KOVA_ADDED for it and the self-shielding mark of the collapse inputs.
inline constexpr std::uint64_t VERSION = 3;
// States of this version and older ones carry no checksum.
inline constexpr std::uint64_t LAST_WITHOUT_CHECKSUM = 1;
// The first version written by the slowing-down solve of this code: the
// rates of a shielded material in an older state were collapsed with a model
// since rebuilt, so its per-group rates cannot be made again as they were.
inline constexpr std::uint64_t SHIELDING_SINCE = 2;
// The first version written since optically thick lumps are cut into the
// finer depth zones: an older state's rates were collapsed with every lump
// cut into the thin ones, which today's solve still gives a thin lump (the
// reader marks superseded only the lumps it cuts thick).
inline constexpr std::uint64_t DEPTH_CUT_SINCE = 3;
inline constexpr std::size_t CHECKSUM_BYTES = 4;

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
// fields (those of older versions first), read only from states of that
// version on.
template <typename T, std::uint64_t Since>
struct Added;

#define KOVA_ADDED(Type, Since, ...)                             \
  template <>                                                    \
  struct Added<Type, Since> {                                    \
    static auto of(auto& x) { return std::tie(__VA_ARGS__); }    \
  }

KOVA_ADDED(kova_transmute::covariance_sample::ChannelSigma, 2, x.clipped_sigma);
KOVA_ADDED(kova_transmute::covariance_sample::Repair, 2, x.correlation_lambda_min);
KOVA_ADDED(unc_info::Info, 2, x.uncovered_quantity_share, x.covered_fraction);
KOVA_ADDED(unc_info::Info, 3, x.uncovered_quantity_at, x.least_covered_quantity);
KOVA_ADDED(shield::Shielding, 2, x.lump, x.aspect);

#undef KOVA_ADDED

template <typename T, std::uint64_t Since>
concept AddedIn = requires(T& x) { Added<T, Since>::of(x); };

// Calls `f(since, fields)` with the fields `x` (a T) gained in each version
// after the first, oldest first.
template <typename T, typename X, typename F>
void for_each_added(X& x, F&& f) {
  [&]<std::uint64_t... V>(std::integer_sequence<std::uint64_t, V...>) {
    (
        [&] {
          if constexpr (AddedIn<T, V + 2>) f(V + 2, Added<T, V + 2>::of(x));
        }(),
        ...);
  }(std::make_integer_sequence<std::uint64_t, VERSION - 1>{});
}

template <typename T>
concept Record = requires(T& x) { Members<T>::of(x); };

// The nuclear data an initial composition had loaded, named so that it can be
// read again: nuclide, directory, and the scope it was read with.
using LoadedData = std::tuple<std::string, std::string, std::optional<std::set<std::int32_t>>,
                              std::optional<std::set<std::string>>, bool, bool>;
using LoadedByMaterial = std::vector<std::pair<std::uint32_t, std::vector<LoadedData>>>;

// The 4-byte little-endian trailer of a state whose CRC-32C is `crc`.
std::string trailer(std::uint32_t crc);

}  // namespace kova_transmute::results_state::detail
