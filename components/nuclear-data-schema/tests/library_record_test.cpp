#include <gtest/gtest.h>

#include "nuclear_data_schema/library_record.hpp"

namespace lr = nuclear_data_schema::library_record;

// A record is refused when an object names a member twice, at any depth:
// the JSON reader would keep one of the two without a word.
TEST(LibraryRecord, MembersNamedTwiceAreRefused) {
  struct Case {
    std::string text;
    std::string twice;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"files": {"a.arrow": "00", "b.arrow": "11"}})", ""},
      {R"({"files": {"a.arrow": "00", "a.arrow": "11"}})", "a.arrow"},
      {R"({"files": {}, "files": {}})", "files"},
      // The same name in two objects, or in objects of an array, is not twice.
      {R"({"a": {"x": 1}, "b": {"x": 2}, "c": [{"x": 1}, {"x": 2}]})", ""},
      {R"({"a": [{"x": 1, "x": 2}]})", "x"},
      {R"({"a": {"b": {"c": 1}, "c": 2, "b": 3}})", "b"},
  };
  for (const auto& c : cases) {
    auto doc = lr::parse(c.text);
    if (c.twice.empty()) {
      EXPECT_TRUE(doc) << c.text << ": " << doc.error().message();
      continue;
    }
    ASSERT_FALSE(doc) << c.text;
    EXPECT_EQ(doc.error().message(), "the member \"" + c.twice +
                                         "\" is named twice in one object, so which one holds cannot be told")
        << c.text;
  }
  auto bad = lr::parse("{\"files\": ");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("parse error"), std::string::npos) << bad.error().message();
}

// The files a record lists, with the sizes a current converter records
// beside the digests.
TEST(LibraryRecord, FilesWithTheirSizes) {
  auto files = lr::files(nlohmann::json::parse(
      R"({"files": {"a.arrow": "00", "b.arrow": "11", "c.arrow": 5}, "sizes": {"a.arrow": 12, "z.arrow": 3}})"));
  ASSERT_TRUE(files && *files);
  EXPECT_EQ((**files).size(), 2u);  // a digest that is not text gives nothing to check against
  EXPECT_EQ((**files).at("a.arrow").sha256, "00");
  EXPECT_EQ((**files).at("a.arrow").size, 12u);
  EXPECT_FALSE((**files).at("b.arrow").size);  // none recorded: an older revision
  // No "files": a record written before digests.
  for (const char* text : {"{}", R"({"files": []})", "[]"}) {
    auto none = lr::files(nlohmann::json::parse(text));
    ASSERT_TRUE(none) << text;
    EXPECT_FALSE(*none) << text;
  }
  // Sizes that are not byte counts make the record damaged.
  for (const char* text : {R"({"files": {}, "sizes": []})", R"({"files": {}, "sizes": {"a.arrow": -1}})",
                           R"({"files": {}, "sizes": {"a.arrow": 1.5}})", R"({"files": {}, "sizes": {"a.arrow": "1"}})"}) {
    EXPECT_FALSE(lr::files(nlohmann::json::parse(text))) << text;
  }
  // What a converter writes reads back.
  nlohmann::json doc = nlohmann::json::object();
  lr::put_files(doc, {{"a.arrow", {"ab", 7}}, {"sub/b.arrow", {"cd", 0}}});
  EXPECT_EQ(doc.dump(), R"({"files":{"a.arrow":"ab","sub/b.arrow":"cd"},"sizes":{"a.arrow":7,"sub/b.arrow":0}})");
  auto back = lr::files(doc);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((**back).at("sub/b.arrow").size, 0u);
}
