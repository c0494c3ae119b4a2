#pragma once
// Physical and mathematical constants used across the components, in one
// place so that every computation multiplies by the same double.
//
//   AVOGADRO      atoms per mole (exact since the 2019 SI redefinition)
//   LN2           ln 2, for decay constants lambda = ln 2 / T1/2
//   CM2_PER_BARN  1 barn = 1e-24 cm2: a cross section in barn times this is cm2
//   BARN_PER_CM2  1e24: an atom density in atoms per barn-cm times this is
//                 atoms per cm3
//   JOULES_PER_EV the elementary charge in coulomb (exact): 1 eV in J
//   BOLTZMANN_EV_PER_K  the Boltzmann constant in eV/K (k = 1.380649e-23 J/K,
//                 exact, over the elementary charge, rounded as CODATA 2018)
#include <numbers>

namespace kova::constants {

inline constexpr double AVOGADRO = 6.02214076e23;  // 1/mol
inline constexpr double LN2 = std::numbers::ln2;
inline constexpr double CM2_PER_BARN = 1e-24;
inline constexpr double BARN_PER_CM2 = 1e24;
inline constexpr double JOULES_PER_EV = 1.602176634e-19;
inline constexpr double BOLTZMANN_EV_PER_K = 8.617333262e-5;

}  // namespace kova::constants
