/*
 * Checks the embedded decay tables that DecayData::shared_default builds, how its lookups treat
 * stable nuclides, metastable states and names found in neither table, that the shared instance is
 * created once under concurrent first use, and how load_values reads a JSON values table and
 * reports malformed text. half_life_canonical returns an expected holding an optional: the outer
 * layer fails for an unknown nuclide, and the inner optional is empty for a stable one.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "brelic/decay.hpp"

namespace {

using brelic::decay::DecayData;
using brelic::decay::load_values;

TEST(ClearanceDecayTables, EmbeddedRows) {
  auto d = DecayData::shared_default();
  struct Row {
    const char* name;
    double half_life;
  };
  // Each row must be known and radioactive, so both layers are engaged; EXPECT_DOUBLE_EQ allows
  // only a few units in the last place.
  for (const Row& r : {Row{"Co58", 6122304.0}, Row{"Co58_m1", 32760.0}, Row{"Co60", 166344200.0},
                       Row{"H3", 388789600.0}, Row{"Cs137", 949252600.0}, Row{"U238", 1.40999e+17},
                       Row{"Bi209", 5.99594e+26}}) {
    auto h = d->half_life_canonical(r.name);
    // ASSERT stops this test on a missing entry before the double dereference below.
    ASSERT_TRUE(h && *h) << r.name;
    EXPECT_DOUBLE_EQ(**h, r.half_life) << r.name;
  }
  // Masses come from the 2020 atomic mass evaluation.
  EXPECT_NEAR(*d->atomic_mass_canonical("H3"), 3.01604928132, 1e-9);
  EXPECT_NEAR(*d->atomic_mass_canonical("U238"), 238.050786936, 1e-6);
  // A metastable state with no mass of its own takes its ground state's mass, so the two lookups
  // are exactly equal.
  EXPECT_EQ(*d->atomic_mass_canonical("Co58_m1"), *d->atomic_mass_canonical("Co58"));
  EXPECT_NEAR(*d->atomic_mass_canonical("Co58"), 57.935751292, 1e-6);
  EXPECT_DOUBLE_EQ(d->alpha_fraction->at("U238"), 1.0);
  EXPECT_DOUBLE_EQ(d->alpha_fraction->at("Ac227"), 0.0138);
  // These counts pin the size of the embedded tables; any change to the data must update them.
  EXPECT_EQ(d->half_life.size(), 3561u);
  EXPECT_EQ(d->atomic_mass.size(), 4294u);
}

TEST(ClearanceDecayTables, LookupFallbacks) {
  auto d = DecayData::shared_default();
  // Fe56 is known but stable: the lookup succeeds and holds an empty optional, which is how a
  // caller tells stable from unknown.
  auto fe56 = d->half_life_canonical("Fe56");
  ASSERT_TRUE(fe56);
  EXPECT_FALSE(fe56->has_value());

  // Ta180_m1 is in neither table; its ground state has a mass.
  EXPECT_FALSE(d->atomic_mass.contains("Ta180_m1"));
  auto ta = d->half_life_canonical("Ta180_m1");
  ASSERT_TRUE(ta);
  EXPECT_FALSE(ta->has_value());
  EXPECT_NEAR(*d->atomic_mass_canonical("Ta180_m1"), 179.947467589, 1e-6);
  EXPECT_EQ(*d->atomic_mass_canonical("Ta180_m1"), *d->atomic_mass_canonical("Ta180"));

  auto hl = d->half_life_canonical("Fe99");
  ASSERT_FALSE(hl);
  EXPECT_EQ(hl.error().kind(), brelic::error::Kind::UnknownNuclide);
  EXPECT_EQ(hl.error().nuclide(), "Fe99");
  EXPECT_EQ(hl.error().message(),
            "no decay data for 'Fe99'. It parses as a nuclide but is not in the vendored tables, so it is neither "
            "known-stable nor known-radioactive. Check the spelling, or supply it through the decay_data argument.");
  auto am = d->atomic_mass_canonical("Fe99");
  ASSERT_FALSE(am);
  // 27 characters reach the space after the first sentence; the rest of the mass message is not
  // compared.
  EXPECT_EQ(am.error().message().substr(0, 27), "no atomic mass for 'Fe99'. ");

  // Lookups compare bytes: callers normalise first.
  EXPECT_FALSE(d->half_life_canonical("co60"));
}

TEST(ClearanceDecayTables, SharedDefaultIsBuiltOnce) {
  // Eight threads ask for the default data at once; every pointer must be the same object, and a
  // later call returns it too.
  std::vector<std::shared_ptr<const DecayData>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = DecayData::shared_default(); });
  for (auto& t : threads) t.join();
  for (const auto& p : seen) EXPECT_EQ(p.get(), seen[0].get());
  EXPECT_EQ(DecayData::shared_default().get(), seen[0].get());
}

TEST(ClearanceDecayTables, LoadValues) {
  // The repeated key A1 is accepted and the later value 2.5 kept; _note and the trailing space are
  // ignored.
  auto ok = load_values(R"({"_note": "x", "values": {"A1": 1, "A1": 2.5, "B2": 1e-3}} )", "t.json");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->at("A1"), 2.5);
  EXPECT_EQ(ok->at("B2"), 1e-3);

  // Each text must fail with a message starting with its prefix, since rfind at position 0 is a
  // starts-with test; prefixes ending at the colon only require a refusal, not any particular
  // reader wording.
  const std::pair<const char*, const char*> bad[] = {
      {"[1, 2]", "embedded t.json is not a valid table: invalid type: sequence, expected struct Table"},
      {R"({"_note": 1})", "embedded t.json is not a valid table: missing field `values`"},
      {R"({"values": {}, "values": {}})", "embedded t.json is not a valid table: duplicate field `values`"},
      {R"({"values": {"A1": "x"}})", "embedded t.json is not a valid table: invalid type: string \"x\", expected f64"},
      {R"({"values": {}} x)", "embedded t.json is not a valid table: trailing characters"},
      {R"({"values": {"A1": 1e999}})", "embedded t.json is not a valid table: number out of range"},
      {R"({"values": {"A1": 01}})", "embedded t.json is not a valid table:"},
      {R"({"values": {"A1": 1,}})", "embedded t.json is not a valid table:"},
      {"{\"values\": {\"A\x01\": 1}}", "embedded t.json is not a valid table: control character"},
      {"", "embedded t.json is not a valid table: EOF while parsing a value at line 1 column 1"},
      {R"({"values": {"\ud800": 1}})", "embedded t.json is not a valid table:"},
  };
  for (const auto& [text, prefix] : bad) {
    auto r = load_values(text, "t.json");
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message().rfind(prefix, 0), 0u) << r.error().message();
  }
  // Deep nesting is refused, not recursed into without bound.
  std::string deep = R"({"values": )" + std::string(5000, '[') + std::string(5000, ']') + "}";
  EXPECT_FALSE(load_values(deep, "t.json"));
}

}  // namespace
