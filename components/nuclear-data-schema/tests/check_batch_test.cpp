/*
 * Table-driven tests of check_batch, which compares a batch schema with the schema declared for a
 * section path. Most cases start from a section's declared fields, with columns replaced or
 * appended through declared_with. Every case's schema gets stray metadata, and each case expects
 * either success or one exact message. The table shows the rules. An undeclared path passes
 * unchecked. Missing, reordered or absent columns pass. Undeclared columns are reported before any
 * type mismatch, as a sorted, quoted list. Otherwise the first mistyped column in batch order is
 * named, with type_debug text on both sides.
 */
#include <gtest/gtest.h>

#include "nuclear_data_schema/schema.hpp"

namespace nds = nuclear_data_schema;

namespace {

using FieldVec = arrow::FieldVector;

// Arrow field shorthand that is nullable by default, as the declared flat columns are.
std::shared_ptr<arrow::Field> f(const char* name, std::shared_ptr<arrow::DataType> type, bool nullable = true) {
  return arrow::field(name, std::move(type), nullable);
}
// The declared list-of-Float64 type, with a nullable item field named "item".
std::shared_ptr<arrow::DataType> lf64() { return nds::list_of(arrow::float64()); }

// The declared fields of a section, with some replaced or appended.
FieldVec declared_with(const char* path, const FieldVec& replace = {}, const FieldVec& append = {}) {
  // Starts from the declared fields in declared order, so replaced columns keep their positions.
  FieldVec out = nds::section(path)->fields();
  for (const auto& r : replace)
    for (auto& d : out)
      if (d->name() == r->name()) d = r;
  // Appended fields go at the end even when their names repeat a declared column.
  out.insert(out.end(), append.begin(), append.end());
  return out;
}

// One check_batch case: the section path, the batch's fields and the expected result.
struct Case {
  const char* name;
  const char* path;
  FieldVec fields;
  std::string error;  // empty: passes
};

// Tail of the undeclared-columns message. Its "{}" receives the list of names.
const std::string UNDECLARED =
    " has columns the schema does not declare: {}. Either this is not the section it claims to be, or it was "
    "written by a build with a different schema.";

std::string undeclared(const std::string& path, const std::string& list) {
  std::string tail = UNDECLARED;
  // Fills the first "{}". For example, undeclared("reactions.arrow", "[\"extra\"]") gives
  // "reactions.arrow has columns the schema does not declare: [\"extra\"]. Either ...".
  tail.replace(tail.find("{}"), 2, list);
  return path + tail;
}

}  // namespace

