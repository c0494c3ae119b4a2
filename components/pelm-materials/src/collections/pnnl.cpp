// The embedded PNNL-15870 Rev. 2 compendium: parsed once, then shared
// read-only by every search and lookup.
#include "pelm_materials/collections/pnnl.hpp"

#include <cstdio>

#include <kova/embedded/pelm_materials_pnnl_compendium.hpp>

namespace pelm_materials::collections::pnnl {

namespace {

const std::vector<CollectionEntry>& ENTRIES() {
  // Function-local static: concurrent first callers wait for one parse.
  static const std::vector<CollectionEntry> parsed = [] {
    auto r = parse_table(kova::embedded::pelm_materials_pnnl_compendium());
    if (!r) {
      // A defect of the embedded table (the tests parse it); answer an empty
      // collection rather than failing every caller.
      std::fprintf(stderr, "pnnl collection: %s\n", r.error().message().c_str());
      return std::vector<CollectionEntry>{};
    }
    return std::move(*r);
  }();
  return parsed;
}

}  // namespace

std::span<const CollectionEntry> entries() { return ENTRIES(); }

std::vector<std::string_view> search(std::string_view query) { return collections::search(entries(), query); }

kova::Result<material::Material> material(std::string_view name) {
  return collections::material(entries(), name, "pnnl");
}

}  // namespace pelm_materials::collections::pnnl
