#pragma once
// Photon production: MF=12 multiplicities and transition probabilities,
// MF=13 production cross sections, MF=14 angular distributions and MF=15
// continuous spectra.
#include <cstdint>
#include <optional>
#include <vector>

#include "endf/error.hpp"
#include "endf/function.hpp"

namespace endf::records {
class Reader;
}

namespace endf::mf::photon {

// One photon of MF=12 (LO = 1): its multiplicity against incident energy.
struct Multiplicity {
  function::Tabulated1D table;
  double eg = 0.0;  // photon energy (0 for a continuum)
  double es = 0.0;  // energy of the level the photon comes from
  std::int64_t lp = 0;
  std::int64_t lf = 0;
  friend bool operator==(const Multiplicity&, const Multiplicity&) = default;
};

// One photon of MF=13: its production cross section.
struct PhotonCrossSection {
  function::Tabulated1D table;
  double eg = 0.0;
  double es = 0.0;
  std::int64_t lp = 0;
  std::int64_t lf = 0;
  friend bool operator==(const PhotonCrossSection&, const PhotonCrossSection&) = default;
};

// A transition of MF=12 LO = 2 to a lower level.
struct Transition {
  double es = 0.0;  // energy of the final level
  double tp = 0.0;  // transition probability
  std::optional<double> gp;  // conditional photon probability (LG = 2)
  friend bool operator==(const Transition&, const Transition&) = default;
};

struct Mf12 {
  std::int64_t za = 0;
  double awr = 0.0;
  std::int64_t lo = 0;
  std::int64_t nk = 0;  // NK for LO = 1, NS for LO = 2
  std::optional<std::int64_t> lg;
  std::optional<function::Tabulated1D> total;
  std::vector<Multiplicity> multiplicities;
  std::vector<Transition> transitions;
  double es = 0.0;  // LO = 2: energy of the level
  std::int64_t lp = 0;
  std::int64_t nt = 0;
  friend bool operator==(const Mf12&, const Mf12&) = default;
};

struct Mf13 {
  std::optional<function::Tabulated1D> total;
  std::vector<PhotonCrossSection> subsections;
  std::int64_t za = 0;
  double awr = 0.0;
  std::int64_t nk = 0;
  friend bool operator==(const Mf13&, const Mf13&) = default;
};

// The angular distribution of one photon.  An anisotropic photon holds
// either Legendre coefficients (LTT = 1) or tables (LTT = 2) per incident
// energy; the other representation's lists stay empty.
struct PhotonAngle {
  double eg = 0.0;
  double es = 0.0;
  bool isotropic = false;
  function::Tabulated2D energy_interpolation;
  std::int64_t ne = 0;
  std::vector<double> energies;
  std::vector<std::int64_t> nl;
  std::vector<std::vector<double>> legendre;
  std::vector<function::Tabulated1D> tables;
  friend bool operator==(const PhotonAngle&, const PhotonAngle&) = default;
};

struct Mf14 {
  std::vector<PhotonAngle> photons;
  std::optional<std::int64_t> ltt;  // absent when LI = 1
  std::optional<std::int64_t> ni;
  std::int64_t nk = 0;
  std::int64_t li = 0;
  std::int64_t za = 0;
  double awr = 0.0;
  friend bool operator==(const Mf14&, const Mf14&) = default;
};

// One partial spectrum of MF=15: p(E) and g(E -> E') per incident energy.
struct PhotonSpectrum {
  function::Tabulated1D probability;
  std::int64_t lf = 0;
  function::Tabulated2D energy_interpolation;
  std::int64_t ne = 0;
  std::vector<double> energies;
  std::vector<function::Tabulated1D> distributions;
  friend bool operator==(const PhotonSpectrum&, const PhotonSpectrum&) = default;
};

struct Mf15 {
  std::vector<PhotonSpectrum> subsections;
  std::int64_t za = 0;
  double awr = 0.0;
  std::int64_t nc = 0;
  friend bool operator==(const Mf15&, const Mf15&) = default;
};

Result<Mf12> parse_mf12(records::Reader& reader);
Result<Mf13> parse_mf13(records::Reader& reader);
Result<Mf14> parse_mf14(records::Reader& reader);
Result<Mf15> parse_mf15(records::Reader& reader);

}  // namespace endf::mf::photon
