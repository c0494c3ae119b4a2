#pragma once
// The vocabulary of the `level_route` column of "branching.arrow": how a
// final state's excited level was placed on a nuclide state.  The converter
// that writes the column and the chain reader that checks it take the words
// from here.
#include <array>
#include <string_view>

namespace nuclear_data_schema::level_route {

inline constexpr std::string_view GROUND = "ground";              // the ground state
inline constexpr std::string_view ENERGY = "energy";              // matched to an isomer by energy
inline constexpr std::string_view NEAR_ENERGY = "near_energy";     // by energy, in the looser pass
inline constexpr std::string_view LEVEL_INDEX = "level_index";     // by level index
inline constexpr std::string_view SINGLE_ISOMER = "single_isomer"; // the product's only isomer
inline constexpr std::string_view NO_ISOMERS = "no_isomers";       // ground: the product has no isomer
inline constexpr std::string_view UNRESOLVED = "unresolved";      // matched to no isomer

// Every word, in the order the format lists them (and messages quote them).
inline constexpr std::array<std::string_view, 7> WORDS = {GROUND,       ENERGY,    NEAR_ENERGY, LEVEL_INDEX,
                                                           SINGLE_ISOMER, NO_ISOMERS, UNRESOLVED};

}  // namespace nuclear_data_schema::level_route
