// The MF=8 parsers (decay data, fission yields, radionuclide production) and
// MF=9/10.  A count in a header is capped by the records its LIST can supply,
// so a lying header never builds records of the zeros past the end.
#include "endf/mf/mf8.hpp"

#include <algorithm>
#include <limits>

#include "section_support.hpp"

namespace endf::mf::mf8 {

using records::Cont;
using records::List;
using records::Reader;

namespace {

using support::truncate;

// How many records of `stride` values a LIST can supply (a short last one
// counts).  A count in a header beyond this would only describe records made
// of the zeros past the end of the list.
std::uint64_t supplied(const List& list, std::uint64_t stride) {
  // This is ceiling division. With stride 6, 13 values give 3 (the last record holds one value),
  // 12 give 2, and an empty list gives 0. The shown callers pass 6 and 4, never 0.
  return (list.values.size() + stride - 1) / stride;
}

// Consumes one spectrum's records in order. First a head LIST fills the scalar fields. Unless lcon
// is 1, ner discrete-line LISTs follow. Unless lcon is 0, a continuum TAB1 follows. Last come up
// to two covariance LISTs, the continuum one before the discrete one. The reader must start at the
// head LIST.
Result<void> read_spectrum(Reader& reader, Spectrum& s) {
  KOVA_TRY(List head, reader.list_record());
  s.styp = head.header.c2;
  s.lcon = head.header.l1;
  s.lcov = head.header.l2;
  s.ner = head.header.n2;
  s.fd = head.at(0);
  s.dfd = head.at(1);
  s.erav = head.at(2);
  s.derav = head.at(3);
  s.fc = head.at(4);
  s.dfc = head.at(5);

  // With lcon 0 only lines are read, with 1 only the continuum, and with any other value both,
  // lines first.
  if (s.lcon != 1) {
    // Each discrete line is a LIST of at least one line, so a count larger
    // than the section stops at the section's end.
    if (s.ner > 0) s.lines.reserve(std::min(static_cast<std::size_t>(s.ner), reader.remaining()));
    // The lines' values pass through one buffer.
    std::vector<double> values;
    // Reading through value_at turns a missing field of a short LIST into 0.0 instead of an
    // out-of-range read.
    const auto at = [&](std::size_t i) { return support::value_at(values, i); };
    // A negative or zero ner reads no lines.
    for (std::int64_t k = 0; k < s.ner; ++k) {
      KOVA_TRY(const Cont header, reader.list_values(values));
      DiscreteRadiation& line = s.lines.emplace_back();
      line.er = header.c1;
      line.der = header.c2;
      line.rtyp = at(0);
      line.type = at(1);
      line.ri = at(2);
      line.dri = at(3);
      const std::size_t n = values.size();
      const bool gamma = s.styp == 0.0;
      // STYP 0 and 2 take values[4] and values[5] as ris, and only STYP 0 reads the later pairs.
      // Each pair is set only if both of its values are present. For example, 9 values give ris
      // and ricc but leave rick and ricl empty.
      if ((gamma || s.styp == 2.0) && n >= 6) line.ris = Pair{values[4], values[5]};
      if (gamma) {
        if (n >= 8) line.ricc = Pair{values[6], values[7]};
        if (n >= 10) line.rick = Pair{values[8], values[9]};
        if (n >= 12) line.ricl = Pair{values[10], values[11]};
      }
    }
  }
  if (s.lcon != 0) {
    KOVA_TRY(records::Tab1 tab, reader.tab1_record());
    s.continuum = ContinuousSpectrum{std::move(tab.table), tab.c1};
  }

  // With a continuum, lcov 1 gives the continuum covariance, 2 the discrete one, and any other
  // nonzero value (negative, 3, ...) both. Without a continuum, only lcov >= 2 or lcov < 0 reads
  // the discrete one. So lcov 1 reads nothing there.
  bool continuum_cov = false, discrete_cov = false;
  if (s.continuum) {
    if (s.lcov == 1) {
      continuum_cov = true;
    } else if (s.lcov == 2) {
      discrete_cov = true;
    } else if (s.lcov != 0) {
      continuum_cov = discrete_cov = true;
    }
  } else {
    discrete_cov = s.lcov >= 2 || s.lcov < 0;
  }
  if (continuum_cov) {
    KOVA_TRY(List list, reader.list_record());
    ContinuousCovariance c;
    c.lb = list.header.l2;
    c.np = list.header.n2;
    // Values alternate between the two vectors, starting with e. For example, [a, b, c] gives e =
    // {a, c} and f = {b}.
    for (std::size_t i = 0; i < list.values.size(); ++i)
      (i % 2 == 0 ? c.e : c.f).push_back(list.values[i]);
    s.continuum_covariance = std::move(c);
  }
  if (discrete_cov) {
    KOVA_TRY(List list, reader.list_record());
    DiscreteCovariance c;
    c.l1 = list.header.l1;
    c.lb = list.header.l2;
    c.nt = list.header.n1;
    c.ne = list.header.n2;
    // The split point is n2 clamped to the list. With 10 values, n2 = 3 puts 3 in head and 7 in
    // rest. An n2 of 0 or below puts all 10 in rest, and n2 = 20 puts all in head.
    const std::int64_t n2 = list.header.n2;
    std::size_t split = 0;
    if (n2 > 0)
      split = static_cast<std::uint64_t>(n2) < list.values.size() ? static_cast<std::size_t>(n2)
                                                                  : list.values.size();
    c.head.assign(list.values.begin(), list.values.begin() + static_cast<std::ptrdiff_t>(split));
    c.rest.assign(list.values.begin() + static_cast<std::ptrdiff_t>(split), list.values.end());
    s.discrete_covariance = std::move(c);
  }
  return {};
}

}  // namespace

// Reads the CONT head. If nst is 1, two LISTs follow and the function returns. Otherwise it reads
// the energies LIST, then the decay-mode LIST, then nsp spectra through read_spectrum, each
// spectrum fully before the next.
Result<Mf8Mt457> parse_mf8_mt457(Reader& reader) {
  KOVA_TRY(Cont head, reader.cont_record());
  Mf8Mt457 out;
  out.za = truncate(head.c1);
  out.awr = head.c2;
  out.lis = head.l1;
  out.liso = head.l2;
  out.nst = head.n1;
  out.nsp = head.n2;

  if (out.nst == 1) {
    // A stable nucleus: an energy LIST of zeros, then spin and parity.
    KOVA_TRY_VOID(reader.list_record());
    KOVA_TRY(List spin, reader.list_record());
    out.spi = spin.header.c1;
    out.par = spin.header.c2;
    return out;
  }

  KOVA_TRY(List energies, reader.list_record());
  out.half_life = Pair{energies.header.c1, energies.header.c2};
  // Integer division: an n1 of 7 gives nc = 3.
  out.nc = energies.header.n1 / 2;
  // The reserve counts a short last pair, so 5 values reserve 3 pairs.
  out.mean_energies.reserve((energies.values.size() + 1) / 2);
  for (std::size_t i = 0; i < energies.values.size(); i += 2)
    out.mean_energies.emplace_back(energies.values[i], energies.at(i + 1));

  KOVA_TRY(List modes, reader.list_record());
  out.spi = modes.header.c1;
  out.par = modes.header.c2;
  out.ndk = modes.header.n2;
  if (out.ndk > 0) {
    const auto ndk = static_cast<std::uint64_t>(out.ndk);
    // The count is checked before anything is reserved. For example, 13 values supply 3 six-value
    // records, so NDK = 3 passes, while 12 values supply 2 and NDK = 3 fails.
    if (ndk > supplied(modes, 6))
      return error::fail(
          Error::mismatched("the decay-mode count NDK and the length of the decay-mode LIST"));
    out.modes.reserve(ndk);
    for (std::size_t k = 0; k < ndk; ++k) {
      const std::size_t b = 6 * k;
      out.modes.push_back(DecayMode{modes.at(b), modes.at(b + 1), modes.at(b + 2),
                                    modes.at(b + 3), modes.at(b + 4), modes.at(b + 5)});
    }
  }

  // A spectrum takes at least a line.
  if (out.nsp > 0) out.spectra.reserve(std::min(static_cast<std::size_t>(out.nsp), reader.remaining()));
  // A negative nsp reads no spectra. The first spectrum that fails returns its error, and the
  // spectra already read are dropped.
  for (std::int64_t k = 0; k < out.nsp; ++k) {
    Spectrum s;
    KOVA_TRY_VOID(read_spectrum(reader, s));
    out.spectra.push_back(std::move(s));
  }
  return out;
}

// Reads the CONT head, then one LIST per unit of head.l1, each with its own product table.
Result<Mf8Mt454> parse_mf8_mt454(Reader& reader) {
  KOVA_TRY(Cont head, reader.cont_record());
  Mf8Mt454 out;
  out.za = truncate(head.c1);
  out.awr = head.c2;
  // le is one less than the LIST count, so l1 = 3 gives le = 2. At the int64 minimum, le keeps l1
  // itself.
  out.le = head.l1 - 1;
  if (head.l1 == std::numeric_limits<std::int64_t>::min()) out.le = head.l1;
  for (std::int64_t e = 0; e < head.l1; ++e) {
    KOVA_TRY(List list, reader.list_record());
    FissionYields y;
    y.e = list.header.c1;
    y.i = list.header.l1;
    y.nn = list.header.n1;
    y.nfp = list.header.n2;
    if (y.nfp > 0) {
      const auto nfp = static_cast<std::uint64_t>(y.nfp);
      // Each product takes four values, so the check matches supplied(list, 4). For example, NFP =
      // 3 needs at least 9 values.
      if (nfp > supplied(list, 4))
        return error::fail(
            Error::mismatched("the product count NFP and the length of a fission-yield LIST"));
      y.products.reserve(nfp);
      for (std::size_t k = 0; k < nfp; ++k) {
        const std::size_t b = 4 * k;
        y.products.push_back(
            FissionProduct{list.at(b), list.at(b + 1), list.at(b + 2), list.at(b + 3)});
      }
    }
    out.yields.push_back(std::move(y));
  }
  return out;
}

// Reads the CONT head, then ns subsections. When no is 0, each subsection is a LIST split into six
// columns. Otherwise each is a bare CONT, and the column vectors and nd stay at their defaults.
Result<Mf8> parse_mf8(Reader& reader) {
  KOVA_TRY(Cont head, reader.cont_record());
  Mf8 out;
  out.za = truncate(head.c1);
  out.awr = head.c2;
  out.lis = head.l1;
  out.liso = head.l2;
  out.ns = head.n1;
  out.no = head.n2;
  for (std::int64_t k = 0; k < out.ns; ++k) {
    ProductionSubsection sub;
    if (out.no == 0) {
      KOVA_TRY(List list, reader.list_record());
      sub.zap = list.header.c1;
      sub.elfs = list.header.c2;
      sub.lmf = list.header.l1;
      sub.lfs = list.header.l2;
      // nd counts only whole rows of six, while the columns take every value. For example, 14
      // values give nd = 2 but three entries each in hl and rtyp.
      sub.nd = static_cast<std::int64_t>(list.values.size() / 6);
      std::vector<double>* columns[6] = {&sub.hl, &sub.rtyp, &sub.zan, &sub.br, &sub.end, &sub.ct};
      for (std::size_t i = 0; i < list.values.size(); ++i) columns[i % 6]->push_back(list.values[i]);
    } else {
      KOVA_TRY(Cont c, reader.cont_record());
      sub.zap = c.c1;
      sub.elfs = c.c2;
      sub.lmf = c.l1;
      sub.lfs = c.l2;
    }
    out.subsections.push_back(std::move(sub));
  }
  return out;
}

// mf is stored as passed and not checked. The code reads ns TAB1 records, each becoming one
// IsomerLevel with the TAB1's c1, c2, l1, l2 and table.
Result<Mf9Mf10> parse_mf9_mf10(Reader& reader, std::int32_t mf) {
  KOVA_TRY(Cont head, reader.cont_record());
  Mf9Mf10 out;
  out.za = truncate(head.c1);
  out.awr = head.c2;
  out.lis = head.l1;
  out.ns = head.n1;
  out.mf = mf;
  for (std::int64_t k = 0; k < out.ns; ++k) {
    KOVA_TRY(records::Tab1 tab, reader.tab1_record());
    out.levels.push_back(IsomerLevel{tab.c1, tab.c2, tab.l1, tab.l2, std::move(tab.table)});
  }
  return out;
}

}  // namespace endf::mf::mf8
