#pragma once
// The transmutation chain: every nuclide the burn-up calculation can meet,
// with its half-life and decay energy, its decay modes and neutron reactions
// (edges to product nuclides, each with a branching ratio), its decay
// radiation spectra and, for fissionable nuclides, its fission product yields
// at several incident energies.  Beside it sits the isomeric branching table:
// energy-dependent curves that split one reaction of a parent among its final
// states.
//
// Units: energies in eV, times in s, branching ratios and yields as plain
// fractions, decay-source intensities as emissions per second per atom (per
// eV per atom at each point of a tabulated continuum).
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace arrow {
class RecordBatch;
}

namespace kova::chain {

// One part (beta, gamma or alpha) of a nuclide's decay energy.
struct DecayEnergyComponent {
  double value = 0.0;                 // eV
  std::optional<double> uncertainty;  // eV
  friend bool operator==(const DecayEnergyComponent&, const DecayEnergyComponent&) = default;
};

// Index of each part in `ChainNuclide::decay_energy_components`.
inline constexpr std::size_t BETA = 0;
inline constexpr std::size_t GAMMA = 1;
inline constexpr std::size_t ALPHA = 2;

// One outgoing edge of a nuclide: a neutron reaction or a decay mode.
struct ChainReaction {
  // Reaction Q value (eV); reactions only, absent for decay modes and for
  // edges grafted from the branching table.
  std::optional<double> q_value;
  // Decay modes only.
  std::optional<double> branching_ratio_uncertainty;
  std::optional<double> evaluated_branching_ratio;
  // Reactions: "(n,gamma)", "(n,2n)", ...; decay modes: a comma-separated
  // list of emitted modes such as "beta-,n" or "ec/beta+".
  std::string type;
  // Product nuclide; absent when the edge has no single modelled product.
  std::optional<std::string> target;
  // Decay modes: fraction of the parent's decays; reactions: fraction of the
  // reaction's rate leading to `target`.
  double branching_ratio = 0.0;

  friend bool operator==(const ChainReaction&, const ChainReaction&) = default;
};

// Discrete lines: one line per index.
struct DiscreteSpectrum {
  std::vector<double> energies;     // eV
  std::vector<double> intensities;  // emissions / s / atom
  friend bool operator==(const DiscreteSpectrum&, const DiscreteSpectrum&) = default;
};

// ENDF interpolation law minus one; NO_INTERPOLATION_LAW when none is stated.
inline constexpr std::uint8_t NO_INTERPOLATION_LAW = 255;

// A tabulated continuum.
struct TabularSpectrum {
  std::vector<double> energies;     // eV
  std::vector<double> intensities;  // emissions / s / eV / atom at each energy
  // 0 histogram, 1 lin-lin, 2 lin-log, 3 log-lin, 4 log-log, 255 no law.
  std::uint8_t interpolation = NO_INTERPOLATION_LAW;
  friend bool operator==(const TabularSpectrum&, const TabularSpectrum&) = default;
};

using DecaySourceDistribution = std::variant<DiscreteSpectrum, TabularSpectrum>;

// Covariance block of a decay spectrum, as the evaluation lists it.
struct SourceCovariance {
  std::int32_t lb = 0;              // ENDF LB flag
  std::optional<std::int32_t> ls;   // ENDF LS flag
  std::vector<double> energies;     // eV, the covariance grid
  std::vector<double> values;

  // Field by field in this order, IEEE equality for numbers (NaN != NaN).
  friend bool operator==(const SourceCovariance&, const SourceCovariance&) = default;
};

// Uncertainty data of one decay spectrum.
struct DecaySourceUncertainty {
  std::optional<double> normalization;
  std::optional<double> normalization_uncertainty;
  std::optional<std::vector<double>> intensity_uncertainties;  // one per intensity
  std::optional<std::vector<double>> energy_uncertainties;     // one per energy, eV
  std::optional<SourceCovariance> covariance;

