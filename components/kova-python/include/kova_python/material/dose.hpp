#pragma once
// Python classes DoseCoefficients and PhotonCoefficients: reference
// coefficients handed to scripts for folding into tallies.
#include <optional>
#include <string>
#include <vector>

#include <kova_python/bind.hpp>

#include "pelm_nuclide/data/coefficients.hpp"

namespace kova_python::material::dose {

// Fluence-to-dose coefficients of one ICRP table column.
struct PyDoseCoefficients {
  std::vector<double> energy;        // eV, ascending
  std::vector<double> coefficients;  // pSv cm2
  std::string units;                 // "pSv cm2"
  std::string particle;              // "neutron" | "photon"
  std::string dose_quantity;         // "effective" | "ambient"
  std::string data_source;           // "icrp74" | "icrp116"
  std::optional<std::string> geometry;  // "AP" ... "ISO"; none for H*(10)

  static kova_python::bind::ClassDef<PyDoseCoefficients> python_class();
};

// A photon coefficient over energy: mu/rho of an element or mu_en/rho of air.
struct PyPhotonCoefficients {
  pelm_nuclide::data::photon_attenuation::coefficients::CoefficientTable table;
  std::string units;     // "cm2/g"
  std::string quantity;  // "mu/rho" | "mu_en/rho"
  std::string label;     // symbol as given, Z in decimal, or "air"

  static kova_python::bind::ClassDef<PyPhotonCoefficients> python_class();
};

}  // namespace kova_python::material::dose
