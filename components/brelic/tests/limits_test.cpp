/*
 * Exercises parse_limit_sets_json, which reads a JSON file of limit sets into LimitSet values,
 * canonicalising nuclide names and refusing values or shapes it cannot use, and the built-in
 * registry reached through limit_sets and get_limit_set. Parser cases build files with file_with
 * and read refusals through error_of; registry cases check names, jurisdiction filtering, that
 * each set is built once and shared, embedded regulation values, and which sets report an
 * incomplete or unavailable table.
 */
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include <fmt/format.h>

#include "brelic/limits.hpp"

namespace {

using namespace brelic::limits;

// One set object in a file; `extra` members are spliced in.
std::string file_with(const std::string& extra, const std::string& limits = R"({"Co60": 0.1})") {
  // fmt::format needs doubled braces for literal JSON braces; limits fills the first placeholder,
  // and extra, when not empty, gets a leading comma so it becomes further members of the set
  // object.
  return fmt::format(R"({{"_generated_by": "t", "sets": [{{"name": "S", "label": "L", "units": "Bq/g",
    "limits": {}{}}}]}})",
                     limits, extra.empty() ? "" : ", " + extra);
}

// Returns the message of a parse that must fail, or an empty string after recording a failure when
// it succeeds, so the caller's comparison fails as well.
std::string error_of(const std::string& text) {
  auto r = parse_limit_sets_json(text);
  EXPECT_FALSE(r) << text;
  return r ? std::string() : r.error().message();
}

TEST(ClearanceLimitSets, ReadsAndCanonicalises) {
  auto r = parse_limit_sets_json(file_with(
      R"("jurisdiction": "UK", "default_limit": null, "unlimited": ["h-3", "H3"],
         "secular_equilibrium": {"Cs-137": ["Ba-137m"]}, "limits_upper": {"Co60": 0},
         "dynamic_rule": "nrc_short_lived_class_a")",
      R"({"U238_sec": 0.5, "co-58": 1.0, "Co58": 1.0})"));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 1u);
  const LimitSet& s = (*r)[0];
  // U238_sec keeps its own key and also yields a plain U238 at the same value; co-58 and Co58 give
  // equal values, so they merge into one entry without complaint.
  EXPECT_EQ(s.limits, (LimitMap{{"Co58", 1.0}, {"U238", 0.5}, {"U238_sec", 0.5}}));
  // Names in unlimited are canonicalised but not deduplicated, so h-3 and H3 give two entries.
  EXPECT_EQ(s.unlimited, (std::vector<std::string>{"H3", "H3"}));
  EXPECT_EQ(s.secular_equilibrium.at("Cs137"), std::vector<std::string>{"Ba137_m1"});
  EXPECT_EQ(s.limits_upper.at("Co60"), 0.0);  // carried for reference, not range-checked
  // A threshold absent from the file defaults to 1.0, and default_limit null leaves no catch-all
  // limit.
  EXPECT_EQ(s.threshold, 1.0);
  EXPECT_FALSE(s.default_limit);
  EXPECT_EQ(s.dynamic_rule, DynamicRule::NrcShortLivedClassA);
  EXPECT_EQ(s.units, brelic::material::ActivityUnit::BqPerG);

  // A plain key written anywhere wins over the one derived from its _sec key.
  auto plain = parse_limit_sets_json(file_with("", R"({"U238": 5, "U238_sec": 0.5})"));
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)[0].limits.at("U238"), 5.0);

  // A file with no sets member, or an empty one, reads as an empty vector; an unknown top-level
  // member is not refused, unlike an unknown member inside a set.
  EXPECT_TRUE(parse_limit_sets_json(R"({"other": 1})")->empty());
  EXPECT_TRUE(parse_limit_sets_json(R"({"other": 1, "sets": []})")->empty());
}

