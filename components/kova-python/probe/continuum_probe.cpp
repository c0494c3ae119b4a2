// kova_continuum_probe: a test-only extension module that makes
// PhotonContinuum objects from given tabulations, so the Python tests can
// check the class before (and besides) the material methods that make them.
// Never installed.
#include <cstdint>
#include <string>
#include <vector>

#include "kova_python/bind.hpp"
#include "kova_python/material/photon_continuum.hpp"

namespace py = kova_python::bind;
using kova_python::material::photon_continuum::PyPhotonContinuum;

namespace {

int exec_continuum_probe(PyObject* module) noexcept {
  return py::guard(-1, [&] {
    py::Module m(module);
    m.add(py::function(
        "make(nuclide: str, energies: list[float], rates: list[float], interpolation: int) -> PhotonContinuum",
        "A PhotonContinuum holding exactly the given fields.",
        [](py::Args& a) {
          auto nuclide = a.get<std::string>("nuclide");
          auto energies = a.get<std::vector<double>>("energies");
          auto rates = a.get<std::vector<double>>("rates");
          auto code = a.get<std::uint8_t>("interpolation");
          return PyPhotonContinuum{{std::move(nuclide), std::move(energies), std::move(rates), code}};
        }));
    return 0;
  });
}

PyModuleDef_Slot continuum_probe_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_continuum_probe)},
    {0, nullptr},
};

PyModuleDef continuum_probe_def = {
    PyModuleDef_HEAD_INIT, "kova_continuum_probe", "Test maker of PhotonContinuum objects.", 0, nullptr,
    continuum_probe_slots, nullptr, nullptr, nullptr,
};

}  // namespace

extern "C" PyMODINIT_FUNC PyInit_kova_continuum_probe(void) { return PyModuleDef_Init(&continuum_probe_def); }
