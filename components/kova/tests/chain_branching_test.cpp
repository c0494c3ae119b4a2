// Reading the isomeric branching curves of "branching/branching.arrow": the
// curves and their final states, the reaction edges they graft onto the
// chain, the rows that are skipped, and the messages for files that break
// the layout.
#include <filesystem>

#include <arrow/api.h>
#include <arrow/io/memory.h>
#include <arrow/ipc/api.h>
#include <arrow/json/from_string.h>
#include <gtest/gtest.h>

#include "chain_fixture.hpp"
#include "kova/chain_arrow.hpp"
#include "kova/chain_arrow_branching.hpp"
#include "kova/common/files.hpp"

using namespace kova;
using fixture::Column;

namespace {

// Arrow types shared by the column descriptions below; the list types hold one list per row.
const auto utf8 = arrow::utf8();
const auto f64 = arrow::float64();
const auto list_f64 = arrow::list(arrow::float64());
const auto list_i32 = arrow::list(arrow::int32());
const auto list_bool = arrow::list(arrow::boolean());
const auto list_str = arrow::list(arrow::utf8());
const auto list_list_f64 = arrow::list(arrow::list(arrow::float64()));

// An Arrow IPC file of several batches over the same columns.
std::string batches_file(const std::vector<std::vector<Column>>& batches) {
  // Ends as the schema of the last batch. The file writer takes that one schema, so every batch
  // must have the same column names and types, or the write fails the test.
  std::shared_ptr<arrow::Schema> schema;
  std::vector<std::shared_ptr<arrow::RecordBatch>> out;
  for (const auto& columns : batches) {
    arrow::FieldVector fields;
    arrow::ArrayVector arrays;
    for (const auto& c : columns) {
      // ValueOrDie aborts the test binary on JSON that does not fit the column's type.
      arrays.push_back(arrow::json::ArrayFromJSONString(c.type, c.json).ValueOrDie());
      fields.push_back(arrow::field(c.name, c.type));
    }
    schema = arrow::schema(fields);
    // The row count is taken from the first column, so all columns of a batch must be that long.
    out.push_back(arrow::RecordBatch::Make(schema, arrays.front()->length(), arrays));
  }
  auto sink = arrow::io::BufferOutputStream::Create().ValueOrDie();
  auto writer = arrow::ipc::MakeFileWriter(sink, schema).ValueOrDie();
  // Write failures are reported as test failures rather than thrown.
  for (const auto& b : out) EXPECT_TRUE(writer->WriteRecordBatch(*b).ok());
  EXPECT_TRUE(writer->Close().ok());
  // The whole IPC file as bytes in a string, the form the chain sections take.
  return sink->Finish().ValueOrDie()->ToString();
}

// The six curve columns of a file; each argument is the JSON of one column.
std::vector<Column> curve_columns(const std::string& nuclide, const std::string& reaction,
                                  const std::string& target, const std::string& quantity,
                                  const std::string& energy, const std::string& values) {
  // The six columns every branching file has, in the order the tests build them.
  return {{"nuclide", utf8, nuclide},  {"reaction", utf8, reaction}, {"target", utf8, target},
          {"quantity", utf8, quantity}, {"energy", list_f64, energy}, {"values", list_f64, values}};
}

// The nine state columns of a one-row file with one state, each replaceable.
struct StateColumns {
  // The defaults make one valid state. Each cell is a one-row list holding one item per state.
  std::string mt = "[[102]]";
  std::string lfs = "[[0]]";
  std::string lmf = "[[10]]";
  std::string list_complete = "[[true]]";
  std::string level_route = R"j([["ground"]])j";
  std::string level_energy = "[[0.0]]";
  std::string level_energy_difference = "[[null]]";
  // One value per energy node. one_row_with gives the curve two nodes, so the default has two
  // values.
  std::string mf3 = "[[[1.0, 2.0]]]";
  std::string normalisation = "[null]";
  // Types can be replaced to provoke the item-type errors.
  std::shared_ptr<arrow::DataType> mt_type = list_i32;
  std::shared_ptr<arrow::DataType> mf3_type = list_list_f64;

