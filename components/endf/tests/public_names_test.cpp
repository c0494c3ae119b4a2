// The qualified names by which the reader's users reach its tables resolve
// to the tables that hold them.  Compiling this file is most of the test.
#include <gtest/gtest.h>

#include "endf/data.hpp"

namespace {

static_assert(&endf::data::ELEMENT_SYMBOLS == &kova::elements::SYMBOLS);
static_assert(endf::data::ELEMENT_SYMBOLS.size() == 119);

TEST(PublicNames, ElementSymbolsRunFromTheNeutronToOganesson) {
  EXPECT_EQ(endf::data::ELEMENT_SYMBOLS.front(), "n");
  EXPECT_EQ(endf::data::ELEMENT_SYMBOLS[26], "Fe");
  EXPECT_EQ(endf::data::ELEMENT_SYMBOLS.back(), "Og");
}

}  // namespace
