/*
 * Tests pin down the section catalogue that the schema library exposes. The CATALOGUE table of
 * expected paths, column counts and file metadata is compared entry by entry with all_sections().
 * Separate tests then look up single sections by path and check their column order, types and
 * nullability. Helpers list column names in order and walk nested list types to check each item
 * field. Further tests cover exact section() lookup, that each call returns its own schema object,
 * the list_of and meta builders, type_debug text, and how flat_section_for_path maps a file path
 * to a flat section name.
 */
#include <algorithm>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "nuclear_data_schema/schema.hpp"

namespace nds = nuclear_data_schema;

namespace {

// One expected catalogue row: columns is the section schema's field count, and filetype and
// version are either both set or both null.
struct Expected {
  const char* path;
  int columns;
  const char* filetype;  // null: no schema metadata
  const char* version;
};

// Kept in the order all_sections() returns, because the first test indexes both in step and
// requires that order to be strictly ascending by path. For example, "decay/decay_modes.arrow"
// sorts before "decay/nuclides.arrow". Entries whose path contains a '/' are transmutation
// sections; the rest are flat.
const Expected CATALOGUE[] = {
    {"branching/branching.arrow", 15, "transmutation-branching", "2.0"},
    {"branching/branching_covariance.arrow", 54, "transmutation-branching_covariance", "2.0"},
    {"bremsstrahlung.arrow", 7, nullptr, nullptr},
    {"compton.arrow", 10, nullptr, nullptr},
    {"covariance.arrow", 39, nullptr, nullptr},
    {"decay/decay_modes.arrow", 6, nullptr, nullptr},
    {"decay/nuclides.arrow", 11, "transmutation-decay", "2.0"},
    {"decay/sources.arrow", 15, nullptr, nullptr},
    {"distributions.arrow", 50, nullptr, nullptr},
    {"element.arrow", 18, "data_photon", "5.0"},
    {"energy.arrow", 2, "data_neutron_energy", "1.0"},
    {"fission_photon.arrow", 7, nullptr, nullptr},
    {"fission_yields/aliases.arrow", 2, nullptr, nullptr},
    {"fission_yields/evaluated_yields.arrow", 7, "transmutation-fission_yields_evaluated", "2.0"},
    {"fission_yields/fission_yields.arrow", 4, "transmutation-fission_yields", "2.0"},
    {"nuclide.arrow", 6, "data_neutron", "5.0"},
    {"products.arrow", 11, nullptr, nullptr},
    {"reactions.arrow", 8, nullptr, nullptr},
    {"reactions/reactions.arrow", 5, "transmutation-reactions", "2.0"},
    {"subshells.arrow", 8, nullptr, nullptr},
    {"total_nu.arrow", 8, nullptr, nullptr},
    {"urr.arrow", 8, nullptr, nullptr},
};

// Returns the column names in schema order, so comparing with a vector checks order as well as
// membership.
std::vector<std::string> names(const nds::SchemaPtr& s) {
  std::vector<std::string> out;
  for (const auto& f : s->fields()) out.push_back(f->name());
  return out;
}

// Every list type in the catalogue, however deep, has a nullable item field
// named "item" without metadata.
void expect_item_fields(const arrow::DataType& t, const std::string& where) {
  // Recursion stops at any type other than LIST, so LARGE_LIST is not walked. For a LIST, field(0)
  // is its item field.
  if (t.id() != arrow::Type::LIST) return;
  const auto& item = *t.field(0);
  EXPECT_EQ(item.name(), "item") << where;
  EXPECT_TRUE(item.nullable()) << where;
  EXPECT_TRUE(!item.metadata() || item.metadata()->size() == 0) << where;
  // Recurses into the item type, so a list of lists such as xs_values has its inner item field
  // checked too.
  expect_item_fields(*item.type(), where);
}

// Any '/' marks a transmutation path. "decay/nuclides.arrow" is one and "urr.arrow" is not. The
// first test uses this to apply the flat-section nullability rule only where it holds.
bool is_transmutation(const std::string& path) { return path.find('/') != std::string::npos; }

}  // namespace

