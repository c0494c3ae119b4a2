/*
 * Builds parsed ENDF materials and isomer tables in memory for the branching tests. neutron()
 * starts a material that holds only the MF=1 MT=451 header. add_mf3, add_production, add_mf8 and
 * add_mf40 each store a parsed section under its {MF, MT} key beside an empty raw entry, so adding
 * the same MF and MT again replaces the earlier section. block() builds the covariance
 * sub-subsections that Cov40 entries carry into add_mf40, and add_isomers fills the IsomerTable
 * entry of one (Z, A).
 */
#pragma once
// In-memory neutron evaluations and isomer tables for the branching tests:
// parsed materials built field by field, so each test states exactly the
// production data it depends on.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "endf/material.hpp"
#include "endf/mf/covariance.hpp"
#include "endf/mf/mf1.hpp"
#include "endf/mf/mf8.hpp"
#include "endf/radionuclide_production.hpp"

namespace branching_test {

namespace mf8 = endf::mf::mf8;
namespace cov = endf::mf::covariance;
namespace rp = endf::radionuclide_production;
using endf::function::Tabulated1D;

// A two-point constant curve, from 1e6 to 2e7 eV by default.
inline Tabulated1D flat(double y, double e0 = 1.0e6, double e1 = 2.0e7) { return Tabulated1D::new_({e0, e1}, {y, y}); }

// A neutron evaluation with MF=1 MT=451 only.
inline endf::material::Material neutron(std::int64_t za, std::int64_t liso = 0, std::int32_t mat = 4125) {
  endf::material::Material m;
  m.mat = mat;
  endf::mf::mf1::Mf1Mt451 head;
  head.za = za;
  head.liso = liso;
  m.parsed[{1, 451}] = head;
  m.raw[{1, 451}] = "";
  return m;
}

inline void add_mf3(endf::material::Material& m, std::int32_t mt, Tabulated1D table) {
  endf::material::Mf3 xs;
  xs.table = std::move(table);
  m.parsed[{3, mt}] = xs;
  m.raw[{3, mt}] = "";
}

struct Level {
  std::int64_t izap;
  std::int64_t lfs;
  double qm;
  double qi;
  Tabulated1D curve;
};

// MF=9 (yields) or MF=10 (cross sections) of one MT.
inline void add_production(endf::material::Material& m, std::int32_t mf, std::int32_t mt,
                           const std::vector<Level>& levels) {
  mf8::Mf9Mf10 data;
  data.mf = mf;
  // Level lists IZAP, LFS, QM, QI while IsomerLevel takes QM, QI, IZAP, LFS, so brace lists in the
  // tests follow Level's order.
  for (const auto& l : levels) data.levels.push_back(mf8::IsomerLevel{l.qm, l.qi, l.izap, l.lfs, l.curve});
  // NS is kept equal to the number of levels.
  data.ns = static_cast<std::int64_t>(data.levels.size());
  m.parsed[{mf, mt}] = data;
  m.raw[{mf, mt}] = "";
}

struct State8 {
  double zap;
  std::int64_t lfs;
  std::int64_t lmf;
  double elfs;
};

inline void add_mf8(endf::material::Material& m, std::int32_t mt, const std::vector<State8>& states) {
  mf8::Mf8 data;
  for (const auto& s : states) {
    mf8::ProductionSubsection p;
    p.zap = s.zap;
    p.lfs = s.lfs;
    p.lmf = s.lmf;
    p.elfs = s.elfs;
    data.subsections.push_back(p);
  }
  m.parsed[{8, mt}] = data;
  m.raw[{8, mt}] = "";
}

// One sub-subsection with `nc` NC blocks and NI blocks of the given LB.
inline cov::Mf33Subsection block(std::int64_t mat1, std::int64_t mt1, double xmf1, double xlfs1, int nc,
                                 std::vector<std::int64_t> lbs) {
  // Every NI block shares one three-point energy grid with two values, and the NC blocks set only
  // LTY; nc_count and ni_count match what was built.
  cov::Mf33Subsection s;
  s.mat1 = mat1;
  s.mt1 = mt1;
  s.xmf1 = xmf1;
  s.xlfs1 = xlfs1;
  for (int i = 0; i < nc; ++i) {
    cov::NcSubsection c;
    c.lty = 0;
    s.nc.push_back(c);
  }
  for (auto lb : lbs) {
    cov::NiSubsection n;
    n.lb = lb;
    n.lt = 0;
    n.ek = {1.0e6, 1.0e7, 2.0e7};
    n.fk = {0.01, 0.02};
    n.np = 3;
    n.nt = 6;
    s.ni.push_back(n);
  }
  s.nc_count = nc;
  s.ni_count = static_cast<std::int64_t>(s.ni.size());
  return s;
}

struct Cov40 {
  double qm;
  double qi;
  std::int64_t izap;
  std::int64_t lfs;
  std::vector<cov::Mf33Subsection> blocks;
};

inline void add_mf40(endf::material::Material& m, std::int32_t mt, std::int64_t za, const std::vector<Cov40>& subs) {
  cov::Mf40 data;
  data.za = za;
  // AWR is fixed at 92.1 for every section and shows up in diagnostic lines such as the one for MT
  // 51.
  data.awr = 92.1;
  for (const auto& s : subs) {
    cov::Mf40Subsection sub;
    sub.qm = s.qm;
    sub.qi = s.qi;
    sub.izap = s.izap;
    sub.lfs = s.lfs;
    sub.subsections = s.blocks;
    sub.nl = static_cast<std::int64_t>(s.blocks.size());
    data.subsections.push_back(sub);
  }
  data.ns = static_cast<std::int64_t>(data.subsections.size());
  m.parsed[{40, mt}] = data;
  m.raw[{40, mt}] = "";
}

struct IsomerSpec {
  std::int64_t m;
  std::optional<double> energy;
  std::int64_t level;
};

// (Z, A) with a ground state and the given isomers.
inline void add_isomers(rp::IsomerTable& table, std::int64_t z, std::int64_t a, const std::vector<IsomerSpec>& isomers) {
  // operator[] creates the (Z, A) entry; each call sets the ground state m = 0 at energy 0 and
  // level 0, and a repeated m overwrites the earlier isomer.
  auto& levels = table[{z, a}];
  levels[0] = rp::Isomer{1.0, 0.0, 0};
  for (const auto& i : isomers) levels[i.m] = rp::Isomer{1.0, i.energy, i.level};
}

}  // namespace branching_test