  bool empty() const {
    return !normalization && !normalization_uncertainty && !intensity_uncertainties &&
           !energy_uncertainties && !covariance;
  }
  friend bool operator==(const DecaySourceUncertainty&, const DecaySourceUncertainty&) = default;
};

// One decay radiation spectrum of a nuclide.
struct DecaySource {
  std::string particle;                  // "photon", "electron", ...
  std::optional<std::string> radiation;  // the library's label of the radiation
  DecaySourceDistribution distribution;
  // Shared between copies of a chain; `scale_rates` copies before writing.
  std::shared_ptr<DecaySourceUncertainty> uncertainty;

  // Multiplies every intensity (and, when present, every intensity
  // uncertainty) by `factor`.  A shared uncertainty record is copied first,
  // so other holders never see the change.
  void scale_rates(double factor);

  const std::vector<double>& energies() const;
  const std::vector<double>& intensities() const;
  bool is_discrete() const { return std::holds_alternative<DiscreteSpectrum>(distribution); }
};

// Evaluated independent or cumulative yields with uncertainties.
struct EvaluatedYields {
  std::vector<std::string> products;
  std::vector<double> yields;                       // one per product
  std::vector<std::optional<double>> uncertainties;  // one per product
  std::optional<std::int32_t> interpolation;        // as the library gives it
  friend bool operator==(const EvaluatedYields&, const EvaluatedYields&) = default;
};

// Fission product yields of one nuclide at one incident energy.
struct FissionYield {
  double energy = 0.0;  // incident neutron energy, eV
  std::vector<std::pair<std::string, double>> yields;
  std::optional<EvaluatedYields> independent;
  std::optional<EvaluatedYields> cumulative;
  friend bool operator==(const FissionYield&, const FissionYield&) = default;
};

// Which tabulated yield entries to blend for one incident energy.
struct YieldWeights {
  std::size_t lo = 0;
  double w_lo = 1.0;
  std::size_t hi = 0;
  double w_hi = 0.0;
  friend bool operator==(const YieldWeights&, const YieldWeights&) = default;
};

// The yield entries of one fissionable nuclide, sorted once by incident
// energy (IEEE 754 total order, stable) and never changed afterwards.
// Several nuclides may hold one set.
class FissionYieldSet {
 public:
  static std::shared_ptr<const FissionYieldSet> create(std::vector<FissionYield> entries);

  const std::vector<FissionYield>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Linear weights of the two entries bracketing `energy`; the nearest entry
  // alone outside the tabulated range; absent for an empty set or a NaN.
  std::optional<YieldWeights> interp_weights(double energy) const;

 private:
  explicit FissionYieldSet(std::vector<FissionYield> entries) : entries_(std::move(entries)) {}
  std::vector<FissionYield> entries_;
};

// One nuclide of the chain.
struct ChainNuclide {
  std::optional<double> half_life;  // s; absent for stable nuclides
  std::optional<double> half_life_uncertainty;
  std::optional<double> decay_energy_uncertainty;
  // Beta, gamma and alpha parts of the decay energy, in that order.
  std::array<std::optional<DecayEnergyComponent>, 3> decay_energy_components;
  std::string name;
  std::vector<ChainReaction> reactions;    // file order
  std::vector<ChainReaction> decay_modes;  // file order
  std::vector<DecaySource> sources;        // file order
  double decay_energy = 0.0;               // eV per decay, 0.0 when not given
  std::shared_ptr<const FissionYieldSet> fission_yields;
  // The nuclide whose yields this one borrows (an alias row), kept even when
  // that nuclide has none, so a refusal can name it.
  std::optional<std::string> fission_yield_parent;

  ChainNuclide() = default;
  explicit ChainNuclide(std::string n) : name(std::move(n)) {}

  // An independent copy; the yield set and the sources' uncertainty records
  // are shared with the original (copy-on-write in `scale_rates`).  The
  // implicit copy does exactly this.
  ChainNuclide clone() const { return *this; }

