#pragma once
// The parsed form of one ENDF-6 section.
//
// `Section` has one alternative per section kind; a kind without a parser in
// this build is `Other` and only its raw text is kept by the material.  To
// add a kind: declare its payload in a header of its own, add the payload to
// `Section`, and add its dispatch to `parse_section` (section.cpp).
// Consumers look a payload up by type (`std::get_if<mf::mf8::Mf8Mt457>`),
// never by index.
#include <cstdint>
#include <string_view>
#include <variant>

#include "endf/error.hpp"
#include "endf/function.hpp"
#include "endf/mf/mf1.hpp"
#include "endf/mf/mf8.hpp"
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
};

// MF=23: photo-atomic cross section against photon energy.
struct Mf23 {
  function::Tabulated1D table;
  std::int64_t za = 0;
  double awr = 0.0;
  double epe = 0.0;  // subshell binding energy (TAB1 C1)
  double efl = 0.0;  // fluorescence yield (TAB1 C2)
};

// A section kept only as text.
struct Other {
  friend bool operator==(const Other&, const Other&) = default;
};

using Section = std::variant<mf::mf1::Mf1Mt451,  //
                             mf::mf1::Mf1Mt452,  // MT 452 and 456
                             mf::mf1::Mf1Mt455,  //
                             mf::mf1::Mf1Mt458,  //
                             mf::mf1::Mf1Mt460,  //
                             Mf3,                //
                             mf::mf8::Mf8,       // MF 8, any MT but 454, 457, 459
                             mf::mf8::Mf8Mt454,  // MT 454 and 459
                             mf::mf8::Mf8Mt457,  //
                             mf::mf8::Mf9Mf10,   // MF 9 and 10
                             Mf23,               //
                             Other>;

// Parses the text of section (mf, mt) into its kind; kinds without a parser
// give `Other` without reading the text.
Result<Section> parse_section(std::int32_t mf, std::int32_t mt, std::string_view text);

// Whether (mf, mt) has a parser in this build.
bool has_parser(std::int32_t mf, std::int32_t mt);

}  // namespace endf::material
