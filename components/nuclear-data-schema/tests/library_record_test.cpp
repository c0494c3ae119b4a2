#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kova/common/stop.hpp"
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
  // A size beyond what a library file may hold bounds nothing.
  EXPECT_EQ(lr::oversized(**back), "");
  lr::Files claimed = {{"a.arrow", {"ab", lr::MAX_FILE_BYTES}}, {"b.arrow", {"cd", UINT64_MAX}}};
  EXPECT_EQ(lr::oversized(claimed),
            "records 18446744073709551615 bytes for b.arrow, more than the 1073741824 bytes a library file may hold");
}

// Text nested deeper than a record ever is (megabytes of "[") is refused
// before a value is built from it, naming how deep it goes; brackets inside
// strings do not count.
TEST(LibraryRecord, NestingDeeperThanARecordIsRefused) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string name;
    std::string text;
    std::string fault;  // empty: parsed
  };
  const Case cases[] = {
      {"64 levels", nested(lr::MAX_DEPTH), ""},
      {"65 levels", nested(lr::MAX_DEPTH + 1), "its arrays and objects nest deeper than 64 levels (at byte 64)"},
      {"8 MB of [", std::string(std::size_t{8} << 20, '['),
       "its arrays and objects nest deeper than 64 levels (at byte 64)"},
      {"objects", std::string(40, '[') + std::string(30, '{') + "}",
       "its arrays and objects nest deeper than 64 levels (at byte 64)"},
      {"brackets in strings", "{\"a\": \"" + std::string(100, '[') + "\\\"[[\", \"b\": [1]}", ""},
      {"closed and opened again", "[" + nested(60) + "," + nested(63) + "]", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lr::nesting_fault(c.text), c.fault) << c.name;
    auto doc = lr::parse(c.text);
    if (c.fault.empty()) {
      EXPECT_TRUE(doc) << c.name << ": " << doc.error().message();
    } else {
      ASSERT_FALSE(doc) << c.name;
      EXPECT_EQ(doc.error().message(), c.fault) << c.name;
    }
  }
}

// A record file is read within its bounds, and the error names it: one larger
// than a record may be (a sparse file of 4 GiB) is refused before a byte is
// read, a pipe without waiting for a writer.
TEST(LibraryRecord, RecordFilesAreReadWithinTheirBounds) {
  const auto dir = std::filesystem::temp_directory_path() / ("library-record-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  };
  const auto fine = write("fine.json", R"({"files": {"a.arrow": "00"}})");
  auto doc = lr::read(fine);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ((*doc)["files"]["a.arrow"], "00");

  const auto huge = write("huge.json", "{");
  std::filesystem::resize_file(huge, std::uint64_t{4} << 30);
  const auto deep = write("deep.json", std::string(std::size_t{8} << 20, '['));
  const auto pipe = dir / "pipe.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {huge, huge.string() + ": 4294967296 bytes, more than the 16777216 bytes such a file may hold"},
      {deep, deep.string() + ": its arrays and objects nest deeper than 64 levels (at byte 64)"},
      {pipe, pipe.string() + ": not a regular file (a pipe)"},
      {dir / "absent.json", (dir / "absent.json").string() + ": No such file or directory"},
  };
  for (const auto& [path, message] : cases) {
    auto refused = lr::read(path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().message(), message);
  }
  std::filesystem::remove_all(dir);
}

// A record holds a few thousand values at most (the byte-range index of a
// nuclide at many temperatures is the largest); text that holds more than a
// million is refused once the million is passed, whatever its shape, so that
// neither the time nor the memory of a read grows past that of a million
// values.  The error names the file and the bound.
TEST(LibraryRecord, RecordsHoldingMoreValuesThanTheBoundAreRefused) {
  constexpr std::size_t BOUND = 1'000'000;
  // `count` elements made by `element(i)`, separated by commas, inside
  // `open` and `close`: with the container itself, count + 1 values.
  auto many = [](char open, char close, std::size_t count, const std::function<std::string(std::size_t)>& element) {
    std::string text(1, open);
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) text += ',';
      text += element(i);
    }
    return text + close;
  };
  auto objects = [&](std::size_t n) { return many('[', ']', n, [](std::size_t) { return std::string("{}"); }); };
  auto arrays = [&](std::size_t n) { return many('[', ']', n, [](std::size_t) { return std::string("[]"); }); };
  auto zeros = [&](std::size_t n) { return many('[', ']', n, [](std::size_t) { return std::string("0"); }); };
  auto keys = [&](std::size_t n) {
    return many('{', '}', n, [](std::size_t i) { return "\"k" + std::to_string(i) + "\":0"; });
  };
  struct Case {
    std::string name;
    std::string text;
    bool refused;
  };
  const Case cases[] = {
      {"objects, the bound", objects(BOUND - 1), false},
      {"objects, one more", objects(BOUND), true},
      {"arrays, the bound", arrays(BOUND - 1), false},
      {"arrays, one more", arrays(BOUND), true},
      {"numbers, the bound", zeros(BOUND - 1), false},
      {"numbers, one more", zeros(BOUND), true},
      {"keys, the bound", keys(BOUND - 1), false},
      {"keys, one more", keys(BOUND), true},
      // What 16 MiB holds of each shape.
      {"16 MiB of objects", objects((lr::MAX_BYTES - 2) / 3), true},
      {"16 MiB of numbers", zeros((lr::MAX_BYTES - 1) / 2), true},
      {"objects within a record", R"({"files": {"a.arrow": "00"}, "notes": [)" + objects(BOUND - 4).substr(1) + "}",
       false},
      {"objects within a record, one more",
       R"({"files": {"a.arrow": "00"}, "notes": [)" + objects(BOUND - 3).substr(1) + "}", true},
  };
  const auto dir = std::filesystem::temp_directory_path() / ("library-record-values-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const auto& c : cases) {
    ASSERT_LE(c.text.size(), lr::MAX_BYTES) << c.name;
    const auto path = dir / "version.json";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    auto doc = lr::read(path);
    if (!c.refused) {
      EXPECT_TRUE(doc) << c.name << ": " << doc.error().message();
      continue;
    }
    ASSERT_FALSE(doc) << c.name;
    EXPECT_EQ(doc.error().message(),
              path.string() + ": its arrays and objects hold more than 1000000 values, more than such a file may hold")
        << c.name;
  }
  std::filesystem::remove_all(dir);
}

// A call asked to stop stops while it reads a record, as between the units
// of any other long work, and nothing of the record is returned.
TEST(LibraryRecord, AReadAskedToStopStops) {
  std::string text = "[";
  for (int i = 0; i < 20'000; ++i) text += i == 0 ? "{}" : ",{}";
  text += "]";
  kova::stop::Token token;
  const kova::stop::Scope scope(&token);
  ASSERT_TRUE(lr::parse(text));  // not asked: read to its end
  token.raise();
  EXPECT_THROW((void)lr::parse(text), kova::stop::Stopped);
}
