// MF=32 resonance-parameter covariances.
#include "endf/mf/mf32.hpp"

#include "section_support.hpp"

namespace endf::mf::mf32 {
namespace {

using support::count;
using Wide = __int128;

// Reads an MF=32 resonance-parameter covariance section, checking each LIST's length against the
// counts in its header before keeping the values, and refusing with an unsupported error any
// layout it does not read. parse_mf32 walks isotopes and ranges and dispatches on LRU and LRF to
// breit_wigner_or_reich_moore, r_matrix_limited or unresolved; the compact forms then call
// parse_correlation. Size arithmetic uses 128-bit integers, with capped and triangle keeping sums
// and packed-matrix sizes from overflowing. Problems that do not stop the parse, negative diagonal
// variances and out-of-range correlation indices, are appended to the section's defects, tagged
// with isotope, range and block.
std::unexpected<Error> refuse(const char* what) { return error::fail(Error::unsupported(what)); }

// Counts from the file multiply and add in 128 bits; sums are capped far
// above any list length so that they cannot overflow either.
constexpr Wide CAP = static_cast<Wide>(1) << 100;
// Used on running parameter totals: a sum that reaches 2^100 stays there, so adding another
// product of two 64-bit counts cannot overflow 128 bits.
Wide capped(Wide v) { return v > CAP ? CAP : v; }

// n(n+1)/2; a dimension beyond any list gives a value beyond any length.
Wide triangle(Wide n) {
  // Above 2^62 the product n(n+1) could exceed the 128-bit range, so CAP is returned instead; CAP
  // exceeds any list length, so the length comparison fails. E.g. n = 4 gives 10.
  if (n > (static_cast<Wide>(1) << 62)) return CAP;
  return n * (n + 1) / 2;
}

Wide length(const records::List& list) { return static_cast<Wide>(list.values.size()); }

std::vector<double> tail(const std::vector<double>& v, std::size_t from) {
  return support::slice(v, from, v.size());
}

// DAP when ISR = 1: C2 of a CONT for LRF = 2, the values of a LIST otherwise.
Result<std::optional<std::vector<double>>> scattering_radius_uncertainty(records::Reader& reader,
                                                                         std::int64_t isr,
                                                                         std::int64_t lrf) {
  // With ISR other than 1 no DAP record is present, so nothing is read.
  if (isr != 1) return std::optional<std::vector<double>>{};
  if (lrf == 2) {
    KOVA_TRY(records::Cont c, reader.cont_record());
    // The single C2 is wrapped in a one-element vector so that both record forms share a type.
    return std::optional<std::vector<double>>{std::vector<double>{c.c2}};
  }
  KOVA_TRY(records::List list, reader.list_record());
  return std::optional<std::vector<double>>{std::move(list.values)};
}

// Isotope and range indexes carried down to the readers so that each defect records where it was
// found.
struct Place {
  std::size_t isotope;
  std::size_t range;
};

// Reads one LRF=2 or LRF=3 range: L2 and N2 of the next CONT give LCOMP and ISR, choosing the
// compatible form (LCOMP=0), the compact form with a correlation part (LCOMP=2) or the general
// block form (LCOMP=1).
Result<RangeCovariance> breit_wigner_or_reich_moore(records::Reader& reader, std::int64_t lrf,
                                                    Place at, std::vector<Defect>& defects) {
  KOVA_TRY(records::Cont c, reader.cont_record());
  const std::int64_t lcomp = c.l2, isr = c.n2;
  if (lcomp == 0) {
    if (lrf != 2)
      return refuse(
          "the MF=32 compatible format (LCOMP=0) for anything but Breit-Wigner parameters");
    if (isr != 0)
      return refuse(
          "a scattering radius uncertainty in the MF=32 compatible format (LCOMP=0 with ISR>0)");
    Compatible out{c.c1, c.c2, c.n1, {}};
    const std::size_t nls = count(c.n1);
    for (std::size_t l = 0; l < nls; ++l) {
      KOVA_TRY(records::List list, reader.list_record());
      // Each resonance takes 18 values, so NRS = 2 needs exactly 36; the product is formed in 128
      // bits so that a huge N2 cannot wrap.
      if (length(list) != Wide{18} * list.header.n2)
        return refuse("an MF=32 LCOMP=0 LIST's length and 18*NRS");
      out.sections.push_back(CompatibleSection{list.header.c1, list.header.l1, list.header.n2,
                                               rows(list.values, 18)});
    }
    return RangeCovariance{std::move(out)};
  }
  if (lcomp != 1 && lcomp != 2) return refuse("an MF=32 LCOMP other than 0, 1 or 2");
  if (isr != 0 && isr != 1) return refuse("an MF=32 ISR flag other than 0 or 1");
  // For both LCOMP 1 and 2, the DAP record comes before the parameter LIST.
  KOVA_TRY(auto dap, scattering_radius_uncertainty(reader, isr, lrf));
  if (lcomp == 2) {
    KOVA_TRY(records::List list, reader.list_record());
    const auto& h = list.header;
    // Twelve values per resonance: six parameters, then their six uncertainties.
    if (length(list) != Wide{12} * h.n2)
      return refuse("an MF=32 LCOMP=2 LIST's length and 12*NRSA");
    Compact out;
    out.spi = c.c1;
    out.ap = c.c2;
    out.l1 = c.l1;
    out.isr = isr;
    out.dap = std::move(dap);
    out.awri = h.c1;
    out.qx = h.c2;
    out.lrx = h.l2;
    out.nrsa = h.n2;
    // The length check above proved the list is exactly 12 * NRSA long, so this loop reads NRSA
    // resonances and leaves nothing over.
    for (std::size_t i = 0; i + 12 <= list.values.size(); i += 12) {
      CompactResonance r;
      for (std::size_t k = 0; k < 6; ++k) {
        r.parameters[k] = list.values[i + k];
        r.uncertainties[k] = list.values[i + 6 + k];
      }
      out.resonances.push_back(r);
    }
    // The correlation records follow the resonance LIST directly.
    KOVA_TRY(out.correlation, parse_correlation(reader, at.isotope, at.range, defects));
    return RangeCovariance{std::move(out)};
  }
  KOVA_TRY(records::Cont bc, reader.cont_record());
  // Only short-range blocks are read; N2 of this CONT counts long-range subsections.
  if (bc.n2 != 0) return refuse("MF=32 long-range covariance subsections (NLRS>0)");
  General out;
  out.spi = c.c1;
  out.ap = c.c2;
  out.l1 = c.l1;
  out.isr = isr;
  out.dap = std::move(dap);
  out.awri = bc.c1;
  out.nsrs = bc.n1;
  const std::size_t nsrs = count(bc.n1);
  for (std::size_t b = 0; b < nsrs; ++b) {
    KOVA_TRY(records::List list, reader.list_record());
    const Wide mpar = count(list.header.l1), nrb = count(list.header.n2);
    // Checked first so that the subtraction in the next check cannot go below zero.
    if (length(list) < 6 * nrb)
      return refuse("an MF=32 LCOMP=1 block's length and its NRB resonances");
    const Wide n = mpar * nrb;
    // After the 6 * NRB resonance values comes the packed upper triangle of an (MPAR * NRB)-square
    // matrix; e.g. MPAR = 3 and NRB = 2 give n = 6, so the LIST must hold 12 + 21 = 33 values.
    if (length(list) - 6 * nrb != triangle(n))
      return refuse("an MF=32 LCOMP=1 block's NVS and MPAR*NRB");
    // 6 * NRB was just shown to be no larger than the list length, so this cast stays in range.
    const auto resonance_values = static_cast<std::size_t>(6 * nrb);
    CovarianceBlock block;
    block.resonances = rows(support::slice(list.values, 0, resonance_values), 6);
    block.covariance = tail(list.values, resonance_values);
    block.mpar = list.header.l1;
    block.nrb = list.header.n2;
    block.dimension = static_cast<std::size_t>(n);
    // The block index b places the defect within its range.
    flag_negative_variances(block.covariance, block.dimension, at.isotope, at.range, b, defects);
    out.blocks.push_back(std::move(block));
  }
  return RangeCovariance{std::move(out)};
}

// Reads one LRF=7 range: the CONT gives IFG, NJS, LCOMP and ISR, then comes an optional DAP
// record, then the compact layout with a correlation part (LCOMP=2) or the general block layout
// (LCOMP=1).
Result<RangeCovariance> r_matrix_limited(records::Reader& reader, Place at,
                                         std::vector<Defect>& defects) {
  KOVA_TRY(records::Cont c, reader.cont_record());
  const std::int64_t lcomp = c.l2, isr = c.n2;
  if (isr != 0 && isr != 1) return refuse("an MF=32 ISR flag other than 0 or 1");
  // Passing 7 as the LRF makes a present DAP a LIST rather than a CONT.
  KOVA_TRY(auto dap, scattering_radius_uncertainty(reader, isr, 7));
  if (lcomp == 2) {
    CompactRMatrix out;
    out.ifg = c.l1;
    out.njs = c.n1;
    out.isr = isr;
    out.dap = std::move(dap);
    KOVA_TRY(records::List pairs, reader.list_record());
    if (length(pairs) != Wide{12} * pairs.header.l1)
      return refuse("an MF=32 LRF=7 particle pair LIST's length and 12*NPP");
    out.npp = pairs.header.l1;
    out.l2 = pairs.header.l2;
    out.particle_pairs = rows(pairs.values, 12);
    const std::size_t njs = count(c.n1);
    for (std::size_t j = 0; j < njs; ++j) {
      KOVA_TRY(records::List ch, reader.list_record());
      if (length(ch) != Wide{6} * ch.header.n2)
        return refuse("an MF=32 LRF=7 channel LIST's length and 6*NCH");
      KOVA_TRY(records::List res, reader.list_record());
      // NCH comes from N2 of the channel LIST, NRSA from L2 of the resonance LIST.
      const std::int64_t nch = ch.header.n2, nrsa = res.header.l2;
      const std::size_t len = res.values.size();
      bool accepted = false;
      if (nrsa == 0) {
        accepted = len == 0;
      } else if (nrsa > 0 && len % static_cast<std::uint64_t>(nrsa) == 0) {
        const std::size_t per = len / static_cast<std::uint64_t>(nrsa);
        // Parameters and uncertainties: an even count, more than 2 NCH.
        accepted = per % 2 == 0 && static_cast<Wide>(nch) < static_cast<Wide>(per / 2);
      }
      if (!accepted)
        return refuse("an MF=32 LRF=7 LCOMP=2 resonance LIST's length and NCH and NRSA");
      out.spin_groups.push_back(CompactSpinGroup{rows(ch.values, 6), std::move(res.values),
                                                 ch.header.c1, ch.header.c2, nch, nrsa,
                                                 res.header.n2});
    }
    KOVA_TRY(out.correlation, parse_correlation(reader, at.isotope, at.range, defects));
    return RangeCovariance{std::move(out)};
  }
  if (lcomp != 1)
    return refuse("an MF=32 R-matrix limited range with LCOMP other than 1 or 2");
  KOVA_TRY(records::Cont bc, reader.cont_record());
  if (bc.n2 != 0) return refuse("MF=32 long-range covariance subsections (NLRS>0)");
  GeneralRMatrix out;
  out.ifg = c.l1;
  out.njs = c.n1;
  out.isr = isr;
  out.dap = std::move(dap);
  out.c1 = bc.c1;
  out.nsrs = bc.n1;
  const std::size_t nsrs = count(bc.n1);
  for (std::size_t b = 0; b < nsrs; ++b) {
    KOVA_TRY(records::Cont head, reader.cont_record());
    RMatrixBlock block;
    Wide parameters = 0;
    // L1 of the block head counts the spin-group LISTs in this block.
    const std::size_t njsx = count(head.l1);
    for (std::size_t j = 0; j < njsx; ++j) {
      KOVA_TRY(records::List sg, reader.list_record());
      const std::int64_t nch = sg.header.l1, nrb = sg.header.l2;
      const std::size_t len = sg.values.size();
      bool accepted = false;
      if (nch >= 0 && nrb >= 0) {
        if (nrb == 0) {
          accepted = len == 0;
        } else if (len % static_cast<std::uint64_t>(nrb) == 0) {
          // Each resonance row must hold more than NCH values; e.g. NCH = 2, NRB = 3 and 12 values
          // give rows of 4, which passes.
          accepted = static_cast<Wide>(len / static_cast<std::uint64_t>(nrb)) > nch;
        }
      }
      if (!accepted)
        return refuse("an MF=32 LRF=7 LCOMP=1 spin group's length and NCH and NRB");
      // Each resonance contributes NCH + 1 parameters, so NRB = 3 and NCH = 2 add 9; the sum is
      // capped so that many spin groups cannot overflow it.
      parameters = capped(parameters + static_cast<Wide>(nrb) * (static_cast<Wide>(nch) + 1));
      block.spin_groups.push_back(
          RMatrixBlockSpinGroup{std::move(sg.values), nch, nrb, sg.header.n2});
    }
    KOVA_TRY(records::List cov, reader.list_record());
    block.nparb = cov.header.n2;
    // NPARB must equal the parameter count summed over the block's spin groups; a capped sum
    // cannot match any 64-bit NPARB.
    if (static_cast<Wide>(block.nparb) != parameters)
      return refuse("an MF=32 LRF=7 LCOMP=1 block's NPARB and its spin groups");
    // The covariance LIST holds the packed upper triangle, so NPARB = 9 needs 45 values.
    if (length(cov) != triangle(block.nparb))
      return refuse("an MF=32 LRF=7 LCOMP=1 block's length and NPARB");
    block.covariance = std::move(cov.values);
    // NPARB is non-negative here, having equalled a sum of non-negative terms.
    flag_negative_variances(block.covariance, static_cast<std::size_t>(block.nparb), at.isotope,
                            at.range, b, defects);
    out.blocks.push_back(std::move(block));
  }
  return RangeCovariance{std::move(out)};
}

// Reads an LRU=2, LRF=1 range: a CONT, one LIST per L with six values per (L, J) pair, then one
// covariance LIST over MPAR parameters per pair.
Result<RangeCovariance> unresolved(records::Reader& reader, Place at,
                                   std::vector<Defect>& defects) {
  KOVA_TRY(records::Cont c, reader.cont_record());
  Unresolved out;
  out.spi = c.c1;
  out.ap = c.c2;
  out.l1 = c.l1;
  out.nls = c.n1;
  Wide pairs = 0;
  const std::size_t nls = count(c.n1);
  for (std::size_t l = 0; l < nls; ++l) {
    KOVA_TRY(records::List list, reader.list_record());
    if (length(list) != Wide{6} * list.header.n2)
      return refuse("an MF=32 unresolved LIST's length and 6*NJS");
    // Sum of NJS over all L values; each N2 has just been tied to its list's length, so it cannot
    // be negative.
    pairs += list.header.n2;
    out.l_values.push_back(
        UnresolvedL{list.header.c1, list.header.l1, list.header.n2, rows(list.values, 6)});
  }
  KOVA_TRY(records::List cov, reader.list_record());
  out.mpar = cov.header.l1;
  out.npar = cov.header.n2;
  // Each NJS matched its LIST's length, so `pairs` is bounded by the input.
  if (static_cast<Wide>(out.npar) != static_cast<Wide>(out.mpar) * pairs)
    return refuse("an MF=32 unresolved NPAR and MPAR times the number of (L, J) pairs");
  // E.g. MPAR = 2 with three (L, J) pairs gives NPAR = 6 and a 21-value covariance LIST.
  if (length(cov) != triangle(out.npar))
    return refuse("an MF=32 unresolved covariance's length and NPAR");
  out.covariance = std::move(cov.values);
  // An unresolved range has one covariance matrix, recorded as block 0.
  flag_negative_variances(out.covariance, static_cast<std::size_t>(count(out.npar)), at.isotope,
                          at.range, 0, defects);
  return RangeCovariance{std::move(out)};
}

}  // namespace

// Compares NDIGIT, NNN and, in order, every line's II, JJ and values; different line counts are
// unequal.
bool operator==(const CompactCorrelation& a, const CompactCorrelation& b) {
  if (a.ndigit != b.ndigit || a.nnn != b.nnn || a.lines.size() != b.lines.size()) return false;
  for (std::size_t i = 0; i < a.lines.size(); ++i)
    if (a.lines[i].ii != b.lines[i].ii || a.lines[i].jj != b.lines[i].jj ||
        a.lines[i].values != b.lines[i].values)
      return false;
  return true;
}

// Cuts values into consecutive rows of the given width and drops trailing values that do not fill
// a row; width 0 yields no rows rather than dividing by zero. E.g. 14 values at width 6 give two
// rows.
Rows rows(const std::vector<double>& values, std::size_t width) {
  Rows out;
  if (width == 0) return out;
  out.reserve(values.size() / width);
  for (std::size_t i = 0; i + width <= values.size(); i += width)
    out.emplace_back(values.begin() + static_cast<std::ptrdiff_t>(i),
                     values.begin() + static_cast<std::ptrdiff_t>(i + width));
  return out;
}

// Checks each diagonal entry of a packed upper-triangular matrix of the given dimension and
// appends a NegativeVariance for every one below zero.
void flag_negative_variances(const std::vector<double>& packed, std::size_t dimension,
                             std::size_t isotope, std::size_t range, std::size_t block,
                             std::vector<Defect>& defects) {
  for (std::size_t j = 0; j < dimension; ++j) {
    // Row j of the upper triangle starts at j N - j (j - 1) / 2.
    const Wide at = static_cast<Wide>(j) * dimension - static_cast<Wide>(j) * (static_cast<Wide>(j) - 1) / 2;
    // For N = 3 the diagonals sit at 0, 3 and 5; the scan stops at the first diagonal beyond the
    // list's end.
    if (at >= static_cast<Wide>(packed.size())) break;
    const double v = packed[static_cast<std::size_t>(at)];
    if (v < 0.0) defects.emplace_back(NegativeVariance{isotope, range, block, j, v});
  }
}

// Reads the compact correlation part: a CONT giving NDIGIT, NNN and NM, then NM INTG lines read
// with NDIGIT as their digit width.
Result<CompactCorrelation> parse_correlation(records::Reader& reader, std::size_t isotope,
                                             std::size_t range, std::vector<Defect>& defects) {
  KOVA_TRY(records::Cont c, reader.cont_record());
  CompactCorrelation out;
  out.ndigit = c.l1;
  out.nnn = c.l2;
  const std::size_t nm = count(c.n1);
  for (std::size_t i = 0; i < nm; ++i) {
    KOVA_TRY(records::IntgLine line, reader.intg_line(out.ndigit));
    // Out-of-range indices are recorded as defects, not errors, and the line is still kept; e.g.
    // NNN = 10 with II = 11 is flagged.
    if (line.ii <= 0 || line.ii > out.nnn || line.jj <= 0)
      defects.emplace_back(CorrelationIndex{isotope, range, i, line.ii, line.jj, out.nnn});
    out.lines.push_back(std::move(line));
  }
  return out;
}

// Reads the section head, then per isotope a CONT and per range a CONT whose LRU and LRF choose
// the reader; the first refusal or read error ends the whole section.
Result<Mf32> parse_mf32(records::Reader& reader) {
  KOVA_TRY(records::Cont head, reader.cont_record());
  Mf32 out;
  out.za = support::truncate(head.c1);
  out.awr = head.c2;
  out.nis = head.n1;
  const std::size_t nis = count(head.n1);
  for (std::size_t i = 0; i < nis; ++i) {
    KOVA_TRY(records::Cont ic, reader.cont_record());
    Isotope iso{ic.c1, ic.c2, ic.l2, ic.n1, {}};
    const std::size_t ner = count(ic.n1);
    for (std::size_t r = 0; r < ner; ++r) {
      KOVA_TRY(records::Cont rc, reader.cont_record());
      const std::int64_t lru = rc.l1, lrf = rc.l2;
      // A nonzero NRO is refused before any of the range body is read.
      if (rc.n1 != 0)
        return refuse("an energy-dependent scattering radius covariance in MF=32 (NRO/=0)");
      const Place at{i, r};
      // Starts as an error so that every branch either assigns it or returns.
      Result<RangeCovariance> cov = std::unexpected(Error::unsupported(""));
      if (lru == 1 && lrf == 1) {
        return refuse("single-level Breit-Wigner covariances in MF=32 (LRF=1)");
      } else if (lru == 1 && lrf == 4) {
        return refuse("Adler-Adler covariances in MF=32 (LRF=4)");
      } else if (lru == 1 && (lrf == 2 || lrf == 3)) {
        cov = breit_wigner_or_reich_moore(reader, lrf, at, out.defects);
      } else if (lru == 1 && lrf == 7) {
        cov = r_matrix_limited(reader, at, out.defects);
      } else if (lru == 2 && lrf == 1) {
        cov = unresolved(reader, at, out.defects);
      } else if (lru == 2) {
        return refuse("an MF=32 unresolved range with LRF other than 1");
      } else {
        return refuse("an MF=32 range with an unrecognised LRU or LRF");
      }
      // Errors from the range readers are passed up unchanged.
      if (!cov) return std::unexpected(std::move(cov).error());
      iso.ranges.push_back(Range{rc.c1, rc.c2, lru, lrf, rc.n1, rc.n2, std::move(*cov)});
    }
    out.isotopes.push_back(std::move(iso));
  }
  return out;
}

}  // namespace endf::mf::mf32
