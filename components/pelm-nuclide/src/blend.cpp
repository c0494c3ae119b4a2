// Blending a temperature between two loaded ones: the union of their energy
// grids, each reaction interpolated linearly in kelvin on it, and a transport
// lookup built where both neighbours have one.  The neighbours must offer the
// same lookup channels; every check runs before the nuclide is touched, and the
// new temperature is inserted in kelvin order into every index-parallel list.
#include "pelm_nuclide/blend.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "kova/common/text.hpp"
#include "pelm_nuclide/temperature.hpp"

namespace pelm_nuclide::blend {

using buffer::F64Buffer;
using nuclide::FastXSGrid;
using nuclide::Nuclide;

std::string BlendError::message() const {
  const auto& e = std::get<ChannelsDiffer>(kind);
  return fmt::format(
      "the two bracketing temperatures carry different {} channels ({} against {}), so blending them would have to "
      "invent a cross section for the channel one of them does not have",
      e.group, kova::text::list(e.lower), kova::text::list(e.upper));
}

std::vector<double> union_grid(std::span<const double> a, std::span<const double> b) {
  std::vector<double> out;
  out.reserve(a.size() + b.size());
  std::size_t i = 0;
  std::size_t j = 0;
  auto take = [&out](double x) {
    if (!out.empty() && std::fabs(x - out.back()) <= 1e-9 * std::fabs(out.back())) return;
    out.push_back(x);
  };
  while (i < a.size() || j < b.size()) {
    if (j >= b.size() || (i < a.size() && a[i] <= b[j])) take(a[i++]);
    else take(b[j++]);
  }
  return out;
}

std::expected<void, BlendError> same_channels(std::string_view group, std::span<const std::int32_t> lower,
                                              std::span<const std::int32_t> upper) {
  if (std::equal(lower.begin(), lower.end(), upper.begin(), upper.end())) return {};
  return std::unexpected(BlendError{BlendError::ChannelsDiffer{
      std::string(group), std::vector<std::int32_t>(lower.begin(), lower.end()),
      std::vector<std::int32_t>(upper.begin(), upper.end())}});
}

std::expected<void, BlendError> same_lookup_channels(const FastXSGrid& lower, const FastXSGrid& upper) {
  if (auto r = same_channels("scattering", lower.scattering_mts, upper.scattering_mts); !r) return r;
  if (auto r = same_channels("fission", lower.fission_mts, upper.fission_mts); !r) return r;
  if (auto r = same_channels("photon-producing", lower.photon_mts, upper.photon_mts); !r) return r;
  return same_channels("absorption", lower.absorption_mts, upper.absorption_mts);
}

reaction::ReactionMap blend_reactions(const reaction::ReactionMap& lower, const reaction::ReactionMap& upper,
                                      const F64Buffer& grid, double fraction) {
  std::set<std::int32_t> mts;
  for (const auto& [mt, r] : lower) mts.insert(mt);
  for (const auto& [mt, r] : upper) mts.insert(mt);

  auto lookup = [](const reaction::ReactionMap& map, std::int32_t mt) -> reaction::ReactionPtr {
    const auto it = map.find(mt);
    return it == map.end() ? nullptr : it->second;
  };

  reaction::ReactionMap out;
  const auto g = grid.values();
  for (std::int32_t mt : mts) {
    const auto lo = lookup(lower, mt);
    const auto up = lookup(upper, mt);
    const auto& tmpl = lo ? lo : up;
    if (!tmpl) continue;  // a null entry on both sides carries nothing to blend

    std::vector<double> values(g.size());
    for (std::size_t i = 0; i < g.size(); ++i) {
      const double x_lo = lo ? lo->cross_section_at(g[i]).value_or(0.0) : 0.0;
      const double x_up = up ? up->cross_section_at(g[i]).value_or(0.0) : 0.0;
      values[i] = x_lo + fraction * (x_up - x_lo);
    }
    const auto first = std::find_if(values.begin(), values.end(), [](double v) { return v != 0.0; });
    std::size_t t = first == values.end() ? 0 : static_cast<std::size_t>(first - values.begin());
    // A threshold reaction rises from a tabulated zero at its threshold to its
    // first non-zero value.  Keep that last zero, so the blend interpolates the
    // same rise as its neighbours instead of stepping at the first non-zero
    // point.  A zero that only stands for the region below a neighbour's
    // first energy (a reaction whose tabulation starts non-zero) is not kept:
    // it would invent a rise that neither neighbour has.
    if (t > 0) {
      const double e = g[t - 1];
      auto tabulates = [e](const reaction::ReactionPtr& r) {
        return r && r->energy.size() > 0 && !(e < r->energy[0]);
      };
      if (tabulates(lo) || tabulates(up)) --t;
    }

    auto r = std::make_shared<reaction::Reaction>();
    r->mt = tmpl->mt;
    r->q_value = tmpl->q_value;
    r->center_of_mass = tmpl->center_of_mass;
    r->redundant = tmpl->redundant;
    r->products = tmpl->products;
    r->threshold_idx = t;
    r->energy = grid.tail(t);
    r->cross_section = F64Buffer::from_slice(std::span<const double>(values).subspan(t));
    out.emplace(mt, std::move(r));
  }
  return out;
}

kova::Result<void> synthesise_temperature(Nuclide& nuclide, std::string_view label) {
  const std::string canonical(temperature::strip_k(label));
  auto& loaded = nuclide.loaded_temperatures;
  if (std::find(loaded.begin(), loaded.end(), canonical) != loaded.end()) return {};

  KOVA_TRY(const auto resolved, temperature::resolve(canonical, loaded));
  if (std::holds_alternative<temperature::Exact>(resolved)) return {};
  const auto [lower, upper, fraction] = std::get<temperature::Blend>(resolved);

  // Channel check only where both neighbours carry transport lookups.
  const bool lookups = lower < nuclide.fast_xs.size() && upper < nuclide.fast_xs.size() &&
                       !nuclide.fast_xs[lower].grid.empty() && !nuclide.fast_xs[upper].grid.empty();
  if (lookups) {
    KOVA_TRY_VOID(same_lookup_channels(nuclide.fast_xs[lower], nuclide.fast_xs[upper]));
  }

  auto grid_of = [&nuclide, &loaded](std::size_t pos) -> F64Buffer {
    if (!nuclide.energy || pos >= loaded.size()) return F64Buffer();
    const auto it = nuclide.energy->find(loaded[pos]);
    return it == nuclide.energy->end() ? F64Buffer() : it->second;
  };
  const F64Buffer grid = F64Buffer::from_slice(union_grid(grid_of(lower).values(), grid_of(upper).values()));

  static const reaction::ReactionMap NONE;
  const auto& lower_map = lower < nuclide.reactions.size() ? nuclide.reactions[lower] : NONE;
  const auto& upper_map = upper < nuclide.reactions.size() ? nuclide.reactions[upper] : NONE;
  reaction::ReactionMap blended = blend_reactions(lower_map, upper_map, grid, fraction);

  std::optional<FastXSGrid> lookup;
  if (lookups) {
    auto built = FastXSGrid::build(grid, blended, nuclide.fission_photon ? &*nuclide.fission_photon : nullptr,
                                   fmt::format("{} at {} K (blended)", nuclide.name.value_or("nuclide"), canonical));
    if (!built) return std::unexpected(built.error());
    lookup = std::move(*built);
  }

  const std::size_t urr_pos = fraction >= 0.5 ? upper : lower;
  std::optional<urr::UrrData> urr;
  if (urr_pos < nuclide.urr.size()) urr = nuclide.urr[urr_pos];

  // Keep the loaded temperatures in kelvin order; labels that do not parse sort last.
  const double kelvin = temperature::label_to_kelvin(canonical).value_or(0.0);
  std::size_t pos = loaded.size();
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    const double k = temperature::label_to_kelvin(loaded[i]).value_or(std::numeric_limits<double>::infinity());
    if (k > kelvin) {
      pos = i;
      break;
    }
  }

  auto at = [](auto& v, std::size_t p) { return v.begin() + static_cast<std::ptrdiff_t>(std::min(p, v.size())); };
  loaded.insert(at(loaded, pos), canonical);
  nuclide.reactions.insert(at(nuclide.reactions, pos), std::move(blended));
  if (!nuclide.fast_xs.empty()) nuclide.fast_xs.insert(at(nuclide.fast_xs, pos), lookup ? std::move(*lookup) : FastXSGrid{});
  if (!nuclide.urr.empty()) nuclide.urr.insert(at(nuclide.urr, pos), std::move(urr));
  if (nuclide.energy) (*nuclide.energy)[canonical] = grid;
  return {};
}

}  // namespace pelm_nuclide::blend
