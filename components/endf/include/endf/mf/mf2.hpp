#pragma once
// MF=2 MT=151: resolved and unresolved resonance parameters, kept in the
// layout of the ENDF-6 records and cut into columns.
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "endf/error.hpp"
#include "endf/function.hpp"

namespace endf::records {
class Reader;
}

namespace endf::mf::mf2 {

using Column = std::vector<double>;

// LRF = 0: only the scattering radius.
struct ScatteringRadius {
  double spi = 0.0;
  double ap = 0.0;
  std::int64_t nls = 0;
  friend bool operator==(const ScatteringRadius&, const ScatteringRadius&) = default;
};

struct BreitWignerSection {
  double awri = 0.0;
  double qx = 0.0;
  std::int64_t l = 0;
  std::int64_t lrx = 0;
  std::int64_t nrs = 0;
  Column er, aj, gt, gn, gg, gf;
  friend bool operator==(const BreitWignerSection&, const BreitWignerSection&) = default;
};

// Single- (LRF = 1) and multi-level (LRF = 2) Breit-Wigner parameters.
struct BreitWigner {
  std::optional<function::Tabulated1D> ape;  // AP(E), present when NRO != 0
  double spi = 0.0;
  double ap = 0.0;
  std::int64_t nls = 0;
  std::vector<BreitWignerSection> sections;
  friend bool operator==(const BreitWigner&, const BreitWigner&) = default;
};

struct ReichMooreSection {
  double awri = 0.0;
  double apl = 0.0;
  std::int64_t l = 0;
  std::int64_t nrs = 0;
  Column er, aj, gn, gg, gfa, gfb;
  friend bool operator==(const ReichMooreSection&, const ReichMooreSection&) = default;
};

// LRF = 3: Reich-Moore parameters.
struct ReichMoore {
  std::optional<function::Tabulated1D> ape;
  double spi = 0.0;
  double ap = 0.0;
  std::int64_t lad = 0;
  std::int64_t nls = 0;
  std::int64_t nlsc = 0;
  std::vector<ReichMooreSection> sections;
  friend bool operator==(const ReichMoore&, const ReichMoore&) = default;
};

// R-Matrix Limited particle pairs, one entry per pair in each column.
struct ParticlePairs {
  Column ma, mb, za, zb, ia, ib, q, pnt, shf, mt, pa, pb;
  friend bool operator==(const ParticlePairs&, const ParticlePairs&) = default;
};

struct Channels {
  Column ppi, l, sch, bnd, ape, apt;
  friend bool operator==(const Channels&, const Channels&) = default;
};

struct SpinGroup {
  double aj = 0.0;
  double pj = 0.0;
  std::int64_t kbk = 0;
  std::int64_t kps = 0;
  std::int64_t nch = 0;
  Channels channels;
  std::int64_t nrs = 0;
  std::int64_t nx = 0;
  Column er;
  std::vector<Column> gam;  // gam[c]: width of channel c + 1 per resonance
  std::optional<std::int64_t> lch;
  std::optional<std::int64_t> lbk;
  std::optional<double> ed;
  std::optional<double> eu;
  // LBK 2 or 3: the parameters of the analytic background (R0, R1, R2, S0,
  // S1 or R0, S0, GA) from the LIST that holds ED and EU.
  std::vector<double> background;
  std::optional<function::Tabulated1D> rbr;
  std::optional<function::Tabulated1D> rbi;
  std::optional<std::int64_t> lps;
  std::optional<function::Tabulated1D> psr;
  std::optional<function::Tabulated1D> psi;
  friend bool operator==(const SpinGroup&, const SpinGroup&) = default;
};

// LRF = 7: R-Matrix Limited parameters.
struct RMatrixLimited {
  std::int64_t ifg = 0;
  std::int64_t krm = 0;
  std::int64_t njs = 0;
  std::int64_t krl = 0;
  std::int64_t npp = 0;
  ParticlePairs particle_pairs;
  std::vector<SpinGroup> spin_groups;
  friend bool operator==(const RMatrixLimited&, const RMatrixLimited&) = default;
};

// LRF = 2 unresolved: energy-dependent widths for one J.
struct EnergyDependent {
  double aj = 0.0;
  std::int64_t int_ = 0;  // INT, the interpolation law over ES
  std::int64_t ne = 0;
  double amux = 0.0;
  double amun = 0.0;
  double amuf = 0.0;
  Column es, d, gx, gno, gg, gf;
  friend bool operator==(const EnergyDependent&, const EnergyDependent&) = default;
};

// LFW = 1, LRF = 1 unresolved: energy-independent widths except fission.
struct FissionWidths {
  std::int64_t muf = 0;
  double d = 0.0;
  double aj = 0.0;
  double amun = 0.0;
  double gno = 0.0;
  double gg = 0.0;
  Column gf;  // one fission width per energy of ES
  friend bool operator==(const FissionWidths&, const FissionWidths&) = default;
};

using UnresolvedParameters = std::variant<EnergyDependent, FissionWidths>;

struct UnresolvedRange {
  double awri = 0.0;
  std::int64_t l = 0;
  std::int64_t njs = 0;
  Column d, aj, amun, gno, gg;  // LFW = 0, LRF = 1 only
  std::vector<UnresolvedParameters> parameters;
  friend bool operator==(const UnresolvedRange&, const UnresolvedRange&) = default;
};

// LRU = 2: unresolved resonance parameters.
struct Unresolved {
  std::optional<std::int64_t> ne;  // LFW = 1, LRF = 1 only
  std::optional<function::Tabulated1D> ape;
  Column es;
  double spi = 0.0;
  double ap = 0.0;
  std::int64_t lssf = 0;
  std::int64_t nls = 0;
  std::vector<UnresolvedRange> ranges;
  friend bool operator==(const Unresolved&, const Unresolved&) = default;
};

// A range with an unknown LRU: nothing beyond its CONT is read.
struct OtherRange {
  friend bool operator==(const OtherRange&, const OtherRange&) = default;
};

using RangeParameters = std::variant<ScatteringRadius, BreitWigner, ReichMoore, RMatrixLimited,
                                     Unresolved, OtherRange>;

struct ResonanceRange {
  double el = 0.0;
  double eh = 0.0;
  std::int64_t lru = 0;
  std::int64_t lrf = 0;
  std::int64_t nro = 0;
  std::int64_t naps = 0;
  RangeParameters parameters;
  friend bool operator==(const ResonanceRange&, const ResonanceRange&) = default;
};

struct Isotope {
  double zai = 0.0;
  double abn = 0.0;
  std::int64_t lfw = 0;
  std::int64_t ner = 0;
  std::vector<ResonanceRange> ranges;
  friend bool operator==(const Isotope&, const Isotope&) = default;
};

struct Mf2 {
  std::int64_t za = 0;
  double awr = 0.0;
  std::int64_t nis = 0;
  std::vector<Isotope> isotopes;
  friend bool operator==(const Mf2&, const Mf2&) = default;
};

Result<Mf2> parse_mf2(records::Reader& reader);

}  // namespace endf::mf::mf2
