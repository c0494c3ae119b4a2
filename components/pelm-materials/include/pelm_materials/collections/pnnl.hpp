#pragma once
// The compositions of the Compendium of Material Composition Data for
// Radiation Transport Modeling, PNNL-15870 Rev. 2 (Pacific Northwest National
// Laboratory), compiled into the library and parsed once, on first use.
#include <span>
#include <string_view>
#include <vector>

#include "kova/common/error.hpp"
#include "pelm_materials/collections.hpp"

namespace pelm_materials::collections::pnnl {

// The citation shown with the collection.
inline constexpr std::string_view CITATION = "PNNL-15870, Rev. 2";

// Every row of the embedded table, in table order (parsed on the first call;
// concurrent first callers wait for one parse).
std::span<const CollectionEntry> entries();

// Names containing `query` in any letter case, in table order.
std::vector<std::string_view> search(std::string_view query);

// The material of the row named exactly `name`.
kova::Result<material::Material> material(std::string_view name);

}  // namespace pelm_materials::collections::pnnl
