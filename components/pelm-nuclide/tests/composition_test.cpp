// Natural elements, enrichment and chemical formulas as nuclide fractions.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "pelm_nuclide/composition.hpp"
#include "pelm_nuclide/data.hpp"

namespace {

using namespace pelm_nuclide::composition;
using pelm_nuclide::data::ATOMIC_MASS;
using pelm_nuclide::data::NATURAL_ABUNDANCE;

// These read the raw tables directly, so expected values are worked out apart from the functions
// under test.
double abundance(const char* n) { return NATURAL_ABUNDANCE->at(n); }
double mass(const char* n) { return ATOMIC_MASS->at(n); }

// Tests use this to check that expanded fractions add up to the requested total.
double sum(const CompositionMap& m) {
  double s = 0;
  for (const auto& [k, v] : m) s += v;
  return s;
}

// Gives the error message on failure and a fixed marker on success, so an unexpected success shows
// up as a readable mismatch instead of error() being called on a value.
template <typename T>
std::string error_of(const kova::Result<T>& r) {
  return r ? std::string("<no error>") : r.error().message();
}

TEST(AtomicMass, LookupAndMetastableStates) {
  // "_m", "_m1" and "_m12" all give the ground-state mass of Ta180. Other suffixes, bare symbols,
  // unknown elements and the empty string are refused with one message that echoes the input.
  EXPECT_EQ(atomic_mass("Fe56").value(), 55.934936);
  EXPECT_EQ(atomic_mass("Ta180_m1").value(), atomic_mass("Ta180").value());
  EXPECT_EQ(atomic_mass("Ta180_m").value(), atomic_mass("Ta180").value());
  EXPECT_EQ(atomic_mass("Ta180_m12").value(), atomic_mass("Ta180").value());
  for (const char* bad : {"Fe56_e1", "Fe", "Ta180_mx", "Ta180_n1", "Xx1_m1", ""})
    EXPECT_EQ(error_of(atomic_mass(bad)),
              std::string("Nuclide '") + bad + "' not found in AME2020 atomic mass table");
}

TEST(AtomicNumber, FromNames) {
  // The atomic number comes from the element part of the name, so "n1" gives 0 and a metastable
  // suffix does not change it.
  EXPECT_EQ(atomic_number("Fe56").value(), 26u);
  EXPECT_EQ(atomic_number("n1").value(), 0u);
  EXPECT_EQ(atomic_number("Ta180_m1").value(), 73u);
  EXPECT_EQ(error_of(atomic_number("Fe")),
            "Nuclide 'Fe' is not a recognized nuclide name (e.g. 'Fe56', 'Ta180_m1')");
  // An unknown symbol with a mass number also fails, though its message is not pinned here.
  EXPECT_FALSE(atomic_number("Xx56"));
}

TEST(ValidateNuclideName, NeedsAMassNumber) {
  // A trailing "m" after the mass number is accepted, while a bare symbol is refused with a hint
  // to use expand_element.
  EXPECT_TRUE(validate_nuclide_name("U235m"));
  EXPECT_TRUE(validate_nuclide_name("Fe56"));
  EXPECT_EQ(error_of(validate_nuclide_name("Fe")),
            "Invalid nuclide name 'Fe'. Nuclide names must include mass number (e.g., 'Fe56', "
            "'U235m'). Use expand_element() for natural element composition.");
}

TEST(ResolveElementSymbol, SymbolsAndNames) {
  // Spaces and tabs around the input are trimmed, and exact symbols or lower-case English names
  // are accepted.
  EXPECT_EQ(resolve_element_symbol("Fe").value(), "Fe");
  EXPECT_EQ(resolve_element_symbol("iron").value(), "Fe");
  EXPECT_EQ(resolve_element_symbol("  sulfur\t").value(), "S");
  // Lr is accepted here, while Rf is refused in the list below.
  EXPECT_EQ(resolve_element_symbol("Lr").value(), "Lr");
  // The other spellings of the names the table spells the American way.
  EXPECT_EQ(resolve_element_symbol("aluminium").value(), "Al");
  EXPECT_EQ(resolve_element_symbol("aluminum").value(), "Al");
  EXPECT_EQ(resolve_element_symbol("caesium").value(), "Cs");
  EXPECT_EQ(resolve_element_symbol(" sulphur").value(), "S");
  // The alias expands to exactly the same nuclide map as the symbol.
  EXPECT_EQ(expand_element("aluminium", 1.0, "atom").value(), expand_element("Al", 1.0, "atom").value());
  // After trimming, matching is exact and case-sensitive. A lower-case symbol, a capitalised name
  // or alias, inner spaces and unknown strings all get the same message, which echoes the
  // untrimmed input.
  for (const char* bad : {"li", "Iron", "Rf", "n", "", " Xx ", "Aluminium", "aluminum ium"})
    EXPECT_EQ(error_of(resolve_element_symbol(bad)),
              std::string("Element '") + bad +
                  "' is not a recognized element symbol or name (case-sensitive, must match "
                  "exactly)");
}

TEST(ExpandElement, AtomAndMassFractions) {
  // By atom, each isotope's share is its natural abundance times the fraction, compared exactly
  // against the table values.
  auto li = expand_element("Li", 1.0, "atom").value();
  EXPECT_EQ(li.size(), 2u);
  EXPECT_EQ(li.at("Li6"), 0.07589);
  EXPECT_EQ(li.at("Li7"), 0.92411);
  auto half = expand_element("lithium", 0.5, "atom").value();
  EXPECT_EQ(half.at("Li6"), 0.5 * 0.07589);
  EXPECT_EQ(half.at("Li7"), 0.5 * 0.92411);
  EXPECT_EQ(expand_element(" Li ", 1.0, "atom").value().size(), 2u);

  auto lim = expand_element("Li", 1.0, "mass").value();
  // By mass, each isotope weighs abundance times atomic mass, normalised over the element: Li6
  // gets w6 / (w6 + w7). Li6 is the lighter isotope, so its mass share falls below its 0.07589
  // atom share.
  const double w6 = abundance("Li6") * mass("Li6"), w7 = abundance("Li7") * mass("Li7");
  EXPECT_DOUBLE_EQ(lim.at("Li6"), w6 / (w6 + w7));
  EXPECT_LT(lim.at("Li6"), 0.07589);
  EXPECT_NEAR(sum(lim), 1.0, 1e-12);

  // Natural tantalum includes its long-lived isomer, weighted by the ground-state mass.
  auto ta = expand_element("Ta", 2.0, "mass").value();
  EXPECT_EQ(ta.size(), 2u);
  // The shares add up to the requested 2.0, not to 1.
  EXPECT_NEAR(sum(ta), 2.0, 1e-12);
}

TEST(ExpandElement, Refusals) {
  struct Case {
    const char* element;
    double fraction;
    const char* type;
    const char* message;
  };
  // NaN gets the same positive-fraction refusal as zero and negative values.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The last case shows the check order: "Xx" with fraction 0 and type "wt" is refused for the
  // type, so the type is checked before the element and the fraction. Type names are
  // case-sensitive.
  const Case cases[] = {
      {"li", 1.0, "atom", "Element 'li' is not a recognized element symbol or name (case-sensitive, must match exactly)"},
      {"Tc", 1.0, "atom", "Element 'Tc' not found in the natural abundance database"},
      {"Fe", 0.0, "atom", "Fraction must be positive"},
      {"Fe", -1.0, "atom", "Fraction must be positive"},
      {"Fe", nan, "atom", "Fraction must be positive"},
      {"Fe", 1.0, "weight", "fraction must be 'atom' or 'mass', got 'weight'"},
      {"Fe", 1.0, "Atom", "fraction must be 'atom' or 'mass', got 'Atom'"},
      {"Xx", 0.0, "wt", "fraction must be 'atom' or 'mass', got 'wt'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(expand_element(c.element, c.fraction, c.type)), c.message) << c.element;
}

TEST(ExpandElementEnriched, SharesAndRefusals) {
  // At 90 atom percent the target gets 0.9 and the only other isotope the remaining 0.1, each
  // times the fraction.
  auto li = expand_element_enriched("Li", "Li6", "atom", "atom", 1.0, 90.0).value();
  EXPECT_NEAR(li.at("Li6"), 0.9, 1e-15);
  EXPECT_NEAR(li.at("Li7"), 0.1, 1e-15);
  auto full = expand_element_enriched("Li", "Li6", "atom", "atom", 1.0, 100.0).value();
  EXPECT_EQ(full.at("Li6"), 1.0);
  // At 100 percent the other isotope stays in the map with a 0.0 share instead of being dropped.
  ASSERT_TRUE(full.contains("Li7"));
  EXPECT_EQ(full.at("Li7"), 0.0);

  // A mass percent turned into atom shares, then back to mass fractions: the
  // round trip returns the mass percent.
  auto b = expand_element_enriched("boron", "B10", "mass", "mass", 0.5, 20.0).value();
  // With fraction 0.5, 20 mass percent of B10 gives 0.5*0.2 = 0.1, and B11 gets 0.5*0.8 = 0.4.
  EXPECT_NEAR(b.at("B10"), 0.5 * 0.2, 1e-15);
  EXPECT_NEAR(b.at("B11"), 0.5 * 0.8, 1e-15);
  auto ba = expand_element_enriched("B", "B10", "mass", "atom", 1.0, 20.0).value();
  // With the percent by mass and the output by atom, each mass share is divided by its atomic mass
  // and then normalised: 0.2/m(B10) over the sum of both.
  const double at = 0.2 / mass("B10"), ao = 0.8 / mass("B11");
  EXPECT_DOUBLE_EQ(ba.at("B10"), at / (at + ao));

  struct Case {
    const char *element, *target, *ptype, *ftype;
    double fraction, percent;
    const char* message;
  };
  // Enrichment must lie in (0, 100], and NaN is shown as "NaN" in the message. Both type strings
  // are checked. Only elements with exactly two natural isotopes can be enriched. The target must
  // be one of them, and they are listed in the message.
  const Case cases[] = {
      {"Li", "Li6", "atom", "atom", 1.0, 0.0, "Enrichment must be between 0 (exclusive) and 100 (inclusive), got 0"},
      {"Li", "Li6", "atom", "atom", 1.0, 100.5, "Enrichment must be between 0 (exclusive) and 100 (inclusive), got 100.5"},
      {"Li", "Li6", "atom", "atom", 1.0, std::nan(""), "Enrichment must be between 0 (exclusive) and 100 (inclusive), got NaN"},
      {"Li", "Li6", "atom", "atom", 0.0, 50.0, "Fraction must be positive"},
      {"Li", "Li6", "wt", "atom", 1.0, 50.0, "fraction must be 'atom' or 'mass', got 'wt'"},
      {"Li", "Li6", "atom", "vol", 1.0, 50.0, "fraction must be 'atom' or 'mass', got 'vol'"},
      {"Fe", "Fe56", "atom", "atom", 1.0, 50.0, "Element 'Fe' has 4 naturally-occurring isotopes. Enrichment is only supported for elements with exactly 2. Please enter isotopic composition manually."},
      {"B", "B12", "atom", "atom", 1.0, 50.0, "enrichment_target 'B12' is not a naturally-occurring isotope of B ([\"B10\", \"B11\"])"},
      {"Tc", "Tc99", "atom", "atom", 1.0, 50.0, "Element 'Tc' not found in the natural abundance database"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(expand_element_enriched(c.element, c.target, c.ptype, c.ftype, c.fraction,
                                               c.percent)),
              c.message);
}

TEST(ExpandFormula, WaterAndGroups) {
  // By atom, each element's share is its count over all atoms, 2/3 for H and 1/3 for O, split by
  // natural abundance.
  auto water = expand_formula("H2O", "atom", std::nullopt).value();
  EXPECT_DOUBLE_EQ(water.at("H1"), 2.0 / 3.0 * abundance("H1"));
  EXPECT_DOUBLE_EQ(water.at("H2"), 2.0 / 3.0 * abundance("H2"));
  EXPECT_DOUBLE_EQ(water.at("O16"), 1.0 / 3.0 * abundance("O16"));
  EXPECT_NEAR(sum(water), 1.0, 1e-4);

  // Ca(OH)2: Ca 1, O 2, H 2 of 5.
  auto lime = expand_formula("Ca(OH)2", "atom", std::nullopt).value();
  // A group's multiplier applies to every member: (OH)2 gives O 2 and H 2, 5 atoms in all, so Ca
  // gets 0.2.
  EXPECT_DOUBLE_EQ(lime.at("Ca40"), 0.2 * abundance("Ca40"));
  EXPECT_DOUBLE_EQ(lime.at("O16"), 0.4 * abundance("O16"));
  EXPECT_DOUBLE_EQ(lime.at("H1"), 0.4 * abundance("H1"));

  // Nested groups and repeated elements accumulate.
  auto h = expand_formula("((H)2)3", "atom", std::nullopt).value();
  // ((H)2)3 multiplies out to 6 H atoms and H is the only element, so H1 gets its whole abundance.
  EXPECT_DOUBLE_EQ(h.at("H1"), abundance("H1"));
  auto ethane = expand_formula("CH3CH3", "atom", std::nullopt).value();
  // Repeated symbols add up to C2H6, 8 atoms, so carbon gets 2/8 = 0.25.
  EXPECT_DOUBLE_EQ(ethane.at("C12"), 0.25 * abundance("C12"));

  // By mass, a formula's elements share by count times atomic mass: water is
  // 11.19 % hydrogen by mass (H:O = 2 by atoms), not two thirds.
  auto wm = expand_formula("H2O", "mass", std::nullopt).value();
  // Abundance-weighted mean mass, divided by the abundance sum so it stays a mean even if the
  // abundances do not add to exactly 1.
  auto mean_mass = [](std::initializer_list<const char*> isotopes) {
    double m = 0.0, a = 0.0;
    for (const char* n : isotopes) {
      m += abundance(n) * atomic_mass(n).value();
      a += abundance(n);
    }
    return m / a;
  };
  const double mh = mean_mass({"H1", "H2"});
  const double mo = mean_mass({"O16", "O17", "O18"});
  // Hydrogen's mass share is 2*mh / (2*mh + mo), about 0.11190.
  const double h_share = 2.0 * mh / (2.0 * mh + mo);
  EXPECT_NEAR(wm.at("H1") + wm.at("H2"), h_share, 1e-15);
  EXPECT_NEAR(h_share, 0.11190, 1e-5);
  EXPECT_NEAR(wm.at("O16") + wm.at("O17") + wm.at("O18"), 1.0 - h_share, 1e-15);
  // Atoms back from mass: H:O is 2.
  const double h_atoms = wm.at("H1") / atomic_mass("H1").value() + wm.at("H2") / atomic_mass("H2").value();
  const double o_atoms = wm.at("O16") / atomic_mass("O16").value() + wm.at("O17") / atomic_mass("O17").value() +
                         wm.at("O18") / atomic_mass("O18").value();
  EXPECT_NEAR(h_atoms / o_atoms, 2.0, 1e-12);
}

TEST(ExpandFormula, EnrichedElementWeighsWithItsEnrichedMass) {
  // Li2O with lithium at 90 atom-% Li6, by mass: the lithium weighs its
  // enriched mean mass, and the atoms come back as Li:O = 2.
  const Enrichment li6{"Li6", 90.0, "atom"};
  auto oxide = expand_formula("Li2O", "mass", li6).value();
  const double li_atoms = oxide.at("Li6") / atomic_mass("Li6").value() + oxide.at("Li7") / atomic_mass("Li7").value();
  double o_atoms = 0.0;
  for (const char* o : {"O16", "O17", "O18"}) o_atoms += oxide.at(o) / atomic_mass(o).value();
  EXPECT_NEAR(li_atoms / o_atoms, 2.0, 1e-12);
  // Li6 atoms over all lithium atoms come back to the 90 atom percent.
  EXPECT_NEAR(oxide.at("Li6") / atomic_mass("Li6").value() / li_atoms, 0.9, 1e-12);
}

TEST(ExpandFormula, Enrichment) {
  // With no percent type the percent is taken as atom percent: Li6 gets 2/3 * 0.9.
  const Enrichment li6{"Li6", 90.0, std::nullopt};
  auto oxide = expand_formula("Li2O", "atom", li6).value();
  EXPECT_NEAR(oxide.at("Li6"), 2.0 / 3.0 * 0.9, 1e-15);
  EXPECT_NEAR(oxide.at("Li7"), 2.0 / 3.0 * 0.1, 1e-15);
  EXPECT_DOUBLE_EQ(oxide.at("O16"), 1.0 / 3.0 * abundance("O16"));

  const Enrichment b10{"B10", 90.0, "atom"};
  // A target whose element is not in the formula is ignored, and lithium stays natural.
  auto ignored = expand_formula("Li2O", "atom", b10).value();
  EXPECT_DOUBLE_EQ(ignored.at("Li6"), 2.0 / 3.0 * abundance("Li6"));

  const Enrichment bad_type{"Li6", 90.0, "weight"};
  // The enrichment's type is still checked and refused with the fraction-type message.
  EXPECT_EQ(error_of(expand_formula("Li2O", "atom", bad_type)),
            "fraction must be 'atom' or 'mass', got 'weight'");
}

TEST(ExpandFormula, Refusals) {
  struct Case {
    const char* formula;
    const char* message;
  };
  // Refused: non-integer multipliers, the empty formula, characters outside the grammar (multibyte
  // characters are echoed whole), unknown symbols, a leading number and unbalanced parentheses
  // either way. Formulas without atoms are refused as producing no elements. A zero count on one
  // element among others gets the positive-fraction message, and an element without natural
  // abundance is refused.
  const Case cases[] = {
      {"H2O.", "Formula cannot contain '.' (non-integer multipliers)"},
      {"", "Formula cannot be empty"},
      {"H2 O", "Invalid character ' ' in formula 'H2 O'"},
      {"H2O\xc3\xa9", "Invalid character '\xc3\xa9' in formula 'H2O\xc3\xa9'"},
      {"Xx2", "Unknown element symbol 'Xx' in formula"},
      {"2H", "Unexpected token '2' in formula"},
      {"(H2O", "Unbalanced parentheses in formula"},
      {"H2O)", "Unbalanced parentheses in formula"},
      {"()", "Formula produced no elements"},
      {"H0", "Formula produced no elements"},
      {"H2O0", "Fraction must be positive"},
      {"TcO2", "Element 'Tc' not found in the natural abundance database"},
      {"H2(O)3(", "Unbalanced parentheses in formula"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(expand_formula(c.formula, "atom", std::nullopt)), c.message) << c.formula;
  EXPECT_EQ(error_of(expand_formula("H2O", "weight", std::nullopt)),
            "fraction must be 'atom' or 'mass', got 'weight'");
  // A count of 400 nines does not fit any integer type. Only a refusal is required, not a
  // particular message.
  const std::string huge = "H" + std::string(400, '9');
  EXPECT_FALSE(expand_formula(huge, "atom", std::nullopt).has_value());
}

TEST(MergeNuclides, AddsFractions) {
  CompositionMap target{{"Fe56", 0.25}, {"O16", 0.25}};
  // Fractions of nuclides found in both maps are added, and nuclides new to the target are
  // inserted.
  merge_nuclides(target, CompositionMap{{"Fe56", 0.5}});
  EXPECT_EQ(target, (CompositionMap{{"Fe56", 0.75}, {"O16", 0.25}}));
  merge_nuclides(target, CompositionMap{{"H1", 0.1}});
  EXPECT_EQ(target.at("H1"), 0.1);
}

}  // namespace
