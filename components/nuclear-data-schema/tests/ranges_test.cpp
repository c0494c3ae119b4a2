#include <gtest/gtest.h>

#include "nuclear_data_schema/ranges.hpp"

namespace nds = nuclear_data_schema;
using nds::Span;
using nds::reaction_ranges::ReactionRanges;
using nlohmann::json;

TEST(Coalesce, Cases) {
  struct Case {
    Span schema;
    std::vector<Span> spans;
    std::vector<Span> expected;
  };
  const Case cases[] = {
      // touching spans merge, duplicates drop, all into the schema span
      {{8, 92}, {{100, 50}, {150, 20}, {100, 50}}, {{8, 162}}},
      // overlapping spans stay apart; a gap after the schema span stays
      {{8, 10}, {{120, 50}, {100, 50}}, {{8, 10}, {100, 50}, {120, 50}}},
      // equal offsets, other lengths: both kept, shorter first
      {{0, 10}, {{100, 60}, {100, 50}}, {{0, 10}, {100, 50}, {100, 60}}},
      {{8, 10}, {}, {{8, 10}}},
      // the schema span is not sorted among the others
      {{500, 10}, {{0, 10}, {10, 5}}, {{500, 10}, {0, 15}}},
      // an end past 2^64 merges nothing
      {{0, 10}, {{UINT64_MAX - 4, 4}, {UINT64_MAX, 1}}, {{0, 10}, {UINT64_MAX - 4, 4}, {UINT64_MAX, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(nds::reaction_ranges::coalesce(c.schema, c.spans), c.expected);
}

TEST(SpliceSpans, AppendsEndOfStreamMarker) {
  using Bytes = std::vector<std::uint8_t>;
  const Bytes marker = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  EXPECT_EQ(nds::reaction_ranges::splice_spans(std::vector<Bytes>{}), marker);
  auto out = nds::reaction_ranges::splice_spans(std::vector<Bytes>{{1, 2, 3}, {4, 5, 6, 7, 8}});
  ASSERT_EQ(out.size(), 16u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(Bytes(out.begin() + 8, out.end()), marker);
  EXPECT_EQ(nds::reaction_ranges::splice_spans(std::vector<std::string>{"ab"}), std::string("ab\xFF\xFF\xFF\xFF\0\0\0\0", 10));
}

TEST(ReactionRangesJson, WritesSortedKeysAndReadsBack) {
  ReactionRanges r;
  r.schema = {8, 1200};
  r.mts[16]["294K"] = {4000, 900};
  r.mts[2]["294K"] = {100, 10};
  r.mts[2]["0K"] = {110, 10};
  r.mts[102]["294K"] = {200, 20};
  r.mts[-1]["294K"] = {300, 30};
  const json j = r.to_json();
  EXPECT_EQ(j.dump(),
            R"({"mts":{"-1":{"294K":[300,30]},"102":{"294K":[200,20]},"16":{"294K":[4000,900]},)"
            R"("2":{"0K":[110,10],"294K":[100,10]}},"schema":[8,1200]})");
  auto back = ReactionRanges::from_json(j);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);

  ReactionRanges example;
  example.schema = {8, 1200};
  example.mts[16]["294K"] = {4000, 900};
  EXPECT_EQ(example.to_json(), json::parse(R"({"mts": {"16": {"294K": [4000, 900]}}, "schema": [8, 1200]})"));
}

TEST(ReactionRangesJson, FromJsonCases) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"schema": [8, 1200, 7], "mts": {}})", true},
      {R"({"schema": [8], "mts": {}})", false},
      {R"({"schema": [8.0, 1200], "mts": {}})", false},
      {R"({"schema": [1e3, 1200], "mts": {}})", false},
      {R"({"schema": [-8, 1200], "mts": {}})", false},
      {R"({"schema": [18446744073709551616, 1], "mts": {}})", false},
      {R"({"schema": [18446744073709551615, 1], "mts": {}})", true},
      {R"({"schema": ["8", 1200], "mts": {}})", false},
      {R"({"schema": {"a": 1}, "mts": {}})", false},
      {R"({"mts": {}})", false},
      {R"({"schema": [8, 1200]})", false},
      {R"({"schema": [8, 1200], "mts": []})", false},
      {R"([8, 1200])", false},
      {R"(null)", false},
      {R"({"schema": [8, 1200], "mts": {"16": {"294K": [4000, 900]}, "x": {}}})", false},
      {R"({"schema": [8, 1200], "mts": {"16": {"294K": [4000]}}})", false},
      {R"({"schema": [8, 1200], "mts": {"16": [4000, 900]}})", false},
      {R"({"schema": [8, 1200], "mts": {"": {}}})", false},
      {R"({"schema": [8, 1200], "mts": {"+": {}}})", false},
      {R"({"schema": [8, 1200], "mts": {" 16": {}}})", false},
      {R"({"schema": [8, 1200], "mts": {"2147483648": {}}})", false},
      {R"({"schema": [8, 1200], "mts": {"-2147483648": {}}})", true},
      {R"({"schema": [8, 1200], "mts": {"-2147483649": {}}})", false},
      {R"({"schema": [8, 1200], "mts": {"99999999999999999999999": {}}})", false},
      {R"({"schema": [8, 1200], "mts": {}, "other": 1})", true},
  };
  for (const auto& c : cases) {
    auto r = ReactionRanges::from_json(json::parse(c.text));
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
  }
  auto schema_only = ReactionRanges::from_json(json::parse(R"({"schema": [8, 1200, 7], "mts": {}})"));
  EXPECT_EQ(schema_only->schema, (Span{8, 1200}));
  EXPECT_TRUE(schema_only->mts.empty());

  auto signed_key = ReactionRanges::from_json(json::parse(R"({"schema": [0, 1], "mts": {"+16": {"294K": [1, 2]}}})"));
  ASSERT_TRUE(signed_key);
  EXPECT_EQ(signed_key->mts.at(16).at("294K"), (Span{1, 2}));

  // "016" and "16" name one MT; "16" comes later in byte order and wins.
  auto dup = ReactionRanges::from_json(
      json::parse(R"({"schema": [0, 1], "mts": {"016": {"a": [1, 1]}, "16": {"b": [2, 2]}}})"));
  ASSERT_TRUE(dup);
  ASSERT_EQ(dup->mts.size(), 1u);
  EXPECT_EQ(dup->mts.at(16).count("b"), 1u);
  EXPECT_EQ(dup->mts.at(16).count("a"), 0u);
}

TEST(EnergyRangesJson, WritesSchemaAndTemperatures) {
  nds::energy_ranges::EnergyRanges e;
  e.schema = {8, 300};
  e.temperatures["600K"] = {1000, 50};
  e.temperatures["294K"] = {400, 600};
  EXPECT_EQ(e.to_json().dump(), R"({"schema":[8,300],"temperatures":{"294K":[400,600],"600K":[1000,50]}})");
}