TEST(CheckBatch, TableOfCases) {
  const FieldVec reactions = nds::section("reactions.arrow")->fields();
  // The declared columns in reverse order.
  FieldVec reordered(reactions.rbegin(), reactions.rend());
  const FieldVec distributions = nds::section("distributions.arrow")->fields();
  // mt stays at index 0 and Q_value at index 2, so both are mistyped and the error must name mt,
  // the first in batch order.
  FieldVec bad_mt_and_label = declared_with("reactions.arrow", {f("Q_value", arrow::int32()), f("mt", arrow::int64())});

  // Notable cases: covariance mt passes as nullable although declared non-nullable, so top-level
  // nullability is not compared. A repeated column is checked against the declared type. Extra
  // names are sorted and escaped, and undeclared columns win over mistyped ones.
  const Case cases[] = {
      {"undeclared path", "version.json", {f("anything", arrow::int64())}, ""},
      {"dot-slash path is not declared", "./reactions.arrow", {f("zzz", arrow::int64())}, ""},
      {"declared schema passes", "reactions.arrow", reactions, ""},
      {"missing columns pass", "reactions.arrow", {f("mt", arrow::int32())}, ""},
      {"other order passes", "reactions.arrow", reordered, ""},
      {"no columns pass", "reactions.arrow", {}, ""},
      {"two extra columns sorted", "reactions.arrow",
       declared_with("reactions.arrow", {}, {f("zeta", arrow::int32()), f("alpha", arrow::int32())}),
       undeclared("reactions.arrow", R"(["alpha", "zeta"])")},
      {"one extra column", "reactions.arrow", declared_with("reactions.arrow", {}, {f("extra", arrow::int32())}),
       undeclared("reactions.arrow", R"(["extra"])")},
      {"extra column wins over mistyped", "reactions.arrow",
       declared_with("reactions.arrow", {f("mt", arrow::int64())}, {f("extra", arrow::int32())}),
       undeclared("reactions.arrow", R"(["extra"])")},
      {"names are escaped", "reactions.arrow", {f("a\"b\\c", arrow::int32())},
       undeclared("reactions.arrow", R"(["a\"b\\c"])")},
      {"mt as 64-bit", "reactions.arrow", declared_with("reactions.arrow", {f("mt", arrow::int64())}),
       R"(reactions.arrow column "mt" is Int64, the schema declares Int32)"},
      {"first mistyped column in batch order", "reactions.arrow", bad_mt_and_label,
       R"(reactions.arrow column "mt" is Int64, the schema declares Int32)"},
      {"list item named element", "reactions.arrow",
       declared_with("reactions.arrow", {f("xs_threshold_idx", arrow::list(arrow::field("element", arrow::int32())))}),
       R"(reactions.arrow column "xs_threshold_idx" is List(element: Int32), the schema declares List(item: Int32))"},
      {"list item non-nullable", "energy.arrow",
       declared_with("energy.arrow", {f("energy_values", arrow::list(arrow::field("item", arrow::float64(), false)))}),
       R"(energy.arrow column "energy_values" is List(item: Float64 not null), the schema declares List(item: Float64))"},
      {"large list is another type", "energy.arrow",
       declared_with("energy.arrow", {f("energy_values", arrow::large_list(arrow::float64()))}),
       R"(energy.arrow column "energy_values" is LargeList(item: Float64), the schema declares List(item: Float64))"},
      {"large utf8 is another type", "energy.arrow", declared_with("energy.arrow", {f("temperature", arrow::large_utf8())}),
       R"(energy.arrow column "temperature" is LargeUtf8, the schema declares Utf8)"},
      {"total_nu batch passes as products", "products.arrow", nds::section("total_nu.arrow")->fields(), ""},
      {"products batch fails as total_nu", "total_nu.arrow", nds::section("products.arrow")->fields(),
       undeclared("total_nu.arrow", R"(["n_distribution", "product_idx", "reaction_mt"])")},
      {"urr interpolation as list", "urr.arrow",
       declared_with("urr.arrow", {f("interpolation", nds::list_of(arrow::int32()))}),
       R"(urr.arrow column "interpolation" is List(item: Int32), the schema declares Int32)"},
      {"fission_photon interpolation as scalar", "fission_photon.arrow",
       declared_with("fission_photon.arrow", {f("interpolation", arrow::int32())}),
       R"(fission_photon.arrow column "interpolation" is Int32, the schema declares List(item: Int32))"},
      {"covariance mt nullable passes", "covariance.arrow",
       declared_with("covariance.arrow", {f("mt", arrow::int32(), true)}), ""},
      {"covariance xmf1 as Int32", "covariance.arrow", declared_with("covariance.arrow", {f("xmf1", arrow::int32())}),
       R"(covariance.arrow column "xmf1" is Int32, the schema declares Float64)"},
      {"distributions without the last groups", "distributions.arrow",
       FieldVec(distributions.begin(), distributions.begin() + 39), ""},
      {"distributions with an extra column", "distributions.arrow",
       declared_with("distributions.arrow", {}, {f("watt_a", arrow::float64())}),
       undeclared("distributions.arrow", R"(["watt_a"])")},
      {"compton num_electrons scalar", "compton.arrow",
       declared_with("compton.arrow", {f("num_electrons", arrow::float64())}),
       R"(compton.arrow column "num_electrons" is Float64, the schema declares List(item: Float64))"},
      {"subshells num_electrons scalar passes", "subshells.arrow",
       declared_with("subshells.arrow", {f("num_electrons", arrow::float64())}), ""},
      {"check is case-sensitive", "bremsstrahlung.arrow",
       {f("i", arrow::float64()), f("electron_energy", lf64())}, undeclared("bremsstrahlung.arrow", R"(["i"])")},
      {"repeated column compared with the declared one", "energy.arrow",
       {f("temperature", arrow::utf8()), f("temperature", arrow::int32())},
       R"(energy.arrow column "temperature" is Int32, the schema declares Utf8)"},
      {"transmutation path is checked", "decay/nuclides.arrow",
       declared_with("decay/nuclides.arrow", {f("half_life", arrow::float32())}),
       R"(decay/nuclides.arrow column "half_life" is Float32, the schema declares Float64)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Metadata is never compared: give every tested schema a stray pair.
    auto schema = arrow::schema(c.fields, arrow::key_value_metadata({"filetype"}, {"something-else"}));
    // check_batch returns a Result whose error carries the message.
    auto r = nds::check_batch(c.path, *schema);
    if (c.error.empty()) {
      // gtest evaluates the streamed message only on failure, so r.error() is read only when r
      // failed.
      EXPECT_TRUE(r) << r.error().message();
    } else {
      // ASSERT, so error() is never read from a success.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}
