// Electro-atomic products (MF=26), form factors (MF=27) and atomic
// relaxation (MF=28).
#include "endf/mf/atomic.hpp"

#include "endf/records.hpp"
#include "section_support.hpp"

namespace endf::mf::atomic {

using support::count;

// Reads a CONT head and then N1 products in sequence; each product is a TAB1 yield whose L2 picks
// the law data that follows it in the file.
Result<Mf26> parse_mf26(records::Reader& reader) {
  KOVA_TRY(records::Cont head, reader.cont_record());
  Mf26 out;
  out.za = support::truncate(head.c1);
  out.awr = head.c2;
  out.nk = head.n1;
  const std::size_t nk = count(head.n1);
  for (std::size_t k = 0; k < nk; ++k) {
    KOVA_TRY(records::Tab1 yield, reader.tab1_record());
    AtomicProduct p;
    p.zap = support::truncate(yield.c1);
    p.awp = yield.c2;
    p.law = yield.l2;
    p.yield = std::move(yield.table);
    // Only laws 8, 2 and 1 read further records; any other law leaves law_data as constructed and
    // reads nothing, so the next record is taken as the next product's yield TAB1.
    if (p.law == 8) {
      KOVA_TRY(records::Tab1 transfer, reader.tab1_record());
      p.law_data = EnergyTransfer{std::move(transfer.table)};
    } else if (p.law == 2) {
      KOVA_TRY(p.law_data, mf6::parse_discrete_two_body(reader));
    } else if (p.law == 1) {
      KOVA_TRY(p.law_data, mf6::parse_continuum_energy_angle(reader));
    }
    out.products.push_back(std::move(p));
  }
  return out;
}

// Reads a CONT head and then N1 subshells, one LIST each, keeping the LIST header's C1 and N2 with
// its values.
Result<Mf28> parse_mf28(records::Reader& reader) {
  KOVA_TRY(records::Cont head, reader.cont_record());
  Mf28 out;
  out.za = support::truncate(head.c1);
  out.awr = head.c2;
  out.nss = head.n1;
  const std::size_t nss = count(head.n1);
  for (std::size_t k = 0; k < nss; ++k) {
    KOVA_TRY(records::List list, reader.list_record());
    const auto& v = list.values;
    // Values 0 and 1 are EBI and ELN; the transitions follow in rows of six
    // (SUBJ, SUBK, ETR, FTR, 0, 0) from position 6.
    const std::vector<double> rows = support::slice(v, 6, v.size());
    // Each column call takes one field from every row of six, so the last two values of each row
    // are never kept.
    out.subshells.push_back(Subshell{list.header.c1, list.header.n2, support::value_at(v, 0),
                                     support::value_at(v, 1), support::column(rows, 6, 0),
                                     support::column(rows, 6, 1), support::column(rows, 6, 2),
                                     support::column(rows, 6, 3)});
  }
  return out;
}

}  // namespace endf::mf::atomic