TEST(Catalogue, ListsTheTwentyTwoSectionsInOrderWithColumnsAndMetadata) {
  auto all = nds::all_sections();
  // ASSERT ends the test when the counts differ, so CATALOGUE[i] is never read past its end.
  ASSERT_EQ(all.size(), std::size(CATALOGUE));
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& [path, schema] = all[i];
    const auto& e = CATALOGUE[i];
    // Tags every failure in this iteration with the section path.
    SCOPED_TRACE(path);
    EXPECT_EQ(path, e.path);
    EXPECT_EQ(schema->num_fields(), e.columns);
    if (i > 0) {
      // A strict less-than, so a repeated path or an out-of-order entry both fail here.
      EXPECT_LT(all[i - 1].first, path);
    }
    const auto& md = schema->metadata();
    if (e.filetype) {
      ASSERT_TRUE(md);
      // The metadata must hold exactly two pairs, filetype first and version second. That is the
      // sorted-key order meta produces, as BuildingBlocks shows.
      ASSERT_EQ(md->size(), 2);
      EXPECT_EQ(md->key(0), "filetype");
      EXPECT_EQ(md->value(0), e.filetype);
      EXPECT_EQ(md->key(1), "version");
      EXPECT_EQ(md->value(1), e.version);
    } else {
      // Absent metadata and an empty map both count as having none.
      EXPECT_TRUE(!md || md->size() == 0);
    }
    std::set<std::string> seen;
    for (const auto& f : schema->fields()) {
      // set::insert reports false in .second for a name it already holds, so a column repeated
      // within one section fails.
      EXPECT_TRUE(seen.insert(f->name()).second) << "repeated column " << f->name();
      EXPECT_TRUE(!f->metadata() || f->metadata()->size() == 0) << f->name();
      EXPECT_NE(f->type()->id(), arrow::Type::DICTIONARY);
      // Only the catalogue's vocabulary occurs.
      auto id = f->type()->id();
      // The only allowed top-level types are Bool, Int32, Float64, Utf8 and List. Int64, LargeUtf8
      // and similar types fail.
      EXPECT_TRUE(id == arrow::Type::BOOL || id == arrow::Type::INT32 || id == arrow::Type::DOUBLE ||
                  id == arrow::Type::STRING || id == arrow::Type::LIST)
          << f->name();
      // The column name is passed as the location, so a failure deep in a nested list still names
      // its column.
      expect_item_fields(*f->type(), f->name());
      // Flat sections: all nullable except the covariance identity columns.
      if (!is_transmutation(path)) {
        // In covariance.arrow the four identity columns mt, subsection_idx, block_idx and kind
        // must be non-nullable. Every other column of every flat section must be nullable.
        bool identity = path == "covariance.arrow" &&
                        (f->name() == "mt" || f->name() == "subsection_idx" || f->name() == "block_idx" ||
                         f->name() == "kind");
        EXPECT_EQ(f->nullable(), !identity) << f->name();
      }
    }
    // The section lookup finds exactly this declaration.
    auto found = nds::section(path);
    // ASSERT, because found is dereferenced on the next line.
    ASSERT_TRUE(found);
    // check_metadata true also compares filetype and version, so lookup and listing must agree on
    // the metadata as well as the fields.
    EXPECT_TRUE(found->Equals(*schema, /*check_metadata=*/true));
  }
}

TEST(Catalogue, SectionLookupIsExact) {
  // Each path is a near miss and must give a null schema. The cases are wrong case, a leading "./"
  // or "/", a backslash separator, a trailing space, a missing extension, the empty string, a
  // non-section file, and a name that exists only under a directory.
  for (const char* path : {"nuclides.arrow", "Reactions.arrow", "./reactions.arrow", "/reactions.arrow",
                           "decay\\nuclides.arrow", "version.json", "", "reactions.arrow ", "decay/nuclides"})
    EXPECT_FALSE(nds::section(path)) << path;
  auto decay = nds::section("decay/nuclides.arrow");
  ASSERT_TRUE(decay);
  // Get returns a Result for the key, and ValueOrDie aborts if the key is absent.
  EXPECT_EQ(decay->metadata()->Get("filetype").ValueOrDie(), "transmutation-decay");
  EXPECT_EQ(decay->metadata()->Get("version").ValueOrDie(), "2.0");
  // The nuclide reactions section and the transmutation one differ.
  EXPECT_FALSE(nds::section("reactions.arrow")->Equals(*nds::section("reactions/reactions.arrow")));
}

