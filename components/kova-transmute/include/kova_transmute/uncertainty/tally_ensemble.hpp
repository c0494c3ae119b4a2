#pragma once
// The time correction of decay-photon tallies summed over their sources, and
// its nuclear-data spread.
//
// A shutdown-dose tally is scored per parent radionuclide and scaled by each
// parent's time-correction factor.  Replicas of those factors, drawn from the
// half-life uncertainties of the chain, give replicas of the corrected tally;
// the spread of the corrected tally (summed over every source's run) over the
// replicas is its data standard deviation.
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <kova/chain.hpp>
#include <kova/common/error.hpp>

#include "kova_transmute/uncertainty/d1s_uncertainty.hpp"
#include "kova_transmute/uncertainty/uncertainty.hpp"

namespace kova_transmute::tally_ensemble {

// One row per selected schedule step, one value per tally bin.
using Rows = std::vector<std::vector<double>>;

// One source's tally as its transport run left it.
struct SourceTally {
  std::vector<std::string> parents;  // the tally's parent nuclides, in tally order
  std::size_t n_scores = 0;
  std::vector<double> mean;     // n_scores x parents x bins
  std::vector<double> std_dev;  // same layout
  std::vector<double> rates;    // the source's rate in each schedule step (0 while another source runs)
};

// The tallies of a schedule's sources, each corrected with the factors of
// its own step rates at the 1-based steps `selected` and summed: the means,
// the statistical standard deviations (in quadrature) and each parent's
// share of the means.  Sources are added one at a time, in schedule order.
class SummedCorrection {
 public:
  SummedCorrection(std::vector<double> durations, std::shared_ptr<const kova::chain::ChainMap> chain,
                   std::vector<std::size_t> selected);

  // Corrects `tally` (its rates set) and adds it.  The first tally added
  // sets the rows; a later one with other rows or bin counts is refused.
  kova::Result<void> add(const SourceTally& tally);

  const Rows& mean() const { return mean_; }
  // The square root of the summed variances.
  Rows std_dev() const;
  // Parent -> its corrected means, summed over the sources that tally it.
  const std::map<std::string, Rows>& by_nuclide() const { return by_nuclide_; }
  // Elapsed time (s) at the end of each selected step.
  std::vector<double> times() const;

 private:
  std::vector<double> durations_;
  std::shared_ptr<const kova::chain::ChainMap> chain_;
  std::vector<std::size_t> selected_;
  bool first_ = true;
  Rows mean_;
  Rows variance_;
  std::map<std::string, Rows> by_nuclide_;
};

// What the replicas give.
struct Spread {
  // Sample standard deviation (divisor n - 1) of each value over the
  // replicas; 0 below two replicas.
  Rows data_std_dev;
  // The replicas of the factors and what they covered.
  d1s_uncertainty::TcfEnsemble ensemble;
};

// Every source's parents, each named once, in order of appearance.
std::vector<std::string> perturbed_parents(const std::vector<SourceTally>& tallies);

// The standard deviation over `replicas` of the tally summed over `tallies`,
// each corrected (parents combined) at the 1-based steps `selected` with its
// own entry of the replica.  `shape` gives the rows and their lengths: sums
// outside it are dropped, and a source the replica lacks adds nothing.  A
// replica whose sum is not a number leaves the values it touches NaN (from
// two replicas on).
kova::Result<Rows> replica_std_dev(const std::vector<SourceTally>& tallies,
                                   const std::vector<std::vector<d1s_uncertainty::FactorMap>>& replicas,
                                   const std::vector<std::size_t>& selected, const Rows& shape);

// Draws the factor replicas for `tallies` over the schedule `durations` (s)
// with the chain's half-life uncertainties as `request` asks, and returns
// their spread on the corrected tally (see replica_std_dev).
kova::Result<Spread> data_spread(const std::vector<SourceTally>& tallies, const std::vector<double>& durations,
                                 const std::shared_ptr<const kova::chain::ChainMap>& chain,
                                 const uncertainty::UncertaintyRequest& request,
                                 const std::vector<std::size_t>& selected, const Rows& shape);

// sqrt(a^2 + b^2) value by value over the rows and lengths the two share:
// independent standard deviations combined.
Rows in_quadrature(const Rows& a, const Rows& b);

}  // namespace kova_transmute::tally_ensemble
