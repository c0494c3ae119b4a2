// The dispatch from (MF, MT) to the section parsers, and which pairs have one.
// Every other pair is kept as raw text by the material; a parser's error comes
// back as the section's error.
#include "endf/section.hpp"

#include "mf/section_support.hpp"

namespace endf::material {
namespace {

using records::Reader;

// A section made of a HEAD record and one TAB1 record (MF 3, 23 and 27).
struct HeadTab1 {
  records::Cont head;
  records::Tab1 tab;
};
// Reads a CONT record and then a TAB1 record, in that order. If either read fails, its error is
// returned at once and the TAB1 is never read.
Result<HeadTab1> head_tab1(Reader& reader) {
  KOVA_TRY(records::Cont head, reader.cont_record());
  KOVA_TRY(records::Tab1 tab, reader.tab1_record());
  return HeadTab1{head, std::move(tab)};
}

template <typename T>
Result<Section> wrap(Result<T> r) {
  // The parser's error is moved into the section result unchanged. A successful value becomes the
  // Section built from it.
  if (!r) return std::unexpected(std::move(r).error());
  return Section(std::move(*r));
}

using mf::support::truncate;

}  // namespace

// MF 1, 2, 7 and 32 have a parser only for the MT values listed. Every MT of the other listed MF
// numbers has one, and any other MF has none. For example, (1, 457) is false and (3, 999) is true.
bool has_parser(std::int32_t mf, std::int32_t mt) {
  switch (mf) {
    case 1:
      return mt == 451 || mt == 452 || mt == 455 || mt == 456 || mt == 458 || mt == 460;
    case 2:
    case 32:
      return mt == 151;
    case 7:
      return mt == 2 || mt == 4 || mt == 451;
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
    case 9:
    case 10:
    case 12:
    case 13:
    case 14:
    case 15:
    case 23:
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

Result<Section> parse_section(std::int32_t mf, std::int32_t mt, std::string_view text,
                              records::Fields fields) {
  // A pair without a parser returns Other before any Reader is built from the text.
  if (!has_parser(mf, mt)) return Section(Other{});
  return parse_section(mf, mt, Reader::from_text(text, fields));
}

Result<Section> parse_section(std::int32_t mf, std::int32_t mt, records::Reader reader) {
  // The same check here lets each default branch below stand for its one remaining value. An MF 1
  // MT is 460, and an MF 7 MT other than 2 and 4 is 451.
  if (!has_parser(mf, mt)) return Section(Other{});
  switch (mf) {
    case 1:
      switch (mt) {
        case 451:
          return wrap(mf::mf1::parse_mf1_mt451(reader));
        // MT 452 and 456 are read by one parser.
        case 452:
        case 456:
          return wrap(mf::mf1::parse_mf1_mt452(reader));
        case 455:
          return wrap(mf::mf1::parse_mf1_mt455(reader));
        case 458:
          return wrap(mf::mf1::parse_mf1_mt458(reader));
        default:  // 460
          return wrap(mf::mf1::parse_mf1_mt460(reader));
      }
    case 2:
      return wrap(mf::mf2::parse_mf2(reader));
    case 3: {
      KOVA_TRY(HeadTab1 r, head_tab1(reader));
      // Mf3 takes the head's C1 through truncate and the head's C2. From the TAB1 it takes C1, C2
      // and L2.
      return Section(Mf3{std::move(r.tab.table), truncate(r.head.c1), r.head.c2, r.tab.c1,
                         r.tab.c2, r.tab.l2});
    }
    case 4:
      return wrap(mf::mf4::parse_mf4(reader));
    case 5:
      return wrap(mf::mf5::parse_mf5(reader));
    case 6:
      return wrap(mf::mf6::parse_mf6(reader));
    case 7:
      if (mt == 2) return wrap(mf::mf7::parse_mf7_mt2(reader));
      if (mt == 4) return wrap(mf::mf7::parse_mf7_mt4(reader));
      return wrap(mf::mf7::parse_mf7_mt451(reader));
    case 8:
      // MT 454 and 459 share one parser. Every other MF 8 MT goes to the general MF 8 parser.
      if (mt == 454 || mt == 459) return wrap(mf::mf8::parse_mf8_mt454(reader));
      if (mt == 457) return wrap(mf::mf8::parse_mf8_mt457(reader));
      return wrap(mf::mf8::parse_mf8(reader));
    case 9:
    case 10:
      // MF 9 and 10 share one parser, which is passed the MF to tell them apart.
      return wrap(mf::mf8::parse_mf9_mf10(reader, mf));
    case 12:
      return wrap(mf::photon::parse_mf12(reader));
    case 13:
      return wrap(mf::photon::parse_mf13(reader));
    case 14:
      return wrap(mf::photon::parse_mf14(reader));
    case 15:
      return wrap(mf::photon::parse_mf15(reader));
    case 23: {
      KOVA_TRY(HeadTab1 r, head_tab1(reader));
      return Section(
          Mf23{std::move(r.tab.table), truncate(r.head.c1), r.head.c2, r.tab.c1, r.tab.c2});
    }
    case 26:
      return wrap(mf::atomic::parse_mf26(reader));
    case 27: {
      KOVA_TRY(HeadTab1 r, head_tab1(reader));
      // Unlike MF 3 and 23, only the TAB1's C2 is kept here.
      return Section(
          mf::atomic::Mf27{std::move(r.tab.table), truncate(r.head.c1), r.head.c2, r.tab.c2});
    }
    case 28:
      return wrap(mf::atomic::parse_mf28(reader));
    case 32:
      return wrap(mf::mf32::parse_mf32(reader));
    case 33:
      return wrap(mf::covariance::parse_mf33(reader));
    case 34:
      // The MF 34 parser is also given the MT.
      return wrap(mf::covariance::parse_mf34(reader, mt));
    default:  // 40
      return wrap(mf::covariance::parse_mf40(reader));
  }
}

}  // namespace endf::material
