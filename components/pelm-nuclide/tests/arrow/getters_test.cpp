/*
 * Tests the arrow_helpers getters against a two-row batch built from JSON. The error-message cases
 * pin the exact text for missing columns, wrong types and out-of-range rows. The value cases cover
 * null cells, the try_ variants and flat and nested lists. One test reads a file and checks that
 * borrowed list views point into the column buffer and stay readable after the batch, the reader
 * and the file are gone. The last tests cover F64Buffer slicing and the text of an
 * unknown-discriminant error.
 */
#include <gtest/gtest.h>

#include "arrow/ipc_fixture.hpp"
#include "nuclear_data_schema/schema.hpp"
#include "pelm_nuclide/arrow/arrow_helpers.hpp"
#include "pelm_nuclide/arrow/unknown_discriminant.hpp"

#include <arrow/json/from_string.h>

namespace ah = pelm_nuclide::arrow::arrow_helpers;
using pelm_nuclide::buffer::F64Buffer;
using namespace pelm_nuclide_test;

namespace {

// One-row-per-case batch: Q_value Int32 (a mistyped column), Z Int32, name
// Utf8 (row 1 null), x Float64, flag Boolean, xs list<double> (row 1 null),
// ids list<int32>, names list<utf8>, nested list<list<double>>.
std::shared_ptr<::arrow::RecordBatch> sample_batch() {
  // Shared by the flat "xs" column and as the item type of "nested", so both list levels carry the
  // schema helper's list type.
  auto lf64 = nuclear_data_schema::list_of(::arrow::float64());
  auto schema = ::arrow::schema({
      ::arrow::field("Q_value", ::arrow::int32()),
      ::arrow::field("Z", ::arrow::int32()),
      ::arrow::field("name", ::arrow::utf8()),
      ::arrow::field("x", ::arrow::float64()),
      ::arrow::field("flag", ::arrow::boolean()),
      ::arrow::field("xs", lf64),
      ::arrow::field("ids", nuclear_data_schema::list_of(::arrow::int32())),
      ::arrow::field("names", nuclear_data_schema::list_of(::arrow::utf8())),
      ::arrow::field("nested", nuclear_data_schema::list_of(lf64)),
  });
  auto arrays = std::vector<std::shared_ptr<::arrow::Array>>{};
  // Parses one JSON array as the type of the given field and appends it, so the calls below must
  // run in field order 0 to 8 for each array to line up with its field.
  auto make = [&](const std::string& json, int field) {
    auto a = ::arrow::json::ArrayFromJSONString(schema->field(field)->type(), json);
    EXPECT_TRUE(a.ok()) << a.status().ToString();
    arrays.push_back(*a);
  };
  make("[1, 2]", 0);
  make("[26, 92]", 1);
  make(R"(["Fe56", null])", 2);
  make("[1.5, null]", 3);
  make("[true, false]", 4);
  make("[[1.0, 2.0, 3.0], null]", 5);
  make("[[4, 5], []]", 6);
  make(R"([["a", "bc"], null])", 7);
  make("[[[1, 2, 3, 4], [], [5, 6]], null]", 8);
  // Every JSON array above holds exactly two elements, matching the row count of 2 given here.
  return ::arrow::RecordBatch::Make(schema, 2, arrays);
}

}  // namespace

