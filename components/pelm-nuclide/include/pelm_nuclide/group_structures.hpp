#pragma once
// Named energy group structures: bin edges in eV, ascending, one more edge
// than groups.
#include <array>
#include <span>
#include <string_view>

#include "kova/common/error.hpp"

namespace pelm_nuclide::group_structures {

// The twelve structures in their canonical order: neutron structures by
// increasing group count, then the two photon structures.
inline constexpr std::array<std::string_view, 12> GROUP_STRUCTURE_NAMES = {
    "XMAS-172",  "VITAMIN-J-175", "SCALE-252",  "TRIPOLI-315", "SHEM-361",       "LLNL-616",
    "CCFE-709",  "SCALE-999",     "UKAEA-1102", "ECCO-1968",   "CCFE-24-PHOTON", "VITAMIN-J-42"};

// The edges of the structure of exactly that name (case-sensitive); the span
// views the process-wide table.  An unknown name gives
// "Unknown group structure: '{}'. Available structures: {}".
kova::Result<std::span<const double>> get_group_structure(std::string_view name);

}  // namespace pelm_nuclide::group_structures
