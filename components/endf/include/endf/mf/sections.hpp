#pragma once
// One entry point for the section kinds of MF=2, 4 to 7, 12 to 15, 26 to 28
// and 32 to 34 and 40: which (MF, MT) pairs they cover and the parse of a
// section's raw text into its payload.  The material reader dispatches its
// own kinds and hands these here.
#include <cstdint>
#include <string_view>
#include <variant>

#include "endf/error.hpp"
#include "endf/mf/atomic.hpp"
#include "endf/mf/covariance.hpp"
#include "endf/mf/mf2.hpp"
#include "endf/mf/mf32.hpp"
#include "endf/mf/mf4.hpp"
#include "endf/mf/mf5.hpp"
#include "endf/mf/mf6.hpp"
#include "endf/mf/mf7.hpp"
#include "endf/mf/photon.hpp"

namespace endf::mf {

using SectionKind =
    std::variant<mf2::Mf2, mf4::Mf4, mf5::Mf5, mf6::Mf6, mf7::Mf7Mt2, mf7::Mf7Mt4, mf7::Mf7Mt451,
                 photon::Mf12, photon::Mf13, photon::Mf14, photon::Mf15, atomic::Mf26,
                 atomic::Mf27, atomic::Mf28, mf32::Mf32, covariance::Mf33, covariance::Mf34,
                 covariance::Mf40>;

// Whether (mf, mt) is one of the kinds parsed by `parse_section_kind`:
// MF 2 and 32 with MT 151; MF 4, 5, 6, 12 to 15, 26, 27, 28, 33, 34 and 40
// with any MT; MF 7 with MT 2, 4 and 451.
bool has_section_kind(std::int32_t mf, std::int32_t mt);

// Parses the text of section (mf, mt) from its first (HEAD) line.  A pair
// outside `has_section_kind` is Unsupported.
Result<SectionKind> parse_section_kind(std::int32_t mf, std::int32_t mt, std::string_view text);

}  // namespace endf::mf
