#pragma once
// Python class NeutronSource: where, in which direction and with which energy
// neutrons are born, and the source's relative strength.
#include <kova_python/bind.hpp>

#include "pelm_source/source.hpp"

namespace kova_python::source::source {

struct PyNeutronSource {
  pelm_source::source::ParticleSource value;  // particle type Neutron
  static kova_python::bind::ClassDef<PyNeutronSource> python_class();
};

// The conversions shared by the constructor and the property setters.
pelm_source::source::SourceSpatialDistribution extract_source_spatial_distribution(PyObject* value);
pelm_source::source::SourceEnergyDistribution extract_source_energy_distribution(PyObject* value);
pelm_source::distribution::angular::AngularDistribution extract_angular_distribution(PyObject* value);

// A new Discrete, Histogram, Uniform or Normal object holding a copy.
kova_python::bind::Object source_energy_distribution_into_py(const pelm_source::source::SourceEnergyDistribution& e);

// Adds the class NeutronSource to `m` (the schedule step of kova._core).
void add_neutron_source_class(kova_python::bind::Module& m);

}  // namespace kova_python::source::source
