#pragma once
// One outgoing particle of a reaction read from an ACE table: its kind,
// emission mode, multiplicity and secondary distributions.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "endf/angle_energy.hpp"
#include "endf/function.hpp"

namespace endf::product {

enum class EmissionMode : std::uint8_t { Prompt = 0, Delayed = 1, Total = 2 };

// "prompt", "delayed", "total".
const char* emission_mode_name(EmissionMode mode) noexcept;

// A multiplicity as a polynomial in the incident energy (eV): c0 + c1 E + ...
struct Polynomial {
  std::vector<double> coefficients;
  friend bool operator==(const Polynomial&, const Polynomial&) = default;
};

using Yield = std::variant<Polynomial, function::Tabulated1D>;

struct Product {
  std::string particle = "neutron";  // "neutron" or "photon"
  EmissionMode emission_mode = EmissionMode::Prompt;
  double decay_rate = 0.0;  // per second, delayed-neutron precursor groups
  Yield yield = Polynomial{{1.0}};
  std::vector<angle_energy::AngleEnergy> distributions;
  // Probability against incident energy (eV) that distribution d applies,
  // at index d; may be shorter than `distributions`.
  std::vector<function::Tabulated1D> applicability;
  friend bool operator==(const Product&, const Product&) = default;
};

}  // namespace endf::product
