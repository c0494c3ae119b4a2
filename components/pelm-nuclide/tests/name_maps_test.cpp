// Element names, natural nuclides per element, reaction names to MT, and the
// named group structures.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "endf/reaction.hpp"
#include "pelm_nuclide/data.hpp"
#include "pelm_nuclide/element_names.hpp"
#include "pelm_nuclide/group_structures.hpp"

namespace {

using namespace pelm_nuclide::data;
using pelm_nuclide::nuclide::element_name_from_z;
namespace gs = pelm_nuclide::group_structures;

// Both name tables are checked here. element_name_from_z gives an empty result outside the range
// its table covers, which ends at curium (96), so 0, 97, -1 and 118 are all refused. ELEMENT_NAMES
// is keyed by symbol, holds 103 entries and runs on to "Lr".
TEST(ElementNames, ByZAndBySymbol) {
  EXPECT_EQ(element_name_from_z(26), "iron");
  EXPECT_EQ(element_name_from_z(13), "aluminum");
  EXPECT_EQ(element_name_from_z(1), "hydrogen");
  EXPECT_EQ(element_name_from_z(96), "curium");
  // Streaming z into the failure message shows which atomic number was wrongly accepted.
  for (int z : {0, 97, -1, 118}) EXPECT_FALSE(element_name_from_z(z)) << z;

  EXPECT_EQ(ELEMENT_NAMES->size(), 103u);
  EXPECT_EQ(ELEMENT_NAMES->at("Lr"), "lawrencium");
  EXPECT_EQ(ELEMENT_NAMES->at("S"), "sulfur");
  EXPECT_EQ(ELEMENT_NAMES->at("Cs"), "cesium");
  EXPECT_EQ(ELEMENT_NAMES->at("Fe"), "iron");
  // "Rf" lies beyond the 103 symbols, and "n" is not an element symbol, so neither is a key.
  EXPECT_FALSE(ELEMENT_NAMES->contains("Rf"));
  EXPECT_FALSE(ELEMENT_NAMES->contains("n"));
  // The two tables agree up to curium.
  for (const auto& row : pelm_nuclide::nuclide::ELEMENT_NAMES_BY_Z) {
    // ELEMENT_NAMES is keyed by symbol, so a Z-table name can only be found by a linear search
    // over the values. Any spelling that differs between the two tables fails here and prints that
    // name.
    const auto it = std::find_if(ELEMENT_NAMES->begin(), ELEMENT_NAMES->end(),
                                 [&](const auto& kv) { return kv.second == row.name; });
    EXPECT_NE(it, ELEMENT_NAMES->end()) << row.name;
  }
}

TEST(ElementNuclides, SortedNaturalNuclides) {
  EXPECT_EQ(ELEMENT_NUCLIDES->size(), 84u);
  std::size_t total = 0;
  for (const auto& [symbol, names] : *ELEMENT_NUCLIDES) {
    total += names.size();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << symbol;
    // Every nuclide name must begin with its element's symbol. For example, "Ta180_m1" under "Ta"
    // keeps its first two characters "Ta".
    for (auto n : names) EXPECT_EQ(n.substr(0, symbol.size()), symbol);
  }
  EXPECT_EQ(total, 289u);
  using V = std::vector<std::string_view>;
  EXPECT_EQ(ELEMENT_NUCLIDES->at("Be"), (V{"Be9"}));
  EXPECT_EQ(ELEMENT_NUCLIDES->at("Mo"), (V{"Mo100", "Mo92", "Mo94", "Mo95", "Mo96", "Mo97", "Mo98"}));
  EXPECT_EQ(ELEMENT_NUCLIDES->at("Fe"), (V{"Fe54", "Fe56", "Fe57", "Fe58"}));
  EXPECT_EQ(ELEMENT_NUCLIDES->at("Ta"), (V{"Ta180_m1", "Ta181"}));
  // Elements with no natural nuclides are absent rather than mapped to an empty list. A nuclide
  // name such as "Fe56" is never a key, because the map is keyed by symbol.
  for (const char* absent : {"Tc", "Pm", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Fe56"})
    EXPECT_FALSE(ELEMENT_NUCLIDES->contains(absent)) << absent;
}

TEST(ReactionMt, NamesToNumbers) {
  // Several names may share one MT. Here "(n,nonelastic)" and "nonelastic" both give 3, and
  // "(n,fission)" and "fission" both give 18.
  EXPECT_EQ(REACTION_MT->size(), 414u);
  struct Case {
    const char* name;
    int mt;
  };
  const Case cases[] = {{"(n,gamma)", 102},  {"(n,nonelastic)", 3}, {"nonelastic", 3},
                        {"fission", 18},     {"(n,fission)", 18},   {"(n,n40)", 90},
                        {"(n,2n0)", 875},    {"(n,a)", 107},        {"heating-local", 901}};
  for (const auto& c : cases) {
    const auto it = REACTION_MT->find(std::string_view(c.name));
    ASSERT_NE(it, REACTION_MT->end()) << c.name;
    EXPECT_EQ(it->second, c.mt) << c.name;
  }
  // Lookup is exact, so the name without its parentheses is not found.
  EXPECT_FALSE(REACTION_MT->contains(std::string_view("n,gamma")));
  // Every entry except the two short names maps back through reaction_name.
  for (const auto& [name, mt] : *REACTION_MT)
    if (name != "nonelastic" && name != "fission") {
      // reaction_name(mt) must give back the very key. For MT 3 and 18 that is the parenthesised
      // form, which is why the two short aliases are skipped.
      EXPECT_EQ(endf::reaction::reaction_name(mt), name);
    }
}

TEST(GroupStructures, SizesAndEnds) {
  struct Case {
    const char* name;
    std::size_t edges;
    double first, last;
  };
  const Case cases[] = {
      {"XMAS-172", 173, 1.00001e-5, 1.96403e7},   {"VITAMIN-J-175", 176, 1e-5, 1.964e7},
      {"SCALE-252", 253, 0, 2e7},                 {"TRIPOLI-315", 316, 1e-5, 1.964e7},
      {"SHEM-361", 362, 0, 1.96403e7},            {"LLNL-616", 617, 1e-5, 2e7},
      {"CCFE-709", 710, 1e-5, 1e9},               {"SCALE-999", 1000, 1e-5, 2e7},
      {"UKAEA-1102", 1103, 1e-5, 1e9},            {"ECCO-1968", 1969, 1.00001e-5, 1.964033e7},
      {"CCFE-24-PHOTON", 25, 1000, 2e7},          {"VITAMIN-J-42", 43, 1000, 5e7},
  };
  // This is an ASSERT so that a size mismatch stops before GROUP_STRUCTURE_NAMES[i] could be read
  // past its end.
  ASSERT_EQ(std::size(cases), gs::GROUP_STRUCTURE_NAMES.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(gs::GROUP_STRUCTURE_NAMES[i], c.name);
    const auto edges = gs::get_group_structure(c.name);
    ASSERT_TRUE(edges.has_value()) << c.name;
    EXPECT_EQ(edges->size(), c.edges) << c.name;
    // EXPECT_EQ on doubles compares exactly, so the stored first and last edges must equal these
    // literals bit for bit.
    EXPECT_EQ(edges->front(), c.first) << c.name;
    EXPECT_EQ(edges->back(), c.last) << c.name;
    // Edges must rise strictly. The ASSERT stops at the first pair out of order, not at every
    // later one.
    for (std::size_t k = 1; k < edges->size(); ++k) ASSERT_LT((*edges)[k - 1], (*edges)[k]) << c.name;
    // The same table every time, no copy.
    EXPECT_EQ(gs::get_group_structure(c.name)->data(), edges->data());
  }
}

TEST(GroupStructures, UnknownNames) {
  // The expected message lists every structure in GROUP_STRUCTURE_NAMES order, joined by ", ".
  const std::string all =
      "XMAS-172, VITAMIN-J-175, SCALE-252, TRIPOLI-315, SHEM-361, LLNL-616, CCFE-709, "
      "SCALE-999, UKAEA-1102, ECCO-1968, CCFE-24-PHOTON, VITAMIN-J-42";
  // Matching is exact and case-sensitive. A trailing space, a lowercase name and a prefix of
  // "CCFE-24-PHOTON" are all refused, as is the empty name.
  for (const char* name : {"xmas-172", "", "XMAS-172 ", "CCFE-24"}) {
    const auto got = gs::get_group_structure(name);
    ASSERT_FALSE(got.has_value()) << name;
    EXPECT_EQ(got.error().message(), std::string("Unknown group structure: '") + name +
                                         "'. Available structures: " + all);
  }
}

}  // namespace
