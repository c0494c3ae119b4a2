// MF=6 product energy-angle distributions: per product a yield table and the
// data of its law (LAW 1 continuum, 2 two-body, 5 charged-particle elastic,
// 6 n-body phase space, 7 laboratory angle-energy).
#include "endf/mf/mf6.hpp"

#include <algorithm>

#include "endf/records.hpp"
#include "section_support.hpp"

namespace endf::mf::mf6 {

using support::count;

// Reads an MF=6 section: a head CONT counting products, then for each product a yield TAB1 whose
// L2 names the law, followed by that law's records. LAW 1, 2, 5 and 7 each read a TAB2 and then
// one record set per incident energy; LAW 6 reads one CONT; every other LAW reads nothing more and
// stores NoLawData. All readers consume records in file order from one reader, so each must read
// exactly its law's records for the next product's yield table to line up.
Result<ContinuumEnergyAngle> parse_continuum_energy_angle(records::Reader& reader) {
  KOVA_TRY(auto tab2, reader.tab2_record());
  ContinuumEnergyAngle out;
  out.interpolation = std::move(tab2.second);
  out.lang = tab2.first.l1;
  out.lep = tab2.first.l2;
  out.nr = tab2.first.n1;
  out.ne = tab2.first.n2;
  const std::size_t ne = count(out.ne);
  // Each LIST takes at least a line, so a count beyond the section's lines
  // stops at its end.
  const std::size_t expected = std::min(ne, reader.remaining());
  out.energies.reserve(expected);
  out.subsections.reserve(expected);
  // Each LIST's values pass through one buffer on their way into the rows.
  std::vector<double> v;
  for (std::size_t i = 0; i < ne; ++i) {
    KOVA_TRY(const records::Cont h, reader.list_values(v));
    out.energies.push_back(h.c2);
    ContinuumSubsection& sub = out.subsections.emplace_back();
    sub.nd = h.l1;
    sub.na = h.l2;
    sub.nw = h.n1;
    sub.nep = h.n2;
    // Rows of NA + 2 values: E' and its NA + 1 coefficients.  The width is
    // capped by the list itself, so an absurd NA cannot overflow; a short
    // last row keeps what the list holds.
    const std::size_t na = std::min<std::size_t>(count(sub.na), v.size());
    const std::size_t width = na + 2;
    // Rows are the smaller of NEP and the ceiling of length over width; e.g. NA = 1 gives width 3,
    // and 7 values give three rows, the last holding a single value.
    const std::size_t rows = std::min(count(sub.nep), (v.size() + width - 1) / width);
    sub.outgoing_energies.reserve(rows);
    sub.coefficients.reserve(rows);
    for (std::size_t row = 0, pos = 0; row < rows; ++row, pos += width) {
      sub.outgoing_energies.push_back(v[pos]);
      sub.coefficients.push_back(support::slice(v, pos + 1, pos + width));
    }
  }
  return out;
}

// LAW 2: a TAB2, then one LIST per incident energy, whose C2 is kept as the energy and whose
// values are kept whole.
Result<DiscreteTwoBody> parse_discrete_two_body(records::Reader& reader) {
  KOVA_TRY(auto tab2, reader.tab2_record());
  DiscreteTwoBody out;
  out.interpolation = std::move(tab2.second);
  out.nr = tab2.first.n1;
  out.ne = tab2.first.n2;
  const std::size_t ne = count(out.ne);
  for (std::size_t i = 0; i < ne; ++i) {
    KOVA_TRY(records::List list, reader.list_record());
    out.energies.push_back(list.header.c2);
    out.subsections.push_back(DiscreteTwoBodySubsection{std::move(list.values), list.header.l1,
                                                        list.header.n1, list.header.n2});
  }
  return out;
}

namespace {

// LAW 5: like LAW 2, but the incident energy stays inside each subsection instead of a separate
// energies vector, and SPI and LIDP come from the TAB2 head.
Result<ChargedParticleElastic> parse_charged_particle_elastic(records::Reader& reader) {
  KOVA_TRY(auto tab2, reader.tab2_record());
  ChargedParticleElastic out;
  out.interpolation = std::move(tab2.second);
  out.spi = tab2.first.c1;
  out.lidp = tab2.first.l1;
  out.ne = tab2.first.n2;
  const std::size_t ne = count(out.ne);
  for (std::size_t i = 0; i < ne; ++i) {
    KOVA_TRY(records::List list, reader.list_record());
    const records::Cont& h = list.header;
    out.subsections.push_back(
        ChargedParticleSubsection{std::move(list.values), h.c2, h.l1, h.n1, h.n2});
  }
  return out;
}

// LAW 7 nests two levels: per incident energy a TAB2 whose N2 counts TAB1 tables, and per table
// its C2 kept beside it in an AngleEntry.
Result<LaboratoryAngleEnergy> parse_laboratory_angle_energy(records::Reader& reader) {
  KOVA_TRY(auto tab2, reader.tab2_record());
  LaboratoryAngleEnergy out;
  out.interpolation = std::move(tab2.second);
  out.nr = tab2.first.n1;
  out.ne = tab2.first.n2;
  const std::size_t ne = count(out.ne);
  for (std::size_t i = 0; i < ne; ++i) {
    KOVA_TRY(auto inner, reader.tab2_record());
    LaboratorySubsection sub;
    sub.interpolation = std::move(inner.second);
    sub.e = inner.first.c2;
    sub.nrm = inner.first.n1;
    sub.nmu = inner.first.n2;
    const std::size_t nmu = count(sub.nmu);
    for (std::size_t j = 0; j < nmu; ++j) {
      KOVA_TRY(records::Tab1 tab, reader.tab1_record());
      sub.entries.push_back(AngleEntry{tab.c2, std::move(tab.table)});
    }
    out.subsections.push_back(std::move(sub));
  }
  return out;
}

}  // namespace

Result<Mf6> parse_mf6(records::Reader& reader) {
  KOVA_TRY(records::Cont head, reader.cont_record());
  Mf6 out;
  out.za = support::truncate(head.c1);
  out.awr = head.c2;
  out.jp = head.l1;
  out.lct = head.l2;
  out.nk = head.n1;
  const std::size_t nk = count(head.n1);
  for (std::size_t k = 0; k < nk; ++k) {
    KOVA_TRY(records::Tab1 yield, reader.tab1_record());
    Product product;
    product.zap = support::truncate(yield.c1);
    product.awp = yield.c2;
    product.lip = yield.l1;
    product.law = yield.l2;
    product.yield = std::move(yield.table);
    switch (product.law) {
      case 1: {
        KOVA_TRY(product.law_data, parse_continuum_energy_angle(reader));
        break;
      }
      case 2: {
        KOVA_TRY(product.law_data, parse_discrete_two_body(reader));
        break;
      }
      case 5: {
        KOVA_TRY(product.law_data, parse_charged_particle_elastic(reader));
        break;
      }
      case 6: {
        KOVA_TRY(records::Cont c, reader.cont_record());
        // Only C1 and N2 of the CONT are kept.
        product.law_data = NBodyPhaseSpace{c.c1, c.n2};
        break;
      }
      case 7: {
        KOVA_TRY(product.law_data, parse_laboratory_angle_energy(reader));
        break;
      }
      default:
        // No further records are read for these laws, so the next product's yield TAB1 follows
        // directly.
        product.law_data = NoLawData{};
        break;
    }
    out.products.push_back(std::move(product));
  }
  return out;
}

}  // namespace endf::mf::mf6
