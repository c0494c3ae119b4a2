/*
 * Tests nuclide names: normalise turns many spellings into one form, symbol, mass number and an
 * optional _mN isomer suffix, and refuses the rest with a NuclideName error whose message is
 * checked word for word; parse and ground_state are checked on single names.
 */
#include <gtest/gtest.h>

#include "brelic/nuclide.hpp"

namespace {

using brelic::nuclide::ground_state;
using brelic::nuclide::normalise;
using brelic::nuclide::parse;

TEST(ClearanceNuclideNames, AcceptedSpellings) {
  // Symbol case, one hyphen or space, surrounding Unicode spaces, a leading zero and a trailing +
  // are all absorbed; m or m1 maps to _m1, n or n2 to _m2, and m0 means the ground state; mass
  // number 300 is still accepted for U.
  const std::pair<const char*, const char*> cases[] = {
      {"Co58", "Co58"},       {"co58", "Co58"},       {"CO58", "Co58"},       {"Co-58", "Co58"},
      {"Co 58", "Co58"},      {" Co58 ", "Co58"},     {"Co058", "Co58"},      {"Co58m", "Co58_m1"},
      {"Co58M", "Co58_m1"},   {"Co-58m1", "Co58_m1"}, {"Co58_m1", "Co58_m1"}, {"Co58 m1", "Co58_m1"},
      {"Co58 M1", "Co58_m1"}, {"co58m", "Co58_m1"},   {"Tc99m", "Tc99_m1"},   {"Ag108n", "Ag108_m2"},
      {"Co58n", "Co58_m2"},   {"Co58m0", "Co58"},     {"Sr-90+", "Sr90"},     {"Sr90+", "Sr90"},
      {"Sr90 + ", "Sr90"},    {"H1", "H1"},           {"U300", "U300"},       {"H3", "H3"},
      {"Ta180m", "Ta180_m1"}, {"Co58n2", "Co58_m2"},  {"Co\u00a058", "Co58"}, {"\u3000Co58\u2003", "Co58"},
  };
  for (const auto& [in, want] : cases) {
    auto r = normalise(in);
    ASSERT_TRUE(r.has_value()) << in << ": " << r.error().message();
    EXPECT_EQ(*r, want) << in;
  }
  auto p = parse("Ag108n");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->symbol, "Ag");
  EXPECT_EQ(p->mass_number, 108u);
  // The letter n reads as isomeric state 2, the same as _m2.
  EXPECT_EQ(p->state, 2);
}

TEST(ClearanceNuclideNames, Refusals) {
  // Bare letters are refused as an element before the symbol is looked up, so even Qq gets that
  // message, always suggesting mass number 56; a mass number below the proton number or above 300
  // is refused, as are doubled separators, a four-digit mass number, an isomer number of two
  // digits and invalid UTF-8.
  const std::pair<const char*, const char*> cases[] = {
      {"", "cannot read '' as a nuclide name"},
      {"   ", "cannot read '   ' as a nuclide name"},
      {"Fe",
       "'Fe' is an element, not a nuclide. Clearance limits are per nuclide, so give a mass number, for example "
       "Fe56."},
      {"FE", "'FE' is an element, not a nuclide. Clearance limits are per nuclide, so give a mass number, for "
             "example Fe56."},
      {"Qq", "'Qq' is an element, not a nuclide. Clearance limits are per nuclide, so give a mass number, for "
             "example Qq56."},
      {"fe-", "cannot read 'fe-' as a nuclide name"},
      {"Co  58", "cannot read 'Co  58' as a nuclide name"},
      {"Co--58", "cannot read 'Co--58' as a nuclide name"},
      {"Xx58", "unknown element symbol 'Xx' in 'Xx58'"},
      {" xx58", "unknown element symbol 'xx' in ' xx58'"},
      {"He1", "'He1' has mass number 1 below its proton number 2, which is not a real nuclide"},
      {"H0", "'H0' has mass number 0 below its proton number 1, which is not a real nuclide"},
      {"U301", "'U301' has mass number 301, above the heaviest known nuclide"},
      {"U0301", "cannot read 'U0301' as a nuclide name"},
      {"Co58m10", "cannot read 'Co58m10' as a nuclide name"},
      {"Co58mm", "cannot read 'Co58mm' as a nuclide name"},
      {"Co58-m", "cannot read 'Co58-m' as a nuclide name"},
      {"Sr90++", "cannot read 'Sr90+' as a nuclide name"},
      {"Cobalt60", "cannot read 'Cobalt60' as a nuclide name"},
      {"Co58_", "cannot read 'Co58_' as a nuclide name"},
      {"Co-", "cannot read 'Co-' as a nuclide name"},
      {"\xff\xfe", "cannot read '\xff\xfe' as a nuclide name"},
      {"Co58\xe2\x80", "cannot read 'Co58\xe2\x80' as a nuclide name"},
  };
  for (const auto& [in, want] : cases) {
    auto r = normalise(in);
    ASSERT_FALSE(r.has_value()) << in;
    EXPECT_EQ(r.error().message(), want) << in;
    EXPECT_EQ(r.error().kind(), brelic::error::Kind::NuclideName);
  }
}

TEST(ClearanceNuclideNames, GroundState) {
  // ground_state strips the isomer suffix and leaves a ground-state name as it is.
  EXPECT_EQ(ground_state("Pa234_m1"), "Pa234");
  EXPECT_EQ(ground_state("Pa234"), "Pa234");
}

}  // namespace
