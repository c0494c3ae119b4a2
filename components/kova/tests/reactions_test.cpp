/*
 * Tests that reaction names map to MT numbers only on an exact byte match, and that the reaction
 * table and its index each hold every row once.
 */
#include <kova/reactions.hpp>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using kova::reactions::reaction_type_to_mt;

TEST(ReactionIndex, LooksUpNamesByteForByte) {
  // An empty optional means no match: a changed case, added spaces or a trailing NUL byte must all
  // miss.
  const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases = {
      {"(n,gamma)", 102},  {"fission", 18},     {"(n,fission)", 18}, {"(n,5n2p)", 200},
      {"(n,2n)", 16},      {"(n,3He)", 106},    {"(n,a)", 107},      {"(n,2nd)", 11},
      {"(N,gamma)", {}},   {"(n,gamma) ", {}},  {" (n,gamma)", {}},  {"(n, gamma)", {}},
      {"", {}},            {"(n,n')", {}},      {"beta-", {}},       {std::string("(n,p)\0", 6), {}},
  };
  for (const auto& [name, mt] : cases) EXPECT_EQ(reaction_type_to_mt(name), mt) << name;
}

TEST(ReactionIndex, HoldsEveryRowOnce) {
  const auto table = kova::reactions::table();
  ASSERT_EQ(table.size(), 86u);
  std::set<std::string_view> names;
  for (const auto& row : table) {
    // insert reports false on a repeated name, flagging a duplicate row.
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_EQ(reaction_type_to_mt(row.name), row.mt) << row.name;
  }
  // An index of the same size as the table shows that no two rows share a key.
  EXPECT_EQ(kova::reactions::index().size(), 86u);
}

}  // namespace
