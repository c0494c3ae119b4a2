#pragma once
// Python class TransmutationChain: a chain read once from a split chain
// directory (decay/, reactions/, fission_yields/, optional branching/) and
// kept for reuse.  It is not the configured chain the material methods use.
#include <memory>
#include <optional>
#include <string>

#include <kova_python/bind.hpp>

#include "kova/chain.hpp"

namespace kova_python::material::transmutation_chain {

struct PyChain {
  // The library named by the directory's manifest.json; none when it names
  // none or "unknown".
  std::optional<std::string> library;
  // Shared, never modified after construction.
  std::shared_ptr<const kova::chain::ChainMap> nuclides;

  static kova_python::bind::ClassDef<PyChain> python_class();
};

}  // namespace kova_python::material::transmutation_chain
