// The MF=1 parsers: MT=451 (description and directory), 452/456 (nu by LNU),
// 455 (delayed-neutron groups), 458 (energy release) and 460 (delayed
// photons).  Lists are sized by the values the records hold, not by counts
// in a header (the MT=458 polynomials take what the LIST supplies), and a
// component index past the nine known is ignored.
#include "endf/mf/mf1.hpp"

#include "section_support.hpp"

namespace endf::mf::mf1 {

using records::Cont;
using records::List;
using records::Reader;
using support::truncate;

// Returns the columns of a text line between start and end, as records::cut gives them.
std::string_view text_field(std::string_view line, std::size_t start, std::size_t end) noexcept {
  return records::cut(line, start, end);
}

namespace {

// The nu representation selected by LNU: a LIST of polynomial coefficients
// (1), a TAB1 (2), or nothing.
Result<NuRepresentation> read_nu(Reader& reader, std::int64_t lnu) {
  if (lnu == 1) {
    KOVA_TRY(List list, reader.list_record());
    return NuPolynomial{std::move(list.values)};
  }
  if (lnu == 2) {
    KOVA_TRY(records::Tab1 tab, reader.tab1_record());
    return std::move(tab.table);
  }
  // Any other LNU, 0 included, reads no record and leaves nu absent.
  return NuAbsent{};
}

}  // namespace

// Reads, in order, four CONT records, NWD description lines and NXC directory CONTs; the
// description lines are taken straight from reader.lines, not parsed as records.
Result<Mf1Mt451> parse_mf1_mt451(Reader& reader) {
  Mf1Mt451 out;
  KOVA_TRY(Cont head, reader.cont_record());
  out.za = truncate(head.c1);
  out.awr = head.c2;
  out.lrp = head.l1;
  out.lfi = head.l2;
  out.nlib = head.n1;
  out.nmod = head.n2;
  KOVA_TRY(Cont c2, reader.cont_record());
  out.elis = c2.c1;
  out.sta = c2.c2;
  out.lis = c2.l1;
  out.liso = c2.l2;
  out.nfor = c2.n2;
  KOVA_TRY(Cont c3, reader.cont_record());
  out.awi = c3.c1;
  out.emax = c3.c2;
  out.lrel = c3.l1;
  out.nsub = c3.n1;
  out.nver = c3.n2;
  KOVA_TRY(Cont c4, reader.cont_record());
  out.temp = c4.c1;
  out.ldrv = c4.l1;
  out.nwd = c4.n1;
  out.nxc = c4.n2;

  // Description lines: the first 66 columns of each.
  std::vector<std::string_view> text;
  // A zero or negative NWD reads no lines; running out of lines is an EOF error rather than a
  // short description.
  for (std::int64_t i = 0; i < out.nwd; ++i) {
    if (reader.position >= reader.lines.size()) return error::fail(Error::eof("a TEXT record"));
    const std::string_view line = reader.lines[reader.position++];
    // Anything past column 66 is dropped from each description line.
    text.push_back(line.size() <= 66 ? line : records::cut(line, 0, 66));
  }
  if (!text.empty()) out.first_line = std::string(text[0]);
  if (text.size() >= 5) {
    auto cut = [](std::string_view line, std::size_t a, std::size_t b) {
      return std::optional<std::string>(std::string(text_field(line, a, b)));
    };
    out.zsymam = cut(text[0], 0, 11);
    out.alab = cut(text[0], 11, 22);
    out.edate = cut(text[0], 22, 32);
    out.auth = cut(text[0], 32, 66);
    out.reference = cut(text[1], 1, 22);
    out.ddate = cut(text[1], 22, 32);
    out.rdate = cut(text[1], 33, 43);
    out.endate = cut(text[1], 55, 63);
    for (std::size_t i = 2; i < 5; ++i) out.hsub.emplace_back(text[i]);
    for (std::size_t i = 5; i < text.size(); ++i) out.description.emplace_back(text[i]);
  }
  // Each directory entry keeps the CONT's L1, L2, N1 and N2; an NXC of zero or less leaves it
  // empty.
  for (std::int64_t i = 0; i < out.nxc; ++i) {
    KOVA_TRY(Cont entry, reader.cont_record());
    out.directory.push_back({entry.l1, entry.l2, entry.n1, entry.n2});
  }
  return out;
}

Result<Mf1Mt452> parse_mf1_mt452(Reader& reader) {
  KOVA_TRY(Cont head, reader.cont_record());
  Mf1Mt452 out;
  out.za = truncate(head.c1);
  out.awr = head.c2;
  out.lnu = head.l2;
  // LNU comes from the head's L2 and selects which record, if any, follows.
  KOVA_TRY(out.nu, read_nu(reader, out.lnu));
  return out;
}

Result<Mf1Mt455> parse_mf1_mt455(Reader& reader) {
  KOVA_TRY(Cont head, reader.cont_record());
  Mf1Mt455 out;
  out.za = truncate(head.c1);
  out.awr = head.c2;
  out.ldg = head.l1;
  out.lnu = head.l2;
  // LDG 0 reads one LIST of decay constants, LDG 1 a TAB2 and one LIST per incident energy; any
  // other LDG reads nothing before nu.
  if (out.ldg == 0) {
    KOVA_TRY(List list, reader.list_record());
    out.decay_constants = std::move(list.values);
  } else if (out.ldg == 1) {
    KOVA_TRY(auto tab2, reader.tab2_record());
    out.energy_interpolation = std::move(tab2.second);
    for (std::int64_t e = 0; e < tab2.first.n2; ++e) {
      KOVA_TRY(List list, reader.list_record());
      DelayedGroupConstants g;
      g.energy = list.header.c2;
      // Values alternate between the two lists: [l1, a1, l2, a2] gives decay constants {l1, l2}
      // and abundances {a1, a2}.
      for (std::size_t i = 0; i < list.values.size(); ++i)
        (i % 2 == 0 ? g.decay_constants : g.abundances).push_back(list.values[i]);
      out.groups.push_back(std::move(g));
    }
  }
  KOVA_TRY(out.nu, read_nu(reader, out.lnu));
  return out;
}

Result<Mf1Mt458> parse_mf1_mt458(Reader& reader) {
  KOVA_TRY(Cont head, reader.cont_record());
  Mf1Mt458 out;
  out.za = head.c1;
  out.awr = head.c2;
  out.lfc = head.l2;
  out.nfc = head.n2;
  KOVA_TRY(List list, reader.list_record());
  out.nply = list.header.l2;
  // 18 numbers per polynomial order: nine (value, uncertainty) pairs.
  const std::size_t count = list.values.size();
  for (std::size_t j = 0; j < 9; ++j) {
    EnergyReleasePolynomial poly;
    const std::size_t d = 2 * j;
    // The check keeps count - d - 2 from wrapping. Example: 36 values (two orders) give m = 1 for
    // every j, so component 0 takes indices 0,1 and 18,19 and component 8 takes 16,17 and 34,35.
    if (d + 1 < count) {
      const std::size_t m = (count - d - 2) / 18;
      for (std::size_t k = 0; k <= m; ++k)
        poly.terms.emplace_back(list.values[d + 18 * k], list.values[d + 1 + 18 * k]);
    }
    out.components[j] = std::move(poly);
  }
  if (out.lfc == 1) {
    for (std::int64_t i = 0; i < out.nfc; ++i) {
      KOVA_TRY(records::Tab1 tab, reader.tab1_record());
      // IFC numbers the component from 1; 0 and negatives mean the first.
      const std::int64_t index = tab.l2 > 1 ? tab.l2 - 1 : 0;
      // A table for a component past the ninth is dropped, and a table replaces any polynomial
      // already read for that component.
      if (index < 9)
        out.components[static_cast<std::size_t>(index)] =
            EnergyReleaseTable{std::move(tab.table), tab.l1};
    }
  }
  return out;
}

Result<Mf1Mt460> parse_mf1_mt460(Reader& reader) {
  KOVA_TRY(Cont head, reader.cont_record());
  Mf1Mt460 out;
  out.za = truncate(head.c1);
  out.awr = head.c2;
  out.lo = head.l1;
  // LO 1 reads N1 TAB1 tables, each with its energy from C1; LO 2 reads one LIST of decay
  // constants; any other LO reads nothing.
  if (out.lo == 1) {
    out.ng = head.n1;
    for (std::int64_t i = 0; i < head.n1; ++i) {
      KOVA_TRY(records::Tab1 tab, reader.tab1_record());
      out.energies.push_back(tab.c1);
      out.tables.push_back(std::move(tab.table));
    }
  } else if (out.lo == 2) {
    KOVA_TRY(List list, reader.list_record());
    out.decay_constants = std::move(list.values);
  }
  return out;
}

}  // namespace endf::mf::mf1
