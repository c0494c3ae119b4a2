#pragma once
// The assessment inventory of a material known by its atom densities: amounts
// and decay data re-keyed under canonical nuclide names ("Co58_m1"), so that
// names written differently elsewhere ("Co58m", "co-58m1") meet the limit
// tables.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kova/common/error.hpp>

#include "brelic/decay.hpp"
#include "brelic/material.hpp"

namespace brelic::inventory {

// `masses` (u) under canonical names.  Fails for a name that is not a nuclide
// name, and for a mass that is not positive and finite ("atomic mass for
// {name} is {value}, but it must be positive and finite").
kova::Result<decay::ValueMap> canonical_masses(const decay::ValueMap& masses);

// The embedded atomic masses under canonical names, re-keyed and checked on
// first use.
const kova::Result<decay::ValueMap>& embedded_canonical_masses();

// Half-lives (s) of (name, half-life) entries under canonical names.  A
// missing, non-positive or non-finite half-life is a stable nuclide, and a
// name that is not a nuclide name is left out: neither has an entry.
decay::ValueMap canonical_half_lives(const std::vector<std::pair<std::string_view, std::optional<double>>>& entries);

// Atom densities (atoms per barn-cm) under canonical names, entries that name
// one nuclide summed.  Fails for a name that is not a nuclide name and for a
// density that is NaN, negative or infinite.
kova::Result<material::NuclideMap> canonical_densities(const std::map<std::string, double>& densities);

// The inventory of a material of `densities`, named `name`, with the given
// half-lives, the embedded atomic masses and alpha fractions, and `volume`
// (cm3) when it has one.  Fails as canonical_densities and
// embedded_canonical_masses do, and for a volume that is not positive and
// finite.
kova::Result<material::Material> atom_density_inventory(const std::map<std::string, double>& densities,
                                                        decay::ValueMap half_lives, std::optional<double> volume,
                                                        std::string name);

}  // namespace brelic::inventory
