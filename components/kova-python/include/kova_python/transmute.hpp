#pragma once
// The transmutation entry points: Material.transmute and the module function
// transmute.
#include <Python.h>

#include <optional>

#include <kova_python/bind.hpp>

#include "kova_transmute/run/results.hpp"
#include "kova_transmute/solve/self_shielding.hpp"

namespace kova_python {

// A new Python TransmutationResults owning `results` (a new reference), or
// null with the Python error set.  Defined with the results class.
PyObject* wrap_results(kova_transmute::results::TransmutationResults&& results);

namespace transmute {

// A self-shielding request: none, the given chord (a lump of unknown form),
// or a lump shape (SphereLump ... WireLump) sized by `volume` (cm^3), with
// its chord and form.  Raises ValueError / TypeError (throws
// bind::ErrorAlreadySet).
std::optional<kova_transmute::self_shielding::Shielding> shielding_request(std::optional<double> volume,
                                                                           std::optional<double> chord,
                                                                           PyObject* shape);

}  // namespace transmute
}  // namespace kova_python
