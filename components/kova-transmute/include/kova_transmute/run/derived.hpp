#pragma once
// Derived quantities of an inventory with their spread over the replica
// ensemble: each replica's inventory is evaluated with that replica's own
// decay data (for spreads by nuclide or by line, once more on a second pass
// for the fourth moments rather than keeping every replica's values), and
// the replica values are summarised beside the value of the unperturbed
// inventory.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kova_transmute::derived {

// One uncertain scalar over a replica ensemble.
struct Estimate {
  double nominal = 0.0;
  std::optional<double> mean;     // absent below two replicas
  std::optional<double> std_dev;  // sample standard deviation (n - 1)
  std::uint64_t replicas = 0;
  // The sampling error of std_dev: how well the replicas know the spread
  // itself (about std_dev / sqrt(2 (n - 1)) for normal values); absent
  // without a std_dev.
  std::optional<double> std_dev_error;
  // The share of `nominal` made without passing through a reaction whose
  // cross-section uncertainty the spread leaves out (a channel without
  // covariance data, or every reaction when cross sections are not drawn);
  // the starting composition counts as covered.  Absent when unknown.
  std::optional<double> covered;
  friend bool operator==(const Estimate&, const Estimate&) = default;
};

// One decay-photon line over a replica ensemble.
struct LineEstimate {
  double energy = 0.0;  // eV
  double nominal = 0.0;
  std::optional<double> mean;
  std::optional<double> std_dev;
  std::uint64_t replicas = 0;
  std::uint64_t emitting = 0;  // replicas in which the line's rate is above 0
  std::optional<double> std_dev_error;  // as for Estimate
  std::optional<double> covered;        // as for Estimate
  friend bool operator==(const LineEstimate&, const LineEstimate&) = default;
};

// Which per-nuclide quantity to evaluate.
struct DerivedQuantity {
  enum class Kind { Activity, DecayHeat, ContactDose };
  Kind kind = Kind::Activity;
  bool effective = false;  // contact dose: effective dose (Sv/h) instead of absorbed dose in air (Gy/h)
  double build_up = 2.0;   // contact dose: plain multiplier

  static DerivedQuantity activity() { return {Kind::Activity}; }
  static DerivedQuantity decay_heat() { return {Kind::DecayHeat}; }
  static DerivedQuantity contact_dose(bool effective, double build_up) {
    return {Kind::ContactDose, effective, build_up};
  }
};

using NuclideValues = std::unordered_map<std::string, double>;

// Mean and sample standard deviation by running moments; both absent below
// two values.
std::pair<std::optional<double>, std::optional<double>> running_moments(const std::vector<double>& values);

// The same moments of values seen one at a time, in order, for spreads read
// in two passes without keeping the values: `add` every value, then
// `moments()` is running_moments of the list; `add_fourth` every value again
// with those moments, then `std_dev_error()` is std_dev_error of the list.
// The bits are those of the functions.
class RunningMoments {
 public:
  void add(double x) noexcept;
  std::pair<std::optional<double>, std::optional<double>> moments() const;
  void add_fourth(double x, double mean, double std_dev) noexcept;
  std::optional<double> std_dev_error(std::optional<double> mean, std::optional<double> std_dev) const;

 private:
  std::size_t count_ = 0;
  double mean_ = 0.0;
  double m2_ = 0.0;
  double m4_ = 0.0;
};

// The sampling error of the sample standard deviation `std_dev` of
// `values`, from their fourth central moment: sqrt(Var(s^2)) / (2 s) with
// Var(s^2) ~ (m4 - s^4 (n - 3) / (n - 1)) / n, which is s / sqrt(2 (n - 1))
// for normal values and more for heavy tails.  Absent without a std_dev; 0
// for a std_dev of 0.
std::optional<double> std_dev_error(const std::vector<double>& values, std::optional<double> mean,
                                    std::optional<double> std_dev);

// Each nuclide's covered share (1 where not listed), as the coverage report
// keeps it per step.
using CoveredShares = std::map<std::string, double>;

// The covered share of a quantity whose nominal per-nuclide values are
// `values`: their sum weighted by each nuclide's covered share, over their
// sum.  None without shares or when the sum is not positive and finite.
std::optional<double> covered_share(const NuclideValues& values, const CoveredShares* covered);

// Per-nuclide summary; a nuclide missing from a replica counts as 0 there.
// With covered shares, each estimate of a nuclide with a positive nominal
// value carries its nuclide's share.
std::map<std::string, Estimate> estimate_by_nuclide(const NuclideValues& nominal,
                                                    const std::vector<NuclideValues>& replicas,
                                                    const CoveredShares* covered = nullptr);

// The densities of the part of an inventory that the covered shares make.
NuclideValues covered_part(const NuclideValues& densities, const CoveredShares& covered);

}  // namespace kova_transmute::derived
