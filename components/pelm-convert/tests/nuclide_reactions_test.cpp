// nuclide.arrow, energy.arrow, urr.arrow, reactions.arrow and their indexes.
#include <gtest/gtest.h>

#include <fstream>

#include <arrow/io/memory.h>
#include <arrow/ipc/reader.h>

#include "arrow_read.hpp"
#include "kova/common/files.hpp"
#include "kova/common/sha256.hpp"
#include "neutron_fixture.hpp"
#include "nuclear_data_schema/schema.hpp"
#include "pelm_convert/energy_ranges.hpp"
#include "pelm_convert/nuclide.hpp"
#include "pelm_convert/reaction_ranges.hpp"
#include "pelm_convert/reactions.hpp"

namespace {

using pconv_test::read_back;

// section_labels keeps the labels that have kT values, then appends the remaining labels of the
// second list sorted by raw bytes.
TEST(SectionLabels, KtLabelsFirstThenByteOrder) {
  using pelm_convert::nuclide::section_labels;
  EXPECT_EQ(section_labels({"294K", "600K"}, {"0K", "294K", "600K"}),
            (std::vector<std::string>{"294K", "600K", "0K"}));
  // This is byte order, not numeric order: "0K" sorts before "1200K" because '0' precedes '1'.
  EXPECT_EQ(section_labels({"294K", "600K"}, {"1200K", "0K", "294K", "600K"}),
            (std::vector<std::string>{"294K", "600K", "0K", "1200K"}));
  // A kT label absent from the second list is dropped, so only 294K survives.
  EXPECT_EQ(section_labels({"600K", "294K"}, {"294K"}), (std::vector<std::string>{"294K"}));
}

TEST(NuclideSections, NuclideEnergyAndNoUrr) {
  pconv_test::TempDir dir;
  auto m = pconv_test::small_model();
  // A 0K grid with no matching kT exercises the trailing, byte-ordered labels.
  m.energy["0K"] = {1e-5, 2e7};
  // An unset atomic weight ratio is written as 0.0 rather than as a null.
  m.atomic_weight_ratio.reset();
  ASSERT_TRUE(pelm_convert::nuclide::write_nuclide(m, dir.path()));
  auto nuc = read_back(dir.path() / "nuclide.arrow");
  ASSERT_EQ(nuc.batches.size(), 1u);
  const auto& b = *nuc.batches[0];
  EXPECT_EQ(pconv_test::strings_of(b.GetColumnByName("name")), (std::vector<std::string>{"Fe56"}));
  EXPECT_EQ(pconv_test::doubles_of(b.GetColumnByName("atomic_weight_ratio")), (std::vector<double>{0.0}));
  auto temps = std::static_pointer_cast<arrow::ListArray>(b.GetColumnByName("temperatures"));
  // The temperatures list holds only the labels with kT values; 0K is absent.
  EXPECT_EQ(pconv_test::strings_of(temps->value_slice(0)), (std::vector<std::string>{"294K", "600K"}));

  auto written = pelm_convert::nuclide::write_energy(m, dir.path());
  ASSERT_TRUE(written && *written);
  auto energy = read_back(dir.path() / "energy.arrow");
  // energy.arrow carries one batch per label, three here, in the order section_labels gives.
  ASSERT_EQ(energy.batches.size(), 3u);
  std::vector<std::string> order;
  for (const auto& batch : energy.batches) order.push_back(pconv_test::strings_of(batch->column(0))[0]);
  EXPECT_EQ(order, (std::vector<std::string>{"294K", "600K", "0K"}));

  // write_urr reports success holding false when the model has no urr tables, and it creates no
  // file.
  auto urr = pelm_convert::nuclide::write_urr(m, dir.path());
  ASSERT_TRUE(urr);
  EXPECT_FALSE(*urr);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "urr.arrow"));

  // A model with no energy grids writes nothing, and the result is success holding false.
  endf::incident_neutron::IncidentNeutron empty;
  auto none = pelm_convert::nuclide::write_energy(empty, dir.path() / "x");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(NuclideSections, UrrRowsWithEmptyTables) {
  pconv_test::TempDir dir;
  auto m = pconv_test::small_model();
  endf::urr::ProbabilityTables empty;
  // The shape is {energies, 6, 3}. A zero leading extent means no energies and an empty table, yet
  // the row is still written.
  empty.shape = {0, 6, 3};
  empty.interpolation = 2;
  m.urr["294K"] = empty;
  auto t = empty;
  t.energy = {1e4};
  // The one-energy table needs 1 x 6 x 3 = 18 values.
  t.table.assign(18, 0.5);
  t.shape = {1, 6, 3};
  t.multiply_smooth = true;
  m.urr["600K"] = t;
  ASSERT_TRUE(*pelm_convert::nuclide::write_urr(m, dir.path()));
  auto urr = read_back(dir.path() / "urr.arrow");
  ASSERT_EQ(urr.batches.size(), 1u);
  const auto& b = *urr.batches[0];
  // There is one row per temperature label in a single batch, the empty 294K table included.
  ASSERT_EQ(b.num_rows(), 2);
  EXPECT_TRUE(pconv_test::list_doubles(b.GetColumnByName("energy"), 0).empty());
  auto shape = std::static_pointer_cast<arrow::ListArray>(b.GetColumnByName("table_shape"));
  auto s0 = std::static_pointer_cast<arrow::Int32Array>(shape->value_slice(0));
  // The zero extent survives in table_shape instead of the row being dropped.
  EXPECT_EQ(s0->Value(0), 0);
  EXPECT_EQ(s0->Value(2), 3);
  EXPECT_TRUE(nuclear_data_schema::check_batch("urr.arrow", *b.schema()));
}

