/*
 * Checks read_covariance, which reads a nuclide's covariance.arrow table from a directory into a
 * list of CovarianceBlock values, or nothing when the file is absent. Rows are built as
 * column-name maps by header, written through section_rows and read back under the name Fe56, and
 * the kind column picks the Ni, Nc or Lumped alternative. An empty file gives an empty list, and
 * null numeric columns read as zero or empty. An unknown kind or a null mt refuses the whole read,
 * with a message naming the nuclide, the file and the zero-based row.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nuclear_data_schema/schema.hpp"
#include "pelm_nuclide/arrow/covariance_arrow.hpp"
#include "pelm_nuclide/covariance/expand.hpp"
#include "pelm_nuclide/testing/section_rows.hpp"

namespace {

using namespace pelm_nuclide::covariance;
using pelm_nuclide::arrow::covariance_arrow::read_covariance;
using section_rows::Row;
using F = std::vector<double>;

// Fills the key columns every row needs; each test adds the columns of the row's own kind.
Row header(std::int32_t mt, std::string kind) {
  return Row{{"mt", mt},
             {"subsection_idx", std::int32_t{0}},
             {"block_idx", std::int32_t{0}},
             {"kind", kind},
             {"mat", std::int32_t{2631}}};
}

// The scratch directory lives only for this call, and the read happens inside it, before the
// directory goes.
auto read_rows(const std::vector<Row>& rows) {
  section_rows::ScratchDir dir;
  section_rows::write_section(dir.path, "covariance.arrow",
                              section_rows::make_batch(nuclear_data_schema::covariance(), rows));
  return read_covariance(dir.path, "Fe56");
}

TEST(ReadCovariance, AbsentFileAndEmptyFile) {
  section_rows::ScratchDir dir;
  // A missing file is success with an empty optional, kept apart from a file with no rows, which
  // yields an empty list.
  const auto none = read_covariance(dir.path, "Fe56");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  const auto empty = read_rows({});
  ASSERT_TRUE(empty) << empty.error().message();
  ASSERT_TRUE(empty->has_value());
  EXPECT_TRUE((*empty)->empty());
}

TEST(ReadCovariance, ReadsEachKind) {
  Row ni = header(102, "ni");
  ni["mt1"] = std::int32_t{102};
  ni["xmf1"] = 0.0;
  ni["lb"] = std::int32_t{1};
  ni["np"] = std::int32_t{3};
  ni["lt"] = std::int32_t{0};
  ni["ek"] = F{1, 2, 3};
  ni["fk"] = F{0.01, 0.04, 0};
  Row nc = header(4, "nc");
  nc["block_idx"] = std::int32_t{1};
  nc["lty"] = std::int32_t{0};
  nc["e1"] = 1e5;
  nc["e2"] = 2e7;
  nc["ci"] = F{1, 1};
  nc["xmti"] = F{51, 91};
  Row lumped = header(4, "lumped");
  lumped["mtl"] = std::int32_t{851};
  Row five = header(16, "ni");
  five["lb"] = std::int32_t{5};
  five["ek"] = F{1, 2, 3};  // fkk left null

  const auto blocks = read_rows({ni, nc, lumped, five});
  ASSERT_TRUE(blocks) << blocks.error().message();
  ASSERT_EQ((*blocks)->size(), 4u);
  const auto& b = **blocks;

  EXPECT_EQ(b[0].mt, 102);
  EXPECT_EQ(b[0].mt1, 102);
  EXPECT_EQ(b[0].mat, 2631);
  // The Ni read from the table expands to the same 2x2 diagonal as the in-memory block of the same
  // shape.
  const auto expanded = expand::expand_ni(b[0]);
  ASSERT_TRUE(expanded);
  EXPECT_EQ(expanded->values, (F{0.01, 0, 0, 0.04}));

  const auto& n = std::get<Nc>(b[1].data);
  EXPECT_EQ(b[1].block_idx, 1);
  EXPECT_EQ(n.e1, 1e5);
  EXPECT_EQ(n.e2, 2e7);
  EXPECT_EQ(n.xmti, (F{51, 91}));
  // The ei column was never set, so its null reads as an empty vector.
  EXPECT_TRUE(n.ei.empty());

  EXPECT_TRUE(std::holds_alternative<Lumped>(b[2].data));
  EXPECT_EQ(b[2].mt, 4);
  EXPECT_EQ(b[2].mtl, 851);
  EXPECT_EQ(b[2].mat1, 0);  // null integers read as 0
  EXPECT_EQ(b[2].xlfs1, 0.0);

  EXPECT_TRUE(std::get<Ni>(b[3].data).fkk.empty());
  // The reader accepts the null fkk as empty, and the code-5 block is refused only later, by
  // expansion.
  EXPECT_EQ(expand::expand_ni(b[3]), std::unexpected(expand::Unsupported(expand::Malformed{})));
}

TEST(ReadCovariance, RefusesUnknownKindsAndRowsWithoutMt) {
  Row no_mt = header(4, "lumped");
  no_mt.erase("mt");
  Row both = header(4, "Lumped");
  both.erase("mt");
  struct Case {
    std::vector<Row> rows;
    std::string message;
  };
  // The fourth row, with upper-case "NI", is reported as row 3 because rows count from zero and
  // kinds match exactly. When mt is null and the kind is also unknown, the kind error is the one
  // reported.
  const std::vector<Case> cases = {
      {{header(1, "ni"), header(2, "ni"), header(3, "nc"), header(102, "NI")},
       "Fe56 covariance.arrow row 3: unknown kind \"NI\"; expected \"ni\", \"nc\" or \"lumped\""},
      {{no_mt}, "Fe56 covariance.arrow row 0: mt is null, and it is the key"},
      {{both}, "Fe56 covariance.arrow row 0: unknown kind \"Lumped\"; expected \"ni\", \"nc\" or \"lumped\""},
  };
  for (const auto& c : cases) {
    const auto blocks = read_rows(c.rows);
    ASSERT_FALSE(blocks) << c.message;
    EXPECT_EQ(blocks.error().message(), c.message);
  }
}

}  // namespace