// Two lookups give different objects with equal contents and metadata. Removing a field from one
// leaves later lookups at 8 fields, so a returned schema cannot alter the catalogue.
TEST(Catalogue, EachCallBuildsAnIndependentSchema) {
  auto a = nds::section("reactions.arrow");
  auto b = nds::section("reactions.arrow");
  EXPECT_NE(a.get(), b.get());
  EXPECT_TRUE(a->Equals(*b, true));
  // RemoveField returns a new schema in a Result and leaves a as it was.
  auto changed = *a->RemoveField(0);
  EXPECT_EQ(nds::section("reactions.arrow")->num_fields(), 8);
  EXPECT_EQ(changed->num_fields(), 7);
}

TEST(Catalogue, NuclideDirectorySections) {
  auto nuclide = nds::section("nuclide.arrow");
  EXPECT_EQ(names(nuclide),
            (std::vector<std::string>{"name", "Z", "A", "atomic_weight_ratio", "temperatures", "kTs"}));
  // kTs, the sixth column, is a plain list of Float64 as built by list_of.
  EXPECT_TRUE(nuclide->field(5)->type()->Equals(nds::list_of(arrow::float64())));
  EXPECT_EQ(nuclide->metadata()->size(), 2);

  auto reactions = nds::section("reactions.arrow");
  EXPECT_EQ(names(reactions), (std::vector<std::string>{"mt", "label", "Q_value", "center_of_mass", "redundant",
                                                        "xs_temperatures", "xs_values", "xs_threshold_idx"}));
  auto xs = reactions->GetFieldByName("xs_values")->type();
  // The item field is named "item" at both levels and is nullable by default, matching
  // list_of(list_of(float64)).
  EXPECT_TRUE(xs->Equals(arrow::list(arrow::field("item", arrow::list(arrow::field("item", arrow::float64()))))));

  // total_nu is products without reaction_mt, product_idx, n_distribution,
  // in the same relative order.
  auto products = names(nds::section("products.arrow"));
  // Removes the three product-only columns in place and keeps the rest in their relative order, so
  // the comparison also checks column order.
  std::erase_if(products, [](const std::string& n) {
    return n == "reaction_mt" || n == "product_idx" || n == "n_distribution";
  });
  EXPECT_EQ(products, names(nds::section("total_nu.arrow")));

  // The same column name, interpolation, is a scalar Int32 in urr but a list in fission_photon.
  EXPECT_EQ(nds::section("urr.arrow")->GetFieldByName("interpolation")->type()->id(), arrow::Type::INT32);
  EXPECT_EQ(nds::section("fission_photon.arrow")->GetFieldByName("interpolation")->type()->id(), arrow::Type::LIST);

  auto dist = nds::section("distributions.arrow");
  // Spot checks at fixed positions across the 50 columns, so inserting or dropping a column before
  // any of them shifts its name and fails.
  EXPECT_EQ(dist->field(0)->name(), "reaction_mt");
  EXPECT_EQ(dist->field(12)->name(), "energy_dist_type");
  EXPECT_EQ(dist->field(29)->name(), "corr_energies");
  EXPECT_EQ(dist->field(39)->name(), "km_energies");
  EXPECT_EQ(dist->field(49)->name(), "nbody_q_value");

  auto cov = nds::section("covariance.arrow");
  // mat is the last of the 39 covariance columns, at index 38.
  EXPECT_EQ(cov->field(38)->name(), "mat");
  EXPECT_EQ(cov->field(6)->name(), "xmf1");
  EXPECT_EQ(cov->field(6)->type()->id(), arrow::Type::DOUBLE);
}

