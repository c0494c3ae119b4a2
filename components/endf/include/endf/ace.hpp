#pragma once
// Reading the ASCII (type 1) form of ACE tables, as NJOY's acer module writes
// them, into their header values and the three arrays NXS, JXS and XSS.
//
// A table starts with a header: either the legacy one (one line: name, AWR,
// kT in MeV, date, then a line of comment) or the 2.0 one (a version word and
// the name, a line with AWR, kT, date and the number N of comment lines, then
// the N comment lines).  Four lines of IZ/AW pairs, two of NXS (16 integers),
// four of JXS (32 integers) and the XSS block of NXS(1) reals follow, four to
// a line.
//
// The arrays keep one placeholder value in front, so that the one-based
// positions of the format index them directly: NXS(k) is nxs[k], JXS(k) is
// jxs[k] and XSS(k) is xss[k].  The reader does not interpret the arrays; the
// incident-neutron model does.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "endf/error.hpp"

namespace endf::ace {

// The data class encoded by the last letter of a table's suffix.
enum class TableType : std::uint8_t {
  NeutronContinuous = 0,  // c
  NeutronDiscrete = 1,    // d
  ThermalScattering = 2,  // t
  Dosimetry = 3,          // y
  Photoatomic = 4,        // p
  Photonuclear = 5,       // u
  Proton = 6,             // h
  Deuteron = 7,           // o
  Triton = 8,             // r
  Helium3 = 9,            // s
  Alpha = 10,             // a
};

struct Table {
  std::string name;                 // "92235.80c", "1001.800nc"
  double atomic_weight_ratio = 0.0; // AWR, in neutron masses
  double temperature = 0.0;         // kT in MeV, as written
  std::vector<std::pair<std::int64_t, double>> izaw;
  std::vector<std::int64_t> nxs;    // nxs[0] is a placeholder
  std::vector<std::int64_t> jxs;    // jxs[0] is a placeholder
  std::vector<double> xss;          // xss[0] is a placeholder

  // The ZAID: the part of the name before its first point.
  Result<std::int64_t> zaid() const;
  // The data class of the suffix (the part between the first and second point).
  Result<TableType> data_type() const;

  // NXS(k) / JXS(k), 0 when the list does not reach k.
  std::int64_t nxs_at(std::size_t k) const noexcept { return k < nxs.size() ? nxs[k] : 0; }
  std::int64_t jxs_at(std::size_t k) const noexcept { return k < jxs.size() ? jxs[k] : 0; }
};

// The nuclide a ZAID stands for.
struct Metadata {
  std::string name;      // "Fe56", "Am242_m1"
  std::string element;   // "Fe"
  std::uint32_t z = 0;
  std::uint32_t a = 0;
  std::uint32_t metastable = 0;
  friend bool operator==(const Metadata&, const Metadata&) = default;
};

// Every table of an ACE text, in file order.  A blank line (or the end of the
// text) where a header is expected ends the read.
Result<std::vector<Table>> tables_from_str(std::string_view text);

// The identity of a ZAID.  With `metastable_conventions` the identifiers used
// for isomers by the ACE libraries are recognised: Z*1000 + A + 300 + 100*m
// (mass numbers raised by a multiple of 100), 1,000,000*m + ZA, and the
// americium pair 95242 (the isomer) / 95642 (the ground state).
Result<Metadata> get_metadata(std::int64_t zaid, bool metastable_conventions);

// One ACE real: a decimal number ("1.0E+00", "4.", "inf"), or the Fortran
// form without exponent letter ("1.23456-5").
Result<double> parse_float(std::string_view text);
// One ACE integer: optional sign and decimal digits, within 64 bits.
Result<std::int64_t> parse_int(std::string_view text);

}  // namespace endf::ace