// Identifies a reactions.arrow batch by its MT and its first cross-section temperature label.
struct RowKey {
  std::int32_t mt;
  std::string label;
  friend bool operator==(const RowKey&, const RowKey&) = default;
};

std::vector<RowKey> row_keys(const pconv_test::FileContent& c) {
  std::vector<RowKey> out;
  for (const auto& b : c.batches) {
    // Each batch holds one row, so the first value of each column belongs to that row.
    const auto mt = std::static_pointer_cast<arrow::Int32Array>(b->GetColumnByName("mt"))->Value(0);
    auto t = std::static_pointer_cast<arrow::ListArray>(b->GetColumnByName("xs_temperatures"));
    out.push_back({mt, pconv_test::strings_of(t->value_slice(0))[0]});
  }
  return out;
}

TEST(ReactionsSection, EvaluatedThenSynthesisedRows) {
  pconv_test::TempDir dir;
  auto m = pconv_test::small_model();
  // Only MT 2 gets a 0K table, which yields an extra row right after MT 2's kT rows.
  m.reactions.at(2).xs.emplace("0K", pconv_test::xs_from({1e-5, 2e7}, 0, {20.0, 1.0}));
  ASSERT_TRUE(pelm_convert::reactions::write_reactions(m, dir.path()));
  auto c = read_back(dir.path() / "reactions.arrow");
  std::vector<RowKey> expected;
  // Evaluated reactions come first in ascending MT, each at 294K then 600K, with the extra 0K row
  // last for its MT.
  for (std::int32_t mt : {1, 2, 16, 18, 102, 301}) {
    expected.push_back({mt, "294K"});
    expected.push_back({mt, "600K"});
    if (mt == 2) expected.push_back({2, "0K"});
  }
  // Synthesised sums follow, also one row per kT label, giving 6 x 2 + 1 + 4 x 2 = 21 rows in all.
  for (std::int32_t mt : {3, 4, 27, 101}) {
    expected.push_back({mt, "294K"});
    expected.push_back({mt, "600K"});
  }
  ASSERT_EQ(row_keys(c), expected);
  // The (n,2n) row: threshold index and values from it on.
  const auto& n2n = c.batches[5];
  EXPECT_EQ(pconv_test::strings_of(n2n->GetColumnByName("label")), (std::vector<std::string>{"(n,2n)"}));
  auto thr = std::static_pointer_cast<arrow::ListArray>(n2n->GetColumnByName("xs_threshold_idx"));
  // The threshold index is the grid_index set by xs_from, which is 2 for MT 16.
  EXPECT_EQ(std::static_pointer_cast<arrow::Int32Array>(thr->value_slice(0))->Value(0), 2);
  // MT 3 = (n,2n) + fission + capture on the grid; MT 101 = capture.
  auto values_of = [](const std::shared_ptr<arrow::RecordBatch>& b) {
    auto outer = std::static_pointer_cast<arrow::ListArray>(b->GetColumnByName("xs_values"));
    auto inner = std::static_pointer_cast<arrow::ListArray>(outer->value_slice(0));
    return pconv_test::doubles_of(inner->value_slice(0));
  };
  // The eight synthesised rows end the file, so 21 - 8 = 13 is MT 3 at 294K.
  const std::size_t mt3 = expected.size() - 8;
  // These values are the sum of MTs 16, 18 and 102, with MT 16 zero below its threshold. At the
  // last point, 0.5 + 1.0 + 0.1 = 1.6. MT 2 and MT 301 do not enter the sum.
  EXPECT_EQ(values_of(c.batches[mt3]), (std::vector<double>{3.0, 2.0, 1.5, 1.6}));
  // Index 19 is MT 101 at 294K, which equals capture (MT 102) alone.
  EXPECT_EQ(values_of(c.batches[expected.size() - 2]), (std::vector<double>{2.0, 1.0, 0.5, 0.1}));
  auto red = std::static_pointer_cast<arrow::BooleanArray>(c.batches[mt3]->GetColumnByName("redundant"));
  // The synthesised MT 3 row is flagged redundant.
  EXPECT_TRUE(red->Value(0));
  for (const auto& b : c.batches) EXPECT_TRUE(nuclear_data_schema::check_batch("reactions.arrow", *b->schema()));

  // Without energy grids: only the evaluated rows.
  m.energy.clear();
  ASSERT_TRUE(pelm_convert::reactions::write_reactions(m, dir.path()));
  // With no grid to sum on there are no synthesised rows, leaving 6 x 2 + 1 = 13 evaluated rows.
  EXPECT_EQ(read_back(dir.path() / "reactions.arrow").batches.size(), 13u);
}

