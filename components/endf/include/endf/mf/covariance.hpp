#pragma once
// Covariance files: MF=33 (cross sections), MF=40 (radionuclide production
// cross sections, one set per final state) and MF=34 (Legendre coefficients
// of angular distributions).
#include <cstdint>
#include <vector>

#include "endf/error.hpp"

namespace endf::records {
class Reader;
}

namespace endf::mf::covariance {

// An NC-type sub-subsection: a covariance derived from other reactions.
struct NcSubsection {
  std::int64_t lty = 0;
  double e1 = 0.0;
  double e2 = 0.0;
  std::int64_t nci = 0;   // LTY = 0
  std::vector<double> c;   // LTY = 0: coefficients
  std::vector<double> mt;  // LTY = 0: their reaction numbers
  std::int64_t mats = 0;   // LTY != 0
  std::int64_t mts = 0;
  std::int64_t nei = 0;
  double xmfs = 0.0;
  double xlfss = 0.0;
  std::vector<double> e;
  std::vector<double> wei;
  friend bool operator==(const NcSubsection&, const NcSubsection&) = default;
};

// An NI-type sub-subsection, split by its LB form; fields a form does not
// use stay 0 or empty.
struct NiSubsection {
  std::int64_t lb = 0;
  std::int64_t nt = 0;
  std::int64_t lt = 0;  // LB 0-4, 8, 9
  std::int64_t np = 0;
  std::vector<double> ek, fk;  // LB 0-4, 8, 9; LB 5: ek is the energy grid
  std::vector<double> el, fl;  // LB 0-4: the second table
  std::int64_t ls = 0;         // LB 5: symmetry flag
  std::int64_t ne = 0;
  std::vector<double> matrix5;
  std::int64_t ner = 0;  // LB 6
  std::int64_t nec = 0;
  std::vector<double> er, ec, matrix6;
  friend bool operator==(const NiSubsection&, const NiSubsection&) = default;
};

struct Mf33Subsection {
  double xmf1 = 0.0;
  double xlfs1 = 0.0;
  std::int64_t mat1 = 0;
  std::int64_t mt1 = 0;
  std::int64_t nc_count = 0;  // NC
  std::int64_t ni_count = 0;  // NI
  std::vector<NcSubsection> nc;
  std::vector<NiSubsection> ni;
  friend bool operator==(const Mf33Subsection&, const Mf33Subsection&) = default;
};

struct Mf33 {
  std::int64_t za = 0;
  double awr = 0.0;
  std::int64_t mtl = 0;
  std::int64_t nl = 0;
  std::vector<Mf33Subsection> subsections;
  friend bool operator==(const Mf33&, const Mf33&) = default;
};

struct Mf40Subsection {
  double qm = 0.0;
  double qi = 0.0;
  std::int64_t izap = 0;
  std::int64_t lfs = 0;
  std::int64_t nl = 0;
  std::vector<Mf33Subsection> subsections;
  friend bool operator==(const Mf40Subsection&, const Mf40Subsection&) = default;
};

struct Mf40 {
  std::int64_t za = 0;
  double awr = 0.0;
  std::int64_t lis = 0;
  std::int64_t ns = 0;
  std::vector<Mf40Subsection> subsections;
  friend bool operator==(const Mf40&, const Mf40&) = default;
};

// The LISTs of one (L, L1) pair, in parallel lists.
struct Mf34SubSubsection {
  std::vector<std::int64_t> ls, lb, nt, ne;
  std::vector<std::vector<double>> values;
  friend bool operator==(const Mf34SubSubsection&, const Mf34SubSubsection&) = default;
};

struct Mf34Subsection {
  std::int64_t mat1 = 0;
  std::int64_t mt1 = 0;
  std::int64_t nl = 0;
  std::int64_t nss = 0;  // the number of (L, L1) pairs read
  std::int64_t lct = 0;  // from the first pair
  std::vector<std::int64_t> l, l1, ni;
  std::vector<Mf34SubSubsection> sub_subsections;
  friend bool operator==(const Mf34Subsection&, const Mf34Subsection&) = default;
};

struct Mf34 {
  std::int64_t za = 0;
  double awr = 0.0;
  std::int64_t ltt = 0;
  std::int64_t nmt1 = 0;
  std::vector<Mf34Subsection> subsections;
  friend bool operator==(const Mf34&, const Mf34&) = default;
};

Result<Mf33> parse_mf33(records::Reader& reader);
Result<Mf40> parse_mf40(records::Reader& reader);
// `mt` is the section's own MT, which decides how many (L, L1) pairs a
// subsection of the same reaction holds.
Result<Mf34> parse_mf34(records::Reader& reader, std::int64_t mt);
Result<Mf33Subsection> parse_mf33_subsection(records::Reader& reader);

}  // namespace endf::mf::covariance
