#pragma once
// MF=1 general information: descriptive data and directory (MT=451), neutrons
// per fission (MT=452 total, MT=456 prompt), delayed neutrons (MT=455),
// fission energy release (MT=458) and delayed photons (MT=460).
// Names follow the ENDF-6 manual's mnemonics in lower case.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "endf/error.hpp"
#include "endf/function.hpp"
#include "endf/records.hpp"

namespace endf::mf::mf1 {

// Neutrons per fission as a function of incident energy.
struct NuPolynomial {
  std::vector<double> coefficients;  // C1 ... CNC (LNU = 1)
  friend bool operator==(const NuPolynomial&, const NuPolynomial&) = default;
};
// LNU was neither 1 nor 2.
struct NuAbsent {
  friend bool operator==(const NuAbsent&, const NuAbsent&) = default;
};
using NuRepresentation = std::variant<NuPolynomial, function::Tabulated1D, NuAbsent>;

// MT=452 and MT=456.
struct Mf1Mt452 {
  NuRepresentation nu;
  std::int64_t za = 0;
  double awr = 0.0;
  std::int64_t lnu = 0;
  friend bool operator==(const Mf1Mt452&, const Mf1Mt452&) = default;
};

struct Mf1Mt451 {
  std::int64_t za = 0;
  double awr = 0.0;
  std::int64_t lrp = 0, lfi = 0, nlib = 0, nmod = 0;
  double elis = 0.0, sta = 0.0;
  std::int64_t lis = 0, liso = 0, nfor = 0;
  double awi = 0.0, emax = 0.0;
  std::int64_t lrel = 0, nsub = 0, nver = 0;
  double temp = 0.0;
  std::int64_t ldrv = 0, nwd = 0, nxc = 0;
  // Cut from the first two description lines; all absent when the
  // description has fewer than five lines.  Not trimmed.
  std::optional<std::string> zsymam, alab, edate, auth, reference, ddate, rdate, endate;
  std::vector<std::string> hsub;         // description lines 3 to 5
  std::vector<std::string> description;  // description lines 6 on
  std::vector<std::array<std::int64_t, 4>> directory;  // (mf, mt, nc, mod)
  // The first description line (its first 66 columns), however many lines
  // the description has; absent when it has none.
  std::optional<std::string> first_line;
  friend bool operator==(const Mf1Mt451&, const Mf1Mt451&) = default;
};

// Delayed-group constants at one incident energy (LDG = 1).
struct DelayedGroupConstants {
  std::vector<double> decay_constants;
  std::vector<double> abundances;
  double energy = 0.0;
  friend bool operator==(const DelayedGroupConstants&, const DelayedGroupConstants&) = default;
};

struct Mf1Mt455 {
  NuRepresentation nu;
  std::vector<double> decay_constants;       // LDG = 0
  std::vector<DelayedGroupConstants> groups;  // LDG = 1
  std::optional<function::Tabulated2D> energy_interpolation;  // LDG = 1
  std::int64_t za = 0;
  double awr = 0.0;
  std::int64_t ldg = 0, lnu = 0;
  friend bool operator==(const Mf1Mt455&, const Mf1Mt455&) = default;
};

// One component of the fission energy release.
struct EnergyReleasePolynomial {
  std::vector<std::pair<double, double>> terms;  // (value, uncertainty) per order
  friend bool operator==(const EnergyReleasePolynomial&, const EnergyReleasePolynomial&) = default;
};
struct EnergyReleaseTable {
  function::Tabulated1D table;
  std::int64_t ldrv = 0;
  friend bool operator==(const EnergyReleaseTable&, const EnergyReleaseTable&) = default;
};
using FissionEnergyRelease = std::variant<EnergyReleasePolynomial, EnergyReleaseTable>;

// Component order of MT=458: EFR, ENP, END, EGP, EGD, EB, ENU, ER, ET.
struct Mf1Mt458 {
  std::array<FissionEnergyRelease, 9> components;
  double za = 0.0;
  double awr = 0.0;
  std::int64_t lfc = 0, nply = 0, nfc = 0;
  friend bool operator==(const Mf1Mt458&, const Mf1Mt458&) = default;
};

struct Mf1Mt460 {
  std::vector<double> energies;                // LO = 1
  std::vector<function::Tabulated1D> tables;   // LO = 1
  std::vector<double> decay_constants;         // LO = 2
  std::int64_t za = 0;
  double awr = 0.0;
  std::int64_t lo = 0, ng = 0;
  friend bool operator==(const Mf1Mt460&, const Mf1Mt460&) = default;
};

Result<Mf1Mt451> parse_mf1_mt451(records::Reader& reader);
Result<Mf1Mt452> parse_mf1_mt452(records::Reader& reader);
Result<Mf1Mt455> parse_mf1_mt455(records::Reader& reader);
Result<Mf1Mt458> parse_mf1_mt458(records::Reader& reader);
Result<Mf1Mt460> parse_mf1_mt460(records::Reader& reader);

// Columns [start, end) of a text line, cut at its end, not trimmed.
std::string_view text_field(std::string_view line, std::size_t start, std::size_t end) noexcept;

}  // namespace endf::mf::mf1
