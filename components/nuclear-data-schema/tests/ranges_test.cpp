/*
 * Tests of the byte-range indexes kept beside a library file. `coalesce` merges the spans a fetch
 * asks for, and `splice_spans` joins fetched parts and appends an end-of-stream marker.
 * `ReactionRanges` is written to JSON and read back with strict checks on each field. The digest
 * tests follow one path: `small_index` is hashed against `FILE_BYTES` by `record_digests`,
 * `subset_parts` picks the spans for the MTs asked for, `coalesce` turns them into the request,
 * and `spliced_fault` checks the returned bytes. `EnergyRanges` output is checked last.
 */
#include <gtest/gtest.h>

#include "kova/common/sha256.hpp"
#include "nuclear_data_schema/ranges.hpp"

namespace nds = nuclear_data_schema;
using nds::Span;
using nds::reaction_ranges::ReactionRanges;
using nlohmann::json;

// The schema span always leads the result. The other spans are sorted by offset, then by length,
// and merge only where one ends exactly where the next begins. In the first case {8,92} ends at
// 100, which touches {100,50}, giving 8..150; that touches {150,20}, giving {8,162}.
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

// The marker is four 0xFF bytes and then four zero bytes. With no parts the output is the marker
// alone.
TEST(SpliceSpans, AppendsEndOfStreamMarker) {
  using Bytes = std::vector<std::uint8_t>;
  const Bytes marker = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  EXPECT_EQ(nds::reaction_ranges::splice_spans(std::vector<Bytes>{}), marker);
  auto out = nds::reaction_ranges::splice_spans(std::vector<Bytes>{{1, 2, 3}, {4, 5, 6, 7, 8}});
  ASSERT_EQ(out.size(), 16u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(Bytes(out.begin() + 8, out.end()), marker);
  // The string overload behaves the same. The literal needs its explicit length of 10 because it
  // holds NUL bytes: "ab" plus 8 marker bytes.
  EXPECT_EQ(nds::reaction_ranges::splice_spans(std::vector<std::string>{"ab"}), std::string("ab\xFF\xFF\xFF\xFF\0\0\0\0", 10));
}

// MT keys are written as decimal text and sorted as text, not as numbers: "-1" < "102" < "16" <
// "2". Each span is written as an [offset, length] array.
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

  // This compares JSON values rather than dumps, so the whitespace of the literal does not matter.
  ReactionRanges example;
  example.schema = {8, 1200};
  example.mts[16]["294K"] = {4000, 900};
  EXPECT_EQ(example.to_json(), json::parse(R"({"mts": {"16": {"294K": [4000, 900]}}, "schema": [8, 1200]})"));
}

// The accepted shapes are these. "schema" and "mts" are both required. A span needs at least two
// elements, each a non-negative integer up to UINT64_MAX; 8.0 and 1e3 are refused, and extra
// elements are ignored. "mts" must be an object whose keys read as signed 32-bit integers, and
// extra top-level members are ignored.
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

  // A leading '+' is accepted, so "+16" is MT 16. A bare "+" or a leading space is refused.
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

// The spans of a small file: bytes [8,12) schema, [12,16) MT 2, [16,20) MT 16
// at two labels (one batch), [20,24) MT 102.
namespace {
// The library file holds 30 bytes: 8 header bytes, then four 4-byte parts at offsets 8, 12, 16 and
// 20, then a trailing "ARROW1". The explicit length 8 keeps the two NULs.
const std::string FILE_BYTES = std::string("ARROW1\0\0", 8) + "SCHEMT02MT16M102ARROW1";
ReactionRanges small_index() {
  ReactionRanges r;
  r.schema = {8, 4};
  r.mts[2]["294K"] = {12, 4};
  r.mts[16]["294K"] = {16, 4};
  r.mts[16]["600K"] = {16, 4};
  r.mts[102]["294K"] = {20, 4};
  return r;
}
// EOS is the marker that `splice_spans` appends.
const std::string EOS("\xFF\xFF\xFF\xFF\0\0\0\0", 8);
}  // namespace

// Digests are keyed by span, not by MT or label, so {16,4} under "294K" and "600K" is hashed once.
// Each written span gains its digest as a third element.
TEST(ReactionRangesDigests, RecordedWrittenAndReadBack) {
  auto r = small_index();
  ASSERT_TRUE(nds::reaction_ranges::record_digests(r, FILE_BYTES));
  ASSERT_EQ(r.digests.size(), 4u);  // one batch serves MT 16 at both labels
  EXPECT_EQ(r.digests.at({8, 4}), kova::sha256::hex("SCHE"));
  EXPECT_EQ(r.digests.at({16, 4}), kova::sha256::hex("MT16"));
  const json j = r.to_json();
  EXPECT_EQ(j["schema"], json::array({8, 4, kova::sha256::hex("SCHE")}));
  EXPECT_EQ(j["mts"]["16"]["600K"], json::array({16, 4, kova::sha256::hex("MT16")}));
  auto back = ReactionRanges::from_json(j);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);

  // A span outside the file records nothing.
  auto outside = small_index();
  // {30,8} would end at byte 38 of the 30-byte file. A failed call leaves `digests` empty.
  outside.mts[2]["294K"] = {30, 8};
  EXPECT_FALSE(nds::reaction_ranges::record_digests(outside, FILE_BYTES));
  EXPECT_TRUE(outside.digests.empty());
  // Here offset plus length would pass 2^64.
  outside.mts[2]["294K"] = {UINT64_MAX, 2};
  EXPECT_FALSE(nds::reaction_ranges::record_digests(outside, FILE_BYTES));
}

