#pragma once
// Folding evaluated cross-section covariances (ENDF-6 MF=33 blocks) into
// covariances of one-group reaction rates under a flux spectrum, and the
// coverage tally of what the fold used and had to leave out.
//
// Units: energies in eV, cross sections in barns, partial rates carry the
// factor 1e-24 (barn to cm^2) so they are in the units of the rates.
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <kova/chain.hpp>
#include <kova/common/error.hpp>
#include <pelm_nuclide/covariance/block.hpp>
#include <pelm_nuclide/covariance/expand.hpp>
#include <pelm_nuclide/reaction.hpp>

#include "kova/matrix.hpp"
#include "kova_transmute/solve/material_access.hpp"
#include "kova_transmute/solve/self_shielding.hpp"


namespace kova_transmute::covariance_fold {

using pelm_nuclide::covariance::CovarianceBlock;
using pelm_nuclide::covariance::expand::ExpandedBlock;
using pelm_nuclide::reaction::Reaction;

// The in-group flux of one spectrum for integrating cross sections and
// fluxes over arbitrary energy pieces: flat inside each group (mass over
// width), or, with a self-shielding shape, that flat flux times the shape
// (the shielded flux relative to the one the spectrum gives).  The
// integrals are the trapezoid sums of the multigroup collapse, so pieces
// that make up a group add up to the group's collapsed contribution.
struct FluxDensity {
  std::span<const double> boundaries;  // eV, ascending, groups + 1
  std::span<const double> masses;      // flux of each group at unit magnitude
  const self_shielding::FluxShape* shape = nullptr;

  // Cross section x flux integrated over each piece between consecutive
  // points (barn x flux; no 1e-24).  Fails only when a shaped group's pieces
  // carry no weight against a non-zero collapse term.
  kova::Result<std::vector<double>> xs_over(const Reaction& reaction, std::span<const double> points) const;
  // Flux in each piece.
  kova::Result<std::vector<double>> flux_over(const Reaction& reaction, std::span<const double> points) const;
  // Integral of the squared flux density over [lo, hi].
  kova::Result<double> density_squared(const Reaction& reaction, double lo, double hi) const;
  // Integral over [lo, hi] of this flux density times `other`'s, each taken
  // flat over the pieces that both group structures cut the range into.
  kova::Result<double> density_product(const FluxDensity& other, const Reaction& reaction, double lo,
                                       double hi) const;
};

// The tally of one fold (one nuclide, one spectrum or one case).
struct Coverage {
  std::set<std::string> perturbed;
  std::set<std::string> no_covariance_data;
  // (nuclide, channel kind) of every channel with a positive rate and no
  // stated variance anywhere in the spectrum: its rate is never perturbed.
  std::set<std::pair<std::string, std::string>> channels_without_covariance;
  std::map<std::string, std::uint64_t> skipped_cross_material;
  std::map<std::string, std::uint64_t> skipped_other_file;
  std::map<std::tuple<std::string, std::string, std::string>, double> mirrored_disagree;
  std::map<std::string, std::uint64_t> skipped_nc;
  std::map<std::int64_t, std::uint64_t> unsupported_layouts;
  std::uint64_t malformed_blocks = 0;
  std::map<std::pair<std::string, std::string>, double> rate_fraction_covered;
  std::map<std::pair<std::string, std::string>, double> partials_above_rate;
  std::map<std::pair<std::string, std::string>, double> partials_below_rate;
  std::map<std::pair<std::string, std::string>, std::set<std::pair<std::string, std::string>>>
      derived_opposing_uncorrelated;
  std::map<std::pair<std::string, std::int32_t>, std::set<std::string>> lumped_covariance_not_assignable;
  double covered_production = 0.0;
  double total_production = 0.0;

