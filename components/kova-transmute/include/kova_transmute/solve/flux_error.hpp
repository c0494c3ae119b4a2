#pragma once
// The stated uncertainty of a multigroup flux spectrum's group fluxes, as a
// request carries it: one relative standard deviation per group, or the
// relative group-flux covariance held as its lower-triangular Cholesky
// factor.  Plain values: a spectrum holds them, the replicas draw from them
// (flux_uncertainty).
#include <cstddef>
#include <variant>
#include <vector>

#include <kova/common/error.hpp>

namespace kova_transmute::flux_error {

// Lower-triangular Cholesky factor of a spectrum's relative group-flux
// covariance (row-major n x n; entries above the diagonal are 0 and unread).
struct RelativeFluxCovariance {
  std::vector<double> factor;
  std::size_t bins = 0;

  // From the spectrum's n bin fluxes and the n rows of the absolute bin
  // covariance.  Fails on a wrong shape, a bad diagonal, an asymmetric or
  // non-finite entry, or a matrix that is not positive semi-definite.
  static kova::Result<RelativeFluxCovariance> from_absolute(
      const std::vector<double>& fluxes, const std::vector<std::vector<double>>& rows);

  friend bool operator==(const RelativeFluxCovariance&, const RelativeFluxCovariance&) = default;
};

// The stated uncertainty of a spectrum's group fluxes.
struct FluxError {
  // One relative standard deviation per spectrum bin.
  struct StdDev {
    std::vector<double> values;
    friend bool operator==(const StdDev&, const StdDev&) = default;
  };
  // The full relative bin covariance as its Cholesky factor.
  struct Covariance {
    RelativeFluxCovariance covariance;
    friend bool operator==(const Covariance&, const Covariance&) = default;
  };
  std::variant<StdDev, Covariance> kind;
  friend bool operator==(const FluxError&, const FluxError&) = default;
};

}  // namespace kova_transmute::flux_error
