// MF=33, MF=34 and MF=40 covariance sections.
#include "endf/mf/covariance.hpp"

#include <algorithm>

#include "endf/records.hpp"
#include "section_support.hpp"

namespace endf::mf::covariance {
namespace {

using support::count;
using support::slice;

// LTY 0 keeps the header's N2 and splits all values alternately into C and MT; any other LTY keeps
// L1, L2 and N2, takes the first two values as single fields and splits the rest alternately into
// E and WEI.
NcSubsection nc_subsection(std::int64_t lty, records::List list) {
  NcSubsection out;
  out.lty = lty;
  out.e1 = list.header.c1;
  out.e2 = list.header.c2;
  const auto& v = list.values;
  if (lty == 0) {
    out.nci = list.header.n2;
    support::alternate(v, 0, v.size(), out.c, out.mt);
  } else {
    out.mats = list.header.l1;
    out.mts = list.header.l2;
    out.nei = list.header.n2;
    out.xmfs = support::value_at(v, 0);
    out.xlfss = support::value_at(v, 1);
    support::alternate(v, 2, v.size(), out.e, out.wei);
  }
  return out;
}

// The LIST's L2 chooses the layout: pairs for LB 0 to 4, 8 and 9, and an energy list plus a matrix
// for 5 and 6; N1 is kept whatever the LB.
Result<NiSubsection> ni_subsection(records::List list) {
  NiSubsection out;
  const auto& h = list.header;
  const auto& v = list.values;
  out.lb = h.l2;
  out.nt = h.n1;
  const std::int64_t lb = out.lb;
  if (lb >= 0 && lb <= 4) {
    out.lt = h.l1;
    out.np = h.n2;
    // The first NP - LT pairs are the first table, the LT pairs after them
    // the second (every split clamped to the values present).
    const std::int64_t first_pairs = out.np - out.lt;
    // Example: NP = 5, LT = 2 and ten values give first_pairs 3 and split 6, so values 0-5 fill
    // EK/FK and 6-9 fill EL/FL; with LT >= NP the split is 0 and every pair goes to EL/FL.
    const std::size_t split =
        first_pairs > 0 ? static_cast<std::size_t>(std::min<std::int64_t>(
                              first_pairs, static_cast<std::int64_t>(v.size())) * 2)
                        : 0;
    support::alternate(v, 0, split, out.ek, out.fk);
    support::alternate(v, split, v.size(), out.el, out.fl);
  } else if (lb == 5) {
    out.ls = h.l1;
    out.ne = h.n2;
    const std::size_t ne = count(out.ne);
    // The first NE values are the energies and everything after them is the matrix, whatever its
    // length.
    out.ek = slice(v, 0, ne);
    out.matrix5 = slice(v, ne, v.size());
  } else if (lb == 6) {
    out.ner = h.n2;
    // NEC = (NT - 1) / NER, worked in 128 bits so NT - 1 cannot overflow; NT = 13 and NER = 3 give
    // NEC = 4, and a zero or negative NER gives 0.
    out.nec = out.ner >= 1
                  ? static_cast<std::int64_t>((static_cast<__int128>(out.nt) - 1) / out.ner)
                  : 0;
    const std::size_t ner = count(out.ner);
    const std::size_t nec = count(out.nec);
    out.er = slice(v, 0, ner);
    // NEC is capped at the value count before the sum, so a huge NEC cannot wrap ec_end; the
    // matrix is whatever follows the ER and EC values.
    const std::size_t ec_end = ner + std::min(nec, v.size());
    out.ec = slice(v, ner, ec_end);
    out.matrix6 = slice(v, ec_end, v.size());
  } else if (lb == 8 || lb == 9) {
    out.lt = h.l1;
    out.np = h.n2;
    support::alternate(v, 0, v.size(), out.ek, out.fk);
  } else {
    // Any other LB fails the whole subsection, and with it the section being parsed.
    return error::fail(Error::unsupported("an unrecognised MF=33 LB value"));
  }
  return out;
}

}  // namespace

// Reads a CONT giving the counts, then N1 NC sub-subsections (a CONT whose L2 is the LTY, then a
// LIST) and N2 NI LISTs, in that order.
Result<Mf33Subsection> parse_mf33_subsection(records::Reader& reader) {
  KOVA_TRY(records::Cont c, reader.cont_record());
  Mf33Subsection out;
  out.xmf1 = c.c1;
  out.xlfs1 = c.c2;
  out.mat1 = c.l1;
  out.mt1 = c.l2;
  out.nc_count = c.n1;
  out.ni_count = c.n2;
  const std::size_t nc = count(c.n1);
  for (std::size_t k = 0; k < nc; ++k) {
    KOVA_TRY(records::Cont head, reader.cont_record());
    KOVA_TRY(records::List list, reader.list_record());
    out.nc.push_back(nc_subsection(head.l2, std::move(list)));
  }
  const std::size_t ni = count(c.n2);
  for (std::size_t k = 0; k < ni; ++k) {
    // The LB of the LIST decides its layout; the header is read as a LIST
    // in any case, so no second look at the line is needed.
    KOVA_TRY(records::Cont peek, reader.cont_record());
    (void)peek;
    // Stepping the position back one line makes list_record start on the line just read as a CONT.
    --reader.position;
    KOVA_TRY(records::List list, reader.list_record());
    KOVA_TRY(NiSubsection sub, ni_subsection(std::move(list)));
    out.ni.push_back(std::move(sub));
  }
  return out;
}

// Reads a CONT head, then N2 covariance subsections in sequence.
Result<Mf33> parse_mf33(records::Reader& reader) {
  KOVA_TRY(records::Cont head, reader.cont_record());
  Mf33 out;
  out.za = support::truncate(head.c1);
  out.awr = head.c2;
  out.mtl = head.l2;
  out.nl = head.n2;
  const std::size_t nl = count(head.n2);
  for (std::size_t k = 0; k < nl; ++k) {
    KOVA_TRY(Mf33Subsection sub, parse_mf33_subsection(reader));
    out.subsections.push_back(std::move(sub));
  }
  return out;
}

Result<Mf40> parse_mf40(records::Reader& reader) {
  KOVA_TRY(records::Cont head, reader.cont_record());
  Mf40 out;
  out.za = support::truncate(head.c1);
  out.awr = head.c2;
  out.lis = head.l1;
  out.ns = head.n1;
  const std::size_t ns = count(head.n1);
  for (std::size_t s = 0; s < ns; ++s) {
    KOVA_TRY(records::Cont c, reader.cont_record());
    // Each state's CONT supplies its fields and, through N2, the number of MF=33-style subsections
    // that follow it.
    Mf40Subsection state{c.c1, c.c2, c.l1, c.l2, c.n2, {}};
    const std::size_t nl = count(c.n2);
    for (std::size_t k = 0; k < nl; ++k) {
      KOVA_TRY(Mf33Subsection sub, parse_mf33_subsection(reader));
      state.subsections.push_back(std::move(sub));
    }
    out.subsections.push_back(std::move(state));
  }
  return out;
}

// mt is the section's own reaction: an MT1 of 0 or equal to mt counts as the same reaction and
// reads only the triangular pairs.
Result<Mf34> parse_mf34(records::Reader& reader, std::int64_t mt) {
  KOVA_TRY(records::Cont head, reader.cont_record());
  Mf34 out;
  out.za = support::truncate(head.c1);
  out.awr = head.c2;
  out.ltt = head.l2;
  out.nmt1 = head.n2;
  const std::size_t nmt1 = count(head.n2);
  for (std::size_t k = 0; k < nmt1; ++k) {
    KOVA_TRY(records::Cont c, reader.cont_record());
    Mf34Subsection sub;
    sub.mat1 = c.l1;
    sub.mt1 = c.l2;
    sub.nl = c.n1;
    // Within one reaction only the upper triangle of the (L, L1) pairs is
    // given; between two reactions all NL x NL1 pairs.  Each pair takes at
    // least one line, so the loop ends with the lines whatever the counts.
    const unsigned __int128 nl = count(c.n1), nl1 = count(c.n2);
    // Example: NL = 3 gives 6 pairs within one reaction, or NL x NL1 = 3 x 2 = 6 between two; the
    // 128-bit arithmetic keeps large counts from wrapping.
    const unsigned __int128 nss =
        (sub.mt1 != 0 && sub.mt1 != mt) ? nl * nl1 : nl * (nl + 1) / 2;
    const std::size_t pairs = nss > reader.remaining() ? reader.remaining() + 1
                                                       : static_cast<std::size_t>(nss);
    for (std::size_t p = 0; p < pairs; ++p) {
      KOVA_TRY(records::Cont pc, reader.cont_record());
      // LCT is taken only from the first pair's CONT; the N1 of later pairs is ignored.
      if (p == 0) sub.lct = pc.n1;
      sub.l.push_back(pc.l1);
      sub.l1.push_back(pc.l2);
      sub.ni.push_back(pc.n2);
      Mf34SubSubsection ss;
      const std::size_t ni = count(pc.n2);
      for (std::size_t i = 0; i < ni; ++i) {
        KOVA_TRY(records::List list, reader.list_record());
        ss.ls.push_back(list.header.l1);
        ss.lb.push_back(list.header.l2);
        ss.nt.push_back(list.header.n1);
        ss.ne.push_back(list.header.n2);
        ss.values.push_back(std::move(list.values));
      }
      sub.sub_subsections.push_back(std::move(ss));
    }
    // NSS records the pairs actually read, not the count derived from the header.
    sub.nss = static_cast<std::int64_t>(pairs);
    out.subsections.push_back(std::move(sub));
  }
  return out;
}

}  // namespace endf::mf::covariance
