// Composition tables: parsing, search, lookup with suggestions, conversion
// into materials, and the embedded PNNL compendium.
#include <set>

#include <gtest/gtest.h>

#include "pelm_materials/collections.hpp"
#include "pelm_materials/collections/pnnl.hpp"
#include "pelm_nuclide/data.hpp"

namespace {

namespace collections = pelm_materials::collections;

// A small table in the compendium's format (its rows are illustrations, not
// compendium data).
constexpr std::string_view TABLE =
    "# header line\n"
    "\n"
    "1|Concrete, Iron-Portland|5.9||Fe 0.5 O 0.5\r\n"
    "2|Concrete, Iron-limonite|4.5||Fe 0.4 O 0.6\n"
    "3|Iron|7.874|Fe|Fe 1\n"
    "4|Iron Boride (FeB)|7.15|FeB|B 0.5 Fe 0.5\n"
    "5|Iron, Armco Ingot|7.86||Fe 0.99 C 0.01\n"
    "6|Iron, Cast (Gray)|7.15||Fe 0.9 C 0.1\n"
    "7|Portland Cement|1.5||Ca 0.3 O 0.7\n"
    "8|Concrete, Portland|2.3||Si 0.3 O 0.7\n"
    "9|Concrete, Ordinary (Portland)|2.3||Si 0.3 O 0.7\n"
    "10|Water, Heavy|1.1044|H2O|H2 0.666667 O 0.333333\n"
    "11|Glass, Lead|6.22||Pb 0.5 O 0.5   \n"
    "   \t\n";

std::vector<collections::CollectionEntry> table() {
  auto r = collections::parse_table(TABLE);
  EXPECT_TRUE(r) << r.error().message();
  return r ? std::move(*r) : std::vector<collections::CollectionEntry>{};
}

TEST(ParseTable, RowsAndFields) {
  auto entries = table();
  ASSERT_EQ(entries.size(), 11u);
  EXPECT_EQ(entries[0].name, "Concrete, Iron-Portland");
  EXPECT_FALSE(entries[0].formula);
  EXPECT_EQ(entries[0].composition.back(), (std::pair<std::string_view, double>{"O", 0.5}));  // \r dropped
  EXPECT_EQ(entries[3].formula, "FeB");
  EXPECT_EQ(entries[10].composition.size(), 2u);

  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"1|Name|1.0|", "collection row missing composition: 1|Name|1.0|"},
      {"1", "collection row missing name: 1"},
      {"x1|Name|1.0||H 1", "bad number in x1|Name|1.0||H 1: invalid digit found in string"},
      {"-1|Name|1.0||H 1", "bad number in -1|Name|1.0||H 1: invalid digit found in string"},
      {"4294967296|N|1||H 1", "bad number in 4294967296|N|1||H 1: number too large to fit in target type"},
      {"|N|1||H 1", "bad number in |N|1||H 1: cannot parse integer from empty string"},
      {"1|Name|dense||H 1", "bad density in 1|Name|dense||H 1: invalid float literal"},
      {"1|Name|1.0||H 1 O", "odd composition field count in 1|Name|1.0||H 1 O"},
      {"1|Name|1.0||H one", "bad fraction in 1|Name|1.0||H one: invalid float literal"},
  };
  for (const auto& c : cases) {
    auto r = collections::parse_table(c.line);
    ASSERT_FALSE(r) << c.line;
    EXPECT_EQ(r.error().message(), c.error);
  }
  auto plus = collections::parse_table("+7|N|8.3748e-05||H 1|extra");
  ASSERT_TRUE(plus);
  EXPECT_EQ((*plus)[0].number, 7u);
  EXPECT_EQ((*plus)[0].density, 8.3748e-05);
}

TEST(Search, CaseInsensitiveInTableOrder) {
  auto entries = table();
  EXPECT_EQ(collections::search(entries, "").size(), entries.size());
  auto iron = collections::search(entries, "IRON");
  ASSERT_EQ(iron.size(), 6u);
  EXPECT_EQ(iron.front(), "Concrete, Iron-Portland");
  EXPECT_TRUE(collections::search(entries, "ÉTAIN").empty());
}

