#pragma once
// Python class Particle: one transport particle as a source samples it.
// Entered in no module; its type object is made when first returned.
#include <kova_python/bind.hpp>

#include "pelm_source/source.hpp"

namespace kova_python::particle {

struct PyParticle {
  pelm_source::source::Particle value;
  static kova_python::bind::ClassDef<PyParticle> python_class();
};

}  // namespace kova_python::particle
