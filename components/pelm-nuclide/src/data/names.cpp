// Name maps of the nuclide component: element names, the natural nuclides of
// each element and reaction names to MT numbers.
#include <algorithm>

#include "endf/data.hpp"
#include "endf/reaction.hpp"
#include "kova/common/elements.hpp"
#include "pelm_nuclide/data.hpp"
#include "pelm_nuclide/element_names.hpp"

namespace pelm_nuclide::nuclide {

// clang-format off
const std::array<ElementNameRow, 96> ELEMENT_NAMES_BY_Z = {{
    {1, "hydrogen"}, {2, "helium"}, {3, "lithium"}, {4, "beryllium"}, {5, "boron"},
    {6, "carbon"}, {7, "nitrogen"}, {8, "oxygen"}, {9, "fluorine"}, {10, "neon"},
    {11, "sodium"}, {12, "magnesium"}, {13, "aluminum"}, {14, "silicon"}, {15, "phosphorus"},
    {16, "sulfur"}, {17, "chlorine"}, {18, "argon"}, {19, "potassium"}, {20, "calcium"},
    {21, "scandium"}, {22, "titanium"}, {23, "vanadium"}, {24, "chromium"}, {25, "manganese"},
    {26, "iron"}, {27, "cobalt"}, {28, "nickel"}, {29, "copper"}, {30, "zinc"},
    {31, "gallium"}, {32, "germanium"}, {33, "arsenic"}, {34, "selenium"}, {35, "bromine"},
    {36, "krypton"}, {37, "rubidium"}, {38, "strontium"}, {39, "yttrium"}, {40, "zirconium"},
    {41, "niobium"}, {42, "molybdenum"}, {43, "technetium"}, {44, "ruthenium"}, {45, "rhodium"},
    {46, "palladium"}, {47, "silver"}, {48, "cadmium"}, {49, "indium"}, {50, "tin"},
    {51, "antimony"}, {52, "tellurium"}, {53, "iodine"}, {54, "xenon"}, {55, "cesium"},
    {56, "barium"}, {57, "lanthanum"}, {58, "cerium"}, {59, "praseodymium"}, {60, "neodymium"},
    {61, "promethium"}, {62, "samarium"}, {63, "europium"}, {64, "gadolinium"}, {65, "terbium"},
    {66, "dysprosium"}, {67, "holmium"}, {68, "erbium"}, {69, "thulium"}, {70, "ytterbium"},
    {71, "lutetium"}, {72, "hafnium"}, {73, "tantalum"}, {74, "tungsten"}, {75, "rhenium"},
    {76, "osmium"}, {77, "iridium"}, {78, "platinum"}, {79, "gold"}, {80, "mercury"},
    {81, "thallium"}, {82, "lead"}, {83, "bismuth"}, {84, "polonium"}, {85, "astatine"},
    {86, "radon"}, {87, "francium"}, {88, "radium"}, {89, "actinium"}, {90, "thorium"},
    {91, "protactinium"}, {92, "uranium"}, {93, "neptunium"}, {94, "plutonium"}, {95, "americium"},
    {96, "curium"},
}};
// clang-format on

std::optional<std::string_view> element_name_from_z(std::int32_t z) {
  // A linear scan matching on the stored z, not on position, so any z outside 1 to 96 (zero,
  // negative, 97 and up) gives nullopt.
  for (const auto& row : ELEMENT_NAMES_BY_Z)
    if (row.z == z) return row.name;
  return std::nullopt;
}

}  // namespace pelm_nuclide::nuclide

namespace pelm_nuclide::data {
namespace {

// The names beyond curium; with ELEMENT_NAMES_BY_Z they cover H to Lr.
constexpr std::pair<std::string_view, std::string_view> HEAVY_ELEMENT_NAMES[] = {
    {"Bk", "berkelium"}, {"Cf", "californium"}, {"Es", "einsteinium"}, {"Fm", "fermium"},
    {"Md", "mendelevium"}, {"No", "nobelium"}, {"Lr", "lawrencium"},
};

}  // namespace

// Built once on the first call and kept in a function-local static, keyed by element symbol; later
// calls return that same map.
const ElementNameMap& element_names_table() {
  static const ElementNameMap table = [] {
    ElementNameMap m;
    for (const auto& row : nuclide::ELEMENT_NAMES_BY_Z)
      m.emplace(kova::elements::SYMBOLS[static_cast<std::size_t>(row.z)], row.name);
    // Added after the 96 rows, so a symbol those rows already placed would keep its earlier name.
    for (const auto& [symbol, name] : HEAVY_ELEMENT_NAMES) m.emplace(symbol, name);
    return m;
  }();
  return table;
}

const ElementNuclideMap& element_nuclides_table() {
  static const ElementNuclideMap table = [] {
    ElementNuclideMap m;
    for (const auto& [name, abundance] : *NATURAL_ABUNDANCE) {
      // The element is the text before the first ASCII digit.
      const auto digit = name.find_first_of("0123456789");
      // find_first_of gives npos for a name with no digit, and substr(0, npos) then keeps the
      // whole name as the key; a name such as Fe56 goes under Fe.
      m[name.substr(0, digit)].push_back(name);
    }
    // Sorted as strings, not by mass number: under one prefix a name ending in 112 comes before
    // one ending in 98, since '1' < '9'.
    for (auto& [symbol, names] : m) std::sort(names.begin(), names.end());
    return m;
  }();
  return table;
}

const ReactionMtMap& reaction_mt_table() {
  static const ReactionMtMap table = [] {
    ReactionMtMap m;
    // Each MT from 1 to 999 that has a name is entered; emplace keeps the first, so if two MTs
    // share a name the lower MT wins.
    for (std::int32_t mt = 1; mt <= 999; ++mt)
      if (auto name = endf::reaction::reaction_name(mt)) m.emplace(std::move(*name), mt);
    // These two aliases take effect only when no scanned MT already produced the same name, since
    // emplace does not replace an existing key.
    m.emplace("nonelastic", 3);
    m.emplace("fission", 18);
    return m;
  }();
  return table;
}

}  // namespace pelm_nuclide::data
