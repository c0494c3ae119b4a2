/*
 * Checks how the error type renders: for each listed kind, message() and fmt formatting give the
 * same display text, with payloads quoted and escaped where the text shows them quoted. debug()
 * gives a compact form, or with true a layout of one field per line. source() is null for each
 * listed kind, but an error built from a std::error_code keeps that code as its source.
 */
#include "endf/error.hpp"

#include <gtest/gtest.h>

#include <system_error>

using endf::Error;
namespace e = endf::error;

TEST(EndfError, DisplayTexts) {
  struct Case {
    Error error;
    const char* text;
  };
  // The tab in "1\t2" is a real tab byte, yet the expected text holds a backslash and a t, so
  // quoted payloads are escaped in the display text.
  const Case cases[] = {
      {e::UnexpectedEof{"a TAB1 record"}, "ENDF section ended while reading a TAB1 record"},
      {e::BadControlField{"1\t2"}, R"(could not read MAT/MF/MT control fields from line: "1\t2")"},
      {e::BadNdigit{1}, "INTG record has NDIGIT=1, expected 2 through 6"},
      {e::BadAceTable{"truncated"}, "could not read the ACE table: truncated"},
      {e::BadInterpolation{"-3"}, R"("-3" is not an interpolation scheme this reader knows)"},
      {e::Mismatched{"x and y"}, "x and y must match"},
      {e::BadNuclideName{"Fe\"56"}, R"("Fe\"56" is not a nuclide name in GNDS format)"},
      {e::UnknownElement{"Xx"}, R"("Xx" is not a recognised element symbol)"},
      {e::Unsupported{"LTHR=3"}, "this reader does not implement LTHR=3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
    EXPECT_EQ(c.error.source(), nullptr);
  }
}

TEST(EndfError, IoCarriesTheSystemErrorAsSource) {
  const auto code = std::make_error_code(std::errc::no_such_file_or_directory);
  Error err = code;  // an I/O error converts
  EXPECT_TRUE(err.is<e::Io>());
  EXPECT_EQ(err.message(), code.message());
  ASSERT_NE(err.source(), nullptr);
  EXPECT_EQ(*err.source(), code);
  // The Io kind reports index 9, one past the nine kinds tried in the display test.
  EXPECT_EQ(err.index(), 9u);
}

TEST(EndfError, DebugForms) {
  EXPECT_EQ(Error(e::UnexpectedEof{"a CONT record"}).debug(),
            R"(UnexpectedEof { expected: "a CONT record" })");
  EXPECT_EQ(Error(e::BadNdigit{7}).debug(), "BadNdigit { ndigit: 7 }");
  // With true the debug form puts each field on its own line, indented four spaces and ending in a
  // comma.
  EXPECT_EQ(Error(e::BadNdigit{7}).debug(true), "BadNdigit {\n    ndigit: 7,\n}");
  EXPECT_TRUE(Error(std::make_error_code(std::errc::permission_denied)).debug().starts_with("Io("));
}