  // Merges `other` into this tally, field by field.
  void absorb(Coverage other);
  // The covered share of the whole collapsed production: none without a
  // positive production, an error for a share outside [0, 1].
  kova::Result<std::optional<double>> rate_fraction_total() const;
};

// The relative covariance of one nuclide's one-group rates.
struct RateCovariance {
  std::vector<std::string> kinds;  // channel kinds in channel order
  std::vector<double> covariance;  // n x n row-major, Cov(R_i, R_j) / (r_i r_j)
  friend bool operator==(const RateCovariance&, const RateCovariance&) = default;
};

// (kind, MT) of every reaction of a chain nuclide the reaction index knows,
// sorted by kind then MT, duplicates dropped.
std::vector<std::pair<std::string, std::int32_t>> kinds_and_mts(
    const std::vector<kova::chain::ChainReaction>& reactions);

// Lumped MT (851-870) -> its component MTs, from the "lumped" marker blocks.
std::map<std::int32_t, std::set<std::int32_t>> lumped_reactions(
    const std::vector<CovarianceBlock>& blocks);

// The blocks with every lump of exactly one component turned into that
// component's covariance (markers dropped, MT/MT1/XMTI rewritten).
std::vector<CovarianceBlock> single_component_lumps(const std::vector<CovarianceBlock>& blocks);

// ---------------------------------------------------------------------------
// Per-nuclide fold

// One reaction's share in one channel: inside [lo, hi] the channel carries
// `weight` times the cross section of `mt`.
struct Term {
  double lo = -std::numeric_limits<double>::infinity();
  double hi = std::numeric_limits<double>::infinity();
  std::size_t rate = 0;  // channel index
  double weight = 1.0;
  std::int32_t mt = 0;
};

// One NC block used on one derivation path: inside [lo, hi] reaction `mt` is
// the sum of `parts` (coefficient, MT).
struct Derivation {
  std::vector<std::pair<double, std::int32_t>> parts;
  std::size_t rate = 0;
  double weight = 1.0;
  double lo = 0.0, hi = 0.0;
  std::int32_t mt = 0;
};

// The nonzero variance cells of one consumed self-covariance block.
struct Diagonal {
  struct Cell {
    double lo, hi, value;
  };
  std::vector<Cell> cells;  // ascending, non-overlapping
  int kind = 0;             // 0 relative, 1 absolute, 2 short-range
  static Diagonal of(const ExpandedBlock& e);
};

// True when the diagonals of `mt` state a nonzero variance over [x, y].
bool states_variance(const std::map<std::int32_t, std::vector<Diagonal>>& diagonals, std::int32_t mt,
                     double x, double y);

// Partial rates (with the 1e-24 barn factor) of `reaction` on each interval
// of `edges` for a block of kind 0 (relative: rate), 1 (absolute: flux) or 2
// (short-range: sqrt(width x integral of the squared flux density)).
kova::Result<std::vector<double>> partial_rates(const FluxDensity& density, const Reaction& reaction,
                                                std::span<const double> edges, int kind);
// The part of each interval's partial rate inside the window [lo, hi].
kova::Result<std::vector<double>> partial_rates_within(const FluxDensity& density, const Reaction& reaction,
                                                       std::span<const double> edges, int kind, double lo,
                                                       double hi);

// Synthesised cross sections (sum of the components) of the lumped reactions
// a derivation names, each entered under its lump MT.
std::vector<pelm_nuclide::reaction::ReactionPtr> lump_cross_sections(
    const std::map<std::int32_t, std::set<std::int32_t>>& lumps, const std::set<std::int32_t>& named,
    const pelm_nuclide::reaction::ReactionMap& reactions);

// Folds one nuclide's covariance blocks against one spectrum into the
// relative covariance of its channels' one-group rates; absent when no block
// could be used.  Everything it could not fold is recorded in `coverage`.
// Fails only with the flux density's zero-sum error.
kova::Result<std::optional<RateCovariance>> fold_nuclide(
    const FluxDensity& density, const std::vector<CovarianceBlock>& blocks,
    const pelm_nuclide::reaction::ReactionMap& reactions,
    const std::vector<std::pair<std::string, std::int32_t>>& channels, const std::map<std::string, double>& rates,
    const std::string& nuclide, Coverage& coverage);

// One nuclide's channels under one spectrum, for a fold across spectra.
struct SpectrumChannels {
  const FluxDensity* density = nullptr;
  std::vector<std::pair<std::string, std::int32_t>> channels;  // (kind, MT), as `fold_nuclide` takes them
  const std::map<std::string, double>* rates = nullptr;        // kind -> one-group rate under this spectrum
};

// The relative covariance of one nuclide's rates under several spectra at
// once: the channels of every spectrum stacked in the order given, each
// channel's partial rates taken under its own spectrum's flux.  The
// off-diagonal blocks state how the evaluation correlates a channel's rate
// in one spectrum with a channel's rate in another (a cell shared by both
// fluxes carries its full covariance into both); each diagonal block is what
// `fold_nuclide` gives for that spectrum alone.  Absent when no block could
// be used.  Records nothing: the coverage is each spectrum's own fold's.
kova::Result<std::optional<RateCovariance>> fold_nuclide_across(
    std::span<const SpectrumChannels> spectra, const std::vector<CovarianceBlock>& blocks,
    const pelm_nuclide::reaction::ReactionMap& reactions, const std::string& nuclide);

// ---------------------------------------------------------------------------
// Rate-covariance fold of one spectrum

struct SpectrumFold {
  std::map<std::string, RateCovariance> covariances;  // by nuclide name
  Coverage coverage;
};

// Folds every nuclide of `collapsed_rates` that the chain and the material
// hold against one spectrum (in parallel over nuclides), with the spectrum's
// coverage and production tallies.  A malformed spectrum gives an empty
// result.  Fails only with the flux density's zero-sum error.
kova::Result<SpectrumFold> fold_rate_covariance(const material_access::Material& material,
                                                const kova::chain::ChainMap& chain_nuclides,
                                                const kova::matrix::RateMap& collapsed_rates,
                                                std::span<const double> masses, std::span<const double> boundaries,
                                                const std::optional<self_shielding::Shielding>& shielding);

// ---------------------------------------------------------------------------
// Rate-covariance fold across the spectra of one case

// One spectrum of a case as the fold across spectra reads it.
struct SpectrumInputs {
  const kova::chain::ChainMap* chain = nullptr;  // the spectrum's folded chain
  const kova::matrix::RateMap* rates = nullptr;  // its collapsed rates
  std::span<const double> masses;
  std::span<const double> boundaries;
};

// A nuclide's covariance over the spectra it is folded under, stacked.
struct AcrossSpectra {
  std::vector<std::size_t> spectra;  // indices into the case's spectra, in the order stacked
  RateCovariance covariance;         // kinds and matrix over every listed spectrum's channels
};

// For every nuclide of `nuclides` (name -> indices of two or more spectra
// into `spectra`), its relative rate covariance across those spectra, folded
// from the same inputs `fold_rate_covariance` takes for each of them; a
// nuclide that cannot be folded is left out.  In parallel over nuclides.
// Fails only with the flux density's zero-sum error.
kova::Result<std::map<std::string, AcrossSpectra>> fold_across_spectra(
    const material_access::Material& material, std::span<const SpectrumInputs> spectra,
    const std::map<std::string, std::vector<std::size_t>>& nuclides,
    const std::optional<self_shielding::Shielding>& shielding);

}  // namespace kova_transmute::covariance_fold
