#pragma once
// Python class Nuclide: a plain copy of one nuclide's identity and loaded
// neutron data (names, numbers, temperatures, reactions per temperature,
// energy grids), loaded on demand from the configured data source.  The
// class never goes through the process-wide nuclide cache.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kova_python/bind.hpp>

#include "pelm_nuclide/buffer.hpp"
#include "pelm_nuclide/fission_nu.hpp"
#include "pelm_nuclide/nuclide.hpp"
#include "pelm_nuclide/reaction.hpp"

namespace kova_python::material::nuclide {

struct PyNuclide {
  std::optional<std::string> name;
  std::optional<std::string> element;
  std::optional<std::string> atomic_symbol;
  std::optional<std::uint32_t> atomic_number;
  std::optional<std::uint32_t> neutron_number;
  std::optional<std::uint32_t> mass_number;
  std::optional<double> atomic_weight_ratio;
  std::optional<std::string> library;
  std::optional<std::string> data_path;
  std::vector<std::string> available_temperatures;
  std::vector<std::string> loaded_temperatures;
  // One map per loaded temperature, in the order of `loaded_temperatures`.
  std::vector<pelm_nuclide::reaction::ReactionMap> reactions;
  std::optional<std::map<std::string, pelm_nuclide::buffer::F64Buffer>> energy;
  std::optional<pelm_nuclide::nuclide::FissionNuData> fission_nu;
  bool fissionable = false;

  // Keeps the fields above and drops the rest (fast grids, resonance tables,
  // fission photons, covariances, scope, caches).  Arrays stay shared.
  static PyNuclide from_nuclide(pelm_nuclide::nuclide::Nuclide&& n);
  // A nuclide with the fields above, nothing else, and an unrestricted scope.
  pelm_nuclide::nuclide::Nuclide to_nuclide() const;

  static kova_python::bind::ClassDef<PyNuclide> python_class();
};

// A nuclide name handed in by a caller, in any spelling every call reads
// ("Fe56", "Co60_m1", "Co60m"; pelm_nuclide/nuclide_name.hpp), as its
// canonical name ("Co60_m1"): a name that cannot be read raises ValueError
// naming it, so a misspelling never reads as an absent nuclide.
std::string read_nuclide_name(std::string_view name);
// The same check, where the name itself is not needed.
void require_nuclide_name(std::string_view name);
// The canonical name where `name` reads as a nuclide, else `name` unchanged:
// for the calls where a name that names no nuclide simply matches nothing.
std::string canonical_or_given(std::string_view name);

}  // namespace kova_python::material::nuclide
