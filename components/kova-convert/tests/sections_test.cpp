// Section files, column builders, provenance.json and the merged manifest.
#include "kova_convert/sections.hpp"

#include <gtest/gtest.h>

#include "convert_fixtures.hpp"
#include "nuclear_data_schema/columns.hpp"
#include "nuclear_data_schema/schema.hpp"

using convert_test::read_json;
using convert_test::Scratch;
using convert_test::slurp;
using convert_test::spit;
using kova_convert::Provenance;

// The aliases section declares two string fields. The second column passed, holding U235, is read
// back under the name fission_yield_parent.
TEST(WriteSection, RoundTripAndChecks) {
  Scratch dir;
  const auto path = dir / "aliases.arrow";
  ASSERT_TRUE(kova_convert::write_section(path, "fission_yields/aliases.arrow",
                                          {nuclear_data_schema::columns::strings({"U238"}),
                                           nuclear_data_schema::columns::strings({"U235"})}));
  auto batch = convert_test::read_batch(path);
  ASSERT_TRUE(batch);
  EXPECT_EQ(convert_test::str_at(*batch, "fission_yield_parent", 0), "U235");

  // A column of the wrong type is refused before the file is touched.
  auto bad = kova_convert::write_section(dir / "bad.arrow", "fission_yields/aliases.arrow",
                                         {nuclear_data_schema::columns::strings({"U238"}), nuclear_data_schema::columns::floats({1.0})});
  // A float column where the schema wants strings fails, and no file is created at the target
  // path.
  ASSERT_FALSE(bad);
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.arrow"));

  // So are a wrong column count and an undeclared section; an existing file stays as it was.
  spit(dir / "kept.arrow", "earlier");
  // This passes one column against two declared fields. The message states both counts, and the
  // file written just before keeps its bytes.
  auto short_row = kova_convert::write_section(dir / "kept.arrow", "fission_yields/aliases.arrow",
                                               {nuclear_data_schema::columns::strings({"U238"})});
  ASSERT_FALSE(short_row);
  EXPECT_NE(short_row.error().message().find("1 columns for 2 declared fields"), std::string::npos)
      << short_row.error().message();
  EXPECT_EQ(slurp(dir / "kept.arrow"), "earlier");
  // A section path with no declared schema fails even with an empty column list, and no file is
  // created.
  auto undeclared = kova_convert::write_section(dir / "x.arrow", "nope/none.arrow", {});
  ASSERT_FALSE(undeclared);
  EXPECT_NE(undeclared.error().message().find("no declared schema for section nope/none.arrow"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "x.arrow"));
}

// remove_stale succeeds on a path that does not exist and on a plain file. A non-empty directory
// fails, and the message starts with "removing stale " and the path.
TEST(RemoveStale, MissingFileAndDirectory) {
  Scratch dir;
  EXPECT_TRUE(kova_convert::remove_stale(dir / "absent.arrow"));
  spit(dir / "old.arrow", "x");
  EXPECT_TRUE(kova_convert::remove_stale(dir / "old.arrow"));
  EXPECT_FALSE(std::filesystem::exists(dir / "old.arrow"));
  std::filesystem::create_directories(dir / "full" / "inner");
  auto r = kova_convert::remove_stale(dir / "full");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("removing stale " + (dir / "full").string() + ": "));
}

TEST(Provenance, KeysOrderAndFacts) {
  Scratch dir;
  // The third field becomes data_version and the empty fourth becomes created_utc. The facts
  // object is merged in as top-level keys, and its "source" entry replaces the value the writer
  // would otherwise set.
  Provenance p{"lib", "declib", "v1", ""};
  nlohmann::json facts = {{"decay_inconsistencies", {{"count", 0}}}, {"source", "override"}};
  ASSERT_TRUE(kova_convert::write_provenance(dir.path(), "decay", p, facts));
  const std::string text = slurp(dir / "provenance.json");
  // The file is written without a trailing newline.
  EXPECT_NE(text.back(), '\n');
  auto doc = nlohmann::json::parse(text);
  EXPECT_EQ(doc["created_utc"], "");
  EXPECT_EQ(doc["source"], "override");
  EXPECT_EQ(doc["converter_version"], "kova-convert 0.1.0");
  EXPECT_EQ(doc["converter_revision"], kova_convert::CONVERTER_REVISION);
  // keys in byte order in the text
  EXPECT_LT(text.find("\"converter_version\""), text.find("\"created_utc\""));
  EXPECT_LT(text.find("\"decay_inconsistencies\""), text.find("\"decay_library\""));
  EXPECT_LT(text.find("\"library\""), text.find("\"subsection\""));
  // The dump uses two-space indentation, one key per line.
  EXPECT_NE(text.find("\n  \"data_version\": \"v1\""), std::string::npos);

  // Writing into a directory that does not exist fails; write_provenance does not create the
  // directory.
  EXPECT_FALSE(kova_convert::write_provenance(dir / "missing", "decay", p));
}

