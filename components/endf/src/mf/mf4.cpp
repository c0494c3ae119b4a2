// MF=4 angular distributions: Legendre coefficients and/or tabulated
// probabilities against the cosine of the scattering angle, per incident
// energy, in the frame given by LCT.
#include "endf/mf/mf4.hpp"

#include "endf/records.hpp"
#include "section_support.hpp"

namespace endf::mf::mf4 {

using support::count;

Result<LegendreAngles> parse_legendre(records::Reader& reader) {
  KOVA_TRY(auto tab2, reader.tab2_record());
  LegendreAngles out;
  out.interpolation = std::move(tab2.second);
  const std::size_t ne = count(tab2.first.n2);
  // Every energy takes at least one line, so the loop ends with the lines.
  for (std::size_t i = 0; i < ne; ++i) {
    KOVA_TRY(records::List list, reader.list_record());
    out.energies.push_back(list.header.c2);
    out.coefficients.push_back(std::move(list.values));
    out.t = list.header.c1;
    out.lt = list.header.l1;
  }
  return out;
}

Result<TabulatedAngles> parse_tabulated(records::Reader& reader) {
  KOVA_TRY(auto tab2, reader.tab2_record());
  TabulatedAngles out;
  out.interpolation = std::move(tab2.second);
  const std::size_t ne = count(tab2.first.n2);
  for (std::size_t i = 0; i < ne; ++i) {
    KOVA_TRY(records::Tab1 tab, reader.tab1_record());
    out.energies.push_back(tab.c2);
    out.distributions.push_back(std::move(tab.table));
    out.t = tab.c1;
    out.lt = tab.l1;
  }
  return out;
}

Result<Mf4> parse_mf4(records::Reader& reader) {
  KOVA_TRY(records::Cont head, reader.cont_record());
  KOVA_TRY(records::Cont second, reader.cont_record());
  Mf4 out;
  out.za = support::truncate(head.c1);
  out.awr = head.c2;
  out.ltt = head.l2;
  out.li = second.l1;
  out.lct = second.l2;
  out.has_transformation_matrix = head.l1 > 0;
  if (head.l1 > 0) {
    // The transformation matrix (NK values, six a line) is not kept.
    const std::size_t nk = count(second.n1);
    const std::size_t skip = nk / 6 + (nk % 6 != 0);
    if (skip > reader.remaining()) {
      reader.position = reader.lines.size();
      return error::fail(Error::eof("lines to skip"));
    }
    reader.position += skip;
  }
  if (out.li != 0) return out;
  if (out.ltt == 1 || out.ltt == 3) {
    KOVA_TRY(out.legendre, parse_legendre(reader));
  }
  if (out.ltt == 2 || out.ltt == 3) {
    KOVA_TRY(out.tabulated, parse_tabulated(reader));
  }
  return out;
}

}  // namespace endf::mf::mf4
