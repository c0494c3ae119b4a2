#pragma once
// Python class CylindricalRing: birth positions in cylindrical coordinates.
#include <string>
#include <string_view>

#include <kova_python/bind.hpp>

#include "pelm_source/distribution/spatial.hpp"

namespace kova_python::source::spatial {

struct PyCylindricalRing {
  pelm_source::distribution::spatial::CylindricalRing value;
  static kova_python::bind::ClassDef<PyCylindricalRing> python_class();
};

// A ring coordinate from a Discrete, Uniform or Normal object or a float
// (a fixed coordinate); `name` is the parameter named in errors.
pelm_source::distribution::spatial::Univariate extract_univariate(PyObject* value, std::string_view name);

// "Discrete([..], [..])", "Uniform(lo, hi)" or "Normal(mean, sd)".
std::string univariate_repr(const pelm_source::distribution::spatial::Univariate& u);

// A new Discrete, Uniform or Normal object holding a copy of the coordinate.
kova_python::bind::Object univariate_into_py(const pelm_source::distribution::spatial::Univariate& u);

}  // namespace kova_python::source::spatial
