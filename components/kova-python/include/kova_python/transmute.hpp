#pragma once
// The transmutation entry points: Material.transmute and the module function
// transmute.
#include <Python.h>

#include <optional>

#include <kova_python/bind.hpp>

#include "kova_transmute/run/results.hpp"

namespace kova_python {

// A new Python TransmutationResults owning `results` (a new reference), or
// null with the Python error set.  Defined with the results class.
PyObject* wrap_results(kova_transmute::results::TransmutationResults&& results);

namespace transmute {

// The mean chord of a self-shielding request: none, the given chord, or the
// chord of a lump shape (SphereLump ... WireLump) sized by `volume` (cm^3).
// Raises ValueError / TypeError (throws bind::ErrorAlreadySet).
std::optional<double> shielding_request(std::optional<double> volume, std::optional<double> chord, PyObject* shape);

}  // namespace transmute
}  // namespace kova_python
