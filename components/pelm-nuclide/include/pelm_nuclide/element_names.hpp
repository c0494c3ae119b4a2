#pragma once
// Element names by atomic number, as the nuclide directory reader stores them.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace pelm_nuclide::nuclide {

struct ElementNameRow {
  std::int32_t z;
  std::string_view name;
};

// Z = 1 ("hydrogen") through Z = 96 ("curium"), lower-case IUPAC names with the
// spellings "aluminum", "cesium" and "sulfur".
extern const std::array<ElementNameRow, 96> ELEMENT_NAMES_BY_Z;

// The name of element z, none for z <= 0 or z > 96.
std::optional<std::string_view> element_name_from_z(std::int32_t z);

}  // namespace pelm_nuclide::nuclide
