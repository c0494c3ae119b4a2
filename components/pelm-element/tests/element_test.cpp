// Element symbols of nuclide names and the natural nuclides of an element.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pelm_element/element.hpp"

namespace {

using pelm_element::element::Element;
using pelm_element::element::element_symbol_from_nuclide;

TEST(ElementSymbolFromNuclide, LeadingLetters) {
  struct Case {
    const char* nuclide;
    const char* symbol;
  };
  const Case cases[] = {
      {"Fe56", "Fe"}, {"Am242_m1", "Am"}, {"U235m", "U"},  {"H", "H"},
      {"56Fe", ""},   {"", ""},           {"fe56", "fe"}, {"Fe 56", "Fe"},
      {"\xc3\x85ng1", "\xc3\x85ng"},  // a non-ASCII letter is a letter
      {"Fe\xff", "Fe"},               // invalid UTF-8 ends the run
  };
  for (const auto& c : cases) EXPECT_EQ(element_symbol_from_nuclide(c.nuclide), c.symbol) << c.nuclide;
}

TEST(Element, NaturalNuclides) {
  using V = std::vector<std::string>;
  EXPECT_EQ((Element{"Fe"}).get_nuclides(), (V{"Fe54", "Fe56", "Fe57", "Fe58"}));
  EXPECT_EQ((Element{"Ta"}).get_nuclides(), (V{"Ta180_m1", "Ta181"}));
  EXPECT_EQ((Element{"Mo"}).get_nuclides().front(), "Mo100");
  for (const char* none : {"fe", "Xx", "Tc", "iron", ""})
    EXPECT_TRUE((Element{none}).get_nuclides().empty()) << none;
  // Two calls give equal, independent lists.
  const Element fe{"Fe"};
  auto a = fe.get_nuclides();
  a.clear();
  EXPECT_EQ(fe.get_nuclides().size(), 4u);
}

}  // namespace
