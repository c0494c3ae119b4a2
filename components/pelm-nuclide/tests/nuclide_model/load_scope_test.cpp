/*
 * Checks LoadScope, which filters what a nuclide load reads: which MTs, which temperature labels,
 * whether only cross sections are read, and whether covariance is read. The tests cover merging
 * two scopes with union_, whether a load made with one scope already satisfies another (covers),
 * MT filtering, and the independence of a clone.
 */
#include "pelm_nuclide/load_scope.hpp"

#include <gtest/gtest.h>

namespace {

using pelm_nuclide::load_scope::LoadScope;

LoadScope mts(std::set<std::int32_t> m, bool xs_only = false) {
  LoadScope s;
  s.mts = std::move(m);
  s.cross_sections_only = xs_only;
  return s;
}

LoadScope temps(std::set<std::string> t) {
  LoadScope s;
  s.temperatures = std::move(t);
  return s;
}

TEST(LoadScope, Union) {
  const LoadScope full;
  // A full scope on either side makes the union full: no filters, and the cross-sections-only flag
  // dropped.
  const auto u = LoadScope::union_(full, mts({1, 2}, true));
  EXPECT_FALSE(u.mts);
  EXPECT_FALSE(u.temperatures);
  EXPECT_FALSE(u.cross_sections_only);

  const auto both = LoadScope::union_(mts({1}, true), mts({2, 102}, true));
  EXPECT_EQ(both.mts, (std::set<std::int32_t>{1, 2, 102}));
  // Cross-sections-only survives only when both sides ask for it.
  EXPECT_TRUE(both.cross_sections_only);

  LoadScope cov;
  cov.covariance = true;
  // Covariance is kept if either side wants it.
  EXPECT_TRUE(LoadScope::union_(full, cov).covariance);
  EXPECT_EQ(LoadScope::union_(temps({"294"}), temps({"600"})).temperatures, (std::set<std::string>{"294", "600"}));
}

TEST(LoadScope, Covers) {
  const LoadScope full;
  LoadScope cov;
  cov.covariance = true;
  struct Case {
    const char* what;
    LoadScope a;
    LoadScope b;
    bool covers;
  };
  const Case cases[] = {
      {"full covers xs-only subset", full, mts({2}, true), true},
      {"xs-only does not cover full", mts({}, true), full, false},
      {"xs-only without filter vs full", LoadScope{std::nullopt, std::nullopt, true, false}, full, false},
      {"covariance missing", full, cov, false},
      {"mt set vs every reaction", mts({1, 2}), full, false},
      {"mt subset", mts({1, 2}), mts({2}), true},
      {"mt not in set", mts({1, 2}), mts({3}), false},
      {"larger mt set", mts({1}), mts({1, 2}), false},
      {"empty temperature sets", temps({}), temps({}), true},
      {"temperature set vs every temperature", temps({"294"}), full, false},
      {"labels not normalised", temps({"294"}), temps({"294.0"}), false},
      {"label subset", temps({"294", "600"}), temps({"600"}), true},
  };
  // Here a.covers(b) holds when a load made with a already holds everything b asks for.
  for (const auto& c : cases) EXPECT_EQ(c.a.covers(c.b), c.covers) << c.what;
}

TEST(LoadScope, WantsMt) {
  EXPECT_TRUE(LoadScope{}.wants_mt(102));
  // An empty set, unlike no set at all, wants no MT.
  EXPECT_FALSE(mts({}).wants_mt(102));
  EXPECT_TRUE(mts({102}).wants_mt(102));
  EXPECT_FALSE(mts({102}).wants_mt(2));
  const auto s = mts({1, 2});
  // The clone's set must be its own, so the insert below must not reach s.
  auto copy = s.clone();
  copy.mts->insert(3);
  EXPECT_EQ(s.mts->size(), 2u);
}

}  // namespace
