#pragma once
// MF=4: angular distributions of secondary particles, and the angular blocks
// of ACE tables read into the same kind of value.
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "endf/error.hpp"
#include "endf/function.hpp"
#include "endf/interpolation.hpp"

namespace endf::records {
class Reader;
}

namespace endf::mf::mf4 {

// LTT = 1: Legendre coefficients a1..aNL per incident energy.
struct LegendreAngles {
  function::Tabulated2D interpolation;  // over incident energy
  std::vector<double> energies;         // C2 of each LIST (eV)
  std::vector<std::vector<double>> coefficients;
  double t = 0.0;        // C1 of the last LIST read (temperature)
  std::int64_t lt = 0;   // L1 of the last LIST read
  friend bool operator==(const LegendreAngles&, const LegendreAngles&) = default;
};

// LTT = 2: probability against cosine, one table per incident energy.
struct TabulatedAngles {
  function::Tabulated2D interpolation;
  std::vector<double> energies;
  std::vector<function::Tabulated1D> distributions;
  double t = 0.0;
  std::int64_t lt = 0;
  friend bool operator==(const TabulatedAngles&, const TabulatedAngles&) = default;
};

struct Mf4 {
  std::int64_t za = 0;
  double awr = 0.0;
  std::int64_t ltt = 0;
  std::int64_t li = 0;   // 1: all isotropic
  std::int64_t lct = 0;  // 1: laboratory frame, 2: centre of mass
  bool has_transformation_matrix = false;  // LVT > 0 (the matrix is skipped)
  std::optional<LegendreAngles> legendre;
  std::optional<TabulatedAngles> tabulated;
  friend bool operator==(const Mf4&, const Mf4&) = default;
};

Result<Mf4> parse_mf4(records::Reader& reader);
// One TAB2 block of Legendre LISTs / of TAB1 tables.
Result<LegendreAngles> parse_legendre(records::Reader& reader);
Result<TabulatedAngles> parse_tabulated(records::Reader& reader);

// --- angular distributions read from ACE tables -----------------------------

// Cosine distribution at one incident energy.
struct AngleTabular {
  std::vector<double> mu;
  std::vector<double> pdf;
  std::vector<double> cdf;
  univariate::Interpolation interpolation = univariate::Interpolation::LinearLinear;
  friend bool operator==(const AngleTabular&, const AngleTabular&) = default;
};
// Uniform in [a, b]; isotropic is a = -1, b = 1.
struct AngleUniform {
  double a = -1.0;
  double b = 1.0;
  friend bool operator==(const AngleUniform&, const AngleUniform&) = default;
};
// Legendre coefficients a1..aNL (a0 = 1 implied), as ENDF-6 stores them.
struct AngleLegendre {
  std::vector<double> coefficients;
  friend bool operator==(const AngleLegendre&, const AngleLegendre&) = default;
};
// A probability table against cosine with ENDF-6 interpolation regions.
struct AngleFunction {
  function::Tabulated1D table;
  friend bool operator==(const AngleFunction&, const AngleFunction&) = default;
};

using AngleAtEnergy = std::variant<AngleTabular, AngleUniform, AngleLegendre, AngleFunction>;

struct AngleDistribution {
  std::vector<double> energies;  // eV
  std::vector<AngleAtEnergy> distributions;

  // Reads the angular block of one reaction from an ACE XSS array: `base` is
  // the block base and `locator` the reaction's locator, so the block starts
  // at xss[base + locator - 1].  Positions outside the array read as 0.
  static Result<AngleDistribution> from_ace(std::span<const double> xss, std::int64_t base,
                                            std::int64_t locator);
  friend bool operator==(const AngleDistribution&, const AngleDistribution&) = default;
};

}  // namespace endf::mf::mf4
