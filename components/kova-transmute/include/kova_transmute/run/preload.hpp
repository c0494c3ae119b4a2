#pragma once
// Loading a material's activation data: the nuclides the chain can reach
// from its composition, for the activation reactions, at its temperature.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kova/chain.hpp"
#include "kova/common/error.hpp"
#include "kova_transmute/solve/material_access.hpp"
#include "kova_transmute/solve/self_shielding.hpp"
#include "kova_transmute/uncertainty/uncertainty.hpp"
#include "pelm_nuclide/nuclide.hpp"

namespace kova_transmute::preload {

using material_access::Material;

// The MT numbers of the chain's reactions and of the branching table's
// reactions ("(n,n')" is MT 4), plus MT 5 when any was found.
std::set<std::int32_t> activation_mts(const kova::chain::ChainMap& chain, const kova::chain::BranchTable* branching);

// Fails, with a hint on the spelling of metastable states, when the material
// holds nuclides and the chain holds none of them.
kova::Result<void> check_in_chain(const Material& material, const kova::chain::ChainMap& chain);

// Loads into the material the cross sections of every nuclide the chain can
// reach from it, at its temperature, for the activation reactions (and MT 1,
// MT 2 for self-shielding, covariances for cross-section uncertainty).
// `irradiated`: the case has a step of non-zero flux, so a composition
// nuclide with reactions in the chain but no configured source is an error.
kova::Result<void> preload_activation_data(Material& material, const kova::chain::ChainMap& chain,
                                           const kova::chain::BranchTable* branching,
                                           const std::optional<uncertainty::UncertaintyRequest>& uncertainty,
                                           const std::optional<self_shielding::Shielding>& shielding,
                                           bool irradiated = false);

// preload_activation_data in two halves.  The plan reads the material and
// the chain only (many materials can be planned at once) and holds the
// nuclides to load, with their sources; the load reads them into the
// material and makes sure its temperature (and covariances when asked) are
// loaded.  Planning fails as the preload would before loading anything.
struct ActivationDataPlan {
  std::vector<std::pair<std::string, std::string>> work;  // nuclide, source
};
// The configured cross-section source of each chain nuclide with reactions,
// read once under the configuration's lock, for planning many materials.
struct ConfiguredSources {
  std::unordered_map<std::string, std::optional<std::string>> of;
  static ConfiguredSources read(const kova::chain::ChainMap& chain);
};
// With `sources`, the sources are taken from there instead of the
// configuration.
kova::Result<ActivationDataPlan> plan_activation_data(const Material& material, const kova::chain::ChainMap& chain,
                                                      const std::optional<uncertainty::UncertaintyRequest>& uncertainty,
                                                      const std::optional<self_shielding::Shielding>& shielding,
                                                      bool irradiated = false,
                                                      const ConfiguredSources* sources = nullptr);

// Loads already made, handed to materials that ask for the same again: the
// record (or the failure) of a nuclide from a source at a temperature label,
// for a dilute or a self-shielded run.  Many materials of one call ask for
// the same few nuclides; once their records are in the shared cache every
// later ask is answered by the same record, so the call looks each one up
// once and hands it out from here.
struct ServedRecords {
  struct Key {
    std::string name;
    std::string source;
    std::string temperature;  // the material's label, as given
    bool shielded = false;
  };
  // Keys are compared as views, so that a lookup copies no text.
  using View = std::tuple<std::string_view, std::string_view, std::string_view, bool>;
  struct Order {
    using is_transparent = void;
    static View view(const Key& k) { return {k.name, k.source, k.temperature, k.shielded}; }
    static const View& view(const View& v) { return v; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return view(a) < view(b);
    }
  };
  std::map<Key, kova::Result<pelm_nuclide::nuclide::NuclidePtr>, Order> records;

  // The record or failure served for the ask, or null.
  const kova::Result<pelm_nuclide::nuclide::NuclidePtr>* find(std::string_view name, std::string_view source,
                                                             std::string_view temperature, bool shielded) const {
    const auto it = records.find(View{name, source, temperature, shielded});
    return it == records.end() ? nullptr : &it->second;
  }
};

// The record load_activation_data would read for one nuclide of `plan.work`.
kova::Result<pelm_nuclide::nuclide::NuclidePtr> load_record(
    const ServedRecords::Key& key, const kova::chain::ChainMap& chain, const kova::chain::BranchTable* branching,
    const std::optional<uncertainty::UncertaintyRequest>& uncertainty);

// With `served`, a nuclide found there is given that record (or failure)
// without a load.
kova::Result<void> load_activation_data(Material& material, const ActivationDataPlan& plan,
                                        const kova::chain::ChainMap& chain, const kova::chain::BranchTable* branching,
                                        const std::optional<uncertainty::UncertaintyRequest>& uncertainty,
                                        const std::optional<self_shielding::Shielding>& shielding,
                                        const ServedRecords* served = nullptr);

// Reloads nuclides whose derived covariances name reactions not loaded.
kova::Result<void> ensure_derivations_loaded(Material& material, const kova::chain::ChainMap& chain);

}  // namespace kova_transmute::preload
