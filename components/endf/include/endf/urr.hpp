#pragma once
// Unresolved-resonance probability tables of one temperature, from the UNR
// block of an ACE table.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "endf/ace.hpp"

namespace endf::urr {

struct ProbabilityTables {
  std::vector<double> energy;  // N incident energies, eV
  // N x 6 x M values, energy by energy; per energy six rows of M bins:
  // cumulative probability, total, elastic, fission, (n,gamma), heating
  // number (eV; the other rows as in the table).
  std::vector<double> table;
  std::array<std::size_t, 3> shape{0, 6, 0};
  std::int64_t interpolation = 0;  // INT between incident energies
  std::int64_t inelastic = 0;      // ILF
  std::int64_t absorption = 0;     // IOA
  bool multiply_smooth = false;    // IFF = 1: factors on the smooth cross sections
  friend bool operator==(const ProbabilityTables&, const ProbabilityTables&) = default;

  // The tables of an ACE table, or none when it has no (complete) UNR block.
  static std::optional<ProbabilityTables> from_ace(const ace::Table& table);
};

}  // namespace endf::urr
