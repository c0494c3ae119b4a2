#pragma once
// The multiplicity of a reaction product as a function of incident energy.
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace pelm_nuclide::reaction_product::yield_mode {

// c0 + c1 E + c2 E^2 + ...
struct Polynomial {
  std::vector<double> coefficients;
  friend bool operator==(const Polynomial&, const Polynomial&) = default;
};

// Points evaluated linear-linear.
struct Table {
  std::vector<double> x;
  std::vector<double> y;
  friend bool operator==(const Table&, const Table&) = default;
};

// A tabulated yield as stored in a library; its region lists are kept (each
// absent when the file's list is empty) but the yield is always evaluated
// linear-linear.
struct Tabulated1D {
  std::vector<double> x;
  std::vector<double> y;
  std::optional<std::vector<std::int64_t>> breakpoints;
  std::optional<std::vector<std::int32_t>> interpolation;
  friend bool operator==(const Tabulated1D&, const Tabulated1D&) = default;
};

struct Yield : std::variant<Polynomial, Table, Tabulated1D> {
  using std::variant<Polynomial, Table, Tabulated1D>::variant;

  // The multiplicity at incident energy `e` (eV).  A yield without data counts
  // as 1 (never 0): an empty polynomial, an empty table, and a table asked at
  // NaN all give 1.
  double evaluate(double e) const;
};

}  // namespace pelm_nuclide::reaction_product::yield_mode
