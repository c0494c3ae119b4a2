#pragma once
// The tokamak functions of kova.sources: tokamak_source and the profile,
// mapping and reactivity helpers.
#include <string_view>
#include <vector>

#include <kova_python/bind.hpp>

namespace kova_python::source::tokamak {

// One float (a scalar) or a list of floats.
struct FloatArg {
  std::vector<double> values;
  bool scalar = false;
};

// A float first, else a sequence (not a str) of floats, else TypeError
// "{name} must be a float or a sequence of floats".
FloatArg float_arg(PyObject* value, std::string_view name);

// Pairs of values; a scalar repeats against a sequence, sequences must have
// equal length.  The result is scalar only when both inputs are.
struct Zipped {
  std::vector<std::pair<double, double>> pairs;
  bool scalar = false;
};
Zipped zip_args(const FloatArg& first, std::string_view first_name, const FloatArg& second,
                std::string_view second_name);

// A float for a scalar, else a list.
kova_python::bind::Object shape_like(const std::vector<double>& values, bool scalar);

// Adds the five functions, in order, to `m`.
void add_tokamak_functions(kova_python::bind::Module& m);

}  // namespace kova_python::source::tokamak