// Only a digest-shaped string counts as a third element; 64 capital 'A's do not. One span recorded
// under two labels must carry one digest, or the whole index is refused.
TEST(ReactionRangesDigests, ThirdElementForms) {
  const std::string d = kova::sha256::hex("x");
  const std::string other = kova::sha256::hex("y");
  struct Case {
    std::string text;
    bool ok;
    std::size_t digests;
  };
  const Case cases[] = {
      {R"({"schema": [8, 4, ")" + d + R"("], "mts": {}})", true, 1},
      // not a digest: ignored, as any other extra element
      {R"({"schema": [8, 4, "abc"], "mts": {}})", true, 0},
      {R"({"schema": [8, 4, 7], "mts": {}})", true, 0},
      {R"({"schema": [8, 4, ")" + std::string(64, 'A') + R"("], "mts": {}})", true, 0},
      // one batch under two labels with one digest, then with two
      {R"({"schema": [8, 4], "mts": {"16": {"a": [16, 4, ")" + d + R"("], "b": [16, 4, ")" + d + R"("]}}})", true, 1},
      {R"({"schema": [8, 4], "mts": {"16": {"a": [16, 4, ")" + d + R"("], "b": [16, 4, ")" + other + R"("]}}})",
       false, 0},
  };
  for (const auto& c : cases) {
    auto r = ReactionRanges::from_json(json::parse(c.text));
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    if (r) EXPECT_EQ(r->digests.size(), c.digests) << c.text;
  }
}

TEST(ReactionRangesDigests, SubsetPartsAndSplicedFaults) {
  auto r = small_index();
  ASSERT_TRUE(nds::reaction_ranges::record_digests(r, FILE_BYTES));
  // MT 999 is not in the index; MT 16's one batch comes once.
  const auto parts = nds::reaction_ranges::subset_parts(r, {102, 16, 999});
  EXPECT_EQ(parts, (std::vector<Span>{{8, 4}, {16, 4}, {20, 4}}));
  // What the fetch asks for is exactly these bytes.
  EXPECT_EQ(nds::reaction_ranges::coalesce(parts[0], {parts.begin() + 1, parts.end()}),
            (std::vector<Span>{{8, 4}, {16, 8}}));

  // The reply holds the three 4-byte parts in order, then EOS: 20 bytes in all.
  const std::string good = "SCHEMT16M102" + EOS;
  EXPECT_EQ(nds::reaction_ranges::spliced_fault(r, parts, good), "");
  std::string flipped = good;
  // Byte 5 lies in the second part, which is the 4 bytes at offset 16 of the file. The fault
  // therefore names that span and its digest.
  flipped[5] ^= 0x04;
  // The length is still 20, but the last 8 bytes are no longer the marker. The marker check comes
  // before any digest check.
  std::string shifted = std::string(8, '\0') + good.substr(0, good.size() - 8);
  struct Case {
    std::string name;
    std::string bytes;
    std::string fault;
  };
  // Checks run in this order: length first, then the marker, then each part's digest in part
  // order. The first fault found is the only one returned.
  const Case cases[] = {
      {"flipped bit", flipped,
       "the 4 bytes at 16 of the library file have SHA-256 " + kova::sha256::hex(flipped.substr(4, 4)) +
           ", where the library records " + kova::sha256::hex("MT16")},
      {"shifted by 8 bytes", shifted, "no end-of-stream marker after its byte ranges"},
      {"shifted, marker kept", std::string(8, '\0') + good.substr(0, 4) + EOS,
       "the 4 bytes at 8 of the library file have SHA-256 " + kova::sha256::hex(std::string(4, '\0')) +
           ", where the library records " + kova::sha256::hex("SCHE")},
      {"cut short", good.substr(0, 10), "10 bytes where the byte ranges it is made of hold 20"},
      {"empty", "", "0 bytes where the byte ranges it is made of hold 20"},
  };
  for (const auto& c : cases) EXPECT_EQ(nds::reaction_ranges::spliced_fault(r, parts, c.bytes), c.fault) << c.name;

  // A part without a digest is a fault: nothing unchecked passes.
  auto bare = small_index();
  // With no digests recorded, the first part, the schema at 8, is the one reported.
  EXPECT_EQ(nds::reaction_ranges::spliced_fault(bare, parts, good),
            "the 4 bytes at 8 of the library file have no recorded digest");
}

TEST(EnergyRangesJson, WritesSchemaAndTemperatures) {
  nds::energy_ranges::EnergyRanges e;
  e.schema = {8, 300};
  e.temperatures["600K"] = {1000, 50};
  e.temperatures["294K"] = {400, 600};
  // Temperature labels are written in key order, like MT keys.
  EXPECT_EQ(e.to_json().dump(), R"({"schema":[8,300],"temperatures":{"294K":[400,600],"600K":[1000,50]}})");
}