  // Nine columns. The null checks below count only eight state cells, because normalisation is a
  // plain per-row string and not a list per state.
  std::vector<Column> columns() const {
    return {{"mt", mt_type, mt},
            {"lfs", list_i32, lfs},
            {"lmf", list_i32, lmf},
            {"list_complete", list_bool, list_complete},
            {"level_route", list_str, level_route},
            {"level_energy", list_f64, level_energy},
            {"level_energy_difference", list_f64, level_energy_difference},
            {"mf3_cross_section", mf3_type, mf3},
            {"normalisation", utf8, normalisation}};
  }
};

// One Am241 (n,gamma) yield row to Am242 on two energy nodes, with the given state columns
// appended.
std::vector<Column> one_row_with(const StateColumns& states) {
  auto columns = curve_columns(R"j(["Am241"])j", R"j(["(n,gamma)"])j", R"j(["Am242"])j", R"j(["yield"])j",
                               "[[1.0, 2.0]]", "[[0.9, 0.8]]");
  for (auto& c : states.columns()) columns.push_back(c);
  return columns;
}

// A chain of five nuclides where only Am241 has an edge, a capture to Am242. Nb93 has no reactions
// and U238 is absent.
chain_arrow::ChainSections sections_with(const std::string& branching) {
  chain_arrow::ChainSections s;
  s.decay["nuclides.arrow"] = fixture::ipc_file(
      {{"name", utf8, R"j(["Am241", "Am242", "Am242_m1", "Nb93", "Nb93_m1"])j"},
       {"half_life", f64, "[1.4e10, 5.8e4, 4.4e9, null, 5.1e8]"},
       {"decay_energy", f64, "[0, 0, 0, 0, 0]"}});
  s.reactions["reactions.arrow"] = fixture::ipc_file({{"nuclide", utf8, R"j(["Am241"])j"},
                                                      {"type", utf8, R"j(["(n,gamma)"])j"},
                                                      {"target", utf8, R"j(["Am242"])j"},
                                                      {"Q", f64, "[5.5e6]"},
                                                      {"branching_ratio", f64, "[1.0]"}});
  s.branching["branching.arrow"] = branching;
  return s;
}

// Returns "<no error>" on success, so the tests can compare one string for both outcomes.
std::string error_of(const std::string& branching) {
  auto r = chain_arrow::parse_chain_parts_from_bytes(sections_with(branching));
  return r ? std::string("<no error>") : r.error().message();
}

// The (type, target) pairs of a nuclide's edges, in edge order.
std::vector<std::pair<std::string, std::optional<std::string>>> edges(const chain::ChainNuclide& n) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  for (const auto& r : n.reactions) out.emplace_back(r.type, r.target);
  return out;
}

