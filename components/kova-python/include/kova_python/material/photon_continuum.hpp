#pragma once
// Python class PhotonContinuum: one nuclide's decay photon continuum within a
// material's inventory (a density over energy, not lines).  It has no
// constructor; Material.decay_photon_continua makes its objects with
// `py::to_py(PyPhotonContinuum{...})`.
#include <expected>

#include <kova_python/bind.hpp>

#include "kova/continuum.hpp"
#include "kova_decay/decay.hpp"

namespace kova_python::material::photon_continuum {

struct PyPhotonContinuum {
  kova_decay::decay::PhotonContinuum value;  // never changed

  static kova_python::bind::ClassDef<PyPhotonContinuum> python_class();
};

// The integral of the rates over the tabulated energies (histogram or
// linear-linear, summed in ascending order of the intervals; 0 for fewer
// than two points), or why the continuum cannot be integrated.
std::expected<double, kova::continuum::UnreadableContinuum> emission_rate(
    const kova_decay::decay::PhotonContinuum& continuum);

}  // namespace kova_python::material::photon_continuum
