// branching/branching.arrow and branching/branching_covariance.arrow as
// written, read back through the chain's branching reader.
#include <cstdint>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "branching_fixtures.hpp"
#include "convert_fixtures.hpp"
#include "kova/chain_arrow.hpp"
#include "kova/chain_arrow_branching.hpp"
#include "kova_convert/branching/writers.hpp"

namespace b = kova_convert::branching;
using namespace convert_test;

namespace {

// Two states: the first with LMF 10, an MF=3 curve and the Energy route, the second with its
// optional fields empty, no curve and the Unresolved route.
b::BranchingRow sample_row() {
  b::BranchingRow r;
  r.nuclide = "Nb93";
  r.reaction = "(n,n')";
  r.target = "Nb93_m1";
  r.quantity = "cross_section";
  r.energy = {1e6, 2e6, 2e6, 3e6};
  r.values = {0.1, 0.2, 0.3, 0.3};
  // The curve steps at 2e6 from 2 to 4 and ends at 2.5e6.
  auto mf3 = std::make_shared<const endf::function::Tabulated1D>(
      endf::function::Tabulated1D::new_({1e6, 2e6, 2e6, 2.5e6}, {1, 2, 4, 5}));
  r.states.push_back(b::StateFacts{10, 12.5, 1, 30770.0, mf3, 4, false, b::LevelRoute::Energy});
  r.states.push_back(b::StateFacts{std::nullopt, std::nullopt, 2, 0.0, nullptr, 51, true, b::LevelRoute::Unresolved});
  r.normalisation = "library irdff-ii";
  return r;
}

// Per-state fields are list columns, with one list per row.
std::shared_ptr<arrow::ListArray> list_col(const arrow::RecordBatch& batch, const std::string& name) {
  return std::static_pointer_cast<arrow::ListArray>(column(batch, name));
}

}  // namespace

TEST(WriteBranching, ColumnsAndReader) {
  Scratch scratch;
  const auto dir = scratch / "lib" / "branching";
  auto plain = sample_row();
  plain.target = "Nb93";
  plain.states.clear();
  plain.normalisation.reset();
  // The test makes no lib/branching directory before this call, yet branching.arrow is read from
  // it afterwards.
  ASSERT_TRUE(b::write_branching({sample_row(), plain}, dir));
  const auto bytes = slurp(dir / "branching.arrow");
  auto batches = kova::chain_arrow::read_section_bytes(bytes, "branching/branching.arrow", "branching");
  ASSERT_TRUE(batches) << batches.error().message();
  const auto& batch = *batches->front();
  ASSERT_EQ(batch.num_rows(), 2);
  EXPECT_EQ(str_at(batch, "target", 0), "Nb93_m1");
  EXPECT_EQ(str_at(batch, "normalisation", 0), "library irdff-ii");
  EXPECT_TRUE(null_at(batch, "normalisation", 1));

  // List values run on across rows; row 1 has no states, so entries 0 and 1 are row 0's two
  // states.
  auto routes = std::static_pointer_cast<arrow::StringArray>(list_col(batch, "level_route")->values());
  EXPECT_EQ(routes->GetString(0), "energy");
  EXPECT_EQ(routes->GetString(1), "unresolved");
  auto lmf = std::static_pointer_cast<arrow::Int32Array>(list_col(batch, "lmf")->values());
  EXPECT_EQ(lmf->Value(0), 10);
  EXPECT_TRUE(lmf->IsNull(1));
  EXPECT_EQ(list_col(batch, "mt")->value_length(1), 0);  // a row without states: empty, not null
  EXPECT_FALSE(list_col(batch, "mt")->IsNull(1));

  // MF=3 on the row's grid: the step of the grid at 2e6 takes the curve's
  // values below and above its own step; 3e6 is beyond the curve.
  auto mf3 = list_col(batch, "mf3_cross_section");
  auto curves = std::static_pointer_cast<arrow::ListArray>(mf3->values());
  EXPECT_TRUE(curves->IsNull(1));  // second state: no MF=3
  auto v = std::static_pointer_cast<arrow::DoubleArray>(curves->values());
  // On the row grid 1e6, 2e6, 2e6, 3e6 the curve gives 1, then 2 below its step and 4 above it,
  // and null at 3e6, past its end at 2.5e6.
  ASSERT_EQ(curves->value_length(0), 4);
  EXPECT_EQ(v->Value(0), 1.0);
  EXPECT_EQ(v->Value(1), 2.0);
  EXPECT_EQ(v->Value(2), 4.0);
  EXPECT_TRUE(v->IsNull(3));

  // The chain's reader takes the state columns.
  auto states = kova::chain_arrow::BranchStateColumns::from_batch(batch);
  ASSERT_TRUE(states) << states.error().message();
  ASSERT_TRUE(states->has_value());
  auto row0 = (*states)->row(0, 4);
  ASSERT_TRUE(row0) << row0.error().message();
  EXPECT_EQ(row0->states.size(), 2u);
  EXPECT_EQ(row0->normalisation, std::optional<std::string>("library irdff-ii"));
}