TEST(Lookup, ExactNameOrSuggestions) {
  auto entries = table();
  auto iron = collections::material(entries, "Iron", "test");
  ASSERT_TRUE(iron) << iron.error().message();
  EXPECT_EQ(iron->name, "Iron");
  EXPECT_EQ(*iron->density, 7.874);

  struct Case {
    const char* name;
    const char* error;
  } cases[] = {
      {"iron",
       "no material named 'iron' in the test collection; did you mean: Concrete, Iron-Portland, Concrete, "
       "Iron-limonite, Iron, Iron Boride (FeB), Iron, Armco Ingot"},
      // Concrete and Portland have 8 bytes each: the later word is searched.
      {"Concrete Portland xyz",
       "no material named 'Concrete Portland xyz' in the test collection; did you mean: Concrete, Iron-Portland, "
       "Portland Cement, Concrete, Portland, Concrete, Ordinary (Portland)"},
      {"zz", "no material named 'zz' in the test collection (11 entries); use search() to find one"},
      {"xyz qq", "no material named 'xyz qq' in the test collection (11 entries); use search() to find one"},
  };
  for (const auto& c : cases) {
    auto r = collections::material(entries, c.name, "test");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(ToMaterial, ElementsExpandedInRowOrder) {
  auto entries = table();
  const auto& heavy = entries[9];
  auto m = heavy.to_material();
  ASSERT_TRUE(m) << m.error().message();
  const auto& oxygen = pelm_nuclide::data::ELEMENT_NUCLIDES->at("O");
  std::vector<std::string> order{"H2"};
  std::vector<std::string> sorted(oxygen.begin(), oxygen.end());
  std::sort(sorted.begin(), sorted.end());
  order.insert(order.end(), sorted.begin(), sorted.end());
  EXPECT_EQ(m->nuclide_order, order);
  EXPECT_EQ(m->composition.at("H2"), 0.666667);
  double o = 0.0;
  for (const auto& n : oxygen) o += m->composition.at(std::string(n));
  EXPECT_NEAR(o, 0.333333, 1e-9);
  EXPECT_EQ(m->density_units, pelm_materials::material::DensityUnits::GramsPerCm3);
  EXPECT_EQ(m->name, "Water, Heavy");
  // Independent materials on every call.
  auto again = heavy.to_material();
  again->composition.clear();
  EXPECT_FALSE(m->composition.empty());
  // An unknown element symbol is the expansion's error.
  auto bad = collections::parse_table("1|X|1.0||Xx 1");
  auto unknown = (*bad)[0].to_material();
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().message().starts_with("Element 'Xx' ")) << unknown.error().message();
}

TEST(Pnnl, EmbeddedTable) {
  auto entries = collections::pnnl::entries();
  ASSERT_FALSE(entries.empty());
  std::set<std::string> names;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_NE(entries[i].number, 173u);
    if (i > 0) {
      EXPECT_LT(entries[i - 1].number, entries[i].number);
    }
    EXPECT_TRUE(names.insert(std::string(entries[i].name)).second) << entries[i].name;
    // Four names of the report run past 58 characters.
    const bool long_name = entries[i].number == 54 || entries[i].number == 80 || entries[i].number == 186 ||
                           entries[i].number == 321;
    EXPECT_EQ(entries[i].name.size() > 58, long_name) << entries[i].name;
    double sum = 0.0;
    for (const auto& [key, f] : entries[i].composition) sum += f;
    EXPECT_NEAR(sum, 1.0, 1e-3) << entries[i].name;
    EXPECT_TRUE(entries[i].to_material()) << entries[i].name;
  }
  EXPECT_EQ(entries.front().number, 1u);
  EXPECT_EQ(entries.front().name, "A-150 Tissue-Equivalent Plastic");
  auto iron = collections::pnnl::material("Iron");
  ASSERT_TRUE(iron);
  EXPECT_EQ(*iron->density, 7.874);
  EXPECT_EQ(iron->nuclide_order, (std::vector<std::string>{"Fe54", "Fe56", "Fe57", "Fe58"}));
  EXPECT_FALSE(collections::pnnl::material("iron"));
  EXPECT_EQ(collections::pnnl::search("").size(), entries.size());
}

TEST(Pnnl, FullCompendium) {
  auto entries = collections::pnnl::entries();
  ASSERT_EQ(entries.size(), 410u);
  EXPECT_EQ(entries.back().number, 411u);
  EXPECT_EQ(entries.back().formula, "ZnS");
  auto iron = collections::pnnl::search("IRON");
  ASSERT_EQ(iron.size(), 7u);
  EXPECT_EQ(iron.front(), "Concrete, Iron-Portland");
  EXPECT_EQ(collections::pnnl::material("iron").error().message(),
            "no material named 'iron' in the pnnl collection; did you mean: Concrete, Iron-Portland, Concrete, "
            "Iron-limonite, Iron, Iron Boride (FeB), Iron, Armco Ingot");
  EXPECT_EQ(collections::pnnl::material("zz").error().message(),
            "no material named 'zz' in the pnnl collection (410 entries); use search() to find one");
}

}  // namespace
