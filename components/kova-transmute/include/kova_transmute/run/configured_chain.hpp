#pragma once
// The transmutation chain named by the process-wide data-source settings.
#include <filesystem>
#include <functional>
#include <string_view>

#include "kova/chain.hpp"
#include "kova/common/error.hpp"

namespace kova_transmute::configured_chain {

// Resolves (source, subsection name) to a local subsection directory.
using SubsectionResolver =
    std::function<kova::Result<std::filesystem::path>(std::string_view source, std::string_view subsection)>;

// The chain of the configured decay, reactions, fission-yields and branching
// sources (decay, reactions and fission yields default to "endf-b8.1";
// branching is off unless set), through the loaded-chain cache.  The
// configuration lock is held only while the four sources are copied.
kova::Result<kova::chain::LoadedChain> load_configured_chain();

// The same with a given resolver in place of the download cache.
kova::Result<kova::chain::LoadedChain> load_configured_chain_with(const SubsectionResolver& resolve);

}  // namespace kova_transmute::configured_chain

// The configured chain is loaded under the component's own namespace.
namespace kova_transmute {
using configured_chain::load_configured_chain;
}  // namespace kova_transmute