TEST(ClearanceLimitSets, Refusals) {
  const std::string tail =
      " but a limit must be positive and finite. Zero cannot be expressed as a ratio, and an infinite limit divides "
      "every activity to nothing, so both would be read as no limit at all. A nuclide the source places no limit on "
      "belongs in unlimited.";
  // Each file must be refused with exactly this message. Co-58 and Co58 clash here because their
  // values differ. Units match case-sensitively. Values print with at least one decimal, and
  // 1e-400 reads as 0.0, so it is refused as zero; the U238_sec error names the derived key U238.
  const std::pair<std::string, std::string> cases[] = {
      {file_with("", R"({"Co-58": 1.0, "Co58": 2.0})"),
       "S.limits: 'Co58' and an earlier key both normalise to 'Co58' but give different values, 1.0 and 2.0. "
       "Whichever came last would silently win. Put the secular equilibrium variant in limits_secular_equilibrium, "
       "or under a _sec key."},
      {file_with("", R"({"Fe": 1.0})"),
       "'Fe' is an element, not a nuclide. Clearance limits are per nuclide, so give a mass number, for example "
       "Fe56."},
      {R"({"sets": [{"name": "S", "label": "L", "units": "Bq/kg", "limits": {}}]})",
       "S: units 'Bq/kg' is not one of Bq, Bq/g, Ci/m3"},
      {R"({"sets": [{"name": "S", "label": "L", "units": "bq/g", "limits": {}}]})",
       "S: units 'bq/g' is not one of Bq, Bq/g, Ci/m3"},
      {file_with(R"("threshold": 0)"), "S: threshold must be positive, got 0.0"},
      {file_with(R"("default_limit": -1.5)"), "S: default_limit must be positive, got -1.5"},
      {file_with(R"("min_half_life_scope": 0)"),
       "S: min_half_life_scope is 0.0, but it must be positive and finite. It is not a ratio, it decides whether "
       "the material is in scope at all, so an infinite value would put every material out of scope and report it "
       "clearable whatever its index."},
      {file_with(R"("metal_overrides": {"Ni-63": 0})"), "S: metal_overrides[Ni63] is 0.0," + tail},
      {file_with("", R"({"Co60": 0})"), "S: limits[Co60] is 0.0," + tail},
      {file_with("", R"({"U238_sec": 0})"), "S: limits[U238] is 0.0," + tail},
      {file_with(R"("limits_per_gram": {"Am241": 1e-400})"), "S: limits_per_gram[Am241] is 0.0," + tail},
      {file_with(R"("limits_secular_equilibrium": {"Th232": -1})"),
       "S: limits_secular_equilibrium[Th232] is -1.0," + tail},
      {file_with(R"("dynamic_rule": "NRC_SHORT_LIVED_CLASS_A")"),
       "unknown dynamic rule 'NRC_SHORT_LIVED_CLASS_A', expected one of nrc_short_lived_class_a"},
      {file_with(R"("unlimited": ["Xx1"])"), "unknown element symbol 'Xx' in 'Xx1'"},
      {file_with(R"("secular_equilibrium": {"Ra226": ["Rn"]})"),
       "'Rn' is an element, not a nuclide. Clearance limits are per nuclide, so give a mass number, for example "
       "Rn56."},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(error_of(text), want);

  // Reading failures carry the reader's words and position.
  const std::pair<std::string, std::string> reading[] = {
      {file_with(R"("limit": 1)"), "limit set data is not valid: unknown field `limit`, expected one of `name`"},
      {file_with(R"("label": "again")"), "limit set data is not valid: duplicate field `label` at line"},
      {R"({"sets": [{"name": "S", "units": "Bq/g", "limits": {}}]})",
       "limit set data is not valid: missing field `label` at line 1 column 11"},
      {R"({"sets": [1]})", "limit set data is not valid: invalid type: floating point `1`, expected struct "
                           "LimitSetData at line 1 column 11"},
      {R"("sets")", "limit set data is not valid: invalid type: string \"sets\", expected struct File"},
      {file_with(R"("threshold": "1")"), "limit set data is not valid: invalid type: string \"1\", expected f64"},
      {R"({"sets": []} trailing)", "limit set data is not valid: trailing characters at line 1 column 14"},
      {R"({"sets": [)", "limit set data is not valid: EOF while parsing a value"},
  };
  // Only the start of each message is compared; the unknown-field message, for one, goes on past
  // `name` with the rest of the allowed fields.
  for (const auto& [text, prefix] : reading) {
    const std::string got = error_of(text);
    EXPECT_EQ(got.rfind(prefix, 0), 0u) << got;
  }
}

TEST(ClearanceLimitSets, DaughterParentsThatNormaliseAlikeLastWins) {
  // Ra-226 and Ra226 both map to Ra226; the later list replaces the earlier one whole, and a
  // duplicate inside a list is kept.
  auto r = canonical_daughters({{"Ra-226", {"Rn222"}}, {"Ra226", {"Po218", "Po218"}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->at("Ra226"), (std::vector<std::string>{"Po218", "Po218"}));
}

TEST(ClearanceRegistry, NamesAndLookups) {
  // The registry returns every built-in name in sorted order.
  const std::vector<std::string> all = {
      "EU_BSS_clearance",         "IAEA_GSR3_clearance",       "NRC_long",
      "NRC_short_A",              "NRC_short_B",               "NRC_short_C",
      "Quarda",                   "StrlSchV_exemption_activity", "StrlSchV_incineration_100",
      "StrlSchV_incineration_1000", "StrlSchV_landfill_100",   "StrlSchV_landfill_1000",
      "StrlSchV_metal_recycling", "StrlSchV_rubble",           "StrlSchV_soil",
      "StrlSchV_unrestricted",    "UK_EPR16_exempt_material",  "UK_EPR16_norm",
      "UK_EPR16_out_of_scope",    "UK_IRR17_natural",          "UK_IRR17_notification",
      "UK_IRR17_registration"};
  EXPECT_EQ(limit_sets(), all);
  // The counts match the six UK_ names and the nine StrlSchV_ names above.
  EXPECT_EQ(limit_sets("uk").size(), 6u);
  EXPECT_EQ(limit_sets("Germany").size(), 9u);

  auto a = get_limit_set("UK_EPR16_out_of_scope");
  auto b = get_limit_set("UK_EPR16_out_of_scope");
  ASSERT_TRUE(a && b);
  // Two lookups of one name return the same shared object, compared by address.
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ((*a)->default_limit, 0.01);
  EXPECT_EQ((*a)->min_half_life_scope, 100.0);

  // Names match exactly, so a change of case or a leading space fails, and the message lists every
  // available name joined with commas.
  for (const char* bad : {"uk_epr16_out_of_scope", " NRC_long"}) {
    auto r = get_limit_set(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), brelic::error::Kind::UnknownLimitSet);
    EXPECT_EQ(r.error().message(), fmt::format("unknown limit set '{}'. Available: {}", bad, fmt::join(all, ", ")));
  }
}

TEST(ClearanceRegistry, BuiltOnceUnderConcurrentFirstUse) {
  // Six threads make the first request for one set at once; all must get the same object.
  std::vector<const LimitSet*> seen(6);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = get_limit_set("NRC_long")->get(); });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(ClearanceRegistry, EmbeddedRegulationValues) {
  auto set = [](const char* n) { return *get_limit_set(n); };
  // StrlSchV 2018 Anlage 4 Tabelle 1.
  auto de = set("StrlSchV_unrestricted");
  EXPECT_EQ(de->limits.at("H3"), 100.0);
  EXPECT_EQ(de->limits.at("Be7"), 10.0);
  EXPECT_EQ(de->limits.at("C14"), 1.0);
  EXPECT_EQ(de->limits.at("Th232"), 10.0);
  // Th232's equilibrium limit is kept apart from its ordinary 10.0 limit.
  EXPECT_EQ(de->limits_secular_equilibrium, (LimitMap{{"Th232", 0.01}}));
  EXPECT_EQ(de->secular_equilibrium.at("Fe60"), (std::vector<std::string>{"Co60", "Co60_m1"}));
  EXPECT_EQ(de->secular_equilibrium.at("Ra224"),
            (std::vector<std::string>{"Tl208", "Pb212", "Bi212", "Po212", "Po216", "Rn220"}));
  EXPECT_EQ(set("StrlSchV_exemption_activity")->limits.at("H3"), 1e9);
  EXPECT_EQ(set("StrlSchV_exemption_activity")->limits_secular_equilibrium,
            (LimitMap{{"Pb212", 100000.0}, {"Th232", 1000.0}}));
  EXPECT_EQ(set("StrlSchV_exemption_activity")->units, brelic::material::ActivityUnit::Bq);
  EXPECT_EQ(set("StrlSchV_incineration_1000")->limits_secular_equilibrium, (LimitMap{{"Th232", 0.1}}));
  // IAEA RS-G-1.7 Table 2, and the EU values taken from it.
  auto iaea = set("IAEA_GSR3_clearance");
  EXPECT_EQ(iaea->limits.at("H3"), 100.0);
  EXPECT_EQ(iaea->limits.at("Co58"), 1.0);
  EXPECT_EQ(iaea->limits.at("Co58_m1"), 10000.0);
  EXPECT_EQ(set("EU_BSS_clearance")->limits, iaea->limits);
  EXPECT_EQ(set("EU_BSS_clearance")->secular_equilibrium.at("Sr90"), std::vector<std::string>{"Y90"});
  // UK EPR 2016.
  auto uk = set("UK_EPR16_out_of_scope");
  EXPECT_EQ(uk->limits.at("U238"), 1.0);
  // Here U238 has its own 1.0 beside U238_sec's 0.01; as the plain-key rule above shows, a written
  // plain key wins over the one derived from _sec.
  EXPECT_EQ(uk->limits.at("U238_sec"), 0.01);
  EXPECT_EQ(uk->limits.at("Th232_sec"), 0.01);
  EXPECT_EQ(uk->limits.at("Cs137"), 1.0);
  EXPECT_EQ(uk->limits.at("C14"), 10.0);
  auto norm = set("UK_EPR16_norm");
  EXPECT_EQ(norm->limits.size(), 15u);
  EXPECT_EQ(norm->limits.at("Th228"), 0.5);
  EXPECT_EQ(norm->secular_equilibrium_sec.at("U235").size(), 12u);
  // UK IRR 2017 Schedule 7 Part 2.
  auto nat = set("UK_IRR17_natural");
  EXPECT_EQ(nat->limits.at("K40"), 10.0);
  EXPECT_EQ(nat->limits.at("Th232"), 1.0);
  EXPECT_EQ(nat->limits.at("U238"), 1.0);
  EXPECT_EQ(nat->limits.size(), 11u);
  EXPECT_EQ(nat->secular_equilibrium.at("Ra228"), std::vector<std::string>{"Ac228"});
  // US 10 CFR 61.55.
  auto lng = set("NRC_long");
  // NRC_long has only three plain limits; its activated-metal values sit in metal_overrides and
  // its 20 per-gram limits in limits_per_gram.
  EXPECT_EQ(lng->limits, (LimitMap{{"C14", 8.0}, {"I129", 0.08}, {"Tc99", 3.0}}));
  EXPECT_EQ(lng->metal_overrides, (LimitMap{{"C14", 80.0}, {"Nb94", 0.2}, {"Ni59", 220.0}}));
  EXPECT_EQ(lng->limits_per_gram.size(), 20u);
  EXPECT_EQ(lng->limits_per_gram.at("Cm242"), 20000.0);
  EXPECT_EQ(lng->limits_per_gram.at("Am241"), 100.0);
  auto a = set("NRC_short_A");
  EXPECT_EQ(a->limits, (LimitMap{{"Co60", 700.0}, {"Cs137", 1.0}, {"H3", 40.0}, {"Ni63", 3.5}, {"Sr90", 0.04}}));
  EXPECT_EQ(a->metal_overrides, (LimitMap{{"Ni63", 35.0}}));
  EXPECT_EQ(a->dynamic_rule, DynamicRule::NrcShortLivedClassA);
  EXPECT_EQ(set("NRC_short_C")->limits, (LimitMap{{"Cs137", 4600.0}, {"Ni63", 700.0}, {"Sr90", 7000.0}}));
  EXPECT_FALSE(set("NRC_short_B")->dynamic_rule);
  auto q = set("Quarda");
  EXPECT_EQ(q->limits.at("C14"), 600.0);
  EXPECT_EQ(q->limits.at("Ra226"), 0.1);
  EXPECT_EQ(q->limits_upper.at("Tc98"), 0.08);
  EXPECT_EQ(q->unlimited.size(), 20u);
  // Every built-in set uses a threshold of 1.0.
  for (const auto& name : limit_sets()) EXPECT_EQ(set(name.c_str())->threshold, 1.0);
}

TEST(ClearanceRegistry, QuardaFromThePaper) {
  auto q = *get_limit_set("Quarda");
  // 72 lower and 22 upper limits; each upper limit must lie above the lower limit for the same
  // nuclide.
  EXPECT_EQ(q->limits.size(), 72u);
  EXPECT_EQ(q->limits_upper.size(), 22u);
  const std::pair<const char*, double> lower[] = {
      {"Nb94", 0.2},  {"Mo93", 4000.0},  {"Ni59", 900.0},     {"C14", 600.0},     {"Co60", 300000000.0},
      {"Ra226", 0.1}, {"Ag108_m1", 3.0}, {"Hf178_m2", 9000.0}, {"Ir192_m2", 1.0}, {"Pu238", 70000.0},
      {"Cm248", 800.0}};
  for (const auto& [n, v] : lower) EXPECT_EQ(q->limits.at(n), v) << n;
  std::vector<std::string> upper;
  for (const auto& [n, v] : q->limits_upper) {
    upper.push_back(n);
    EXPECT_GT(v, q->limits.at(n)) << n;
  }
  // limits_upper iterates in name order, matching this sorted list.
  EXPECT_EQ(upper, (std::vector<std::string>{"Ac227", "C14",   "Ca41",  "Cl36",  "Cm244", "Cm246", "Cm248", "Gd148",
                                             "I129",  "Ni63",  "Pb210", "Pu238", "Pu239", "Pu240", "Pu242", "Ra226",
                                             "Se79",  "Si32",  "Sr90",  "Tc97",  "Tc98",  "Tc99"}));
  EXPECT_EQ(q->limits_upper.at("Tc98"), 0.08);
  EXPECT_EQ(q->limits_upper.at("Pu240"), 10000.0);
  // No nuclide in this set is both unlimited and given a limit.
  for (const auto& u : q->unlimited) EXPECT_FALSE(q->limits.contains(u)) << u;
}

TEST(ClearanceRegistry, WhatEachSetsOwnTableCovers) {
  // in_source is the entry count of the regulation's own table where it differs from the embedded
  // count; a set is incomplete exactly when that count is present, and its notes then start with
  // Incomplete:. A set without its own table has no limits and says so in its notes.
  struct Case {
    const char* name;
    bool available;
    std::optional<std::size_t> in_source;
    std::size_t embedded;
  } cases[] = {
      {"Quarda", true, 81, 72},
      {"EU_BSS_clearance", true, 291, 257},
      {"UK_EPR16_out_of_scope", true, 282, 160},
      {"UK_EPR16_exempt_material", false, std::nullopt, 0},
      {"UK_IRR17_notification", false, std::nullopt, 0},
      {"UK_IRR17_registration", false, std::nullopt, 0},
      {"IAEA_GSR3_clearance", true, std::nullopt, 257},
      {"NRC_long", true, std::nullopt, 3},
      {"UK_EPR16_norm", true, std::nullopt, 15},
  };
  for (const auto& c : cases) {
    auto s = *get_limit_set(c.name);
    EXPECT_EQ(s->table_available, c.available) << c.name;
    EXPECT_EQ(s->entries_in_source, c.in_source) << c.name;
    EXPECT_EQ(s->entries_embedded, c.embedded) << c.name;
    EXPECT_EQ(s->incomplete(), c.in_source.has_value()) << c.name;
    if (!c.available) {
      EXPECT_TRUE(s->limits.empty()) << c.name;  // no other regulation's values stand in
      EXPECT_NE(s->notes.find("not available in this build"), std::string::npos) << c.name;
    }
    if (c.in_source) EXPECT_EQ(s->notes.rfind("Incomplete: ", 0), 0u) << c.name;
  }
  // 22 sets less the three with an in-source count above leaves 19 complete.
  std::size_t complete = 0;
  for (const auto& name : limit_sets()) complete += (*get_limit_set(name))->incomplete() ? 0 : 1;
  EXPECT_EQ(complete, 19u);
}

TEST(ClearanceRegistry, OnlyTheWasteClassTablesLeaveUnlistedNuclidesUnlimited) {
  // Only sets named NRC_ leave unlisted nuclides unlimited; a parsed set defaults to false and
  // accepts only a JSON boolean.
  for (const auto& name : limit_sets())
    EXPECT_EQ((*get_limit_set(name))->unlisted_unlimited, name.starts_with("NRC_")) << name;
  auto one = [](const std::string& member) {
    return parse_limit_sets_json(R"({"sets": [{"name": "S", "label": "l", "units": "Bq/g", "limits": {"Co60": 1})" +
                                 member + "}]}");
  };
  EXPECT_FALSE((*one(""))[0].unlisted_unlimited);
  EXPECT_TRUE((*one(R"(, "unlisted_unlimited": true)"))[0].unlisted_unlimited);
  auto bad = one(R"(, "unlisted_unlimited": "yes")");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind("limit set data is not valid: invalid type: string \"yes\", expected a boolean", 0),
            0u)
      << bad.error().message();
}

