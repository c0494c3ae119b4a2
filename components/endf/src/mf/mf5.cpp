// MF=5 energy distributions of secondary particles: each subsection is a
// fractional probability p(E) and one of the ENDF-6 energy laws LF.
#include "endf/mf/mf5.hpp"

#include "endf/records.hpp"
#include "section_support.hpp"

namespace endf::mf::mf5 {

using support::count;

// Reads an MF=5 section: a head CONT whose N1 counts subsections, then for each a TAB1 of p(E)
// whose L2 selects the energy law LF and whose C1 gives U. The law's records follow directly: a
// TAB2 and one TAB1 per incident energy for LF=1, two TAB1 tables for LF=5 and LF=11, and one for
// LF=7, 9 and 12. Any other LF ends the parse with an unsupported error, so the records of later
// subsections are never read.
Result<Mf5> parse_mf5(records::Reader& reader) {
  KOVA_TRY(records::Cont head, reader.cont_record());
  Mf5 out;
  out.za = support::truncate(head.c1);
  out.awr = head.c2;
  out.nk = head.n1;
  const std::size_t nk = count(head.n1);
  for (std::size_t k = 0; k < nk; ++k) {
    KOVA_TRY(records::Tab1 p, reader.tab1_record());
    Subsection sub;
    sub.lf = p.l2;
    // U is stored by laws 5, 7, 9, 11 and 12; law 1 does not keep it.
    const double u = p.c1;
    switch (sub.lf) {
      case 1: {
        KOVA_TRY(auto tab2, reader.tab2_record());
        ArbitraryTabulated law;
        law.interpolation = std::move(tab2.second);
        const std::size_t ne = count(tab2.first.n2);
        for (std::size_t i = 0; i < ne; ++i) {
          KOVA_TRY(records::Tab1 g, reader.tab1_record());
          // Each TAB1's C2 is kept as the incident energy for its table.
          law.energies.push_back(g.c2);
          law.tables.push_back(std::move(g.table));
        }
        sub.distribution.form = std::move(law);
        break;
      }
      case 5: {
        KOVA_TRY(records::Tab1 theta, reader.tab1_record());
        KOVA_TRY(records::Tab1 g, reader.tab1_record());
        sub.distribution.form = GeneralEvaporation{u, std::move(theta.table), std::move(g.table)};
        break;
      }
      case 7: {
        KOVA_TRY(records::Tab1 theta, reader.tab1_record());
        sub.distribution.form = MaxwellFission{u, std::move(theta.table)};
        break;
      }
      case 9: {
        KOVA_TRY(records::Tab1 theta, reader.tab1_record());
        sub.distribution.form = Evaporation{u, std::move(theta.table)};
        break;
      }
      case 11: {
        KOVA_TRY(records::Tab1 a, reader.tab1_record());
        KOVA_TRY(records::Tab1 b, reader.tab1_record());
        sub.distribution.form = Watt{u, std::move(a.table), std::move(b.table)};
        break;
      }
      case 12: {
        // EFL and EFH sit in the header of the TM(E) table.
        KOVA_TRY(records::Tab1 tm, reader.tab1_record());
        // C2 of the p(E) header is kept as well, beside C1 and C2 of the TM table.
        sub.distribution.form = MadlandNix{u, p.c2, tm.c1, tm.c2, std::move(tm.table)};
        break;
      }
      default:
        return error::fail(Error::unsupported("an unrecognised MF=5 energy distribution law"));
    }
    sub.p = std::move(p.table);
    out.subsections.push_back(std::move(sub));
  }
  return out;
}

}  // namespace endf::mf::mf5
