// Activity, decay heat and decay photons of an inventory.
#include "kova_decay/decay.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kova_decay::decay {

using kova::chain::ChainMap;
using kova::chain::TabularSpectrum;

// Collects pointers to the keys of densities and orders them by name, so callers iterate in a
// fixed ascending order whatever order the container itself keeps. The pointers refer to the map's
// own keys, so they are valid only while densities lives and is not modified.
std::vector<const std::string*> sorted_names(const Densities& densities) {
  std::vector<const std::string*> names;
  names.reserve(densities.size());
  for (const auto& [name, density] : densities) names.push_back(&name);
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string* a, const std::string* b) { return *a < *b; });
  return names;
}

// Walks names in ascending order and keeps those with a positive density that the chain lacks.
// Zero, negative and NaN densities fail the > 0.0 test, so they are never reported.
std::vector<std::string> unknown_nuclides(const Densities& densities, const ChainMap& chain) {
  std::vector<std::string> out;
  for (const std::string* name : sorted_names(densities))
    if (densities.at(*name) > 0.0 && !chain.contains(*name)) out.push_back(*name);
  return out;
}

// Flattens each nuclide's photon lines into shared arrays. Adjacent entries with equal energy
// become one line with summed intensity in energy_/intensity_, while raw_ keeps every original
// intensity and raw_start_ records where each merged line's raw run ends. Example: pairs (1.0,
// 0.2), (1.0, 0.3), (2.0, 0.5) give energy_ {1.0, 2.0}, intensity_ {0.5, 0.5}, raw_ {0.2, 0.3,
// 0.5} and raw_start_ {2, 3}. Only neighbours merge: an energy that repeats after a different one
// starts a new line.
PhotonLineTable::PhotonLineTable(std::span<const kova::chain::ChainNuclide* const> nuclides) {
  first_.reserve(nuclides.size() + 1);
  for (const kova::chain::ChainNuclide* n : nuclides) {
    const auto pairs = n != nullptr ? n->photon_line_entries() : std::vector<std::pair<double, double>>{};
    const std::size_t start = energy_.size();
    for (const auto& [e, intensity] : pairs) {
      // IEEE equality: +0 and -0 merge, NaNs never do.
      if (energy_.size() > start && energy_.back() == e) {
        // Same energy as the line just written for this nuclide: fold into it. The start check
        // stops a line from merging across two nuclides.
        intensity_.back() += intensity;
      } else {
        // A new energy closes the previous merged line's run in raw_ before the new line opens.
        if (energy_.size() > start) raw_start_.push_back(raw_.size());
        energy_.push_back(e);
        intensity_.push_back(intensity);
      }
      raw_.push_back(intensity);
    }
    // Close the last merged line of this nuclide. A nuclide with no lines, including a null
    // pointer, adds nothing here.
    if (energy_.size() > start) raw_start_.push_back(raw_.size());
    // One entry per nuclide, null or not: the end offset of that nuclide's merged lines, so
    // consecutive entries bound its run.
    first_.push_back(energy_.size());
  }
}

// Returns an empty map at once for an empty chain. Names missing from the chain and nuclides
// without a decay constant are skipped.
NuclideValues activity_by_nuclide(const Densities& densities, const ChainMap& chain,
                                  double volume) {
  NuclideValues out;
  if (chain.empty()) return out;
  for (const auto& [name, density] : densities) {
    const auto it = chain.find(name);
    // A nuclide the chain's decay constant calls stable has no activity.
    if (it == chain.end() || !kova::chain::decay_constant(it->second)) continue;
    const double a = activity(volume, density, *it->second.half_life);
    // Zero or negative amounts, a zero volume and NaN leave no entry.
    if (a > 0.0) out.emplace(name, a);
  }
  return out;
}

// Only nuclides with positive activity reach here, so each already has a chain entry. A zero,
// negative or NaN decay energy leaves the nuclide out through the h > 0.0 test.
NuclideValues decay_heat_by_nuclide(const Densities& densities, const ChainMap& chain,
                                    double volume) {
  NuclideValues out;
  for (const auto& [name, a] : activity_by_nuclide(densities, chain, volume)) {
    const auto it = chain.find(name);
    const double energy = it == chain.end() ? 0.0 : it->second.decay_energy;
    const double h = heat(a, energy);
    if (h > 0.0) out.emplace(name, h);
  }
  return out;
}

// Names at most eight nuclides, then ", ..." if there are more. Component 0, 1 and 2 read beta,
// gamma and alpha; any other index is printed as a number. Example: 10 nuclides with component 1
// list the first eight names followed by ", ..." and end in "gamma heat".
std::string MissingComponent::message() const {
  static constexpr std::array<std::string_view, 3> NAMES = {"beta", "gamma", "alpha"};
  constexpr std::size_t SHOWN = 8;
  const std::size_t shown = std::min(nuclides.size(), SHOWN);
  const std::vector<std::string> first(nuclides.begin(),
                                       nuclides.begin() + static_cast<std::ptrdiff_t>(shown));
  const std::string name =
      component < NAMES.size() ? std::string(NAMES[component]) : fmt::format("component {}", component);
  return fmt::format(
      "no decay-energy split for {} nuclide(s) that make decay heat ({}{}); the transmutation data was "
      "converted before the split was carried, so their {} heat is unknown",
      nuclides.size(), fmt::join(first, ", "), nuclides.size() > SHOWN ? ", ..." : "", name);
}