TEST(ClearanceLimitSets, CoverageMembers) {
  auto one = [](const std::string& members) {
    // Here the template already ends with a comma, so members need none of their own, unlike the
    // lambda above.
    return parse_limit_sets_json(R"({"sets": [{"name": "S", "label": "l", "units": "Bq/g", "limits": {"Co60": 1}, )" +
                                 members + "}]}");
  };
  auto s = one(R"("entries_in_source": 4, "table_available": true)");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ((*s)[0].entries_in_source, 4u);
  // entries_embedded is counted from the parsed limits, here just Co60, rather than read from the
  // file.
  EXPECT_EQ((*s)[0].entries_embedded, 1u);
  EXPECT_TRUE((*s)[0].incomplete());
  // A null count with no table available is not incomplete: incomplete depends on the count alone.
  s = one(R"("entries_in_source": null, "table_available": false, "alpha_transuranic_per_gram": 100)");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_FALSE((*s)[0].table_available);
  EXPECT_FALSE((*s)[0].incomplete());
  EXPECT_EQ((*s)[0].alpha_transuranic_per_gram, 100.0);
  // The count must be a non-negative whole number, so -1 is refused with the same message as 2.5;
  // table_available refuses 1 as a number rather than reading it as true.
  const std::pair<const char*, const char*> bad[] = {
      {R"("entries_in_source": 2.5)", "S: entries_in_source must be a whole number of entries, got 2.5"},
      {R"("entries_in_source": -1)", "S: entries_in_source must be a whole number of entries, got -1.0"},
      {R"("table_available": 1)", "limit set data is not valid: invalid type: floating point `1`, expected a boolean"},
      {R"("alpha_transuranic_per_gram": 0)", "S: alpha_transuranic_per_gram must be positive, got 0.0"},
  };
  for (const auto& [members, want] : bad) {
    auto r = one(members);
    ASSERT_FALSE(r) << members;
    EXPECT_EQ(r.error().message().rfind(want, 0), 0u) << r.error().message();
  }
}

}  // namespace