TEST(ChainBranching, CurvesStatesAndGraftedEdges) {
  // Batch one: rows with states; batch two continues the same reactions.
  StateColumns two_states;
  // Rows 3 to 6 are to be skipped: U238 is outside the chain, "Yield" differs only in case, row 5
  // has no energy nodes, and row 6 has two energies but one value.
  std::vector<Column> first = curve_columns(
      R"j(["Am241", "Am241", "Nb93", "U238", "Am241", "Am241", "Am241", "Am241"])j",
      R"j(["(n,gamma)", "(n,gamma)", "(n,n')", "(n,gamma)", "(n,gamma)", "(n,gamma)", "(n,gamma)", "(n,p)"])j",
      R"j(["Am242", "Am242_m1", "Nb93_m1", "U239", "Am242", "Am242", "Am242", "Am242_m1"])j",
      R"j(["yield", "yield", "cross_section", "yield", "Yield", "yield", "yield", "yield"])j",
      "[[1.0, 2.0], [1.0, 2.0], [1e6], [1.0], [1.0], [], [1.0, 2.0], [3.0]]",
      "[[0.9, 0.8], [0.1, 0.2], [0.05], [1.0], [1.0], [], [1.0], [0.5]]");
  // Row 0 has one state, row 1 two, rows 2 to 6 null cells, and row 7 empty lists.
  const std::vector<Column> first_states = {
      {"mt", list_i32, "[[102], [102, 102], null, null, null, null, null, []]"},
      {"lfs", list_i32, "[[0], [1, 2], null, null, null, null, null, []]"},
      {"lmf", list_i32, "[[10], [null, 9], null, null, null, null, null, []]"},
      {"list_complete", list_bool, "[[true], [false, false], null, null, null, null, null, []]"},
      {"level_route", list_str,
       R"j([["ground"], ["energy", "unresolved"], null, null, null, null, null, []])j"},
      {"level_energy", list_f64, "[[0.0], [48.6, 1e5], null, null, null, null, null, []]"},
      {"level_energy_difference", list_f64, "[[null], [0.5, null], null, null, null, null, null, []]"},
      {"mf3_cross_section", list_list_f64,
       "[[[1.5, null]], [null, [3.0, 4.0]], null, null, null, null, null, []]"},
      {"normalisation", utf8, R"j(["MF1 MT102 note", null, "kept", null, null, null, null, null])j"}};
  for (const auto& c : first_states) first.push_back(c);

  // Batch two: inelastic rows to the isomer again (no second edge), to the
  // parent itself and to a nuclide outside the chain (no edge either).
  std::vector<Column> second = curve_columns(
      R"j(["Nb93", "Nb93", "Nb93", "Am241"])j", R"j(["(n,n')", "(n,n')", "(n,n')", "(n,gamma)"])j",
      R"j(["Nb93_m1", "Nb93", "Zr93", "Am242"])j",
      R"j(["cross_section", "cross_section", "cross_section", "yield"])j",
      "[[2e6], [2e6], [2e6], [3.0]]", "[[0.07], [0.5], [0.1], [0.7]]");
  // Batch two's four rows have every state cell null, so all its curves come without states.
  for (auto c : first_states) {
    c.json = "[null, null, null, null]";
    second.push_back(c);
  }

  // Both batches are read in order into one table.
  auto r = chain_arrow::parse_chain_parts_from_bytes(sections_with(batches_file({first, second})));
  ASSERT_TRUE(r) << r.error().message();
  const auto& table = r->branching.curves;

  // Am241 (n,gamma): rows 0, 1 of batch one and row 3 of batch two, in order.
  const auto& capture = table.at("Am241").at("(n,gamma)");
  ASSERT_EQ(capture.size(), 3u);
  EXPECT_EQ(capture[0].target, "Am242");
  EXPECT_EQ(capture[0].energies, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(capture[0].values, (std::vector<double>{0.9, 0.8}));
  EXPECT_EQ(capture[0].quantity, chain::BranchQuantity::Yield);
  EXPECT_EQ(capture[0].normalisation, "MF1 MT102 note");
  ASSERT_EQ(capture[0].states->size(), 1u);
  const auto& ground = capture[0].states->front();
  EXPECT_EQ(ground.mt, 102);
  EXPECT_EQ(ground.lmf, 10);
  EXPECT_TRUE(ground.list_complete);
  EXPECT_EQ(ground.level_route, "ground");
  // A null item reads as an absent difference.
  EXPECT_FALSE(ground.level_energy_difference);
  // A null item inside the curve stays per node as nullopt.
  EXPECT_EQ(ground.mf3_cross_section, (std::vector<std::optional<double>>{1.5, std::nullopt}));

  EXPECT_EQ(capture[1].target, "Am242_m1");
  EXPECT_FALSE(capture[1].normalisation);
  ASSERT_EQ(capture[1].states->size(), 2u);
  // A null lmf item and a null mf3 list for a state both read as absent.
  EXPECT_FALSE((*capture[1].states)[0].lmf);
  EXPECT_FALSE((*capture[1].states)[0].mf3_cross_section);
  EXPECT_EQ((*capture[1].states)[0].level_energy_difference, 0.5);
  EXPECT_EQ((*capture[1].states)[1].lmf, 9);
  EXPECT_EQ((*capture[1].states)[1].level_route, "unresolved");
  EXPECT_EQ((*capture[1].states)[1].level_energy, 1e5);
  // Batch two's Am241 row, appended after the two rows of batch one.
  EXPECT_EQ(capture[2].values, (std::vector<double>{0.7}));
  EXPECT_TRUE(capture[2].states->empty());

  // Empty (not null) state lists: a curve without states.
  const auto& proton = table.at("Am241").at("(n,p)");
  ASSERT_EQ(proton.size(), 1u);
  EXPECT_TRUE(proton[0].states->empty());

  // All eight state cells null: no states, the normalisation is kept.
  const auto& inelastic = table.at("Nb93").at("(n,n')");
  // Four rows: batch one row 2, plus batch two's rows to Nb93_m1, Nb93 and Zr93. Curves are kept
  // even where no edge is grafted.
  ASSERT_EQ(inelastic.size(), 4u);
  EXPECT_EQ(inelastic[0].quantity, chain::BranchQuantity::CrossSection);
  EXPECT_EQ(inelastic[0].normalisation, "kept");
  EXPECT_TRUE(inelastic[0].states->empty());
  // The first row of batch two, placed after batch one's row.
  EXPECT_EQ(inelastic[1].values, (std::vector<double>{0.07}));

  // Skipped rows: a parent outside the chain, another quantity, no energy
  // nodes, lists of different length.
  EXPECT_FALSE(table.contains("U238"));

  // Grafts: the capture isomer (the parent has a capture edge) and the
  // inelastic isomer (once); never to the parent itself, to a nuclide
  // outside the chain, or for a reaction the parent lacks.
  using Edges = std::vector<std::pair<std::string, std::optional<std::string>>>;
  // The curve to Am242 matches the existing edge, so only Am242_m1 is added.
  EXPECT_EQ(edges(r->nuclides.at("Am241")),
            (Edges{{"(n,gamma)", "Am242"}, {"(n,gamma)", "Am242_m1"}}));
  // Two rows to Nb93_m1 give one edge; the rows to Nb93 itself and to Zr93 give none.
  EXPECT_EQ(edges(r->nuclides.at("Nb93")), (Edges{{"(n,n')", "Nb93_m1"}}));
  const auto& grafted = r->nuclides.at("Am241").reactions[1];
  // A grafted edge has a zero branching ratio and none of the optional values.
  EXPECT_EQ(grafted.branching_ratio, 0.0);
  EXPECT_FALSE(grafted.q_value);
  EXPECT_FALSE(grafted.branching_ratio_uncertainty);
  EXPECT_FALSE(grafted.evaluated_branching_ratio);
}

TEST(ChainBranching, FileWrittenByPyarrow) {
  // The fuzz seed, written by pyarrow in batches of two rows.
  const auto seed = std::filesystem::path(__FILE__).parent_path().parent_path() /
                    "fuzz/seeds/kova-branching-fuzz/curves.arrow";
  // The test is skipped rather than failed when the seed file is not present.
  if (!std::filesystem::exists(seed)) GTEST_SKIP() << "no seed file at " << seed;
  auto r = chain_arrow::parse_chain_parts_from_bytes(sections_with(kova::files::read_all(seed).value()));
  ASSERT_TRUE(r) << r.error().message();
  const auto& capture = r->branching.curves.at("Am241").at("(n,gamma)");
  ASSERT_EQ(capture.size(), 2u);
  // Three mf3 values for the second state of the second curve.
  EXPECT_EQ((*capture[1].states)[1].mf3_cross_section,
            (std::vector<std::optional<double>>{3.0, 4.0, 5.0}));
  EXPECT_EQ(r->branching.curves.at("Nb93").at("(n,n')").size(), 2u);
  // The seed has two (n,n') curves for Nb93 but grafts a single edge.
  EXPECT_EQ(r->nuclides.at("Nb93").reactions.size(), 1u);
}

// A file with only the six curve columns is accepted.
TEST(ChainBranching, FileWithoutStateColumns) {
  auto file = fixture::ipc_file(curve_columns(R"j(["Am241"])j", R"j(["(n,gamma)"])j", R"j(["Am242_m1"])j",
                                              R"j(["yield"])j", "[[1.0, 2.0]]", "[[0.1, 0.2]]"));
  auto r = chain_arrow::parse_chain_parts_from_bytes(sections_with(file));
  ASSERT_TRUE(r) << r.error().message();
  const auto& curve = r->branching.curves.at("Am241").at("(n,gamma)").at(0);
  // Without state columns every curve has an empty state list and no normalisation.
  EXPECT_TRUE(curve.states->empty());
  EXPECT_FALSE(curve.normalisation);
  // No covariance is read from such a file.
  EXPECT_FALSE(r->branching.covariance);
}

// Parent is always "A". (n,n') grafts even when the parent lacks the reaction, and (n,gamma) only
// when it has it. There is never a graft to the parent itself or to a target outside the chain.
TEST(ChainBranching, ShouldGraft) {
  struct Case {
    const char* reaction;
    const char* target;
    bool in_chain;
    bool has_reaction;
    bool expected;
  };
  for (const auto& c : std::vector<Case>{{"(n,n')", "B", true, false, true},
                                         {"(n,gamma)", "B", true, true, true},
                                         {"(n,gamma)", "B", true, false, false},
                                         {"(n,n')", "A", true, true, false},
                                         {"(n,n')", "B", false, true, false}}) {
    EXPECT_EQ(chain_arrow::should_graft(c.reaction, c.target, "A", c.in_chain, c.has_reaction), c.expected)
        << c.reaction << " " << c.target;
  }
}

TEST(ChainBranching, MalformedFilesAreRefusedWithTheirReason) {
  struct Case {
    std::string what;
    std::string file;
    std::string message;
  };
  std::vector<Case> cases;
  // The list of all nine state columns, spelled as it appears in the messages.
  const std::string all_nine =
      R"j(["mt", "lfs", "lmf", "list_complete", "level_route", "level_energy", "level_energy_difference", "mf3_cross_section", "normalisation"])j";
  {
    // Two of the nine state columns are present; the file is refused as a whole.
    auto columns = curve_columns(R"j(["Am241"])j", R"j(["(n,gamma)"])j", R"j(["Am242"])j", R"j(["yield"])j",
                                 "[[1.0]]", "[[1.0]]");
    columns.push_back({"mt", list_i32, "[[102]]"});
    columns.push_back({"lfs", list_i32, "[[0]]"});
    cases.push_back({"some state columns", fixture::ipc_file(columns),
                     "branching.arrow has the state columns [\"mt\", \"lfs\"] but not all of " + all_nine +
                         "; it was not written by one converter"});
  }
  {
    StateColumns s;
    // lmf, level_energy and mf3 are null cells; all eight must be null or none.
    s.lmf = s.level_energy = s.mf3 = "[null]";
    cases.push_back({"three null cells", fixture::ipc_file(one_row_with(s)),
                     "branching.arrow row 0 has 3 of its 8 state columns null; they are null together or "
                     "not at all"});
  }
  {
    StateColumns s;
    // The mt list items are doubles instead of int32.
    s.mt_type = list_f64;
    s.mt = "[[102.0]]";
    cases.push_back({"mt of doubles", fixture::ipc_file(one_row_with(s)),
                     "branching.arrow mt has an unexpected item type"});
  }
  {
    StateColumns s;
    // The message gives the state counts of the seven other per-state columns, in column order.
    s.mt = "[[102, 102]]";
    s.lfs = "[[0, 1]]";
    cases.push_back({"state counts differ", fixture::ipc_file(one_row_with(s)),
                     "branching.arrow row 0 has 2 states in mt but [2, 1, 1, 1, 1, 1, 1] in the other state "
                     "columns"});
  }
  {
    StateColumns s;
    // Every state must give a level route.
    s.level_route = "[[null]]";
    cases.push_back({"null level route", fixture::ipc_file(one_row_with(s)),
                     "branching.arrow row 0 has a null item in level_route, which every state states"});
  }
  {
    StateColumns s;
    // Level routes are matched case-sensitively.
    s.level_route = R"j([["Ground"]])j";
    cases.push_back({"level route in another case", fixture::ipc_file(one_row_with(s)),
                     "branching.arrow row 0 has level_route \"Ground\", not one of [\"ground\", \"energy\", "
                     "\"near_energy\", \"level_index\", \"single_isomer\", \"no_isomers\", \"unresolved\"]"});
  }
  {
    StateColumns s;
    // One value against the curve's two energy nodes.
    s.mf3 = "[[[1.0]]]";
    cases.push_back({"mf3 shorter than the curve", fixture::ipc_file(one_row_with(s)),
                     "branching.arrow row 0 state 0: mf3_cross_section has 1 values on 2 energy nodes"});
  }
  {
    StateColumns s;
    // mf3 items are int32 instead of double.
    s.mf3_type = arrow::list(arrow::list(arrow::int32()));
    s.mf3 = "[[[1, 2]]]";
    cases.push_back({"mf3 of integers", fixture::ipc_file(one_row_with(s)),
                     "branching.arrow mf3_cross_section has an unexpected item type"});
  }
  {
    // The second row of the batch is the faulty one.
    auto columns = curve_columns(R"j(["Am241", "Am241"])j", R"j(["(n,gamma)", "(n,gamma)"])j",
                                 R"j(["Am242", "Am242"])j", R"j(["yield", "yield"])j", "[[1.0], [1.0]]",
                                 "[[1.0], [1.0]]");
    // Row 0 has no states at all; row 1 lacks only its lfs cell.
    StateColumns s;
    // Stripping the outer brackets turns "[[102]]" into "[102]", which becomes row 1 as "[null,
    // [102]]". lfs is null in both rows, so only row 1 is faulty.
    for (auto c : s.columns()) {
      const std::string one_row = c.json.substr(1, c.json.size() - 2);
      c.json = c.name == "lfs" ? "[null, null]" : "[null, " + one_row + "]";
      columns.push_back(c);
    }
    cases.push_back({"row count", fixture::ipc_file(columns),
                     "branching.arrow row 1 has 1 of its 8 state columns null; they are null together or not "
                     "at all"});
  }
  // energy items are int32 instead of double.
  cases.push_back({"energy of integers",
                   fixture::ipc_file({{"nuclide", utf8, R"j(["Am241"])j"},
                                      {"reaction", utf8, R"j(["(n,gamma)"])j"},
                                      {"target", utf8, R"j(["Am242"])j"},
                                      {"quantity", utf8, R"j(["yield"])j"},
                                      {"energy", list_i32, "[[1]]"},
                                      {"values", list_f64, "[[1.0]]"}}),
                   "list<f64> inner type mismatch"});
  // The quantity column is left out.
  cases.push_back({"no quantity",
                   fixture::ipc_file({{"nuclide", utf8, R"j(["Am241"])j"},
                                      {"reaction", utf8, R"j(["(n,gamma)"])j"},
                                      {"target", utf8, R"j(["Am242"])j"},
                                      {"energy", list_f64, "[[1.0]]"},
                                      {"values", list_f64, "[[1.0]]"}}),
                   "column 'quantity' not found"});
  // energy is a plain double column instead of a list.
  cases.push_back({"energy not a list",
                   fixture::ipc_file({{"nuclide", utf8, R"j(["Am241"])j"},
                                      {"reaction", utf8, R"j(["(n,gamma)"])j"},
                                      {"target", utf8, R"j(["Am242"])j"},
                                      {"quantity", utf8, R"j(["yield"])j"},
                                      {"energy", f64, "[1.0]"},
                                      {"values", list_f64, "[[1.0]]"}}),
                   "column 'energy' has unexpected array type double"});
  // Each case must produce its exact message.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.file), c.message) << c.what;

  // Bytes that are no Arrow file, or a truncated one, are Arrow's errors.
  const auto good = fixture::ipc_file(one_row_with(StateColumns{}));
  EXPECT_EQ(error_of(good), "<no error>");
  // Non-Arrow bytes and half a valid file must fail; only the failure is checked, not Arrow's
  // wording.
  for (const std::string& bytes : {std::string("not arrow"), good.substr(0, good.size() / 2)}) {
    EXPECT_NE(error_of(bytes), "<no error>");
  }
  // Any single corrupted byte gives an error or a chain, never a crash.
  const auto parts = chain_arrow::parse_chain_parts_from_bytes(sections_with(good)).value();
  // XOR with a fixed non-zero mask changes every byte. The chain is copied each time because
  // read_branching grafts edges into it. The result is ignored, and only the absence of a crash is
  // tested.
  for (std::size_t i = 0; i < good.size(); ++i) {
    auto bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x5a);
    auto chain = parts.nuclides;
    chain::BranchTable table;
    (void)chain_arrow::read_branching({{"branching.arrow", bad}}, chain, table);
  }
}

// A row whose parent is outside the chain is skipped before its states are checked, so the invalid
// level route is never reported.
TEST(ChainBranching, RowsSkippedBeforeTheirStatesAreLookedAt) {
  // A faulty state row whose parent is not in the chain is never read.
  StateColumns s;
  s.level_route = R"j([["bogus"]])j";
  auto columns = one_row_with(s);
  // columns[0] is the nuclide column; U238 is not in the chain.
  columns[0].json = R"j(["U238"])j";
  auto r = chain_arrow::parse_chain_parts_from_bytes(sections_with(fixture::ipc_file(columns)));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->branching.curves.empty());
}

}  // namespace