TEST(ReactionsSection, ThresholdBeyondTheGridAddsZeros) {
  pconv_test::TempDir dir;
  auto m = pconv_test::small_model();
  auto& capture = m.reactions.at(102);
  // A grid index of 120 lies far past the four-point grid, so capture contributes nothing to the
  // summed rows.
  for (auto& [label, f] : capture.xs) f.grid_index = 120;
  ASSERT_TRUE(pelm_convert::reactions::write_reactions(m, dir.path()));
  auto c = read_back(dir.path() / "reactions.arrow");
  const auto& last = c.batches.back();  // MT 101 at 600K
  auto outer = std::static_pointer_cast<arrow::ListArray>(last->GetColumnByName("xs_values"));
  auto inner = std::static_pointer_cast<arrow::ListArray>(outer->value_slice(0));
  // MT 101 then sums nothing and comes out as four zeros, the grid length, rather than failing.
  EXPECT_EQ(pconv_test::doubles_of(inner->value_slice(0)), (std::vector<double>(4, 0.0)));
}

TEST(RangeIndexes, SpansTileTheFile) {
  pconv_test::TempDir dir;
  auto m = pconv_test::small_model();
  ASSERT_TRUE(pelm_convert::nuclide::write_energy(m, dir.path()));
  ASSERT_TRUE(pelm_convert::reactions::write_reactions(m, dir.path()));
  auto r = pelm_convert::reaction_ranges::index_reactions(dir.path() / "reactions.arrow");
  ASSERT_TRUE(r) << r.error().message();
  // The Arrow file format starts with six magic bytes padded to eight, so the schema message
  // begins at offset 8.
  EXPECT_EQ(r->schema.offset, 8u);
  std::vector<nuclear_data_schema::Span> spans;
  for (const auto& [mt, labels] : r->mts)
    for (const auto& [label, span] : labels) spans.push_back(span);
  std::sort(spans.begin(), spans.end());
  // With no 0K table here, 6 x 2 evaluated rows plus 4 x 2 synthesised rows give 20 batch spans.
  ASSERT_EQ(spans.size(), 20u);
  // Sorted spans tile the file: the first starts where the schema ends and each later span starts
  // where the previous one ends, leaving no gaps or overlaps.
  EXPECT_EQ(spans.front().offset, r->schema.offset + r->schema.length);
  for (std::size_t i = 1; i < spans.size(); ++i)
    EXPECT_EQ(spans[i].offset, spans[i - 1].offset + spans[i - 1].length);

  // Spliced schema + one batch read back as an IPC stream.
  auto bytes = kova::files::read_all(dir.path() / "reactions.arrow");
  ASSERT_TRUE(bytes);
  // Every span carries the digest of its bytes, the schema span too.
  ASSERT_EQ(r->digests.size(), spans.size() + 1);
  EXPECT_EQ(r->digests.at(r->schema), kova::sha256::hex(bytes->substr(r->schema.offset, r->schema.length)));
  for (const auto& s : spans) EXPECT_EQ(r->digests.at(s), kova::sha256::hex(bytes->substr(s.offset, s.length)));
  const auto span = r->mts.at(102).at("600K");
  // A schema message followed by one record batch message forms an IPC stream, so any single span
  // can be read on its own.
  auto spliced = nuclear_data_schema::reaction_ranges::splice_spans(std::vector<std::string>{
      bytes->substr(r->schema.offset, r->schema.length), bytes->substr(span.offset, span.length)});
  auto buf = std::make_shared<arrow::Buffer>(reinterpret_cast<const std::uint8_t*>(spliced.data()),
                                             static_cast<std::int64_t>(spliced.size()));
  auto reader = arrow::ipc::RecordBatchStreamReader::Open(std::make_shared<arrow::io::BufferReader>(buf));
  ASSERT_TRUE(reader.ok()) << reader.status().ToString();
  std::shared_ptr<arrow::RecordBatch> batch;
  ASSERT_TRUE((*reader)->ReadNext(&batch).ok());
  ASSERT_TRUE(batch);
  EXPECT_EQ(std::static_pointer_cast<arrow::Int32Array>(batch->GetColumnByName("mt"))->Value(0), 102);

  auto e = pelm_convert::energy_ranges::index_energy(dir.path() / "energy.arrow");
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->temperatures.size(), 2u);
  // energy.arrow gets the same schema offset and one entry per kT label.
  EXPECT_EQ(e->schema.offset, 8u);
}

