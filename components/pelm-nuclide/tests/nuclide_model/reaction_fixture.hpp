#pragma once
// Reactions built directly for the tests of the nuclide model.
#include <cstdint>
#include <memory>
#include <vector>

#include "pelm_nuclide/reaction.hpp"

namespace nuclide_model_test {

using pelm_nuclide::buffer::F64Buffer;
using pelm_nuclide::reaction::Reaction;
using pelm_nuclide::reaction::ReactionPtr;
using pelm_nuclide::reaction_product::ProductParticle;
using pelm_nuclide::reaction_product::ReactionProduct;

inline ReactionProduct product(ProductParticle p) {
  ReactionProduct prod;
  prod.particle = p;
  prod.emission_mode = "prompt";
  return prod;
}

// A reaction on `grid` from `threshold` on, with `xs` (one per grid point
// from the threshold).
inline ReactionPtr make_reaction(std::int32_t mt, const std::vector<double>& grid, std::size_t threshold,
                                 const std::vector<double>& xs, std::vector<ProductParticle> products = {},
                                 bool redundant = false) {
  auto r = std::make_shared<Reaction>();
  r->mt = mt;
  r->redundant = redundant;
  r->threshold_idx = threshold;
  r->energy = F64Buffer::from_slice(grid).tail(threshold);
  r->cross_section = F64Buffer::from_slice(xs);
  for (auto p : products) r->products.push_back(product(p));
  return r;
}

}  // namespace nuclide_model_test
