#pragma once
// One-dimensional probability distributions of an outgoing quantity (energy
// or cosine) as ACE and ENDF-6 tables give them.
//
// `Tabular` is a continuous density with its cumulative values, `Discrete` a
// set of lines with probabilities, and `Mixture` a weighted sum of the two
// (an ACE outgoing-energy table whose first points are discrete lines).
#include <variant>
#include <vector>

#include "endf/interpolation.hpp"

namespace endf::univariate {

// A tabulated density: x, pdf(x) and the cumulative distribution at x.
// `linear` selects linear-linear interpolation of the density; histogram
// otherwise.
struct Tabular {
  std::vector<double> x;
  std::vector<double> pdf;
  std::vector<double> cdf;
  bool linear = true;
  friend bool operator==(const Tabular&, const Tabular&) = default;
};

// Discrete lines: positions, probabilities and cumulative values as stored.
struct Discrete {
  std::vector<double> x;
  std::vector<double> p;
  std::vector<double> c;
  friend bool operator==(const Discrete&, const Discrete&) = default;
};

struct Univariate;

// A weighted sum of distributions, one weight per component.
struct Mixture {
  std::vector<double> weights;
  std::vector<Univariate> components;
  friend bool operator==(const Mixture&, const Mixture&);
};

struct Univariate {
  std::variant<Tabular, Discrete, Mixture> form;

  Univariate() = default;
  Univariate(Tabular t) : form(std::move(t)) {}    // NOLINT: implicit by design
  Univariate(Discrete d) : form(std::move(d)) {}   // NOLINT
  Univariate(Mixture m) : form(std::move(m)) {}    // NOLINT

  template <typename T>
  const T* get() const noexcept {
    return std::get_if<T>(&form);
  }
  friend bool operator==(const Univariate&, const Univariate&) = default;
};

inline bool operator==(const Mixture& a, const Mixture& b) {
  return a.weights == b.weights && a.components == b.components;
}

}  // namespace endf::univariate
