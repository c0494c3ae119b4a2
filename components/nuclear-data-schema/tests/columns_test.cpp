// Column builders, the batch check with the caller's texts, and list getters.
#include "nuclear_data_schema/columns.hpp"

#include <filesystem>

#include <arrow/io/file.h>
#include <gtest/gtest.h>

#include "kova/common/panic.hpp"
#include "kova/common/stop.hpp"
#include "nuclear_data_schema/schema.hpp"

namespace cols = nuclear_data_schema::columns;

namespace {

// A long list column (the decay sources of a sublibrary) is built while a
// conversion may be asked to stop: it stops while it is built.
TEST(ColumnBuilders, ListColumnsStopWhenAsked) {
  // Ten rows of two items each.
  const std::vector<std::vector<double>> rows(10, std::vector<double>{1.0, 2.0});
  const std::vector<std::optional<std::vector<double>>> opt_rows(10, std::vector<double>{1.0});
  // While the scope holds this token, the list builders consult it during construction.
  kova::stop::Token token;
  const kova::stop::Scope scope(&token);
  // Before the token is raised, the build completes with all ten rows.
  EXPECT_EQ(cols::float_lists(rows)->length(), 10);
  token.raise();
  // After raise, both list builders throw kova::stop::Stopped instead of returning a column.
  EXPECT_THROW((void)cols::float_lists(rows), kova::stop::Stopped);
  EXPECT_THROW((void)cols::opt_float_lists(opt_rows), kova::stop::Stopped);
}

TEST(ColumnBuilders, OptionalListsAndNulls) {
  // Three rows: present, nullopt as a null list, and an empty vector as a non-null list of length
  // zero.
  auto lists = cols::opt_float_lists({std::vector<double>{1.0}, std::nullopt, std::vector<double>{}});
  ASSERT_EQ(lists->length(), 3);
  EXPECT_FALSE(lists->IsNull(0));
  EXPECT_TRUE(lists->IsNull(1));
  EXPECT_FALSE(lists->IsNull(2));
  // The cast relies on the builder returning a ListArray.
  auto l = std::static_pointer_cast<arrow::ListArray>(lists);
  EXPECT_EQ(l->value_length(0), 1);
  EXPECT_EQ(l->value_length(2), 0);
  // The built type matches list_of, so the batch check's item-field rules hold.
  EXPECT_TRUE(lists->type()->Equals(*nuclear_data_schema::list_of(arrow::float64())));
  EXPECT_TRUE(cols::string_lists({{"a"}, {}})->type()->Equals(
      *nuclear_data_schema::list_of(arrow::utf8())));

  auto f = cols::opt_floats({1.0, std::nullopt});
  EXPECT_TRUE(f->IsNull(1));
  EXPECT_EQ(cols::strings({})->length(), 0);

  // Optional items become null items inside a list that is itself non-null. An empty row stays a
  // non-null empty list.
  auto items = std::static_pointer_cast<arrow::ListArray>(
      cols::float_lists_opt_items({{1.0, std::nullopt}, {}}));
  ASSERT_EQ(items->length(), 2);
  EXPECT_EQ(items->value_length(0), 2);
  EXPECT_TRUE(items->values()->IsNull(1));
  EXPECT_EQ(items->value_length(1), 0);
  EXPECT_FALSE(items->IsNull(1));

  // Here an empty row becomes a null list, unlike opt_float_lists, where an empty row stays
  // non-null.
  auto or_null = cols::int_lists_or_null({{1, 2}, {}});
  EXPECT_FALSE(or_null->IsNull(0));
  EXPECT_TRUE(or_null->IsNull(1));
}

// Texts that show every field a check fills in.
constexpr cols::BatchTexts TEXTS{
    .undeclared = "undeclared [{path}] [{section}]",
    .count = "count [{section}] [{given}] [{declared}]",
    .capacity = "capacity [{section}] [{column}]",
    .type = "type [{section}] [{column}] [{type}] [{declared_type}]",
    .rows = "rows [{section}] [{column}] [{rows}] [{first}]",
    .nulls = "nulls [{section}] [{column}] [{nulls}]",
    .invalid = "invalid [{section}] [{status}]",
};

// Each case trips one check and expects its template with every placeholder filled. The type text
// here is Arrow's own name ("double", "string"), unlike check_batch's Float64 and Utf8. In the
// rows case, 2 is the offending column's length and 1 is the first column's length.
TEST(MakeBatch, EachCheckSpeaksWithTheCallersText) {
  // fission_yields/aliases.arrow: nuclide (Utf8, not null), fission_yield_parent (Utf8).
  const std::string section = "fission_yields/aliases.arrow";
  // One make_batch case: the section, the columns given and the expected message.
  struct Case {
    const char* name;
    std::string section;
    cols::Columns columns;
    // This expected message must equal the caller's template after filling.
    std::string error;  // empty: builds
  };
  // The section declares two columns, so one column fails count, a null pointer fails capacity,
  // and a null in the non-nullable nuclide column fails nulls.
  const std::vector<Case> cases = {
      {"fits", section, {cols::strings({"U238"}), cols::strings({"U235"})}, ""},
      {"undeclared", "none/none.arrow", {}, "undeclared [out/x.arrow] [none/none.arrow]"},
      {"count", section, {cols::strings({"U238"})}, "count [fission_yields/aliases.arrow] [1] [2]"},
      {"capacity", section, {cols::strings({"U238"}), nullptr},
       "capacity [fission_yields/aliases.arrow] [fission_yield_parent]"},
      {"type", section, {cols::strings({"U238"}), cols::floats({1.0})},
       "type [fission_yields/aliases.arrow] [fission_yield_parent] [double] [string]"},
      {"rows", section, {cols::strings({"U238"}), cols::strings({"U235", "U233"})},
       "rows [fission_yields/aliases.arrow] [fission_yield_parent] [2] [1]"},
      {"nulls", section, {cols::opt_strings({std::nullopt}), cols::strings({"U235"})},
       "nulls [fission_yields/aliases.arrow] [nuclide] [1]"},
  };
  for (const auto& c : cases) {
    // The fourth argument is the output path. Only the undeclared text uses it, as {path}.
    auto batch = cols::make_batch(c.section, c.columns, TEXTS, "out/x.arrow");
    if (c.error.empty()) {
      ASSERT_TRUE(batch) << c.name << ": " << batch.error().message();
      // Every passing case has exactly one row.
      EXPECT_EQ((*batch)->num_rows(), 1) << c.name;
    } else {
      ASSERT_FALSE(batch) << c.name;
      EXPECT_EQ(batch.error().message(), c.error) << c.name;
    }
  }
}

// With no undeclared text, an undeclared section throws kova::Panic instead of returning an error.
// This call also omits the output path.
TEST(MakeBatch, UndeclaredSectionWithoutTextPanics) {
  cols::BatchTexts texts = TEXTS;
  texts.undeclared = {};
  EXPECT_THROW((void)cols::make_batch("none/none.arrow", {}, texts), kova::Panic);
}

TEST(WriteSection, PerRowBatchesReadBackInOrder) {
  namespace fs = std::filesystem;
  // The temporary directory name includes the gtest run's random seed.
  const auto dir = fs::temp_directory_path() /
                   fmt::format("kova-columns-{}", ::testing::UnitTest::GetInstance()->random_seed());
  fs::create_directories(dir);
  const auto path = dir / "aliases.arrow";
  const std::vector<cols::Columns> rows = {
      {cols::strings({"U238"}), cols::strings({"U235"})},
      {cols::strings({"Pu240", "Pu242"}), cols::strings({"Pu239", "Pu241"})},
  };
  // Writes one batch per entry of rows. Entries may differ in row count, here 1 and 2.
  ASSERT_TRUE(cols::write_section_per_row(path, "fission_yields/aliases.arrow", rows, TEXTS));

  auto file = arrow::io::ReadableFile::Open(path.string()).ValueOrDie();
  auto reader = arrow::ipc::RecordBatchFileReader::Open(file).ValueOrDie();
  // Returns every batch in file order inside a Result.
  auto batches = cols::read_batches(*reader);
  ASSERT_TRUE(batches.ok()) << batches.status().ToString();
  ASSERT_EQ(batches->size(), 2u);
  EXPECT_EQ((*batches)[0]->num_rows(), 1);
  EXPECT_EQ((*batches)[1]->num_rows(), 2);
  // Column 1 is fission_yield_parent, and its row 1 in the second batch is "Pu241".
  EXPECT_EQ(std::static_pointer_cast<arrow::StringArray>((*batches)[1]->column(1))->GetString(1), "Pu241");

  // A bad row leaves no file behind.
  const auto bad = dir / "bad.arrow";
  // The second entry has only one column, so the count check fails with given 1 and declared 2,
  // even though the first entry is valid.
  auto refused = cols::write_section_per_row(bad, "fission_yields/aliases.arrow",
                                             {rows[0], {cols::strings({"U238"})}}, TEXTS);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "count [fission_yields/aliases.arrow] [1] [2]");
  // Refusal leaves no file at the path, not even one holding the valid first batch.
  EXPECT_FALSE(fs::exists(bad));
  // Cleans up the written file and the directory.
  fs::remove_all(dir);
}

