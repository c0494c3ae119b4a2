#pragma once
// Python classes Discrete, Histogram, Uniform and Normal: the energy
// distributions of a source (eV), and the function fusion_neutron_spectrum.
#include <kova_python/bind.hpp>

#include "pelm_source/distribution/energy.hpp"

namespace kova_python::source::energy {

struct PyDiscrete {
  pelm_source::distribution::energy::Discrete value;
  static kova_python::bind::ClassDef<PyDiscrete> python_class();
};

struct PyHistogram {
  pelm_source::distribution::energy::Histogram value;
  static kova_python::bind::ClassDef<PyHistogram> python_class();
};

struct PyUniform {
  pelm_source::distribution::energy::Uniform value;
  static kova_python::bind::ClassDef<PyUniform> python_class();
};

struct PyNormal {
  pelm_source::distribution::energy::Normal value;
  static kova_python::bind::ClassDef<PyNormal> python_class();
};

// The module function fusion_neutron_spectrum(ion_temp, reactants="DT").
kova_python::bind::Function fusion_neutron_spectrum_function();

}  // namespace kova_python::source::energy
