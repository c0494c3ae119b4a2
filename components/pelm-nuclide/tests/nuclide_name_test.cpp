// The one reading of a nuclide name a caller hands in: every spelling of a
// state gives the same canonical name, and everything else is refused with a
// reason.
#include <string>

#include <gtest/gtest.h>

#include "pelm_nuclide/nuclide_name.hpp"

namespace {

namespace names = pelm_nuclide::nuclide_name;

// Each accepted text must parse to its expected proton number, mass number and state. It must also
// be spelled as a nuclide, and it must give the same canonical name whether canonical is called on
// the text or on the parsed value.
TEST(NuclideName, EverySpellingOfAStateGivesOneCanonicalName) {
  struct Case {
    const char* text;
    const char* canonical;
    names::Nuclide nuclide;
  };
  // The suffixes _e1, m, m1 and _m all mean state 1 and are written _m1. _m0 is the ground state.
  // Leading zeros in the mass number are dropped. n1 reads as proton number 0 and mass number 1.
  const Case cases[] = {
      {"Co60", "Co60", {27, 60, 0}},
      {"Co60_m1", "Co60_m1", {27, 60, 1}},
      {"Co60_e1", "Co60_m1", {27, 60, 1}},
      {"Co60m", "Co60_m1", {27, 60, 1}},
      {"Co60m1", "Co60_m1", {27, 60, 1}},
      {"Co60_m", "Co60_m1", {27, 60, 1}},
      {"Am242m2", "Am242_m2", {95, 242, 2}},
      {"Am242_m2", "Am242_m2", {95, 242, 2}},
      {"Ta180_m12", "Ta180_m12", {73, 180, 12}},
      {"Co60_m0", "Co60", {27, 60, 0}},
      {"Fe056", "Fe56", {26, 56, 0}},
      {"H1", "H1", {1, 1, 0}},
      {"Og294", "Og294", {118, 294, 0}},
      {"n1", "n1", {0, 1, 0}},
  };
  for (const auto& c : cases) {
    const auto n = names::read(c.text);
    // Prints the parser's own message if an accepted spelling is refused.
    ASSERT_TRUE(n) << c.text << ": " << n.error().message();
    EXPECT_EQ(*n, c.nuclide) << c.text;
    EXPECT_TRUE(names::spelled_as_nuclide(c.text)) << c.text;
    EXPECT_EQ(names::canonical(c.text).value(), c.canonical) << c.text;
    EXPECT_EQ(names::canonical(*n), c.canonical) << c.text;
  }
}

TEST(NuclideName, RefusalsSayWhy) {
  // Two kinds of refusal: "cannot read" for a text that does not follow the spelling, and a
  // specific reason for a well-spelled name that is impossible. Note that Co60m0 is refused while
  // Co60_m0 is accepted, and that symbols are case-sensitive.
  const std::pair<const char*, const char*> cases[] = {
      {"", "cannot read '' as a nuclide name"},
      {"co60", "cannot read 'co60' as a nuclide name"},
      {"CO60", "cannot read 'CO60' as a nuclide name"},
      {"Co", "cannot read 'Co' as a nuclide name"},
      {"Co-60", "cannot read 'Co-60' as a nuclide name"},
      {"60Co", "cannot read '60Co' as a nuclide name"},
      {"Co60m0", "cannot read 'Co60m0' as a nuclide name"},
      {"Co60_e", "cannot read 'Co60_e' as a nuclide name"},
      {"Co60_m1x", "cannot read 'Co60_m1x' as a nuclide name"},
      {"Co60n", "cannot read 'Co60n' as a nuclide name"},
      {" Co60", "cannot read ' Co60' as a nuclide name"},
      {"Fe56Fe56", "cannot read 'Fe56Fe56' as a nuclide name"},
      {"n2", "cannot read 'n2' as a nuclide name"},
      {"n1_m1", "cannot read 'n1_m1' as a nuclide name"},
      {"N1", "'N1' has mass number 1 below its proton number 7, which is not a real nuclide"},
      {"Xx99", "unknown element symbol 'Xx' in 'Xx99'"},
      {"Co3", "'Co3' has mass number 3 below its proton number 27, which is not a real nuclide"},
      {"Fe301", "'Fe301' has mass number 301, above the heaviest known nuclide"},
      {"Fe99999999999", "'Fe99999999999' has mass number 99999999999, above the heaviest known nuclide"},
  };
  for (const auto& [text, message] : cases) {
    const auto n = names::read(text);
    ASSERT_FALSE(n) << text;
    EXPECT_EQ(n.error().message(), message);
    // canonical on the text must refuse with the same message as read.
    EXPECT_EQ(names::canonical(text).error().message(), message);
    // Only the spelling decides whether a text is taken for a nuclide.
    EXPECT_EQ(names::spelled_as_nuclide(text), std::string(message).find("cannot read") == std::string::npos)
        << text;
  }
}

}  // namespace
