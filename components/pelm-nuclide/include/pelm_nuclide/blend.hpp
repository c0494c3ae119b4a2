#pragma once
// Making a temperature the library does not carry by blending two bracketing
// ones: every reaction's cross section is interpolated linearly in kelvin on
// the union of the two energy grids, and the result becomes one more loaded
// temperature of the nuclide, with its own transport lookup.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kova/common/error.hpp"
#include "pelm_nuclide/buffer.hpp"
#include "pelm_nuclide/fast_xs.hpp"
#include "pelm_nuclide/nuclide.hpp"
#include "pelm_nuclide/reaction.hpp"

namespace pelm_nuclide::blend {

struct BlendError {
  // The bracketing temperatures sort a channel group differently.
  struct ChannelsDiffer {
    std::string group;  // "scattering", "fission", "photon-producing" or "absorption"
    std::vector<std::int32_t> lower;
    std::vector<std::int32_t> upper;
    friend bool operator==(const ChannelsDiffer&, const ChannelsDiffer&) = default;
  };
  std::variant<ChannelsDiffer> kind;

  std::string message() const;
  friend bool operator==(const BlendError&, const BlendError&) = default;
};

// The message as the common error.
inline kova::Error to_error(const BlendError& e) { return kova::Error(e.message()); }

// Merged ascending grid; a point within 1e-9 relative of the point appended
// last is dropped.
std::vector<double> union_grid(std::span<const double> a, std::span<const double> b);

// Success when both MT lists are equal, else ChannelsDiffer.
std::expected<void, BlendError> same_channels(std::string_view group, std::span<const std::int32_t> lower,
                                              std::span<const std::int32_t> upper);

// same_channels on scattering, fission, photon-producing and absorption MTs.
std::expected<void, BlendError> same_lookup_channels(const nuclide::FastXSGrid& lower,
                                                     const nuclide::FastXSGrid& upper);

// Every MT of either map, blended point by point on `grid` as
// lower + fraction * (upper - lower) (a missing side counts 0).
reaction::ReactionMap blend_reactions(const reaction::ReactionMap& lower, const reaction::ReactionMap& upper,
                                      const buffer::F64Buffer& grid, double fraction);

// Adds the temperature `label` to `nuclide` by blending its loaded
// neighbours; no change when it is already loaded (or resolves exactly).  A
// failure leaves the nuclide unchanged.
kova::Result<void> synthesise_temperature(nuclide::Nuclide& nuclide, std::string_view label);

}  // namespace pelm_nuclide::blend
