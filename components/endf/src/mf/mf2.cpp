// MF=2 MT=151 resonance parameters.  The parameters are kept as the records
// hold them, split into columns; no cross section is computed here.
#include "endf/mf/mf2.hpp"

#include <algorithm>

#include "endf/records.hpp"
#include "section_support.hpp"

namespace endf::mf::mf2 {
namespace {

using support::column;
using support::count;
using support::value_at;

// Reads an MF=2 resonance-parameter section from one records::Reader into plain structs, copying
// header fields and splitting LIST values into columns. parse_mf2 reads the section head, then for
// each isotope a CONT and for each energy range a CONT whose LRU and LRF choose a helper:
// breit_wigner, reich_moore, r_matrix_limited (which calls spin_group once per spin group) or
// unresolved. Every helper pulls records from the same reader in file order, so each must consume
// exactly its range's records or every later range is misread. A failed record read returns at
// once through KOVA_TRY, and LRF=4 or an unknown LRF ends the parse with an unsupported error.
Result<std::optional<function::Tabulated1D>> scattering_radius_table(records::Reader& reader,
                                                                     std::int64_t nro) {
  // With NRO zero there is no AP(E) TAB1, so nothing is read and an empty optional is returned;
  // otherwise exactly one TAB1 is consumed.
  if (nro == 0) return std::optional<function::Tabulated1D>{};
  KOVA_TRY(records::Tab1 tab, reader.tab1_record());
  return std::optional<function::Tabulated1D>{std::move(tab.table)};
}

Result<BreitWigner> breit_wigner(records::Reader& reader, std::int64_t nro) {
  BreitWigner out;
  // The AP(E) table comes before the range's CONT, so it has to be read first.
  KOVA_TRY(out.ape, scattering_radius_table(reader, nro));
  KOVA_TRY(records::Cont c, reader.cont_record());
  out.spi = c.c1;
  out.ap = c.c2;
  out.nls = c.n1;
  // One LIST per L value follows; the raw N1 is kept in nls, while count(c.n1) sets how many LISTs
  // are read.
  const std::size_t nls = count(c.n1);
  for (std::size_t l = 0; l < nls; ++l) {
    KOVA_TRY(records::List list, reader.list_record());
    const auto& h = list.header;
    const auto& v = list.values;
    // The header's C1, C2, L1, L2 and N2 are kept, but not N1; the values are taken as rows of
    // six, and column(v, 6, k) gives the k-th position of every row.
    out.sections.push_back(BreitWignerSection{h.c1, h.c2, h.l1, h.l2, h.n2, column(v, 6, 0),
                                              column(v, 6, 1), column(v, 6, 2), column(v, 6, 3),
                                              column(v, 6, 4), column(v, 6, 5)});
  }
  return out;
}

// Same record order as breit_wigner, but the CONT also supplies LAD from L1 and NLSC from N2, and
// no L2 is taken from the LIST headers.
Result<ReichMoore> reich_moore(records::Reader& reader, std::int64_t nro) {
  ReichMoore out;
  KOVA_TRY(out.ape, scattering_radius_table(reader, nro));
  KOVA_TRY(records::Cont c, reader.cont_record());
  out.spi = c.c1;
  out.ap = c.c2;
  out.lad = c.l1;
  out.nls = c.n1;
  out.nlsc = c.n2;
  const std::size_t nls = count(c.n1);
  for (std::size_t l = 0; l < nls; ++l) {
    KOVA_TRY(records::List list, reader.list_record());
    const auto& h = list.header;
    const auto& v = list.values;
    out.sections.push_back(ReichMooreSection{h.c1, h.c2, h.l1, h.n2, column(v, 6, 0),
                                             column(v, 6, 1), column(v, 6, 2), column(v, 6, 3),
                                             column(v, 6, 4), column(v, 6, 5)});
  }
  return out;
}

// Reads one LRF=7 spin group: a channel LIST, a resonance LIST, then a background LIST only when
// KBK > 0 and a phase-shift LIST only when KPS > 0, in that order, so the reader is left at the
// next spin group.
Result<SpinGroup> spin_group(records::Reader& reader) {
  SpinGroup g;
  KOVA_TRY(records::List ch, reader.list_record());
  g.aj = ch.header.c1;
  g.pj = ch.header.c2;
  g.kbk = ch.header.l1;
  g.kps = ch.header.l2;
  g.nch = ch.header.n2;
  const auto& cv = ch.values;
  // Channel values form rows of six, one row per channel, split into six columns.
  g.channels = Channels{column(cv, 6, 0), column(cv, 6, 1), column(cv, 6, 2),
                        column(cv, 6, 3), column(cv, 6, 4), column(cv, 6, 5)};

  KOVA_TRY(records::List res, reader.list_record());
  g.nrs = res.header.l2;
  g.nx = res.header.n2;
  // Every resonance starts a new line: rows of 6 (NCH div 6 + 1) values, the
  // energy first and then one width per channel.  The channel count is
  // bounded by the channel LIST and the resonance count by the resonance
  // LIST (a last row left off reads as zeros), so a corrupt count cannot
  // make the widths outgrow the input.
  const std::size_t nch = count(g.nch);
  // With 13 channel values, cv.size() / 6 + 1 is 3, so NCH up to 3 passes and NCH = 4 is refused.
  if (nch > cv.size() / 6 + 1)
    return error::fail(Error::mismatched("an MF=2 LRF=7 spin group's NCH and its channel LIST"));
  // Row stride: NCH = 3 gives 6 * (0 + 1) = 6, the energy plus three widths padded to six; NCH = 6
  // gives 12, because the energy makes the row seven values long.
  const std::size_t s = 6 * (nch / 6 + 1);
  const auto& rv = res.values;
  const std::size_t nrs = count(g.nrs);
  // With a stride of 6 and 20 values, at most 20 / 6 + 1 = 4 resonances are accepted.
  if (nrs > rv.size() / s + 1)
    return error::fail(
        Error::mismatched("an MF=2 LRF=7 resonance LIST's NRS and its length"));
  g.er = column(rv, s, 0);
  // gam holds one zero-filled column of NRS values per channel, indexed gam[channel][resonance].
  g.gam.assign(nch, Column(nrs, 0.0));
  for (std::size_t r = 0; r < nrs; ++r)
    for (std::size_t c = 1; c <= nch; ++c) g.gam[c - 1][r] = value_at(rv, r * s + c);

  if (g.kbk > 0) {
    KOVA_TRY(records::List bk, reader.list_record());
    g.lch = bk.header.l1;
    g.lbk = bk.header.l2;
    // LBK 2 and 3 are followed by a LIST with ED and EU in its header; LBK 1 by two TAB1 tables,
    // kept as rbr and then rbi; any other LBK reads nothing more.
    if (*g.lbk == 2 || *g.lbk == 3) {
      KOVA_TRY(records::List limits, reader.list_record());
      g.ed = limits.header.c1;
      g.eu = limits.header.c2;
      g.background = std::move(limits.values);
    } else if (*g.lbk == 1) {
      KOVA_TRY(records::Tab1 rbr, reader.tab1_record());
      KOVA_TRY(records::Tab1 rbi, reader.tab1_record());
      g.rbr = std::move(rbr.table);
      g.rbi = std::move(rbi.table);
    }
  }
  // LPS comes from N1 of this LIST; only LPS = 1 is followed by two TAB1 tables, kept as psr and
  // then psi.
  if (g.kps > 0) {
    KOVA_TRY(records::List ps, reader.list_record());
    g.lps = ps.header.n1;
    if (*g.lps == 1) {
      KOVA_TRY(records::Tab1 psr, reader.tab1_record());
      KOVA_TRY(records::Tab1 psi, reader.tab1_record());
      g.psr = std::move(psr.table);
      g.psi = std::move(psi.table);
    }
  }
  return g;
}

// Reads the LRF=7 CONT, one particle-pair LIST of twelve values per pair, then count(NJS) spin
// groups in sequence.
Result<RMatrixLimited> r_matrix_limited(records::Reader& reader) {
  RMatrixLimited out;
  KOVA_TRY(records::Cont c, reader.cont_record());
  out.ifg = c.l1;
  out.krm = c.l2;
  out.njs = c.n1;
  out.krl = c.n2;
  KOVA_TRY(records::List pairs, reader.list_record());
  out.npp = pairs.header.l1;
  const auto& v = pairs.values;
  auto& p = out.particle_pairs;
  // The order of this pointer table decides which of the twelve positions per pair goes into which
  // column; reordering it would shuffle the fields.
  Column* cols[12] = {&p.ma, &p.mb, &p.za, &p.zb, &p.ia, &p.ib,
                      &p.q,  &p.pnt, &p.shf, &p.mt, &p.pa, &p.pb};
  for (std::size_t k = 0; k < 12; ++k) *cols[k] = column(v, 12, k);
  const std::size_t njs = count(c.n1);
  for (std::size_t j = 0; j < njs; ++j) {
    KOVA_TRY(SpinGroup g, spin_group(reader));
    out.spin_groups.push_back(std::move(g));
  }
  return out;
}

// The layout depends on LFW and LRF: LFW=1 with LRF=1 starts with a LIST and has a CONT per L and
// a LIST per J; LRF=1 with LFW=0 has one LIST per L; LRF=2 has a CONT per L and a LIST per J. Any
// other combination reads only the CONT and returns no ranges.
Result<Unresolved> unresolved(records::Reader& reader, std::int64_t lrf, std::int64_t lfw,
                              std::int64_t nro) {
  Unresolved out;
  KOVA_TRY(out.ape, scattering_radius_table(reader, nro));
  // In this layout the head is a LIST, not a CONT, and its values are kept whole in es.
  if (lfw == 1 && lrf == 1) {
    KOVA_TRY(records::List head, reader.list_record());
    out.spi = head.header.c1;
    out.ap = head.header.c2;
    out.lssf = head.header.l1;
    out.ne = head.header.n1;
    out.nls = head.header.n2;
    out.es = std::move(head.values);
    const std::size_t nls = count(out.nls);
    for (std::size_t l = 0; l < nls; ++l) {
      KOVA_TRY(records::Cont c, reader.cont_record());
      UnresolvedRange range;
      range.awri = c.c1;
      range.l = c.l1;
      range.njs = c.n1;
      const std::size_t njs = count(c.n1);
      for (std::size_t j = 0; j < njs; ++j) {
        KOVA_TRY(records::List list, reader.list_record());
        const auto& v = list.values;
        // The first five values are kept one by one and everything from position 6 on is kept as a
        // vector, so position 5 is not kept.
        range.parameters.emplace_back(FissionWidths{
            list.header.l2, value_at(v, 0), value_at(v, 1), value_at(v, 2), value_at(v, 3),
            value_at(v, 4), support::slice(v, 6, v.size())});
      }
      out.ranges.push_back(std::move(range));
    }
    return out;
  }
  KOVA_TRY(records::Cont c, reader.cont_record());
  out.spi = c.c1;
  out.ap = c.c2;
  out.lssf = c.l1;
  out.nls = c.n1;
  const std::size_t nls = count(c.n1);
  if (lrf == 1 && lfw == 0) {
    for (std::size_t l = 0; l < nls; ++l) {
      KOVA_TRY(records::List list, reader.list_record());
      const auto& v = list.values;
      UnresolvedRange range;
      range.awri = list.header.c1;
      range.l = list.header.l1;
      // Here NJS comes from N2 of the LIST, and each row of six fills one entry of d, aj, amun,
      // gno and gg; the sixth column is not kept.
      range.njs = list.header.n2;
      range.d = column(v, 6, 0);
      range.aj = column(v, 6, 1);
      range.amun = column(v, 6, 2);
      range.gno = column(v, 6, 3);
      range.gg = column(v, 6, 4);
      out.ranges.push_back(std::move(range));
    }
  } else if (lrf == 2) {
    for (std::size_t l = 0; l < nls; ++l) {
      KOVA_TRY(records::Cont lc, reader.cont_record());
      UnresolvedRange range;
      range.awri = lc.c1;
      range.l = lc.l1;
      range.njs = lc.n1;
      const std::size_t njs = count(lc.n1);
      for (std::size_t j = 0; j < njs; ++j) {
        KOVA_TRY(records::List list, reader.list_record());
        const auto& v = list.values;
        // The energy table starts at position 6, six columns a row.
        const std::vector<double> table = support::slice(v, 6, v.size());
        // The scalars are positions 2, 3 and 5 of the LIST; positions 0, 1 and 4 are not kept.
        range.parameters.emplace_back(EnergyDependent{
            list.header.c1, list.header.l1, list.header.n2, value_at(v, 2), value_at(v, 3),
            value_at(v, 5), column(table, 6, 0), column(table, 6, 1), column(table, 6, 2),
            column(table, 6, 3), column(table, 6, 4), column(table, 6, 5)});
      }
      out.ranges.push_back(std::move(range));
    }
  }
  return out;
}

}  // namespace

// Reads the section head CONT, then count(NIS) isotopes with count(NER) ranges each; a range's LRU
// and LRF decide which helper consumes the records after its CONT.
Result<Mf2> parse_mf2(records::Reader& reader) {
  KOVA_TRY(records::Cont head, reader.cont_record());
  Mf2 out;
  out.za = support::truncate(head.c1);
  out.awr = head.c2;
  out.nis = head.n1;
  const std::size_t nis = count(head.n1);
  for (std::size_t i = 0; i < nis; ++i) {
    KOVA_TRY(records::Cont ic, reader.cont_record());
    Isotope iso;
    iso.zai = ic.c1;
    iso.abn = ic.c2;
    iso.lfw = ic.l2;
    iso.ner = ic.n1;
    const std::size_t ner = count(ic.n1);
    for (std::size_t r = 0; r < ner; ++r) {
      KOVA_TRY(records::Cont rc, reader.cont_record());
      ResonanceRange range;
      range.el = rc.c1;
      range.eh = rc.c2;
      range.lru = rc.l1;
      range.lrf = rc.l2;
      range.nro = rc.n1;
      range.naps = rc.n2;
      const std::int64_t lru = range.lru, lrf = range.lrf;
      // LRF = 0 is tested before LRU, so it takes this branch for any LRU.
      if (lrf == 0) {
        // Only the scattering radius; no AP(E) table whatever NRO says.
        KOVA_TRY(records::Cont c, reader.cont_record());
        range.parameters = ScatteringRadius{c.c1, c.c2, c.n1};
      } else if (lru != 0 && lru != 1 && lru != 2) {
        range.parameters = OtherRange{};
      } else if (lru == 2) {
        // Every LRU = 2 range goes to unresolved whatever its LRF; LRU = 0 with a nonzero LRF
        // reaches the resolved branches below.
        KOVA_TRY(range.parameters, unresolved(reader, lrf, iso.lfw, range.nro));
      } else if (lrf == 1 || lrf == 2) {
        KOVA_TRY(range.parameters, breit_wigner(reader, range.nro));
      } else if (lrf == 3) {
        KOVA_TRY(range.parameters, reich_moore(reader, range.nro));
      } else if (lrf == 4) {
        return error::fail(
            Error::unsupported("the Adler-Adler resonance formalism (MF=2, LRF=4)"));
      } else if (lrf == 7) {
        KOVA_TRY(range.parameters, r_matrix_limited(reader));
      } else {
        return error::fail(Error::unsupported("an unrecognised MF=2 resonance formalism"));
      }
      iso.ranges.push_back(std::move(range));
    }
    out.isotopes.push_back(std::move(iso));
  }
  return out;
}

}  // namespace endf::mf::mf2
