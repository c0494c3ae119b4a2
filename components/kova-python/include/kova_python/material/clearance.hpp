#pragma once
// Python class ClearanceResult and the clearance methods of Material: a
// material's inventory assessed against the built-in regulatory limit sets.
//
// Half-lives come from the configured transmutation chain (so the clearance
// index agrees with Material.activity), atomic masses from the embedded
// decay tables of the assessment.
#include <kova_python/bind.hpp>

#include "brelic/error.hpp"
#include "brelic/index.hpp"
#include "brelic/material.hpp"
#include "kova/chain.hpp"
#include "pelm_materials/material.hpp"

namespace kova_python::material::clearance {

struct PyClearanceResult {
  brelic::index::ClearanceResult value;  // never changed

  static kova_python::bind::ClassDef<PyClearanceResult> python_class();
};

// The assessment's inventory of `material`: its atom densities under their
// canonical names (entries that normalise to one name summed), the chain's
// half-lives, the embedded atomic masses, its volume and name.  Raises
// ValueError (throws bind::ErrorAlreadySet) for a name that is not a
// nuclide, a NaN, negative or infinite density, or a non-positive volume.
brelic::material::Material inventory(const pelm_materials::material::Material& material,
                                     const kova::chain::ChainMap& chain);

// Raises an assessment error: KeyError for an unknown limit set, ValueError
// for every other kind.
[[noreturn]] void to_py_err(const brelic::error::Error& error);

}  // namespace kova_python::material::clearance
