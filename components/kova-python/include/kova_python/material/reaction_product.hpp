#pragma once
// Python classes ReactionProduct and AngleDistribution: one secondary particle
// of a reaction with its distributions, and the angular part of an
// uncorrelated distribution.  Neither is entered in a module; their types are
// made when a method first returns one.
#include <kova_python/bind.hpp>

#include "pelm_nuclide/reaction_product/angle.hpp"
#include "pelm_nuclide/reaction_product/product.hpp"

namespace kova_python::material::reaction_product {

struct PyReactionProduct {
  pelm_nuclide::reaction_product::ReactionProduct value;

  static kova_python::bind::ClassDef<PyReactionProduct> python_class();
};

struct PyAngleDistribution {
  pelm_nuclide::reaction_product::angle::AngleDistribution value;

  static kova_python::bind::ClassDef<PyAngleDistribution> python_class();
};

}  // namespace kova_python::material::reaction_product
