#include "endf/section.hpp"

#include "endf/mf/mf1.hpp"
#include "endf/mf/mf8.hpp"

namespace endf::material {
namespace {

using records::Reader;

// A section made of a HEAD record and one TAB1 record (MF 3, MF 23).
struct HeadTab1 {
  records::Cont head;
  records::Tab1 tab;
};
Result<HeadTab1> head_tab1(Reader& reader) {
  KOVA_TRY(records::Cont head, reader.cont_record());
  KOVA_TRY(records::Tab1 tab, reader.tab1_record());
  return HeadTab1{head, std::move(tab)};
}

template <typename T>
Result<Section> wrap(Result<T> r) {
  if (!r) return std::unexpected(std::move(r).error());
  return Section(std::move(*r));
}

}  // namespace

bool has_parser(std::int32_t mf, std::int32_t mt) {
  switch (mf) {
    case 1:
      return mt == 451 || mt == 452 || mt == 455 || mt == 456 || mt == 458 || mt == 460;
    case 3:
    case 8:
    case 9:
    case 10:
    case 23:
      return true;
    default:
      return false;
  }
}

Result<Section> parse_section(std::int32_t mf, std::int32_t mt, std::string_view text) {
  if (!has_parser(mf, mt)) return Section(Other{});
  Reader reader = Reader::from_text(text);
  switch (mf) {
    case 1:
      switch (mt) {
        case 451:
          return wrap(mf::mf1::parse_mf1_mt451(reader));
        case 452:
        case 456:
          return wrap(mf::mf1::parse_mf1_mt452(reader));
        case 455:
          return wrap(mf::mf1::parse_mf1_mt455(reader));
        case 458:
          return wrap(mf::mf1::parse_mf1_mt458(reader));
        case 460:
          return wrap(mf::mf1::parse_mf1_mt460(reader));
        default:
          break;
      }
      break;
    case 3: {
      KOVA_TRY(HeadTab1 r, head_tab1(reader));
      return Section(Mf3{std::move(r.tab.table), mf::mf1::za_integer(r.head.c1), r.head.c2,
                         r.tab.c1, r.tab.c2, r.tab.l2});
    }
    case 8:
      if (mt == 454 || mt == 459) return wrap(mf::mf8::parse_mf8_mt454(reader));
      if (mt == 457) return wrap(mf::mf8::parse_mf8_mt457(reader));
      return wrap(mf::mf8::parse_mf8(reader));
    case 9:
    case 10:
      return wrap(mf::mf8::parse_mf9_mf10(reader, mf));
    case 23: {
      KOVA_TRY(HeadTab1 r, head_tab1(reader));
      return Section(Mf23{std::move(r.tab.table), mf::mf1::za_integer(r.head.c1), r.head.c2,
                          r.tab.c1, r.tab.c2});
    }
    default:
      break;
  }
  return Section(Other{});
}

}  // namespace endf::material
