#pragma once
// The per-temperature transport lookup of a nuclide: everything a particle
// transport code needs at a collision, precomputed once on the temperature's
// energy grid.  A logarithmic bin index finds the grid interval of an energy
// in constant time; four summed cross sections are stored per grid point; the
// reactions are sorted into channel groups (neutron scattering, fission,
// photon producing, other absorption) with their cross sections laid out point
// by point ("flat tables": the value of channel c at point i sits at
// i * channels + c).  Built once, read-only afterwards.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kova/common/error.hpp"
#include "pelm_nuclide/buffer.hpp"
#include "pelm_nuclide/fission_photon.hpp"
#include "pelm_nuclide/reaction.hpp"

namespace pelm_nuclide::nuclide {

// Summed cross sections (barn) at one grid point.
struct PointXs {
  double total = 0.0;       // elastic + non-elastic (MT 1 as rebuilt)
  double absorption = 0.0;  // MT 27 - fission
  double scattering = 0.0;  // elastic + non-elastic scattering
  double fission = 0.0;     // sum over the fission channels
  friend bool operator==(const PointXs&, const PointXs&) = default;
};

struct FastXSGrid {
  buffer::F64Buffer grid;  // eV, ascending; shared with the caller
  double log_e_min = 0.0;
  double inv_log_step = 0.0;
  std::vector<std::uint32_t> log_index;  // 8001 entries when built
  std::vector<PointXs> point_xs;

  std::vector<std::int32_t> scattering_mts;
  std::vector<reaction::ReactionPtr> scattering_reactions;
  buffer::F64Buffer scattering_xs;
  std::optional<std::size_t> elastic_index;
  std::vector<std::size_t> inelastic_walk_order;

  std::vector<std::int32_t> fission_mts;
  std::vector<reaction::ReactionPtr> fission_reactions;
  buffer::F64Buffer fission_xs;
  bool has_partial_fission = false;

  std::vector<std::int32_t> photon_mts;
  std::vector<reaction::ReactionPtr> photon_reactions;
  buffer::F64Buffer photon_xs;
  buffer::F64Buffer photon_production;
  buffer::F64Buffer fission_photon_factor;  // empty without a fission photon release

  std::vector<std::int32_t> absorption_mts;
  buffer::F64Buffer absorption_xs;
  buffer::F64Buffer capture_xs;
  reaction::ReactionPtr absorption_reaction;  // MT 101 when present, else null

  // The lookup of one temperature.  `label` names the nuclide and temperature
  // in messages ("Fe56 at 294 K").  Fails on an empty grid, a grid that cannot
  // be indexed logarithmically, and a scattering sum below elastic scattering.
  static kova::Result<FastXSGrid> build(const buffer::F64Buffer& grid, const reaction::ReactionMap& reactions,
                                        const fission_photon::FissionPhotonRelease* fission_photon,
                                        std::string_view label);

  // Positions of `mts` in the order inelastic channels are tried: the
  // discrete levels 51-91, then the other neutron-emitting channels in a fixed
  // preference, then everything else in list order; `skip` is left out.
  static std::vector<std::size_t> build_inelastic_walk_order(std::span<const std::int32_t> mts,
                                                             std::optional<std::size_t> skip);
};

// Point-major flattening of per-channel value lists: for each point j, each
// channel's value at j (0 where a channel is shorter).  Empty when there are
// no channels or n is 0.
std::vector<double> flatten_row_major(const std::vector<std::vector<double>>& channels, std::size_t n);

}  // namespace pelm_nuclide::nuclide

namespace pelm_nuclide::blend {

// The logarithmic bin index of a grid: 8000 equal bins in ln E from the first
// to the last energy; entry k is the last grid index whose energy is at most
// the bin's lower edge (never decreasing), and entry 8000 is n - 1.  An energy
// E falls in bin floor((ln E - log_e_min) * inv_log_step).
struct LogGridIndex {
  double log_e_min = 0.0;
  double inv_log_step = 0.0;
  std::vector<std::uint32_t> index;
};

inline constexpr std::size_t LOG_GRID_BINS = 8000;

// `grid` must hold at least one point with fewer than 2^32 points.
LogGridIndex build_log_grid_index(std::span<const double> grid);

}  // namespace pelm_nuclide::blend
