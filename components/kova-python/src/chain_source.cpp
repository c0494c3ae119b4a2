// The configured chain for the Python classes and functions.
#include "kova_python/chain_source.hpp"

#include <utility>

#include "kova_transmute/run/configured_chain.hpp"

namespace py = kova_python::bind;

namespace kova_python::chain_source {

kova::chain::LoadedChain resolve_chain(bool stoppable) {
  // The configuration mutex is taken inside: never while this thread holds
  // the interpreter lock.  Locating a source may also download it.
  auto load = [] { return kova_transmute::configured_chain::load_configured_chain(); };
  auto loaded = stoppable ? py::interruptible(load) : py::without_gil(load);
  if (!loaded) py::raise(PyExc_OSError, "Failed to load transmutation chain: {}", loaded.error().message());
  return std::move(*loaded);
}

const kova::chain::ChainMap& nuclides_of(const kova::chain::LoadedChain& chain) {
  static const kova::chain::ChainMap EMPTY;
  return chain.nuclides ? *chain.nuclides : EMPTY;
}

}  // namespace kova_python::chain_source
