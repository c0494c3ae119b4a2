#pragma once
// Python class Reaction: plain copies of one neutron reaction of a nuclide
// (cross sections, energy grid, threshold, Q value, MT, frame) and its
// products.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <kova_python/bind.hpp>

#include "kova_python/material/reaction_product.hpp"
#include "pelm_nuclide/reaction.hpp"

namespace kova_python::material::reaction {

struct PyReaction {
  std::vector<reaction_product::PyReactionProduct> products;
  std::vector<double> cross_section;  // barn
  std::vector<double> energy_grid;    // eV
  std::size_t threshold_idx = 0;
  double q_value = 0.0;  // eV
  std::int32_t mt_number = 0;
  bool scatter_in_cm = false;

  // A copy of a nuclide's reaction record (arrays and products copied).
  static PyReaction from_record(const pelm_nuclide::reaction::Reaction& r);

  static kova_python::bind::ClassDef<PyReaction> python_class();
};

}  // namespace kova_python::material::reaction
