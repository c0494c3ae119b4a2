#pragma once
// One nuclide's continuous-energy neutron data at one or more temperatures:
// identity, the temperatures its library offers and those loaded, one reaction
// map per loaded temperature with the energy grids, the transport lookups,
// unresolved-resonance tables, fission data, optional covariances and the
// scope it was loaded with.
//
// Invariant: `reactions` and, when not empty, `fast_xs` and `urr` are
// index-parallel to `loaded_temperatures`.  Once shared, a nuclide is only
// read; all queries here are const and safe from any thread.
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kova/common/error.hpp"
#include "pelm_nuclide/buffer.hpp"
#include "pelm_nuclide/covariance/block.hpp"
#include "pelm_nuclide/fast_xs.hpp"
#include "pelm_nuclide/fission_nu.hpp"
#include "pelm_nuclide/fission_photon.hpp"
#include "pelm_nuclide/load_scope.hpp"
#include "pelm_nuclide/reaction.hpp"
#include "pelm_nuclide/urr.hpp"

namespace pelm_nuclide::nuclide {

// The canonical form of a temperature label (same as temperature::strip_k).
std::string_view canonical_label(std::string_view label) noexcept;

struct Nuclide {
  std::optional<std::string> name;           // "Fe56", "U235"
  std::optional<std::string> element;        // element name as the reader records it
  std::optional<std::string> atomic_symbol;  // "Fe"
  std::optional<std::string> library;        // library identifier; unset by the reader
  std::optional<std::string> data_path;      // directory the data came from
  std::optional<std::uint32_t> atomic_number;
  std::optional<std::uint32_t> neutron_number;
  std::optional<std::uint32_t> mass_number;
  std::optional<double> atomic_weight_ratio;
  bool fissionable = false;

  std::vector<std::string> available_temperatures;  // canonical labels the directory offers
  std::vector<std::string> loaded_temperatures;     // labels loaded, in load order
  std::vector<reaction::ReactionMap> reactions;     // one per loaded temperature
  // Energy grids by canonical label; none for a nuclide made from a name only.
  std::optional<std::map<std::string, buffer::F64Buffer>> energy;
  std::vector<FastXSGrid> fast_xs;                   // empty when loaded cross-sections-only
  std::vector<std::optional<urr::UrrData>> urr;
  std::optional<FissionNuData> fission_nu;
  std::optional<fission_photon::FissionPhotonRelease> fission_photon;
  std::shared_ptr<const std::vector<covariance::CovarianceBlock>> covariance;  // null unless loaded
  load_scope::LoadScope load_scope;

  // A nuclide that knows only its name (filled later by auto-loading).
  static Nuclide from_name(std::string name) {
    Nuclide n;
    n.name = std::move(name);
    return n;
  }

  // Auto-loading of a nuclide made from a name alone, and the identity
  // accessors that trigger it; each forwards to the function of the same name
  // in nuclide_cache.hpp (defined in nuclide_cache.cpp).  They replace the
  // nuclide in place: never call them on a nuclide shared through the cache.
  kova::Result<void> auto_load_from_config(std::string_view name, std::optional<std::string_view> temperature);
  kova::Result<void> auto_load_additional_temperature(std::string_view name, std::string_view temperature);
  std::optional<std::string> get_element();
  std::optional<std::uint32_t> get_mass_number();
  std::optional<std::uint32_t> get_atomic_number();
  std::vector<std::string> get_available_temperatures();

  // Every MT of every loaded temperature, ascending, once each; none when no
  // temperature is loaded or no map holds a reaction.  Never loads.
  std::optional<std::vector<std::int32_t>> reaction_mts() const;

  // (cross sections, energies) of `mt` at the loaded temperature whose label
  // equals the canonical form of `temperature`; with no temperature, the only
  // loaded one.  The buffers share the reaction's bytes.
  kova::Result<std::pair<buffer::F64Buffer, buffer::F64Buffer>> get_microscopic_cross_section_data(
      std::int32_t mt, std::optional<std::string_view> temperature) const;

  // The reaction a neutron of energy `e` undergoes at the loaded temperature
  // labelled exactly `temperature`, drawn among the partial reactions with one
  // uniform draw in [0, 1): absorption channels (102, 103 or its levels
  // 600-649, ... 117), elastic (MT 2), fission (18, or its chances 19-21 and
  // 38; fissionable nuclides only), then the other non-elastic channels (5,
  // 11, 16 or its levels 875-891, 17, 22, 28, ..., the inelastic levels 50-91,
  // or MT 4 when the data give inelastic scattering without levels).  The
  // redundant sums (1, 3, 4 with levels, 27, 101, ...) are never returned.
  // Each channel's chance is its cross section over the total (MT 1); data
  // whose partials fall short of the total share the draw among them in
  // proportion.  Null when the temperature is not loaded, the total is not
  // positive, or no partial is positive at `e`.  `uniform` is called at most
  // once.
  reaction::ReactionPtr sample_reaction(double e, std::string_view temperature,
                                        const std::function<double()>& uniform) const;

  // The same with any generator that has `double uniform()`.
  template <typename Generator>
    requires requires(Generator& g) {
      { g.uniform() } -> std::convertible_to<double>;
    }
  reaction::ReactionPtr sample_reaction(double e, std::string_view temperature, Generator& generator) const {
    return sample_reaction(e, temperature, std::function<double()>([&generator] { return generator.uniform(); }));
  }
};

using NuclidePtr = std::shared_ptr<const Nuclide>;

}  // namespace pelm_nuclide::nuclide