TEST(Catalogue, ElementDirectorySections) {
  auto element = nds::section("element.arrow");
  // The counts require Z to be the only Int32 column and name the only Utf8 column.
  int int32s = 0, utf8s = 0;
  for (const auto& f : element->fields()) {
    if (f->type()->id() == arrow::Type::INT32) {
      ++int32s;
      EXPECT_EQ(f->name(), "Z");
    }
    if (f->type()->id() == arrow::Type::STRING) {
      ++utf8s;
      EXPECT_EQ(f->name(), "name");
    }
  }
  EXPECT_EQ(int32s, 1);
  EXPECT_EQ(utf8s, 1);
  EXPECT_EQ(nds::section("subshells.arrow")->GetFieldByName("num_electrons")->type()->id(), arrow::Type::DOUBLE);
  EXPECT_EQ(nds::section("compton.arrow")->GetFieldByName("num_electrons")->type()->id(), arrow::Type::LIST);
  EXPECT_EQ(nds::section("bremsstrahlung.arrow")->field(0)->name(), "I");
}

TEST(Catalogue, TransmutationSectionsNullability) {
  // Returns the nullable flag of the column with the given name in the given schema.
  auto nullable = [](const nds::SchemaPtr& s, const char* name) { return s->GetFieldByName(name)->nullable(); };
  auto decay = nds::section("decay/nuclides.arrow");
  EXPECT_FALSE(nullable(decay, "name"));
  EXPECT_FALSE(nullable(decay, "decay_energy"));
  EXPECT_TRUE(nullable(decay, "half_life"));

  auto branching = nds::section("branching/branching.arrow");
  // Branching columns 0 to 5 must be non-nullable and columns 6 to 14 nullable.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(branching->field(i)->nullable(), i >= 6) << branching->field(i)->name();
  EXPECT_TRUE(branching->GetFieldByName("mf3_cross_section")
                  ->type()
                  ->Equals(nds::list_of(nds::list_of(arrow::float64()))));

  auto bcov = nds::section("branching/branching_covariance.arrow");
  // Of the first seven branching_covariance columns, only column 0 is non-nullable.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(bcov->field(i)->nullable(), i != 0) << bcov->field(i)->name();
  // GetAllFieldIndices returns every index with that name, so {7} means mat occurs once, at
  // position 7.
  EXPECT_EQ(bcov->GetAllFieldIndices("mat"), std::vector<int>{7});
  EXPECT_FALSE(bcov->field(7)->nullable());
  EXPECT_EQ(bcov->field(7)->type()->id(), arrow::Type::INT32);
  EXPECT_EQ(bcov->field(16)->name(), "mt");
  EXPECT_EQ(bcov->field(53)->name(), "wei");
  // The block is the covariance section's declaration, less `mat`.
  auto cov = nds::section("covariance.arrow");
  // Columns 16 to 53 must equal covariance columns 0 to 37 field for field, including type and
  // nullability. For example, bcov column 16 "mt" is cov column 0, and 16+37=53 is "wei".
  // Covariance column 38, mat, is left out.
  for (int i = 0; i < 38; ++i) EXPECT_TRUE(bcov->field(16 + i)->Equals(*cov->field(i))) << cov->field(i)->name();

  auto sources = nds::section("decay/sources.arrow");
  // Source columns 0 to 4 must be non-nullable and columns 5 to 14 nullable.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(sources->field(i)->nullable(), i >= 5) << sources->field(i)->name();
  auto reactions = nds::section("reactions/reactions.arrow");
  EXPECT_TRUE(nullable(reactions, "target"));
  EXPECT_FALSE(nullable(reactions, "Q"));
}

TEST(BuildingBlocks, ListOfAndMeta) {
  auto l = nds::list_of(arrow::float64());
  // Arrow compares the names of list item fields only together with metadata,
  // which is how the batch check compares types.
  EXPECT_TRUE(l->Equals(arrow::list(arrow::field("item", arrow::float64(), true)), true));
  // Differs only in the item name ("element" instead of "item").
  EXPECT_FALSE(l->Equals(arrow::list(arrow::field("element", arrow::float64(), true)), true));
  // Differs only in the item field's nullability.
  EXPECT_FALSE(l->Equals(arrow::list(arrow::field("item", arrow::float64(), false)), true));
  // Differs only in metadata on the item field.
  EXPECT_FALSE(l->Equals(
      arrow::list(arrow::field("item", arrow::float64(), true, arrow::key_value_metadata({"k"}, {"v"}))), true));

  // Keys are given version first but come out as filetype then version, so meta stores them sorted
  // by key.
  auto m = nds::meta({{"version", "5.0"}, {"filetype", "data_neutron"}});
  ASSERT_EQ(m->size(), 2);
  EXPECT_EQ(m->key(0), "filetype");
  EXPECT_EQ(m->key(1), "version");
  // A repeated key keeps one entry, holding the last value given.
  auto repeated = nds::meta({{"version", "1"}, {"version", "2"}});
  ASSERT_EQ(repeated->size(), 1);
  EXPECT_EQ(repeated->value(0), "2");
}