TEST(Getters, ErrorMessages) {
  auto b = sample_batch();
  struct Case {
    const char* name;
    kova::Error error;
    std::string expected;
  };
  // Turns an unexpected success into an Error reading "(no error)", so a getter that does not fail
  // shows up as a message mismatch rather than a crash on r.error().
  auto err = [](auto r) { return r ? kova::Error("(no error)") : r.error(); };
  const Case cases[] = {
      {"f64 on Int32", err(ah::get_f64(*b, "Q_value", 0)), "Column Q_value is not Float64 (got Int32)"},
      {"i32 row out of range", err(ah::get_i32(*b, "Z", 5)), "Row 5 out of bounds for column Z (len 2)"},
      {"missing", err(ah::get_f64(*b, "nope", 0)), "Missing column: nope"},
      {"str on Float64", err(ah::get_str(*b, "x", 0)), "Column x is not Utf8/String (got Float64)"},
      {"bool on Utf8", err(ah::get_bool(*b, "name", 0)), "Column name is not Boolean (got Utf8)"},
      {"i32 on list", err(ah::get_i32(*b, "xs", 0)), "Column xs is not Int32 (got List(item: Float64))"},
      {"list missing", err(ah::get_f64_list(*b, "nope", 0)), "Missing column: nope"},
      {"f64 list on i32 list", err(ah::get_f64_list(*b, "ids", 0)),
       "Column ids is not List(Float64) (got List(item: Int32))"},
      {"i32 list on scalar", err(ah::get_i32_list(*b, "Z", 0)), "Column Z is not List(Int32) (got Int32)"},
      {"str list row", err(ah::get_str_list(*b, "names", 2)), "Row 2 out of bounds for column names (len 2)"},
      {"borrow missing", err(ah::borrow_f64_list(*b, "nope", 0)), "Missing column: nope"},
      {"borrow row", err(ah::borrow_f64_list(*b, "xs", 9)), "Row 9 out of bounds for column xs (len 2)"},
      {"nested on flat", err(ah::borrow_nested_f64_list(*b, "xs", 0)),
       "Column xs is not List(List(Float64)) (got List(item: Float64))"},
      {"nested missing", err(ah::borrow_nested_f64_list(*b, "nope", 0)), "Missing column: nope"},
  };
  // The case name is streamed into the failure so a mismatch says which getter call broke.
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.expected) << c.name;
}

TEST(Getters, ValuesNullsAndOptionalCells) {
  auto b = sample_batch();
  EXPECT_EQ(*ah::get_i32(*b, "Z", 1), 92);
  EXPECT_EQ(*ah::get_str(*b, "name", 0), "Fe56");
  EXPECT_EQ(*ah::get_str(*b, "name", 1), "");  // null cell: its slot, no error
  // The try_ form tells a null cell apart from an empty string, which get_str cannot.
  EXPECT_EQ(ah::try_get_str(*b, "name", 1), std::nullopt);
  EXPECT_EQ(ah::try_get_str(*b, "name", 0), "Fe56");
  EXPECT_EQ(*ah::get_f64(*b, "x", 0), 1.5);
  EXPECT_EQ(ah::try_get_f64(*b, "x", 1), std::nullopt);
  // A missing column also gives none, not an error.
  EXPECT_EQ(ah::try_get_f64(*b, "nope", 0), std::nullopt);
  EXPECT_EQ(ah::try_get_i32(*b, "Z", 0), 26);
  // Out of range or mistyped: none rather than a read outside the column.
  EXPECT_EQ(ah::try_get_i32(*b, "Z", 7), std::nullopt);
  EXPECT_EQ(ah::try_get_f64(*b, "Z", 0), std::nullopt);
  EXPECT_EQ(*ah::get_bool(*b, "flag", 1), false);

  EXPECT_EQ(*ah::get_f64_list(*b, "xs", 0), (std::vector<double>{1, 2, 3}));
  // A null list cell reads as an empty list, both copied and borrowed.
  EXPECT_TRUE(ah::get_f64_list(*b, "xs", 1)->empty());
  EXPECT_TRUE(ah::borrow_f64_list(*b, "xs", 1)->empty());
  EXPECT_EQ(*ah::get_i32_list(*b, "ids", 0), (std::vector<std::int32_t>{4, 5}));
  EXPECT_EQ(*ah::get_str_list(*b, "names", 0), (std::vector<std::string>{"a", "bc"}));
  EXPECT_TRUE(ah::get_str_list(*b, "names", 1)->empty());

  // Row 0 of "nested" is [[1,2,3,4],[],[5,6]], so there are three inner lists of sizes 4, 0 and 2,
  // and element [2][1] is 6.
  auto nested = ah::borrow_nested_f64_list(*b, "nested", 0);
  ASSERT_TRUE(nested);
  ASSERT_EQ(nested->size(), 3u);
  EXPECT_EQ((*nested)[0].size(), 4u);
  EXPECT_EQ((*nested)[1].size(), 0u);
  EXPECT_EQ((*nested)[2].size(), 2u);
  EXPECT_EQ((*nested)[2][1], 6.0);
  // A null outer cell gives an empty outer list.
  EXPECT_TRUE(ah::borrow_nested_f64_list(*b, "nested", 1)->empty());
}

