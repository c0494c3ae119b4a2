#pragma once
// MF=6: product energy-angle distributions (yields and laws per product).
#include <cstdint>
#include <variant>
#include <vector>

#include "endf/error.hpp"
#include "endf/function.hpp"

namespace endf::records {
class Reader;
}

namespace endf::mf::mf6 {

// One incident energy of LAW = 1: outgoing energies with their coefficient
// vectors (NA + 1 values each: the distribution and its angular parameters).
struct ContinuumSubsection {
  std::vector<double> outgoing_energies;
  std::vector<std::vector<double>> coefficients;
  std::int64_t nd = 0;   // number of discrete outgoing energies
  std::int64_t na = 0;   // angular parameters per energy
  std::int64_t nw = 0;
  std::int64_t nep = 0;
  friend bool operator==(const ContinuumSubsection&, const ContinuumSubsection&) = default;
};

// LAW = 1: continuum energy-angle distribution.
struct ContinuumEnergyAngle {
  function::Tabulated2D interpolation;  // over incident energy
  std::int64_t lang = 0;
  std::int64_t lep = 0;
  std::int64_t nr = 0;
  std::int64_t ne = 0;
  std::vector<double> energies;
  std::vector<ContinuumSubsection> subsections;
  friend bool operator==(const ContinuumEnergyAngle&, const ContinuumEnergyAngle&) = default;
};

struct DiscreteTwoBodySubsection {
  std::vector<double> values;  // Legendre coefficients or (mu, p) pairs
  std::int64_t lang = 0;
  std::int64_t nw = 0;
  std::int64_t nl = 0;
  friend bool operator==(const DiscreteTwoBodySubsection&,
                         const DiscreteTwoBodySubsection&) = default;
};

// LAW = 2: discrete two-body scattering.
struct DiscreteTwoBody {
  function::Tabulated2D interpolation;
  std::int64_t nr = 0;
  std::int64_t ne = 0;
  std::vector<double> energies;
  std::vector<DiscreteTwoBodySubsection> subsections;
  friend bool operator==(const DiscreteTwoBody&, const DiscreteTwoBody&) = default;
};

struct ChargedParticleSubsection {
  std::vector<double> values;
  double e = 0.0;
  std::int64_t ltp = 0;
  std::int64_t nw = 0;
  std::int64_t nl = 0;
  friend bool operator==(const ChargedParticleSubsection&,
                         const ChargedParticleSubsection&) = default;
};

// LAW = 5: charged-particle elastic scattering.
struct ChargedParticleElastic {
  function::Tabulated2D interpolation;
  double spi = 0.0;
  std::int64_t lidp = 0;
  std::int64_t ne = 0;
  std::vector<ChargedParticleSubsection> subsections;
  friend bool operator==(const ChargedParticleElastic&, const ChargedParticleElastic&) = default;
};

// LAW = 6: n-body phase space.
struct NBodyPhaseSpace {
  double apsx = 0.0;
  std::int64_t npsx = 0;
  friend bool operator==(const NBodyPhaseSpace&, const NBodyPhaseSpace&) = default;
};

struct AngleEntry {
  double mu = 0.0;
  function::Tabulated1D table;  // f(mu, E -> E') over E'
  friend bool operator==(const AngleEntry&, const AngleEntry&) = default;
};

struct LaboratorySubsection {
  function::Tabulated2D interpolation;  // over cosine
  double e = 0.0;
  std::int64_t nrm = 0;
  std::int64_t nmu = 0;
  std::vector<AngleEntry> entries;
  friend bool operator==(const LaboratorySubsection&, const LaboratorySubsection&) = default;
};

// LAW = 7: laboratory angle-energy distribution.
struct LaboratoryAngleEnergy {
  function::Tabulated2D interpolation;
  std::int64_t nr = 0;
  std::int64_t ne = 0;
  std::vector<LaboratorySubsection> subsections;
  friend bool operator==(const LaboratoryAngleEnergy&, const LaboratoryAngleEnergy&) = default;
};

// LAW 0, 3, 4 and unknown laws carry no data of their own.
struct NoLawData {
  friend bool operator==(const NoLawData&, const NoLawData&) = default;
};

using LawData = std::variant<NoLawData, ContinuumEnergyAngle, DiscreteTwoBody,
                             ChargedParticleElastic, NBodyPhaseSpace, LaboratoryAngleEnergy>;

struct Product {
  std::int64_t zap = 0;
  double awp = 0.0;
  std::int64_t lip = 0;
  std::int64_t law = 0;
  function::Tabulated1D yield;
  LawData law_data;
  friend bool operator==(const Product&, const Product&) = default;
};

struct Mf6 {
  std::int64_t za = 0;
  double awr = 0.0;
  std::int64_t jp = 0;
  std::int64_t lct = 0;
  std::int64_t nk = 0;
  std::vector<Product> products;
  friend bool operator==(const Mf6&, const Mf6&) = default;
};

Result<Mf6> parse_mf6(records::Reader& reader);
Result<ContinuumEnergyAngle> parse_continuum_energy_angle(records::Reader& reader);
Result<DiscreteTwoBody> parse_discrete_two_body(records::Reader& reader);

}  // namespace endf::mf::mf6
