#pragma once
// MF=8 radioactive decay and fission product yield data, and the production
// of radioactive final states (MF=8 of reactions, MF=9 multiplicities, MF=10
// cross sections).  Values are kept as the file holds them: energies in eV,
// half-lives in seconds.  Names follow the ENDF-6 manual's mnemonics.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "endf/error.hpp"
#include "endf/function.hpp"
#include "endf/records.hpp"

namespace endf::mf::mf8 {

// (value, uncertainty)
using Pair = std::pair<double, double>;

// One decay mode.  RTYP keeps its decimal coding of successive decays
// (1.5 = beta-minus then neutron emission).
struct DecayMode {
  double rtyp = 0.0, rfs = 0.0, q = 0.0, dq = 0.0, br = 0.0, dbr = 0.0;
  friend bool operator==(const DecayMode&, const DecayMode&) = default;
};

// One discrete line of a decay spectrum.
struct DiscreteRadiation {
  double er = 0.0, der = 0.0;
  double rtyp = 0.0, type = 0.0, ri = 0.0, dri = 0.0;
  std::optional<Pair> ris;   // internal-pair formation (STYP 0 and 2)
  std::optional<Pair> ricc;  // total internal conversion (STYP 0)
  std::optional<Pair> rick;  // K-shell conversion (STYP 0)
  std::optional<Pair> ricl;  // L-shell conversion (STYP 0)
  friend bool operator==(const DiscreteRadiation&, const DiscreteRadiation&) = default;
};

struct ContinuousSpectrum {
  function::Tabulated1D rp;  // spectrum against outgoing energy
  double rtyp = 0.0;
  friend bool operator==(const ContinuousSpectrum&, const ContinuousSpectrum&) = default;
};

struct ContinuousCovariance {
  std::vector<double> e;  // values at even positions
  std::vector<double> f;  // values at odd positions
  std::int64_t lb = 0;
  std::int64_t np = 0;
  friend bool operator==(const ContinuousCovariance&, const ContinuousCovariance&) = default;
};

struct DiscreteCovariance {
  std::vector<double> head;  // the first N2 values (line energies)
  std::vector<double> rest;  // the remaining values
  std::int64_t l1 = 0;       // LS
  // The rest of the LIST header, kept as stored: LB (L2), NT (N1) and the
  // declared count NE (N2), which may disagree with the values read.
  std::int64_t lb = 0, nt = 0, ne = 0;
  friend bool operator==(const DiscreteCovariance&, const DiscreteCovariance&) = default;
};

struct Spectrum {
  double styp = 0.0;  // 0 gamma, 1 beta-, 2 EC/beta+, 4 alpha, ...
  std::int64_t lcon = 0, lcov = 0, ner = 0;
  double fd = 0.0, dfd = 0.0, erav = 0.0, derav = 0.0, fc = 0.0, dfc = 0.0;
  std::vector<DiscreteRadiation> lines;
  std::optional<ContinuousSpectrum> continuum;
  std::optional<ContinuousCovariance> continuum_covariance;
  std::optional<DiscreteCovariance> discrete_covariance;
  friend bool operator==(const Spectrum&, const Spectrum&) = default;
};

// MT=457: decay data of one nuclide.
struct Mf8Mt457 {
  std::int64_t za = 0;
  double awr = 0.0;
  std::int64_t lis = 0, liso = 0, nst = 0, nsp = 0;
  std::optional<Pair> half_life;  // absent for a stable nucleus
  std::int64_t nc = 0;
  std::vector<Pair> mean_energies;
  double spi = 0.0, par = 0.0;
  std::int64_t ndk = 0;
  std::vector<DecayMode> modes;
  std::vector<Spectrum> spectra;
  friend bool operator==(const Mf8Mt457&, const Mf8Mt457&) = default;
};

struct FissionProduct {
  double zafp = 0.0, fps = 0.0, y = 0.0, dy = 0.0;
  friend bool operator==(const FissionProduct&, const FissionProduct&) = default;
};

struct FissionYields {
  double e = 0.0;
  std::int64_t i = 0, nn = 0, nfp = 0;
  std::vector<FissionProduct> products;
  friend bool operator==(const FissionYields&, const FissionYields&) = default;
};

// MT=454 (independent) and MT=459 (cumulative) fission product yields.
struct Mf8Mt454 {
  std::int64_t za = 0;
  double awr = 0.0;
  std::int64_t le = 0;
  std::vector<FissionYields> yields;
  friend bool operator==(const Mf8Mt454&, const Mf8Mt454&) = default;
};

// One radioactive final state of a reaction.
struct ProductionSubsection {
  double zap = 0.0;
  double elfs = 0.0;
  std::int64_t lmf = 0, lfs = 0;
  std::optional<std::int64_t> nd;  // present when NO = 0
  std::vector<double> hl, rtyp, zan, br, end, ct;  // empty when NO != 0
  friend bool operator==(const ProductionSubsection&, const ProductionSubsection&) = default;
};

// MF=8 of a reaction MT (other than 454, 457, 459).
struct Mf8 {
  std::int64_t za = 0;
  double awr = 0.0;
  std::int64_t lis = 0, liso = 0, ns = 0, no = 0;
  std::vector<ProductionSubsection> subsections;
  friend bool operator==(const Mf8&, const Mf8&) = default;
};

struct IsomerLevel {
  double qm = 0.0, qi = 0.0;
  std::int64_t izap = 0, lfs = 0;
  function::Tabulated1D table;  // multiplicity (MF=9) or cross section in b (MF=10)
  friend bool operator==(const IsomerLevel&, const IsomerLevel&) = default;
};

// MF=9 and MF=10.
struct Mf9Mf10 {
  std::int64_t za = 0;
  double awr = 0.0;
  std::int64_t lis = 0, ns = 0;
  std::int32_t mf = 0;
  std::vector<IsomerLevel> levels;
  friend bool operator==(const Mf9Mf10&, const Mf9Mf10&) = default;
};

Result<Mf8Mt457> parse_mf8_mt457(records::Reader& reader);
Result<Mf8Mt454> parse_mf8_mt454(records::Reader& reader);
Result<Mf8> parse_mf8(records::Reader& reader);
Result<Mf9Mf10> parse_mf9_mf10(records::Reader& reader, std::int32_t mf);

}  // namespace endf::mf::mf8
