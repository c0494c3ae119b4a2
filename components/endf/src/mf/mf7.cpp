// MF=7 thermal scattering law sections.
#include "endf/mf/mf7.hpp"

#include "endf/records.hpp"
#include "section_support.hpp"

namespace endf::mf::mf7 {

using support::count;

// Reads one TAB1 whose table, c1 and l1 fill the head fields, then exactly count(l1) LIST records
// in file order, each kept as one CoherentElasticTemperature. For example, l1 = 2 reads two LISTs,
// and l1 = 0 or -1 reads none. Any failing read returns its error at once, so no partial
// CoherentElastic escapes.
Result<CoherentElastic> parse_coherent(records::Reader& reader) {
  KOVA_TRY(records::Tab1 tab, reader.tab1_record());
  CoherentElastic out;
  out.table = std::move(tab.table);
  out.t0 = tab.c1;
  out.lt = tab.l1;
  const std::size_t lt = count(tab.l1);
  for (std::size_t i = 0; i < lt; ++i) {
    KOVA_TRY(records::List list, reader.list_record());
    // The values are moved, not copied. The header's c1 and l1 travel with them, so each entry
    // stays self-contained.
    out.temperatures.push_back(
        CoherentElasticTemperature{std::move(list.values), list.header.c1, list.header.l1});
  }
  return out;
}

// Reads the CONT head, then parts chosen by head.l1 (kept as lthr). A value of 1 reads the
// coherent block, 2 reads one incoherent TAB1, and 3 reads both, coherent first. Any other value
// returns only the head fields, and the reader stays just past the CONT.
Result<Mf7Mt2> parse_mf7_mt2(records::Reader& reader) {
  KOVA_TRY(records::Cont head, reader.cont_record());
  Mf7Mt2 out;
  out.za = support::truncate(head.c1);
  out.awr = head.c2;
  out.lthr = head.l1;
  if (out.lthr == 1 || out.lthr == 3) {
    KOVA_TRY(out.coherent, parse_coherent(reader));
  }
  // This test follows the coherent one because the records for lthr = 3 come in that order.
  // Swapping the two blocks would read the coherent TAB1 as the incoherent one.
  if (out.lthr == 2 || out.lthr == 3) {
    KOVA_TRY(records::Tab1 tab, reader.tab1_record());
    out.incoherent = IncoherentElastic{std::move(tab.table), tab.c1};
  }
  return out;
}

// Reads in a fixed order: the CONT head, and a LIST whose values become b. When b[0] > 0, a TAB2
// and nb groups of one TAB1 plus count(l1) LISTs follow. Then one TAB1 is always read. Last, one
// more TAB1 is read for each of ns flags in b that is exactly 0.0.
Result<Mf7Mt4> parse_mf7_mt4(records::Reader& reader) {
  KOVA_TRY(records::Cont head, reader.cont_record());
  Mf7Mt4 out;
  out.za = support::truncate(head.c1);
  out.awr = head.c2;
  out.lat = head.l2;
  out.lasym = head.n1;
  KOVA_TRY(records::List blist, reader.list_record());
  out.b = std::move(blist.values);
  out.lln = blist.header.l1;
  out.ni = blist.header.n1;
  out.ns = blist.header.n2;
  // An empty b, or a b[0] that is zero, negative or NaN (the comparison is false), skips the whole
  // table block. The next record read is then the principal TAB1.
  if (!out.b.empty() && out.b[0] > 0.0) {
    KOVA_TRY(auto tab2, reader.tab2_record());
    out.beta_interpolation = std::move(tab2.second);
    out.nb = tab2.first.n2;
    const std::size_t nb = count(out.nb);
    for (std::size_t i = 0; i < nb; ++i) {
      KOVA_TRY(records::Tab1 tab, reader.tab1_record());
      ScatteringLaw law;
      law.table = std::move(tab.table);
      law.t0 = tab.c1;
      law.beta = tab.c2;
      law.lt = tab.l1;
      const std::size_t lt = count(tab.l1);
      for (std::size_t j = 0; j < lt; ++j) {
        KOVA_TRY(records::List list, reader.list_record());
        law.temperatures.push_back(ScatteringLawTemperature{
            std::move(list.values), list.header.c1, list.header.c2, list.header.l1});
      }
      out.laws.push_back(std::move(law));
    }
  }
  // This table is read whatever b holds, so effective_temperatures[0] is always it. Any further
  // tables follow in flag order.
  KOVA_TRY(records::Tab1 principal, reader.tab1_record());
  out.effective_temperatures.push_back(std::move(principal.table));
  // Each non-principal atom has a flag in B(7), B(13), ...: 0 means the
  // short-collision-time approximation, which needs its effective temperature.
  const std::size_t ns = count(out.ns);
  for (std::size_t j = 0; j < ns; ++j) {
    // Flags sit every six values from index 6: j = 0 reads b[6] and j = 1 reads b[12]. So ns = 2
    // needs at least 13 values.
    const std::size_t flag_at = 6 * j + 6;
    if (flag_at >= out.b.size())
      return error::fail(Error::unsupported(
          "an MF=7 MT=4 section whose B list is shorter than NS implies"));
    // A nonzero flag reads nothing. This means effective_temperatures can hold fewer than ns + 1
    // tables, and its indices do not line up with j.
    if (out.b[flag_at] == 0.0) {
      KOVA_TRY(records::Tab1 tab, reader.tab1_record());
      out.effective_temperatures.push_back(std::move(tab.table));
    }
  }
  return out;
}

// Reads the CONT head, then count(l1) LISTs. Each LIST's values are cut into rows of six, and
// columns 0 to 4 become the per-field vectors; column 5 is not kept. For example, 12 values give
// each vector two entries, and zai gets values[0] and values[6].
Result<Mf7Mt451> parse_mf7_mt451(records::Reader& reader) {
  KOVA_TRY(records::Cont head, reader.cont_record());
  Mf7Mt451 out;
  out.za = support::truncate(head.c1);
  out.awr = head.c2;
  out.na = head.l1;
  const std::size_t na = count(head.l1);
  for (std::size_t i = 0; i < na; ++i) {
    KOVA_TRY(records::List list, reader.list_record());
    ThermalElement e;
    e.zai = support::column(list.values, 6, 0);
    e.lisi = support::column(list.values, 6, 1);
    e.afi = support::column(list.values, 6, 2);
    e.awri = support::column(list.values, 6, 3);
    e.sfi = support::column(list.values, 6, 4);
    e.nas = list.header.l1;
    e.ni = list.header.n2;
    out.elements.push_back(std::move(e));
  }
  return out;
}

}  // namespace endf::mf::mf7
