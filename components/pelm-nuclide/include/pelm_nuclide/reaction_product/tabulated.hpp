#pragma once
// Tabulated functions and tabulated probability tables of the secondary
// distributions.
//
// `Tabulated1D` is an ENDF-style function y(x): points plus interpolation
// regions (NBT breakpoints, INT codes 1 to 5).  `Tabulated` is a tabulated
// probability density of one variable with its cumulative distribution, as the
// cosine tables of an angular distribution are stored.
//
// All records are plain values: copies are deep, and once built they are read
// from any number of threads without locking.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pelm_nuclide::reaction_product::tabulated {

// How a probability table is interpolated between its points.  The library
// stores ENDF codes; 1 is a histogram and every other code linear-linear.
enum class TableInterpolation : std::uint8_t { Histogram = 0, LinearLinear = 1 };

// The table law of an ENDF interpolation code (1 histogram, anything else
// linear-linear).
constexpr TableInterpolation table_interpolation_from_code(std::int64_t code) noexcept {
  return code == 1 ? TableInterpolation::Histogram : TableInterpolation::LinearLinear;
}

// y(x) tabulated in ENDF style.  Empty `breakpoints` and `interpolation` mean a
// single linear-linear region.  `x` ascends; `x` and `y` have equal lengths.
struct Tabulated1D {
  std::vector<double> x;
  std::vector<double> y;
  std::vector<std::int32_t> breakpoints;    // NBT: 1-based last point of each region
  std::vector<std::int32_t> interpolation;  // INT: one ENDF code per region

  // y at `at`, clamped to the end values outside the grid (no extrapolation).
  // An empty table gives 0.  A NaN argument on a non-empty table aborts the
  // call (kova::Panic): it has no place on the grid.
  double evaluate(double at) const;

  friend bool operator==(const Tabulated1D&, const Tabulated1D&) = default;
};

// A tabulated probability distribution of one variable.  `values`, `pdf` and
// `cdf` have equal lengths; once normalised the cdf ends at 1.
struct Tabulated {
  std::vector<double> values;
  std::vector<double> pdf;
  std::vector<double> cdf;
  TableInterpolation interpolation = TableInterpolation::LinearLinear;

  friend bool operator==(const Tabulated&, const Tabulated&) = default;
};

// The cumulative distribution of `pdf` over `x` by the trapezoidal rule,
// divided by its total when that is positive (it then ends at exactly 1).
// `pdf` must hold at least as many values as `x`.  An empty `x` gives [0].
std::vector<double> cumulative_from_pdf(std::span<const double> x, std::span<const double> pdf);

// x^n by binary exponentiation (square and multiply), the integer power used
// by every polynomial of the nuclear data so that sums are reproducible to the
// last bit.
double powi(double x, std::int64_t n) noexcept;

// Divides `pdf` and `cdf` by the final cdf value when the table has more than
// one point and that value is positive and differs from 1 by at least 1e-14.
// Tables ending at 0, below 0 or at NaN are left unchanged.  Tables are
// normalised once, when read; samplers never normalise again.
void normalise(std::vector<double>& pdf, std::vector<double>& cdf);

}  // namespace pelm_nuclide::reaction_product::tabulated
