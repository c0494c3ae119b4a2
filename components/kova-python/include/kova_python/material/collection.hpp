#pragma once
// kova.materials: the built-in tables of published material compositions
// (MaterialCollection, its instance `pnnl`, the name iterator NameIter and
// the function `collections`).
#include <cstddef>
#include <string>
#include <vector>

#include <kova_python/bind.hpp>

#include "pelm_materials/collections.hpp"

namespace kova_python::material::collection {

struct PyMaterialCollection {
  std::string key;       // which built-in table: "pnnl"
  std::string citation;  // short citation of the source document
  std::string url;       // web address of the source document

  // The entry named exactly `name`, or KeyError with a did-you-mean message.
  const pelm_materials::collections::CollectionEntry& lookup(std::string_view name) const;

  static kova_python::bind::ClassDef<PyMaterialCollection> python_class();
};

// Iterator over a snapshot of a collection's names.
struct NameIter {
  std::vector<std::string> names;
  std::size_t position = 0;

  static kova_python::bind::ClassDef<NameIter> python_class();
};

}  // namespace kova_python::material::collection