TEST(BuildingBlocks, TypeDebugText) {
  const std::pair<std::shared_ptr<arrow::DataType>, const char*> cases[] = {
      {arrow::int32(), "Int32"},
      {arrow::int64(), "Int64"},
      {arrow::float64(), "Float64"},
      {arrow::utf8(), "Utf8"},
      {arrow::large_utf8(), "LargeUtf8"},
      {arrow::boolean(), "Boolean"},
      {nds::list_of(arrow::float64()), "List(item: Float64)"},
      {arrow::list(arrow::field("item", arrow::float64(), false)), "List(item: Float64 not null)"},
      {arrow::list(arrow::field("element", nds::list_of(arrow::int32()))), "List(element: List(item: Int32))"},
  };
  // List text shows the item field's name and adds "not null" only for a non-nullable item. Nested
  // lists are rendered recursively.
  for (const auto& [type, text] : cases) EXPECT_EQ(nds::type_debug(*type), text);
}

TEST(FlatSectionForPath, MapsOnlyFlatSections) {
  // The cases show that a bare section name, or one preceded only by "/", "./" or "../", gives
  // nothing. So does a name whose parent directory makes it a transmutation path, such as
  // reactions/reactions.arrow. So do non-section files, a wrong case, invalid UTF-8 and paths
  // ending in "." or "..". Trailing separators and "." components are ignored before matching.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/lib/Fe56.arrow/reactions.arrow", "reactions.arrow"},
      {"lib/Fe56.arrow/reactions.arrow", "reactions.arrow"},
      {"Fe56.arrow/subset/reactions.arrow", "reactions.arrow"},
      {"Fe.arrow/element.arrow", "element.arrow"},
      {"lib/reactions/reactions.arrow", std::nullopt},
      {"lib/decay/nuclides.arrow", std::nullopt},
      {"lib/branching/branching.arrow", std::nullopt},
      {"lib/fission_yields/aliases.arrow", std::nullopt},
      {"lib/Fe56.arrow/version.json", std::nullopt},
      {"lib/Fe56.arrow/nuclides.arrow", std::nullopt},
      {"reactions.arrow", std::nullopt},
      {"/reactions.arrow", std::nullopt},
      {"./reactions.arrow", std::nullopt},
      {"../reactions.arrow", std::nullopt},
      {"lib/Fe56.arrow/..", std::nullopt},
      {"lib/Fe56.arrow/.", std::nullopt},
      {"lib/Fe56.arrow/", std::nullopt},
      // The same file named with a trailing separator or "." components.
      {"lib/Fe56.arrow/reactions.arrow/", "reactions.arrow"},
      {"lib/Fe56.arrow/./reactions.arrow", "reactions.arrow"},
      {"lib/Fe56.arrow/././energy.arrow//", "energy.arrow"},
      {"Fe56.arrow/./reactions.arrow", "reactions.arrow"},
      {"lib/reactions/./reactions.arrow", std::nullopt},
      {"./lib/decay/nuclides.arrow/", std::nullopt},
      {"././reactions.arrow", std::nullopt},
      {"", std::nullopt},
      {"lib/Fe56.arrow/Reactions.arrow", std::nullopt},
      {"lib/\xff\xfe/reactions.arrow", std::nullopt},
  };
  // Compares the optionals directly, so returning a value where nullopt is expected fails, and the
  // reverse also fails.
  for (const auto& [path, expected] : cases) EXPECT_EQ(nds::flat_section_for_path(path), expected) << path;
}
