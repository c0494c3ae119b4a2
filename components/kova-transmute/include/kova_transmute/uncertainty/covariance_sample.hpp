#pragma once
// Sampling of folded rate covariances.
//
// Each nuclide's relative rate covariance is eigen-decomposed once (cyclic
// Jacobi) into a loading matrix L = V sqrt(max(lambda, 0)); per replica the
// correlated deviates y = L z are applied to the collapsed rates as lognormal
// multipliers with each channel's sampled sigma: a Gaussian copula that keeps
// every rate's mean and relative variance and never yields a negative rate.
// Matrices that are not positive semi-definite beyond rounding are repaired
// in correlation form: the negative eigenvalues of the correlation matrix are
// clipped and it is rescaled to a unit diagonal, so every channel keeps the
// evaluation's standard deviation (a clip of the covariance itself would
// widen them).  The repairs and the channels too wide for the lognormal to be
// decided by the evaluation go into a `SigmaReport`.
//
// A nuclide folded under several spectra of one case draws its rates in all
// of them from one joint covariance over (spectrum, channel), taken from one
// stream: the first spectrum's deviates are its own factor times the
// stream's leading normals, exactly as if it were alone, and each later
// spectrum adds to its conditional mean given the earlier ones (a regression
// on their normals) its own conditional spread, from fresh normals further
// down the same stream (`couple`).
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kova_transmute/uncertainty/covariance_fold.hpp"
#include "kova_transmute/uncertainty/flux_uncertainty.hpp"
#include "kova_transmute/uncertainty/random_streams.hpp"

namespace kova_transmute::covariance_sample {

// Eigenvalues (in diagonal order, unsorted) and eigenvectors (row-major;
// column j belongs to eigenvalue j) of a symmetrised n x n matrix.
struct Eigen {
  std::vector<double> values;
  std::vector<double> vectors;
};
Eigen jacobi_eigen(const std::vector<double>& matrix, std::size_t n);

// A covariance that is not positive semi-definite beyond rounding is
// repaired in correlation form: the correlation matrix of the channels with a
// positive stated variance has its negative eigenvalues clipped and is
// rescaled to a unit diagonal, so every channel is drawn with its stated
// sigma (a channel stated with no positive variance is not drawn).
struct RepairRecord {
  double lambda_min = 0.0;        // smallest eigenvalue of the stated covariance
  double lambda_max = 0.0;        // largest eigenvalue of the stated covariance
  double clipped_fraction = 0.0;  // variance a clip of the stated covariance would add, over its trace
  double correlation_lambda_min = 0.0;  // smallest eigenvalue of the stated correlation matrix (clipped to 0)
  // Per channel, the sigma the clip alone would draw, before the rescaling
  // brings it back to the stated one (0 for a channel that is not drawn).
  std::vector<double> clipped_sigma;
};

// The factor of one nuclide's n channels.
struct Factor {
  std::optional<RepairRecord> repair;
  std::vector<std::string> kinds;
  // L, n x columns() row-major: the loading of each channel on the leading
  // normals of the nuclide's stream.  n x n for a factor of its own; wider
  // for a spectrum coupled to earlier ones.
  std::vector<double> matrix;
  std::vector<double> sampled_sigma;       // norm of each row of L
  std::vector<double> evaluated_variance;  // diagonal as folded (may be negative)

  static Factor of(const covariance_fold::RateCovariance& cov);
  // The number of normals the factor loads on.
  std::size_t columns() const noexcept { return kinds.empty() ? 0 : matrix.size() / kinds.size(); }
};

struct ChannelSigma {
  std::string kind;
  double evaluated_variance = 0.0;
  double sampled_sigma = 0.0;
  double clipped_sigma = 0.0;  // what the clip alone would draw; sampled_sigma / clipped_sigma is the rescaling
};

struct Repair {
  std::string nuclide;
  std::vector<ChannelSigma> channels;
  std::size_t spectrum = 0;
  double lambda_min = 0.0;
  double lambda_max = 0.0;
  double clipped_fraction = 0.0;
  double correlation_lambda_min = 0.0;
};

using RateMap = kova::matrix::RateMap;  // nuclide -> kind -> rate

// The factors of one spectrum, by nuclide name.
struct Sampler {
  std::map<std::string, Factor> factors;

  static Sampler make(const std::map<std::string, covariance_fold::RateCovariance>& covariances);
  bool empty() const noexcept { return factors.empty(); }

  // nuclide -> correlated deviates y = L z from the nuclide's cross-section stream.
  std::map<std::string, std::vector<double>> deviates(std::uint64_t seed, std::uint64_t replica) const;
  // A perturbed copy of `rates` and the number of rate draws made.
  std::pair<RateMap, std::uint64_t> perturb(const RateMap& rates, std::uint64_t seed,
                                            std::uint64_t replica) const;
  // The repair of every repaired factor, stamped with `spectrum`.
  std::vector<Repair> repairs(std::size_t spectrum) const;
};

// Couples the samplers of one case's spectra so that each nuclide's deviates
// over the spectra follow its covariance across them.  `across` holds, per
// nuclide, the stacked covariance over spectra that each hold a factor of it
// (in ascending order, the kinds of each block those of its factor), as
// `covariance_fold::fold_across_spectra` gives it.  The first listed
// spectrum's factor is kept as it is; each later one becomes the loading of
// its channels on the earlier spectra's normals and on as many fresh ones
// as it has channels.  A joint covariance that is not positive
// semi-definite beyond rounding is repaired as a whole, as a stated matrix
// is (in correlation form, every channel of every spectrum keeping its
// stated sigma), and coupled the same way; every listed spectrum's factor,
// the first one's included, then records the repair.  `same_as[k]` names the
// first spectrum equal in content to spectrum k (k itself for the first of
// its kind); such a spectrum takes a copy of that one's coupled factors, so
// equal spectra draw equal deviates.
void couple(std::vector<Sampler>& samplers,
            const std::map<std::string, covariance_fold::AcrossSpectra>& across,
            const std::vector<std::size_t>& same_as);

// What repairs and wide sigmas mean for one material, over all its spectra.
struct SigmaReport {
  std::vector<Repair> covariance_repairs;
  std::set<std::string> covariance_repaired_outside_bound;
  std::set<std::string> covariance_repaired;
  double worst_sigma_inflation = 0.0;
  double inflation_weighted_sum = 0.0;
  double inflation_weight = 0.0;
  std::map<std::pair<std::string, std::string>, double> sigma_at_least_one;
  std::map<std::pair<std::string, std::string>, double> sigma_at_least_ten;
  std::map<std::pair<std::string, std::string>, double> sigma_at_least_one_outside_bound;
  bool inflation_unbounded = false;

  // Records one spectrum: its sampler, collapsed unit-source rates, the
  // material's initial densities, the populated nuclides and the spectrum's
  // fluence (sum of rate x duration over its pulses).
  void add(std::size_t spectrum, const Sampler& sampler, const RateMap& rates,
           const std::unordered_map<std::string, double>& densities,
           const std::unordered_set<std::string>& populated, double fluence);
};

}  // namespace kova_transmute::covariance_sample
