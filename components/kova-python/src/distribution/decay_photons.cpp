// The configured chain for the Python classes and
// kova._decay_photons.get_radionuclides_from_chain.
#include "kova_python/distribution/decay_photons.hpp"

#include <string>
#include <vector>

#include <kova_python/module.hpp>

#include "kova_decay/decay_photons.hpp"
#include "kova_python/material/nuclide.hpp"
#include "kova_transmute/run/configured_chain.hpp"

namespace py = kova_python::bind;

namespace kova_python::distribution::decay_photons {

// Loads the configured transmutation chain for the Python bindings and registers
// get_radionuclides_from_chain. That function rewrites the given names through canonical_or_given,
// resolves the chain here and passes its nuclides to kova_decay. resolve_chain runs the loader
// through py::interruptible or py::without_gil and turns a load failure into OSError.
kova::chain::LoadedChain resolve_chain(bool stoppable) {
  // The configuration mutex is taken inside: never while this thread holds
  // the interpreter lock.  Locating a source may also download it.
  auto load = [] { return kova_transmute::configured_chain::load_configured_chain(); };
  // `stoppable` picks py::interruptible for the load; otherwise it runs under py::without_gil.
  auto loaded = stoppable ? py::interruptible(load) : py::without_gil(load);
  // A failed load raises OSError with the loader's message, so the dereference below runs only for
  // a loaded chain.
  if (!loaded) py::raise(PyExc_OSError, "Failed to load transmutation chain: {}", loaded.error().message());
  // The loaded chain is moved out of the result rather than copied.
  return std::move(*loaded);
}

}  // namespace kova_python::distribution::decay_photons

void kova_python::add_decay_photon_functions(py::Module& m) {
  m.add(py::function(
      "get_radionuclides_from_chain(nuclide_names: list[str]) -> list[str]",
      "Find unstable activation products from a list of nuclide names.\n\n"
      "The products of each given nuclide's reactions in the configured transmutation chain, and\n"
      "every radionuclide their decay leads to, that emit decay photons.\n\n"
      "Args:\n"
      "    nuclide_names: names of the irradiated nuclides (\"Fe56\", ...); names the chain\n"
      "        does not hold contribute nothing.\n\n"
      "Returns:\n"
      "    Sorted list of unique radionuclide names.",
      [](py::Args& a) {
        auto names = a.get<std::vector<std::string>>("nuclide_names");
        for (auto& name : names) name = material::nuclide::canonical_or_given(name);
        // Called with no argument, so the function's default for `stoppable` applies.
        const kova::chain::LoadedChain chain = distribution::decay_photons::resolve_chain();
        return kova_decay::decay_photons::get_radionuclides_from_chain(names, *chain.nuclides);
      }));
}
