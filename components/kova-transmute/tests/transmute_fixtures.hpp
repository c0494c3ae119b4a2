/*
 * Builds small in-memory inputs for the transmutation tests without reading data files. Reactions
 * carry hand-chosen energy and cross-section grids, nuclides hold them at one temperature label,
 * and materials use sum-mode densities with the same default label so they line up with those
 * nuclides. Chains are assembled from nuclides and reaction or decay edges. SourceEntry points the
 * global nuclide configuration at a directory only for as long as the object lives.
 */
#pragma once
// Small in-memory inputs for the transmutation tests: reactions with
// hand-chosen grids, nuclides holding them at one temperature, sum-mode
// materials and chains.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kova/chain.hpp"
#include "pelm_materials/material.hpp"
#include "pelm_nuclide/config.hpp"
#include "pelm_nuclide/nuclide.hpp"
#include "pelm_nuclide/reaction.hpp"

namespace transmute_test {

// Installs a per-nuclide cross-section source for the test's lifetime.
struct SourceEntry {
  std::string nuclide;
  // The entry is keyed by the nuclide name, so the destructor can find it and remove it again when
  // the scope ends.
  SourceEntry(std::string n, const std::filesystem::path& dir) : nuclide(std::move(n)) {
    pelm_nuclide::config::with_config(
        [&](pelm_nuclide::config::Config& c) { c.nuclide_cross_sections[nuclide] = dir.string(); });
  }
  ~SourceEntry() {
    pelm_nuclide::config::with_config(
        [&](pelm_nuclide::config::Config& c) { c.nuclide_cross_sections.erase(nuclide); });
  }
};

// threshold_idx defaults to 0, so the cross section starts at the first grid point unless a test
// says otherwise.
inline pelm_nuclide::reaction::ReactionPtr reaction(std::int32_t mt, std::vector<double> energies,
                                                    std::vector<double> xs, std::size_t threshold_idx = 0) {
  auto r = std::make_shared<pelm_nuclide::reaction::Reaction>();
  r->mt = mt;
  r->energy = pelm_nuclide::buffer::F64Buffer::from_slice(energies);
  r->cross_section = pelm_nuclide::buffer::F64Buffer::from_slice(xs);
  r->threshold_idx = threshold_idx;
  return r;
}

// A constant cross section over [1e-5 eV, 20 MeV].
inline pelm_nuclide::reaction::ReactionPtr flat(std::int32_t mt, double barns) {
  // Two points with equal values give the same cross section at every energy the grid covers.
  return reaction(mt, {1e-5, 2e7}, {barns, barns});
}

// Both the available and the loaded temperatures are set to the label, and the one reaction map is
// pushed as the only temperature slot. emplace keeps the first reaction when two share an MT.
inline pelm_nuclide::nuclide::NuclidePtr nuclide(const std::string& name,
                                                 std::vector<pelm_nuclide::reaction::ReactionPtr> reactions,
                                                 const std::string& label = "294") {
  auto n = std::make_shared<pelm_nuclide::nuclide::Nuclide>();
  n->name = name;
  n->available_temperatures = {label};
  n->loaded_temperatures = {label};
  pelm_nuclide::reaction::ReactionMap map;
  for (auto& r : reactions) map.emplace(r->mt, r);
  n->reactions.push_back(std::move(map));
  return n;
}

// The default temperature "294" matches nuclide()'s default label. Loaded nuclides are keyed by
// their own name, and for duplicate names the first one is kept.
inline pelm_materials::material::Material material(std::map<std::string, double> densities,
                                                   std::vector<pelm_nuclide::nuclide::NuclidePtr> loaded = {},
                                                   std::optional<std::uint32_t> id = std::nullopt,
                                                   std::string label = "294") {
  pelm_materials::material::Material m;
  m.composition = std::move(densities);
  m.density_units = pelm_materials::material::DensityUnits::Sum;
  m.id = id;
  m.temperature = std::move(label);
  for (auto& n : loaded) m.nuclides.emplace(*n->name, n);
  return m;
}

// A target of nullopt gives an edge with no single product, as the fission edges in the stepper
// tests use.
inline kova::chain::ChainReaction edge(std::string type, std::optional<std::string> target, double ratio = 1.0) {
  kova::chain::ChainReaction r;
  r.type = std::move(type);
  r.target = std::move(target);
  r.branching_ratio = ratio;
  return r;
}

// With all defaults the nuclide has no half-life, decays or reactions, which is how the tests
// build stable products such as Ni60.
inline kova::chain::ChainNuclide chain_nuclide(std::string name, std::optional<double> half_life = std::nullopt,
                                               std::vector<kova::chain::ChainReaction> decays = {},
                                               std::vector<kova::chain::ChainReaction> reactions = {}) {
  kova::chain::ChainNuclide n(std::move(name));
  n.half_life = half_life;
  n.decay_modes = std::move(decays);
  n.reactions = std::move(reactions);
  return n;
}

inline std::shared_ptr<const kova::chain::ChainMap> chain_of(std::vector<kova::chain::ChainNuclide> nuclides) {
  auto map = std::make_shared<kova::chain::ChainMap>();
  for (auto& n : nuclides) {
    // The name is copied before n is moved into the map, because using n.name after the move would
    // read a moved-from string.
    auto name = n.name;
    map->emplace(std::move(name), std::move(n));
  }
  return map;
}

// Co59 --(n,gamma)--> Co60 --beta---> Ni60 (stable).
inline constexpr double CO60_HALF_LIFE = 1.6634e8;  // s
// Each call builds a fresh map, so a test can pass *cobalt_chain() as a temporary for one step.
inline std::shared_ptr<const kova::chain::ChainMap> cobalt_chain() {
  return chain_of({
      chain_nuclide("Co59", std::nullopt, {}, {edge("(n,gamma)", "Co60")}),
      chain_nuclide("Co60", CO60_HALF_LIFE, {edge("beta-", "Ni60")}),
      chain_nuclide("Ni60"),
  });
}

}  // namespace transmute_test
