/*
 * Sends the text of one section to the parser for its MF and MT, and returns the result as a
 * SectionKind. has_section_kind is the gate: parse_section_kind refuses any pair it rejects before
 * building a reader. The dispatch switch relies on that gate, because its default branch sends
 * every remaining MF to parse_mf40, and after the gate that MF can only be 40.
 */
#include "endf/mf/sections.hpp"

#include "endf/records.hpp"

namespace endf::mf {
namespace {

template <typename T>
Result<SectionKind> wrap(Result<T> r) {
  // The error is moved through unchanged, so callers see the parser's own error.
  if (!r) return std::unexpected(std::move(r).error());
  return SectionKind(std::move(*r));
}

}  // namespace

bool has_section_kind(std::int32_t mf, std::int32_t mt) {
  switch (mf) {
    case 2:
    case 32:
      // MF 2 and 32 are accepted only with MT 151.
      return mt == 151;
    case 7:
      // Only these three MTs are accepted here, so the MF=7 dispatch can treat any MT that is not
      // 2 or 4 as 451.
      return mt == 2 || mt == 4 || mt == 451;
    case 4:
    case 5:
    case 6:
    case 12:
    case 13:
    case 14:
    case 15:
    case 26:
    case 27:
    case 28:
    case 33:
    case 34:
    case 40:
      return true;
    default:
      return false;
  }
}

Result<SectionKind> parse_section_kind(std::int32_t mf, std::int32_t mt, std::string_view text) {
  if (!has_section_kind(mf, mt))
    return error::fail(Error::unsupported("a section kind outside MF 2, 4-7, 12-15, 26-28, 32-34, 40"));
  auto reader = records::Reader::from_text(text);
  switch (mf) {
    case 2:
      return wrap(mf2::parse_mf2(reader));
    case 4:
      return wrap(mf4::parse_mf4(reader));
    case 5:
      return wrap(mf5::parse_mf5(reader));
    case 6:
      return wrap(mf6::parse_mf6(reader));
    case 7:
      if (mt == 2) return wrap(mf7::parse_mf7_mt2(reader));
      if (mt == 4) return wrap(mf7::parse_mf7_mt4(reader));
      return wrap(mf7::parse_mf7_mt451(reader));
    case 12:
      return wrap(photon::parse_mf12(reader));
    case 13:
      return wrap(photon::parse_mf13(reader));
    case 14:
      return wrap(photon::parse_mf14(reader));
    case 15:
      return wrap(photon::parse_mf15(reader));
    case 26:
      return wrap(atomic::parse_mf26(reader));
    case 27:
      return wrap(atomic::parse_mf27(reader));
    case 28:
      return wrap(atomic::parse_mf28(reader));
    case 32:
      return wrap(mf32::parse_mf32(reader));
    case 33:
      return wrap(covariance::parse_mf33(reader));
    case 34:
      // MF=34 is the only parser that also receives the MT.
      return wrap(covariance::parse_mf34(reader, mt));
    default:
      return wrap(covariance::parse_mf40(reader));
  }
}

}  // namespace endf::mf
