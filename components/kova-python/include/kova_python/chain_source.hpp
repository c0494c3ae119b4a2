#pragma once
// The configured transmutation chain for the Python classes and functions.
//
// Every Python-facing operation that needs the chain named by the data-source
// settings gets it from `resolve_chain`, so an unloadable chain is the same
// OSError everywhere.
#include <kova_python/bind.hpp>

#include "kova/chain.hpp"

namespace kova_python::chain_source {

// The chain of the configured decay, reactions, fission-yields and branching
// sources, shared through the loaded-chain cache (unchanged settings give the
// same chain).  Call with the interpreter lock held; it is released while the
// configuration is read and the chain located and loaded.  A chain that
// cannot be loaded raises OSError "Failed to load transmutation chain: {}"
// (throws bind::ErrorAlreadySet).  `stoppable` (for long calls, where the
// thread it takes costs nothing) lets Ctrl-C stop the location and loading,
// a download of the chain included.
kova::chain::LoadedChain resolve_chain(bool stoppable = false);

// The nuclides of `chain`, an empty map when it holds none; they stay alive
// through `chain`.
const kova::chain::ChainMap& nuclides_of(const kova::chain::LoadedChain& chain);

}  // namespace kova_python::chain_source
