#pragma once
// Physical and mathematical constants used across the components, in one
// place so that every computation multiplies by the same double.
//
//   AVOGADRO      atoms per mole (exact since the 2019 SI redefinition)
//   LN2           ln 2, for decay constants lambda = ln 2 / T1/2
//   CM2_PER_BARN  1 barn = 1e-24 cm2: a cross section in barn times this is cm2
//   BARN_PER_CM2  1e24: an atom density in atoms per barn-cm times this is
//                 atoms per cm3
#include <numbers>

namespace kova::constants {

inline constexpr double AVOGADRO = 6.02214076e23;  // 1/mol
inline constexpr double LN2 = std::numbers::ln2;
inline constexpr double CM2_PER_BARN = 1e-24;
inline constexpr double BARN_PER_CM2 = 1e24;

}  // namespace kova::constants