TEST(Manifest, MergesSameLibraryAndPrunes) {
  Scratch out;
  std::filesystem::create_directories(out / "decay");
  std::filesystem::create_directories(out / "reactions");
  // Both calls name library A, so the second merges into the first. The newer data_version and
  // created_utc win, and the subsections from both calls are kept.
  ASSERT_TRUE(kova_convert::merge_manifest(out.path(), {"A", "", "v1", "t1"}, {"decay"}, {"Co59"}));
  ASSERT_TRUE(kova_convert::merge_manifest(out.path(), {"A", "", "v2", "t2"}, {"reactions"}, {"Fe56"}));
  auto m = read_json(out / "manifest.json");
  EXPECT_EQ(m["data_version"], "v2");
  EXPECT_EQ(m["created_utc"], "t2");
  EXPECT_EQ(m["format_version"], 2);
  EXPECT_EQ(m["converter_revision"], kova_convert::CONVERTER_REVISION);
  ASSERT_EQ(m["subsections"].size(), 2u);
  EXPECT_EQ(m["subsections"]["decay"]["parents"], nlohmann::json::array({"Co59"}));
  EXPECT_EQ(m["subsections"]["reactions"]["path"], "reactions");

  // Another library starts afresh.
  ASSERT_TRUE(kova_convert::merge_manifest(out.path(), {"B", "", "v3", ""}, {"decay"}, {}));
  m = read_json(out / "manifest.json");
  EXPECT_EQ(m["library"], "B");
  EXPECT_EQ(m["subsections"].size(), 1u);

  // A deleted directory and a non-text path disappear.
  m["subsections"]["reactions"] = {{"path", "reactions"}, {"parents", nlohmann::json::array()}};
  m["subsections"]["odd"] = {{"path", 3}};
  m["subsections"]["gone"] = {{"path", "gone"}};
  // So do paths that leave the library, though a directory is there.
  m["subsections"]["up"] = {{"path", ".."}};
  m["subsections"]["root"] = {{"path", "/"}};
  m["subsections"]["around"] = {{"path", "decay/../reactions"}};
  spit(out / "manifest.json", m.dump());
  // A merge with no new subsections still prunes the earlier entries. The non-text path, the
  // missing directory, and the three paths that escape the library (.., / and decay/../reactions)
  // are dropped. Only decay and reactions remain.
  ASSERT_TRUE(kova_convert::merge_manifest(out.path(), {"B", "", "v4", ""}, {}, {}));
  m = read_json(out / "manifest.json");
  EXPECT_EQ(m["subsections"].size(), 2u) << m.dump();
  EXPECT_TRUE(m["subsections"].contains("reactions"));
  EXPECT_FALSE(m["subsections"].contains("odd"));
}

TEST(Manifest, InvalidEarlierManifestIsReplaced) {
  // Three kinds of earlier file are each replaced by a fresh manifest: text that is not JSON, a
  // valid object followed by a second value, and an array where an object is expected.
  for (const std::string earlier : {"{not json", "{\"library\": \"\"} {}", "[1, 2]"}) {
    Scratch out;
    std::filesystem::create_directories(out / "decay");
    spit(out / "manifest.json", earlier);
    ASSERT_TRUE(kova_convert::merge_manifest(out.path(), {"", "", "", ""}, {"decay"}, {}));
    auto m = read_json(out / "manifest.json");
    EXPECT_EQ(m["library"], "");
    EXPECT_EQ(m["subsections"].size(), 1u) << earlier;
  }
}
