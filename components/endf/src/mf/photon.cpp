// Photon production sections MF=12 to MF=15.
#include "endf/mf/photon.hpp"

#include "endf/records.hpp"
#include "section_support.hpp"

namespace endf::mf::photon {

using support::count;
using support::value_at;

// Reads the CONT head, then records chosen by lo. With lo 1, an optional total TAB1 is read, then
// n1 multiplicity TAB1s. With lo 2, one transition LIST is read. Any other lo reads nothing more.
Result<Mf12> parse_mf12(records::Reader& reader) {
  KOVA_TRY(records::Cont head, reader.cont_record());
  Mf12 out;
  out.za = support::truncate(head.c1);
  out.awr = head.c2;
  out.lo = head.l1;
  out.nk = head.n1;
  if (out.lo == 1) {
    // The total table is present only when there is more than one subsection; with n1 = 1 the
    // reader goes straight to the single multiplicity.
    if (head.n1 > 1) {
      KOVA_TRY(records::Tab1 total, reader.tab1_record());
      out.total = std::move(total.table);
    }
    const std::size_t nk = count(head.n1);
    for (std::size_t k = 0; k < nk; ++k) {
      KOVA_TRY(records::Tab1 tab, reader.tab1_record());
      out.multiplicities.push_back(Multiplicity{std::move(tab.table), tab.c1, tab.c2, tab.l1, tab.l2});
    }
  } else if (out.lo == 2) {
    out.lg = head.l2;
    KOVA_TRY(records::List list, reader.list_record());
    out.es = list.header.c1;
    out.lp = list.header.l1;
    out.nt = list.header.n2;
    // NT decides the count; a missing value reads as 0.  A last transition
    // the writer left off is tolerated, but an NT far beyond the LIST is a
    // corrupt count and refused before anything is allocated.
    const std::size_t width = head.l2 == 2 ? 3 : 2;
    const std::size_t nt = count(out.nt);
    const auto& v = list.values;
    // Take width 2 and 7 values: the limit is 7 / 2 + 1 = 4. So NT = 4 passes, with the fourth
    // transition's second value read past the end as 0.0, and NT = 5 is refused.
    if (nt > v.size() / width + 1)
      return error::fail(Error::mismatched("an MF=12 LO=2 LIST's NT and its length"));
    out.transitions.reserve(nt);
    for (std::size_t i = 0; i < nt; ++i) {
      // gp stays empty unless rows are three wide.
      Transition t{value_at(v, width * i), value_at(v, width * i + 1), std::nullopt};
      if (width == 3) t.gp = value_at(v, width * i + 2);
      out.transitions.push_back(t);
    }
  }
  return out;
}

// This follows the same pattern as MF=12 with LO=1: an optional total TAB1 when n1 > 1, then n1
// subsection TAB1s kept in file order.
Result<Mf13> parse_mf13(records::Reader& reader) {
  KOVA_TRY(records::Cont head, reader.cont_record());
  Mf13 out;
  out.za = support::truncate(head.c1);
  out.awr = head.c2;
  out.nk = head.n1;
  if (head.n1 > 1) {
    KOVA_TRY(records::Tab1 total, reader.tab1_record());
    out.total = std::move(total.table);
  }
  const std::size_t nk = count(head.n1);
  for (std::size_t k = 0; k < nk; ++k) {
    KOVA_TRY(records::Tab1 tab, reader.tab1_record());
    out.subsections.push_back(
        PhotonCrossSection{std::move(tab.table), tab.c1, tab.c2, tab.l1, tab.l2});
  }
  return out;
}

// With li 1, the function returns after the head. Otherwise ni CONTs become isotropic entries,
// then a TAB2 block is read for each index from ni up to nk. If ni >= nk, no TAB2 is read, and
// photons holds only the ni isotropic entries.
Result<Mf14> parse_mf14(records::Reader& reader) {
  KOVA_TRY(records::Cont head, reader.cont_record());
  Mf14 out;
  out.za = support::truncate(head.c1);
  out.awr = head.c2;
  out.li = head.l1;
  out.nk = head.n1;
  if (out.li == 1) return out;  // all photons isotropic
  out.ltt = head.l2;
  out.ni = head.n2;
  const std::size_t ni = count(head.n2);
  for (std::size_t i = 0; i < ni; ++i) {
    KOVA_TRY(records::Cont c, reader.cont_record());
    PhotonAngle p;
    p.eg = c.c1;
    p.es = c.c2;
    p.isotropic = true;
    out.photons.push_back(std::move(p));
  }
  const std::size_t nk = count(head.n1);
  for (std::size_t k = ni; k < nk; ++k) {
    KOVA_TRY(auto tab2, reader.tab2_record());
    PhotonAngle p;
    p.eg = tab2.first.c1;
    p.es = tab2.first.c2;
    p.energy_interpolation = std::move(tab2.second);
    p.ne = tab2.first.n2;
    const std::size_t ne = count(p.ne);
    for (std::size_t e = 0; e < ne; ++e) {
      // ltt was set from head.l2 before this loop, so the dereference always finds a value.
      if (*out.ltt == 1) {
        KOVA_TRY(records::List list, reader.list_record());
        p.energies.push_back(list.header.c2);
        p.nl.push_back(list.header.n1);
        p.legendre.push_back(std::move(list.values));
      } else if (*out.ltt == 2) {
        KOVA_TRY(records::Tab1 tab, reader.tab1_record());
        p.energies.push_back(tab.c2);
        p.tables.push_back(std::move(tab.table));
      } else {
        // This ends only the energy loop for this photon. The photon is still appended with empty
        // lists, and the next k reads a fresh TAB2.
        break;  // an unknown LTT has no records to read
      }
    }
    out.photons.push_back(std::move(p));
  }
  return out;
}

// Each of nc subsections is read as one probability TAB1, one TAB2 whose n2 gives the energy
// count, then that many TAB1 distributions. Each distribution's c2 is kept as its energy.
Result<Mf15> parse_mf15(records::Reader& reader) {
  KOVA_TRY(records::Cont head, reader.cont_record());
  Mf15 out;
  out.za = support::truncate(head.c1);
  out.awr = head.c2;
  out.nc = head.n1;
  const std::size_t nc = count(head.n1);
  for (std::size_t k = 0; k < nc; ++k) {
    KOVA_TRY(records::Tab1 p, reader.tab1_record());
    PhotonSpectrum s;
    s.probability = std::move(p.table);
    s.lf = p.l2;
    KOVA_TRY(auto tab2, reader.tab2_record());
    s.energy_interpolation = std::move(tab2.second);
    s.ne = tab2.first.n2;
    const std::size_t ne = count(s.ne);
    for (std::size_t e = 0; e < ne; ++e) {
      KOVA_TRY(records::Tab1 g, reader.tab1_record());
      s.energies.push_back(g.c2);
      s.distributions.push_back(std::move(g.table));
    }
    out.subsections.push_back(std::move(s));
  }
  return out;
}

}  // namespace endf::mf::photon