TEST(RangeIndexes, EmptyShortAndDuplicateFiles) {
  pconv_test::TempDir dir;
  endf::incident_neutron::IncidentNeutron empty;
  ASSERT_TRUE(pelm_convert::reactions::write_reactions(empty, dir.path()));
  auto r = pelm_convert::reaction_ranges::index_reactions(dir.path() / "reactions.arrow");
  ASSERT_TRUE(r) << r.error().message();
  // An empty model still writes reactions.arrow with a schema but no batches, and indexing
  // succeeds with no MTs.
  EXPECT_TRUE(r->mts.empty());
  EXPECT_EQ(r->schema.offset, 8u);

  // A section written from no rows holds no temperature, which index_energy refuses.
  ASSERT_TRUE(pelm_convert::sections::write_section_per_row(dir.path() / "energy.arrow", "energy.arrow", {}));
  auto e = pelm_convert::energy_ranges::index_energy(dir.path() / "energy.arrow");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "energy.arrow carries no temperature");

  {
    // Six bytes are fewer than an Arrow file's leading magic, footer length and trailing magic
    // together.
    std::ofstream(dir.path() / "short.arrow") << "ARROW1";
  }
  auto s = pelm_convert::reaction_ranges::index_reactions(dir.path() / "short.arrow");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "reactions.arrow is too short to hold an Arrow footer");
  {
    std::ofstream f(dir.path() / "long.arrow", std::ios::binary);
    // The four bytes before the trailing magic give a footer length larger than the whole file.
    f << "ARROW1\0\0" << std::string("\xff\xff\xff\x7f", 4) << "ARROW1";
  }
  auto l = pelm_convert::reaction_ranges::index_reactions(dir.path() / "long.arrow");
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().message(), "Arrow footer length runs past the start of the file");

  using namespace pelm_convert::sections;
  using namespace nuclear_data_schema::columns;
  // Two identical rows become two batches with the same MT and label.
  std::vector<Columns> rows{pelm_convert::reactions::row(2, "(n,elastic)", true, false, "294K", 0, {1.0}, 0),
                            pelm_convert::reactions::row(2, "(n,elastic)", true, false, "294K", 0, {1.0}, 0)};
  ASSERT_TRUE(write_section_per_row(dir.path() / "dup.arrow", "reactions.arrow", rows));
  auto d = pelm_convert::reaction_ranges::index_reactions(dir.path() / "dup.arrow");
  ASSERT_FALSE(d);
  // The index refuses a repeated MT and label pair, because each pair must map to exactly one
  // span.
  EXPECT_EQ(d.error().message(), "MT 2 at 294K appears in more than one batch");
}

}  // namespace