TEST(ListGetters, ItemsAndTheCallersMismatchText) {
  // The mismatch text fills {column}. The corrupt text fills {column} and {row}.
  const cols::ListTexts texts{.mismatch = "not the type [{column}]", .corrupt = "corrupt [{column}] [{row}]"};
  auto f64 = std::static_pointer_cast<arrow::ListArray>(cols::float_lists({{1.5, 2.5}, {}}));
  auto opt = std::static_pointer_cast<arrow::ListArray>(cols::float_lists_opt_items({{1.0, std::nullopt}}));
  auto i32 = std::static_pointer_cast<arrow::ListArray>(cols::int_lists({{7, 8, 9}}));
  auto str = std::static_pointer_cast<arrow::ListArray>(cols::string_lists({{"a", "bc"}}));

  EXPECT_EQ(cols::f64_list(*f64, 0, texts).value(), (std::vector<double>{1.5, 2.5}));
  // An empty list gives an empty vector, not an error.
  EXPECT_TRUE(cols::f64_list(*f64, 1, texts).value().empty());
  EXPECT_EQ(cols::opt_f64_list(*opt, 0, texts).value(), (std::vector<std::optional<double>>{1.0, std::nullopt}));
  EXPECT_EQ(cols::i32_list(*i32, 0, texts).value(), (std::vector<std::int32_t>{7, 8, 9}));
  EXPECT_EQ(cols::str_list(*str, 0, texts).value(), (std::vector<std::string>{"a", "bc"}));

  struct Case {
    const char* name;
    kova::Result<bool> got;
  };
  // Turns each getter's differently typed result into Result<bool>, so all four fit one table.
  // Success becomes true and a failure keeps its error.
  auto failed = [](const auto& r) -> kova::Result<bool> {
    if (r) return true;
    return kova::fail(r.error());
  };
  // Each getter reads a list of the wrong item type. The fourth argument, "energies", is the name
  // put into {column}.
  const std::vector<Case> cases = {
      {"f64 of i32", failed(cols::f64_list(*i32, 0, texts, "energies"))},
      {"opt f64 of str", failed(cols::opt_f64_list(*str, 0, texts, "energies"))},
      {"i32 of f64", failed(cols::i32_list(*f64, 0, texts, "energies"))},
      {"str of f64", failed(cols::str_list(*f64, 0, texts, "energies"))},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.name;
    // All four give the mismatch text, not the corrupt text.
    EXPECT_EQ(c.got.error().message(), "not the type [energies]") << c.name;
  }

  // Offsets that point past the items (a list array built without validation).
  auto offsets = arrow::Buffer::FromVector(std::vector<std::int32_t>{0, 5});
  auto values = cols::floats({1.0, 2.0});
  // This constructor does not validate, so the getter must catch the bad offsets itself and report
  // the column and row 0.
  arrow::ListArray corrupt(arrow::list(arrow::float64()), 1, offsets, values);
  EXPECT_EQ(cols::f64_list(corrupt, 0, texts, "energies").error().message(), "corrupt [energies] [0]");
}

}  // namespace