TEST(Getters, BorrowedViewsOutliveTheBatchAndTheFile) {
  TempDir dir;
  auto path = dir.path / "Fe56.arrow" / "energy.arrow";
  write_file_format(path, nuclear_data_schema::section("energy.arrow"),
                    {energy_batch({"294K", "600K"}, {{1e-5, 1.0, 2e7}, {1e-5, 3.0}})});
  F64Buffer first, second;
  const double* column_values = nullptr;
  {
    auto batch = ah::read_arrow_file(path);
    ASSERT_TRUE(batch) << batch.error().message();
    first = *ah::borrow_f64_list(**batch, "energy_values", 0);
    second = *ah::borrow_f64_list(**batch, "energy_values", 1);
    auto list = std::static_pointer_cast<::arrow::ListArray>((*batch)->GetColumnByName("energy_values"));
    column_values = std::static_pointer_cast<::arrow::DoubleArray>(list->values())->raw_values();
  }
  // Removing the file as well shows the views do not depend on it after the read.
  std::filesystem::remove(path);
  // Borrowed, not copied: both views point into the one column buffer.
  EXPECT_EQ(first.data(), column_values);
  // The two grids sit back to back in one values buffer; the first holds 3 values, so the second
  // view starts 3 doubles in.
  EXPECT_EQ(second.data(), column_values + 3);
  EXPECT_EQ(first.owner(), second.owner());
  // Read after the batch, the reader and the file are gone (ASan watches).
  EXPECT_EQ(std::vector<double>(first.begin(), first.end()), (std::vector<double>{1e-5, 1.0, 2e7}));
  EXPECT_EQ(std::vector<double>(second.begin(), second.end()), (std::vector<double>{1e-5, 3.0}));
}

// from_slice copies into a block it owns, which is why its data differs from the vector's; slices
// and tails of that block share its owner.
TEST(F64Buffer, SlicesShareTheBlock) {
  const std::vector<double> v = {1, 2, 3, 4};
  auto b = F64Buffer::from_slice(v);
  EXPECT_EQ(b.size(), 4u);
  EXPECT_NE(b.data(), v.data());
  auto all = b.tail(0);
  EXPECT_EQ(all.data(), b.data());
  EXPECT_EQ(all.owner(), b.owner());
  EXPECT_EQ(all.size(), 4u);
  // A tail starting at or past the end (4 or 9 of 4 values) is empty and does not hold the
  // original block.
  for (std::size_t start : {4u, 9u}) {
    auto t = b.tail(start);
    EXPECT_TRUE(t.empty());
    EXPECT_NE(t.owner(), b.owner());
  }
  auto mid = b.slice(1, 2);
  EXPECT_EQ(std::vector<double>(mid.begin(), mid.end()), (std::vector<double>{2, 3}));
  EXPECT_EQ(mid.owner(), b.owner());
  // slice(3, 10) asks for 10 values from index 3 but only 4 - 3 = 1 remains.
  EXPECT_EQ(b.slice(3, 10).size(), 1u);  // cut at the end of the view
  EXPECT_TRUE(F64Buffer().empty());
  EXPECT_TRUE(F64Buffer::from_slice({}).empty());
  // Copying a view shares the data pointer rather than copying the values.
  F64Buffer copy = mid;
  EXPECT_EQ(copy.data(), mid.data());
}

TEST(UnknownDiscriminant, Message) {
  // The bad value contains a quote, so the message shows it escaped inside the quotes.
  auto e = pelm_nuclide::arrow::nuclide_arrow::unknown_discriminant("distributions.arrow", "type", "weird\"", 3,
                                                                    {"uncorrelated", "kalbach-mann"});
  EXPECT_EQ(e.message(),
            "distributions.arrow: unknown type \"weird\\\"\" at row 3. This build accepts: uncorrelated, "
            "kalbach-mann. The data was written by a converter this reader does not understand; re-download the "
            "library or update Kova.");
}
