#pragma once
// Python classes Estimate and LineEstimate: a quantity (or one decay-photon
// line) evaluated on the nominal composition together with its spread over the
// replica ensemble.  Immutable; made only by the uncertainty methods of
// TransmutationResults.
#include <optional>
#include <string>

#include <kova_python/bind.hpp>

#include "kova_transmute/run/derived.hpp"

namespace kova_python::estimate {

struct PyEstimate {
  kova_transmute::derived::Estimate value;
  static kova_python::bind::ClassDef<PyEstimate> python_class();
};

struct PyLineEstimate {
  kova_transmute::derived::LineEstimate value;
  static kova_python::bind::ClassDef<PyLineEstimate> python_class();
};

// std_dev / |nominal|; none without a std_dev or for a zero nominal.
std::optional<double> relative_std_dev(double nominal, std::optional<double> std_dev);

// "Estimate(nominal=1.2346e3, std_dev=1.2000e1, replicas=64)" (std_dev=None when absent),
// followed by ", std_dev_error=..." and ", covered=..." when they are present.
std::string estimate_repr(const kova_transmute::derived::Estimate& e);
// "LineEstimate(energy=8.4677e5, nominal=3.2000e9, emitting=40/128)", followed by
// ", covered=..." when it is present.
std::string line_estimate_repr(const kova_transmute::derived::LineEstimate& e);

}  // namespace kova_python::estimate