// Every nuclide lacking the requested split is gathered before the call fails, so one error names
// all of them. An out-of-range index counts as missing for each nuclide that has a positive total
// decay energy.
std::expected<NuclideValues, MissingComponent> decay_heat_component_by_nuclide(
    const Densities& densities, const ChainMap& chain, double volume, std::size_t component) {
  NuclideValues out;
  std::vector<std::string> missing;
  for (const auto& [name, a] : activity_by_nuclide(densities, chain, volume)) {
    const auto it = chain.find(name);
    if (it == chain.end()) continue;
    const auto& nuclide = it->second;
    // A nuclide without a total decay energy has nothing to split.
    if (!(nuclide.decay_energy > 0.0)) continue;
    const auto& parts = nuclide.decay_energy_components;
    if (component >= parts.size() || !parts[component]) {
      missing.push_back(name);
      continue;
    }
    const double h = heat(a, parts[component]->value);
    if (h > 0.0) out.emplace(name, h);
  }
  // Any missing split fails the whole call: the heats already computed are dropped. The names are
  // sorted so the message does not depend on the map's iteration order.
  if (!missing.empty()) {
    std::stable_sort(missing.begin(), missing.end());
    return std::unexpected(MissingComponent{component, std::move(missing)});
  }
  return out;
}

// Adds the values in ascending name order. Floating-point addition is not associative, so a fixed
// order keeps the sum the same whatever order the container holds.
double total(const NuclideValues& values) {
  std::vector<const NuclideValues::value_type*> entries;
  entries.reserve(values.size());
  for (const auto& entry : values) entries.push_back(&entry);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto* a, const auto* b) { return a->first < b->first; });
  // Seeded with +0.0: a material with nothing that decays reports +0.0.
  double sum = 0.0;
  for (const auto* entry : entries) sum += entry->second;
  return sum;
}

std::vector<std::pair<double, double>> decay_photon_lines(const Densities& densities,
                                                          const ChainMap& chain, double volume) {
  // Keyed by the exact bit pattern of the energy: lines merge only when their
  // energies are identical, and for the non-negative energies of decay data
  // ascending bit pattern is ascending energy.
  std::map<std::uint64_t, double> spectrum;
  for (const std::string* name : sorted_names(densities)) {
    const double atoms = atoms_of(volume, densities.at(*name));
    // Non-positive and NaN atom counts fail the > 0.0 test, so those nuclides add no lines.
    if (!(atoms > 0.0) || chain.empty()) continue;
    const auto it = chain.find(*name);
    if (it == chain.end()) continue;
    for (const auto& [energy, intensity] : it->second.photon_lines()) {
      // Zero, negative and NaN intensities are dropped.
      if (!(intensity > 0.0)) continue;
      double& rate = spectrum[std::bit_cast<std::uint64_t>(energy)];
      rate = atoms * intensity + rate;
    }
  }
  std::vector<std::pair<double, double>> out;
  out.reserve(spectrum.size());
  // The map iterates in ascending key order, so the lines come out sorted by energy.
  for (const auto& [bits, rate] : spectrum) out.emplace_back(std::bit_cast<double>(bits), rate);
  return out;
}

// Gives one entry for each photon source whose distribution is a TabularSpectrum, nuclides in
// ascending name order. Energies are copied unchanged and each intensity is multiplied by the atom
// count. Other particles and other distribution kinds are skipped.
std::vector<PhotonContinuum> decay_photon_continua(const Densities& densities,
                                                   const ChainMap& chain, double volume) {
  std::vector<PhotonContinuum> out;
  for (const std::string* name : sorted_names(densities)) {
    const double atoms = atoms_of(volume, densities.at(*name));
    if (!(atoms > 0.0) || chain.empty()) continue;
    const auto it = chain.find(*name);
    if (it == chain.end()) continue;
    for (const auto& source : it->second.sources) {
      if (source.particle != "photon") continue;
      const auto* table = std::get_if<TabularSpectrum>(&source.distribution);
      if (table == nullptr) continue;
      PhotonContinuum entry;
      entry.nuclide = *name;
      entry.energies = table->energies;
      entry.rates.reserve(table->intensities.size());
      for (const double intensity : table->intensities) entry.rates.push_back(intensity * atoms);
      entry.interpolation = table->interpolation;
      out.push_back(std::move(entry));
    }
  }
  return out;
}

}  // namespace kova_decay::decay