  // Discrete photon lines (energy, intensity) of all "photon" line sources,
  // sorted by energy with equal energies merged (intensities summed).
  std::vector<std::pair<double, double>> photon_lines() const;
  // The same lines before they merge: every line of every "photon" line
  // source, stably sorted by energy in the IEEE 754 total order.
  // `photon_lines` sums the intensities of a run of equal energies in this
  // order.
  std::vector<std::pair<double, double>> photon_line_entries() const;
};

// The decay constant lambda = ln 2 / T of a half-life T that is present,
// positive and finite and gives a finite constant; absent otherwise, and the
// nuclide counts as stable: an absent, zero, negative, NaN or infinite
// half-life, and a subnormal one whose constant would overflow.  Everything
// that decays a nuclide (the burn-up matrix, the compiled schedule, the decay
// quantities) takes its constant from here.
std::optional<double> decay_constant(std::optional<double> half_life);
// The same for a nuclide's own half-life.
std::optional<double> decay_constant(const ChainNuclide& nuclide);

// The chain map: nuclide name -> record (unordered; sort names where a stable
// order is needed).
using ChainMap = std::unordered_map<std::string, ChainNuclide>;

// One final state covered by a branching curve.
struct BranchState {
  std::int32_t mt = 0;
  std::int32_t lfs = 0;
  std::optional<std::int32_t> lmf;
  bool list_complete = false;
  // "ground", "energy", "near_energy", "level_index", "single_isomer",
  // "no_isomers" or "unresolved".
  std::string level_route;
  double level_energy = 0.0;  // eV
  std::optional<double> level_energy_difference;
  std::optional<std::vector<std::optional<double>>> mf3_cross_section;
  friend bool operator==(const BranchState&, const BranchState&) = default;
};

enum class BranchQuantity : std::uint8_t {
  Yield = 0,         // values are fractions of the reaction
  CrossSection = 1,  // values are partial cross sections, b
};

// One energy-dependent branching curve of a reaction to one target.
struct BranchCurve {
  std::string target;
  std::vector<double> energies;  // eV, non-empty
  std::vector<double> values;    // one per energy
  std::optional<std::string> normalisation;
  std::shared_ptr<const std::vector<BranchState>> states =
      std::make_shared<const std::vector<BranchState>>();
  BranchQuantity quantity = BranchQuantity::Yield;
};

// Isomeric branching of reactions.  Empty: a chain without branching data.
struct BranchTable {
  // parent -> reaction name -> curves in file row order
  std::unordered_map<std::string, std::unordered_map<std::string, std::vector<BranchCurve>>>
      curves;
  // The raw batches of the branching covariance file, exactly as read.
  std::optional<std::vector<std::shared_ptr<arrow::RecordBatch>>> covariance;

  void set_covariance(std::vector<std::shared_ptr<arrow::RecordBatch>> batches) {
    covariance = std::move(batches);
  }
  bool empty() const { return curves.empty() && !covariance; }
};

// Parent -> reaction -> the isomers the parent's neutron evaluation lists a
// final state on (its MF=8/9/10 production lists), as the converter recorded
// them beside the reactions.  Only the branching subsection splits these
// reactions; without it they all go to the ground-state product.
using ListedIsomers = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

// A chain as it is shared between its users: copying copies the references
// and the flags, never the map or the table.
struct LoadedChain {
  std::shared_ptr<const ChainMap> nuclides;
  std::shared_ptr<const BranchTable> branching;
  // What the reactions subsection records of its evaluations' isomer
  // production lists (empty when it records nothing).
  std::shared_ptr<const ListedIsomers> listed_isomers = std::make_shared<const ListedIsomers>();
  // True only when reaction (fission-yield) data were actually read, so
  // whatever refuses an irradiation without reaction data sees the truth.
  bool has_reactions = false;
  bool has_fission_yields = false;
  // Whether a branching subsection was given (it may still hold no curves).
  bool has_branching = false;
};

}  // namespace kova::chain
