#pragma once
// The parsed form of one ENDF-6 section.
//
// `Section` has one alternative per section kind, in a fixed order; every
// (MF, MT) without a kind of its own is `Other` and only its raw text is kept
// by the material.  `parse_section` is the one dispatch from (MF, MT) to the
// parsers of the MF headers.  Consumers look a payload up by type
// (`std::get_if<mf::mf8::Mf8Mt457>`), never by index.
#include <cstdint>
#include <string_view>
#include <variant>

#include "endf/error.hpp"
#include "endf/function.hpp"
#include "endf/records.hpp"
#include "endf/mf/atomic.hpp"
#include "endf/mf/covariance.hpp"
#include "endf/mf/mf1.hpp"
#include "endf/mf/mf2.hpp"
#include "endf/mf/mf32.hpp"
#include "endf/mf/mf4.hpp"
#include "endf/mf/mf5.hpp"
#include "endf/mf/mf6.hpp"
#include "endf/mf/mf7.hpp"
#include "endf/mf/mf8.hpp"
#include "endf/mf/photon.hpp"
#include "endf/records.hpp"

namespace endf::material {

// MF=3: cross section against incident energy.
struct Mf3 {
  function::Tabulated1D table;
  std::int64_t za = 0;  // HEAD C1, truncated
  double awr = 0.0;     // HEAD C2
  double qm = 0.0;      // mass-difference Q value (TAB1 C1)
  double qi = 0.0;      // reaction Q value (TAB1 C2)
  std::int64_t lr = 0;  // complex-breakup flag (TAB1 L2)
  friend bool operator==(const Mf3&, const Mf3&) = default;
};

// MF=23: photo-atomic cross section against photon energy.
struct Mf23 {
  function::Tabulated1D table;
  std::int64_t za = 0;
  double awr = 0.0;
  double epe = 0.0;  // subshell binding energy (TAB1 C1)
  double efl = 0.0;  // fluorescence yield (TAB1 C2)
  friend bool operator==(const Mf23&, const Mf23&) = default;
};

// A section kept only as text.
struct Other {
  friend bool operator==(const Other&, const Other&) = default;
};

using Section = std::variant<mf::mf1::Mf1Mt451,        // MF 1
                             mf::mf1::Mf1Mt452,        // MT 452 and 456
                             mf::mf1::Mf1Mt455,        //
                             mf::mf1::Mf1Mt458,        //
                             mf::mf1::Mf1Mt460,        //
                             mf::mf2::Mf2,             // MF 2, MT 151 only
                             Mf3,                      //
                             mf::mf4::Mf4,             //
                             mf::mf5::Mf5,             //
                             mf::mf6::Mf6,             //
                             mf::mf7::Mf7Mt2,          // MF 7
                             mf::mf7::Mf7Mt4,          //
                             mf::mf7::Mf7Mt451,        //
                             mf::mf8::Mf8,             // MF 8, any MT but 454, 457, 459
                             mf::mf8::Mf8Mt454,        // MT 454 and 459
                             mf::mf8::Mf8Mt457,        //
                             mf::mf8::Mf9Mf10,         // MF 9 and 10
                             mf::photon::Mf12,         //
                             mf::photon::Mf13,         //
                             mf::photon::Mf14,         //
                             mf::photon::Mf15,         //
                             Mf23,                     //
                             mf::atomic::Mf26,         //
                             mf::atomic::Mf27,         //
                             mf::atomic::Mf28,         //
                             mf::mf32::Mf32,           // MF 32, MT 151 only
                             mf::covariance::Mf33,     //
                             mf::covariance::Mf34,     //
                             mf::covariance::Mf40,     //
                             Other>;

// Whether (mf, mt) has a kind of its own (anything but `Other`):
// MF 1 with MT 451, 452, 455, 456, 458 or 460; MF 2 and 32 with MT 151;
// MF 7 with MT 2, 4 or 451; MF 3 to 6, 8 to 10, 12 to 15, 23, 26 to 28, 33,
// 34 and 40 with any MT.
bool has_parser(std::int32_t mf, std::int32_t mt);

// Parses the text of section (mf, mt) from its first (HEAD) line into its
// kind; a pair without a kind gives `Other` without reading the text.  Lines
// the parser does not need are ignored.  `fields` picks the field readers
// (see records::Fields).
Result<Section> parse_section(std::int32_t mf, std::int32_t mt, std::string_view text,
                              records::Fields fields = records::Fields::fast);

// The same from a reader over the section's lines, from its first.
Result<Section> parse_section(std::int32_t mf, std::int32_t mt, records::Reader reader);

}  // namespace endf::material