TEST(WriteBranching, EmptyAndOutOfRange) {
  Scratch scratch;
  // An empty row list still writes a file, with zero rows.
  ASSERT_TRUE(b::write_branching({}, scratch / "a" / "branching"));
  auto batch = read_batch(scratch / "a" / "branching" / "branching.arrow");
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->num_rows(), 0);

  for (const bool lmf : {false, true}) {
    auto r = sample_row();
    // 2^31 is one past the Int32 maximum; the error names the value, and no file is left behind.
    if (lmf) r.states[0].lmf = std::int64_t{1} << 31;
    else r.states[0].lfs = std::int64_t{1} << 31;
    const auto dir = scratch / (lmf ? "lmf" : "lfs");
    auto res = b::write_branching({r}, dir);
    ASSERT_FALSE(res);
    EXPECT_NE(res.error().message().find("2147483648"), std::string::npos) << res.error().message();
    EXPECT_FALSE(std::filesystem::exists(dir / "branching.arrow"));
  }
}

TEST(WriteBranchingCovariance, RowsPerBlockSaturationAndRemoval) {
  Scratch scratch;
  const auto dir = scratch / "branching";
  // Nothing to write and no directory: false, nothing created.
  auto none = b::write_branching_covariance({}, dir);
  // The result tells whether a file was written: false when there are no rows.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(std::filesystem::exists(dir));

  b::BranchingCovarianceRow placed;
  placed.nuclide = "Nb93";
  // Two NC and three NI blocks give five rows, one per block, each labelled with its kind.
  placed.block = branching_test::block(0, 4, 10, 1, 2, {1, 5, 6});
  placed.reaction = "(n,n')";
  placed.target = "Nb93_m1";
  placed.target1 = "Nb93_m1";
  placed.energy = std::vector<double>{1e6, 2e7};
  placed.values = std::vector<double>{0.1, 0.1};
  placed.quantity = "cross_section";
  placed.za = 41093;
  // 2^40 does not fit Int32; it is clamped to 2147483647 rather than rejected, as LFS and LMF are
  // in write_branching.
  placed.izap = std::int64_t{1} << 40;
  placed.lfs = 1;
  placed.mat = 4125;
  placed.mt = 4;
  b::BranchingCovarianceRow unplaced = placed;
  unplaced.block = branching_test::block(0, 4, 10, 1, 0, {1});
  unplaced.target.reset();
  unplaced.target1.reset();
  unplaced.energy.reset();
  unplaced.values.reset();
  unplaced.quantity.reset();
  b::BranchingCovarianceRow empty = placed;
  empty.block = branching_test::block(0, 4, 10, 1, 0, {});

  auto wrote = b::write_branching_covariance({placed, unplaced, empty}, dir);
  ASSERT_TRUE(wrote) << wrote.error().message();
  EXPECT_TRUE(*wrote);
  auto batch = read_batch(dir / "branching_covariance.arrow");
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->num_rows(), 6);  // 2 NC + 3 NI, then 1 NI, then none
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(str_at(*batch, "target", i), "Nb93_m1");
    EXPECT_EQ(std::static_pointer_cast<arrow::Int32Array>(column(*batch, "izap"))->Value(i), 2147483647);
  }
  // Row 5 is the unplaced row's one NI block, with its reset fields written as nulls.
  EXPECT_TRUE(null_at(*batch, "target", 5));
  EXPECT_TRUE(null_at(*batch, "energy", 5));
  EXPECT_TRUE(null_at(*batch, "quantity", 5));
  EXPECT_EQ(str_at(*batch, "kind", 0), "nc");
  EXPECT_EQ(str_at(*batch, "kind", 2), "ni");

  // Sub-subsections without blocks: a file without rows.
  wrote = b::write_branching_covariance({empty}, dir);
  // Rows whose sub-subsections have no blocks still produce a file.
  ASSERT_TRUE(wrote);
  EXPECT_EQ(read_batch(dir / "branching_covariance.arrow")->num_rows(), 0);

  // No rows: the earlier file is removed.
  wrote = b::write_branching_covariance({}, dir);
  ASSERT_TRUE(wrote);
  EXPECT_FALSE(*wrote);
  EXPECT_FALSE(std::filesystem::exists(dir / "branching_covariance.arrow"));
}
