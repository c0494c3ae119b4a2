#pragma once
// Python classes Isotropic and Monodirectional: birth directions of a source.
#include <kova_python/bind.hpp>

#include "pelm_source/distribution/angular.hpp"

namespace kova_python::source::angular {

struct PyIsotropic {
  pelm_source::distribution::angular::Isotropic value;
  static kova_python::bind::ClassDef<PyIsotropic> python_class();
};

struct PyMonodirectional {
  pelm_source::distribution::angular::Monodirectional value;  // a unit vector
  static kova_python::bind::ClassDef<PyMonodirectional> python_class();
};

}  // namespace kova_python::source::angular
