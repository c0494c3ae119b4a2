#pragma once
// In-memory evaluations for the decay, yield and chain tests: parsed
// materials built field by field, so each test states exactly the data it
// depends on.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "endf/material.hpp"
#include "endf/mf/mf1.hpp"
#include "endf/mf/mf8.hpp"

namespace endf_test {

namespace mf8 = endf::mf::mf8;

struct ModeSpec {
  double rtyp = 1.0;
  double br = 1.0;
  double q = 0.0;
  double rfs = 0.0;
};

// A decay record: half-life absent means stable (NST = 1).
struct DecaySpec {
  std::int64_t za = 27060;
  std::int64_t liso = 0;
  std::optional<double> half_life = 1.0e8;
  std::vector<ModeSpec> modes;
  std::vector<std::pair<double, double>> energies;  // mean energies in table order
  std::vector<mf8::Spectrum> spectra;
  double spi = 5.0;
};

inline endf::material::Material decay_material(const DecaySpec& spec) {
  mf8::Mf8Mt457 rec;
  rec.za = spec.za;
  rec.awr = static_cast<double>(spec.za % 1000);
  rec.liso = spec.liso;
  rec.lis = spec.liso;
  rec.nst = spec.half_life ? 0 : 1;
  if (spec.half_life) rec.half_life = mf8::Pair{*spec.half_life, 0.01 * *spec.half_life};
  rec.mean_energies = spec.energies;
  rec.nc = static_cast<std::int64_t>(spec.energies.size());
  rec.spi = spec.spi;
  for (const auto& m : spec.modes) rec.modes.push_back({m.rtyp, m.rfs, m.q, 0.0, m.br, 0.001});
  rec.ndk = static_cast<std::int64_t>(rec.modes.size());
  rec.spectra = spec.spectra;
  rec.nsp = static_cast<std::int64_t>(rec.spectra.size());
  endf::material::Material mat;
  mat.parsed[{8, 457}] = rec;
  endf::mf::mf1::Mf1Mt451 head;
  head.za = spec.za;
  head.liso = spec.liso;
  mat.parsed[{1, 451}] = head;
  return mat;
}

// A neutron evaluation: MF=1 MT=451 and one MF=3 section per (MT, QI).
inline endf::material::Material neutron_material(std::int64_t za, std::int64_t liso,
                                                 const std::map<std::int32_t, double>& qi) {
  endf::material::Material mat;
  endf::mf::mf1::Mf1Mt451 head;
  head.za = za;
  head.liso = liso;
  mat.parsed[{1, 451}] = head;
  for (const auto& [mt, q] : qi) {
    endf::material::Mf3 xs;
    xs.za = za;
    xs.qi = q;
    xs.qm = q;
    mat.parsed[{3, mt}] = xs;
  }
  return mat;
}

struct YieldSpec {
  double energy = 0.0253;
  std::int64_t interpolation = 0;
  std::vector<mf8::FissionProduct> products;
};

// A fission-yield evaluation with the given independent (MT=454) and
// cumulative (MT=459) energy records; an empty list leaves the section out.
inline endf::material::Material yield_material(std::int64_t za, const std::vector<YieldSpec>& independent,
                                               const std::vector<YieldSpec>& cumulative = {}) {
  endf::material::Material mat;
  endf::mf::mf1::Mf1Mt451 head;
  head.za = za;
  mat.parsed[{1, 451}] = head;
  auto section = [&](const std::vector<YieldSpec>& records) {
    mf8::Mf8Mt454 rec;
    rec.za = za;
    rec.le = static_cast<std::int64_t>(records.size()) - 1;
    for (const auto& r : records) {
      mf8::FissionYields y;
      y.e = r.energy;
      y.i = r.interpolation;
      y.products = r.products;
      y.nfp = static_cast<std::int64_t>(r.products.size());
      rec.yields.push_back(y);
    }
    return rec;
  };
  if (!independent.empty()) mat.parsed[{8, 454}] = section(independent);
  if (!cumulative.empty()) mat.parsed[{8, 459}] = section(cumulative);
  return mat;
}

// A spectrum with discrete lines (energy, relative intensity).
inline mf8::Spectrum line_spectrum(double styp, double fd,
                                   const std::vector<std::pair<double, double>>& lines) {
  mf8::Spectrum s;
  s.styp = styp;
  s.fd = fd;
  s.ner = static_cast<std::int64_t>(lines.size());
  for (const auto& [e, ri] : lines) {
    mf8::DiscreteRadiation l;
    l.er = e;
    l.der = 0.1;
    l.rtyp = 1.0;
    l.ri = ri;
    l.dri = 0.01;
    s.lines.push_back(l);
  }
  return s;
}

}  // namespace endf_test
