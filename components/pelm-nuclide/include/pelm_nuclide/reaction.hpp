#pragma once
// One reaction of a nuclide at one temperature: its MT number, Q value, frame
// and redundancy flags, its cross sections on its part of the temperature's
// energy grid, and its products.  Reactions are shared by reference count and
// never changed after construction.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "pelm_nuclide/buffer.hpp"
#include "pelm_nuclide/reaction_product/product.hpp"

namespace pelm_nuclide::reaction {

struct Reaction {
  std::int32_t mt = 0;
  double q_value = 0.0;          // eV
  bool center_of_mass = false;   // secondary angles in the centre-of-mass frame
  bool redundant = false;        // a sum of other reactions
  buffer::F64Buffer energy;         // ascending energies (eV) of this reaction's points
  buffer::F64Buffer cross_section;  // barn, one per energy
  // Position of the first point in the temperature's energy grid; 0 for a
  // reaction that starts at the bottom of the grid.
  std::size_t threshold_idx = 0;
  std::vector<reaction_product::ReactionProduct> products;

  // sigma(E) in barn, linear between points: 0 below a threshold reaction's
  // first energy, the first value below a reaction that starts at the grid
  // bottom, the last value at and above the last energy.  None for a NaN
  // energy or a reaction without points.
  std::optional<double> cross_section_at(double e) const noexcept;
};

using ReactionPtr = std::shared_ptr<const Reaction>;
// The reactions of one temperature by MT.
using ReactionMap = std::map<std::int32_t, ReactionPtr>;

}  // namespace pelm_nuclide::reaction
