// kova._decay_photons.get_radionuclides_from_chain.
#include <string>
#include <vector>

#include <kova_python/module.hpp>

#include "kova_decay/decay_photons.hpp"
#include "kova_python/chain_source.hpp"
#include "kova_python/material/nuclide.hpp"

namespace py = kova_python::bind;

// Registers get_radionuclides_from_chain on the module. The given names are rewritten through
// material::nuclide::canonical_or_given, the chain is resolved through chain_source, and
// kova_decay does the lookup over the chain's nuclides.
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
        // Each name is rewritten in place before the lookup, so the lookup sees the rewritten
        // form, not the caller's spelling.
        for (auto& name : names) name = material::nuclide::canonical_or_given(name);
        // The loaded chain is held in a local for the whole call, so whatever `nuclides` refers to
        // stays owned while the lookup runs.
        const kova::chain::LoadedChain chain = chain_source::resolve_chain();
        return kova_decay::decay_photons::get_radionuclides_from_chain(names, *chain.nuclides);
      }));
}
