#pragma once
// MF=7: thermal neutron scattering law data (elastic MT=2, inelastic S(alpha,
// beta) MT=4, and the atoms of the scattering compound MT=451).
#include <cstdint>
#include <optional>
#include <vector>

#include "endf/error.hpp"
#include "endf/function.hpp"

namespace endf::records {
class Reader;
}

namespace endf::mf::mf7 {

struct CoherentElasticTemperature {
  std::vector<double> values;  // S at this temperature, same Bragg-edge energies
  double temperature = 0.0;
  std::int64_t li = 0;  // interpolation from the previous temperature
  friend bool operator==(const CoherentElasticTemperature&,
                         const CoherentElasticTemperature&) = default;
};

// Coherent elastic scattering: S(E, T) tabulated over the Bragg edges.
struct CoherentElastic {
  function::Tabulated1D table;  // S(E) at the first temperature
  std::vector<CoherentElasticTemperature> temperatures;
  double t0 = 0.0;
  std::int64_t lt = 0;
  friend bool operator==(const CoherentElastic&, const CoherentElastic&) = default;
};

// Incoherent elastic scattering: the Debye-Waller integral W(T) and the
// characteristic bound cross section SB.
struct IncoherentElastic {
  function::Tabulated1D debye_waller;
  double sb = 0.0;
  friend bool operator==(const IncoherentElastic&, const IncoherentElastic&) = default;
};

struct Mf7Mt2 {
  std::optional<CoherentElastic> coherent;
  std::optional<IncoherentElastic> incoherent;
  std::int64_t za = 0;
  double awr = 0.0;
  std::int64_t lthr = 0;
  friend bool operator==(const Mf7Mt2&, const Mf7Mt2&) = default;
};

struct ScatteringLawTemperature {
  std::vector<double> values;  // S(alpha) at this temperature
  double temperature = 0.0;
  double beta = 0.0;
  std::int64_t li = 0;
  friend bool operator==(const ScatteringLawTemperature&,
                         const ScatteringLawTemperature&) = default;
};

// S(alpha) for one beta at every temperature.
struct ScatteringLaw {
  function::Tabulated1D table;  // S(alpha) at the first temperature
  std::vector<ScatteringLawTemperature> temperatures;
  double t0 = 0.0;
  double beta = 0.0;
  std::int64_t lt = 0;
  friend bool operator==(const ScatteringLaw&, const ScatteringLaw&) = default;
};

struct Mf7Mt4 {
  std::vector<double> b;  // B(1) = M0 sigma_free, B(2) = E_max, ...
  std::int64_t lln = 0;
  std::int64_t ni = 0;
  std::int64_t ns = 0;
  std::optional<function::Tabulated2D> beta_interpolation;
  std::int64_t nb = 0;
  std::vector<ScatteringLaw> laws;
  // The principal atom's effective temperature first, then one per
  // non-principal atom treated in the short-collision-time approximation.
  std::vector<function::Tabulated1D> effective_temperatures;
  std::int64_t za = 0;
  double awr = 0.0;
  std::int64_t lat = 0;
  std::int64_t lasym = 0;
  friend bool operator==(const Mf7Mt4&, const Mf7Mt4&) = default;
};

// One LIST of MT=451: columns of the atoms' ZA, state, number of atoms,
// mass ratio and free cross section (the sixth column is not kept).
struct ThermalElement {
  std::vector<double> zai;
  std::vector<double> lisi;
  std::vector<double> afi;
  std::vector<double> awri;
  std::vector<double> sfi;
  std::int64_t nas = 0;
  std::int64_t ni = 0;
  friend bool operator==(const ThermalElement&, const ThermalElement&) = default;
};

struct Mf7Mt451 {
  std::vector<ThermalElement> elements;
  std::int64_t za = 0;
  double awr = 0.0;
  std::int64_t na = 0;
  friend bool operator==(const Mf7Mt451&, const Mf7Mt451&) = default;
};

Result<Mf7Mt2> parse_mf7_mt2(records::Reader& reader);
Result<Mf7Mt4> parse_mf7_mt4(records::Reader& reader);
Result<Mf7Mt451> parse_mf7_mt451(records::Reader& reader);
Result<CoherentElastic> parse_coherent(records::Reader& reader);

}  // namespace endf::mf::mf7
