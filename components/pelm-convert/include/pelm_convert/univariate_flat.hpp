#pragma once
// Flattening one-dimensional distributions (outgoing energy or cosine) into
// three parallel lists: values, probability density and cumulative
// probability, with a count of leading discrete lines and the interpolation
// law of the continuous part (1 histogram, 2 linear-linear).
#include <cstdint>
#include <vector>

#include "endf/univariate.hpp"

namespace pelm_convert::univariate_flat {

struct Flat {
  std::vector<double> values;
  std::vector<double> pdf;
  std::vector<double> cdf;
  std::uint32_t n_discrete = 0;
  std::int32_t interpolation = 2;
  friend bool operator==(const Flat&, const Flat&) = default;
};

// The cumulative list of a table: the stored one when it has one entry per
// value, else the running integral of the density (histogram or linear);
// not normalised.  One value gives [0.0], none gives [].
std::vector<double> cdf(const std::vector<double>* stored, const std::vector<double>& values,
                        const std::vector<double>& densities, bool linear);

Flat flatten(const endf::univariate::Univariate& distribution);

// A uniform density on [low, high] as a two-point histogram table.
Flat flatten_uniform(double low, double high);

}  // namespace pelm_convert::univariate_flat
