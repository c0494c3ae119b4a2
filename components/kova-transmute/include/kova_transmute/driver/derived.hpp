#pragma once
// Derived quantities of an inventory with their spread over the replica
// ensemble: each replica's inventory is evaluated once, with that replica's
// own decay data, and the replica values are summarised beside the value of
// the unperturbed inventory.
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

// Per-nuclide summary; a nuclide missing from a replica counts as 0 there.
std::map<std::string, Estimate> estimate_by_nuclide(const NuclideValues& nominal,
                                                    const std::vector<NuclideValues>& replicas);

}  // namespace kova_transmute::derived
