#pragma once
// Monte Carlo sampling of secondary distributions: scattering cosines,
// outgoing energies and correlated (energy, cosine) pairs at a given incident
// energy.
//
// Every sampler reads the distribution records only (they stay shared and
// immutable) and advances the caller's generator by a fixed, documented
// sequence of draws, so a scripted generator reproduces a result exactly.
// Results are in the frame in which the data are tabulated; no frame
// conversion is made.  Energies are in eV.
//
// Tabulated probability tables are normalised when read; nothing here
// normalises again.  Records that break the reader's invariants (lists of
// different lengths, more discrete lines than points, fewer tables than
// incident energies) abort the call (kova::Panic) naming the violation
// instead of reading past a list.  Rejection loops give up after
// MAX_REJECTION_TRIES tries, also with a Panic naming the law and its
// parameters.
#include <cstdint>
#include <string_view>
#include <utility>

#include "pelm_nuclide/random.hpp"
#include "pelm_nuclide/reaction_product/angle.hpp"
#include "pelm_nuclide/reaction_product/angle_energy.hpp"
#include "pelm_nuclide/reaction_product/energy.hpp"
#include "pelm_nuclide/reaction_product/prob_distribution.hpp"

namespace pelm_nuclide::secondary::sampling {

using random::Generator;

// Tries a rejection loop makes before it gives up.
inline constexpr std::uint64_t MAX_REJECTION_TRIES = 1'000'000;

// ---- Cosines and single tables ---------------------------------------------

// The scattering cosine at incident energy `e`.  Without data, 2ξ - 1 (one
// draw).  Otherwise one draw chooses between the two tables bracketing `e`
// (the lower with probability 1 - f, the upper with f; below the grid the
// first table, above it the last) and, for tables of two or more points, a
// second draw inverts the chosen table's cumulative distribution.  A cosine
// beyond [-1, 1] is clamped to the nearer end.
double sample(const reaction_product::angle::AngleDistribution& distribution, Generator& rng, double e);

// One value from a tabulated probability table whose first `n_discrete`
// points are discrete lines: (value, true when a discrete line was chosen).
// One draw, none for tables of fewer than two points.  The value is not
// clamped to the table's range.
std::pair<double, bool> sample_with_discrete_info(const reaction_product::prob_distribution::TabulatedProbability& table,
                                                  Generator& rng);

// ---- Energy laws ------------------------------------------------------------

// One energy of the Maxwellian spectrum f(E) ~ sqrt(E) exp(-E/T):
// -T (ln ξ1 + ln ξ2 cos²(π ξ3 / 2)), three draws, no rejection.  T = 0 gives
// 0; ξ1 = 0 (one chance in 2^53) gives +inf.
double sample_maxwell_spectrum(Generator& rng, double t);

// The evaporation spectrum f(E) ~ E exp(-E/θ) restricted to E <= e - u, by
// the two-draw rejection of the ENDF evaporation law.  Gives up after
// MAX_REJECTION_TRIES tries (Panic).
double sample_evaporation(Generator& rng, double e, double theta, double u);

// The outgoing energy of an uncorrelated energy law at incident energy `e`.
double sample_energy(const reaction_product::energy::EnergyDistribution& law, double e, Generator& rng);

// ---- Angle-energy distributions --------------------------------------------

// The refusal of an uncorrelated distribution without an energy law: that is
// elastic scattering, whose outgoing energy follows from two-body kinematics
// in the transport code that tracks the collision.
inline constexpr std::string_view ELASTIC_NOT_SAMPLED =
    "elastic scattering is not sampled here: this product has an angular distribution but no outgoing-energy "
    "law, because its energy follows from two-body kinematics, which belong to the transport code";

// (outgoing energy, cosine) of one secondary particle at incident energy `e`.
// An uncorrelated distribution without an energy law throws kova::Refusal
// (a value refusal) with ELASTIC_NOT_SAMPLED before any draw; an N-body phase
// space of other than 3, 4 or 5 bodies aborts the call with "N-body phase
// space with >5 bodies.".
std::pair<double, double> sample(const reaction_product::angle_energy::AngleEnergyDistribution& distribution, double e,
                                 Generator& rng);

// The correlated tabular variants (four draws for Kalbach-Mann, three for the
// correlated cosine tables; one with fewer than two incident energies).
std::pair<double, double> sample_kalbach_mann(const reaction_product::angle_energy::KalbachMann& distribution,
                                              double e, Generator& rng);
std::pair<double, double> sample_correlated(const reaction_product::angle_energy::CorrelatedAngleEnergy& distribution,
                                            double e, Generator& rng);

}  // namespace pelm_nuclide::secondary::sampling
