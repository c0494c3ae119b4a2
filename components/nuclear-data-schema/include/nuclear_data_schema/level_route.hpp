#pragma once
// The vocabulary of the `level_route` column of "branching.arrow": how a
// final state's excited level was placed on a nuclide state.  The converter
// that writes the column and the chain reader that checks it take the words
// from here.
#include <array>
#include <string_view>

namespace nuclear_data_schema::level_route {

inline constexpr std::string_view kGround = "ground";              // the ground state
inline constexpr std::string_view kEnergy = "energy";              // matched to an isomer by energy
inline constexpr std::string_view kNearEnergy = "near_energy";     // by energy, in the looser pass
inline constexpr std::string_view kLevelIndex = "level_index";     // by level index
inline constexpr std::string_view kSingleIsomer = "single_isomer"; // the product's only isomer
inline constexpr std::string_view kNoIsomers = "no_isomers";       // ground: the product has no isomer
inline constexpr std::string_view kUnresolved = "unresolved";      // matched to no isomer

// Every word, in the order the format lists them (and messages quote them).
inline constexpr std::array<std::string_view, 7> kWords = {kGround,       kEnergy,    kNearEnergy, kLevelIndex,
                                                           kSingleIsomer, kNoIsomers, kUnresolved};

}  // namespace nuclear_data_schema::level_route
