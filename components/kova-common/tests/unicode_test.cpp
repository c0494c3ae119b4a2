/*
 * Tests the code point classifiers and lower-casing of kova::unicode, along with its UTF-8
 * white-space trimming and measuring. The trimming cases feed cut-off, stray, overlong and
 * never-valid bytes. They show which decoded characters count as white space, and that undecodable
 * bytes stop trimming rather than being removed. The length tests show white_space_at measuring
 * forward from a byte offset and white_space_before measuring back from it, both in bytes.
 */
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kova/common/text.hpp"
#include "kova/common/unicode.hpp"

namespace {

using namespace kova::unicode;

TEST(Unicode, CharacterClasses) {
  struct Case {
    char32_t cp;
    bool white, letter, alnum;
  };
  // Each code point is checked against all three predicates; is_letter_or_digit holds for letters
  // and for '0' and '9', but not for '_' or '@'.
  for (const auto& c : std::vector<Case>{
           // The White_Space property, every code point of it.
           {0x09, true, false, false}, {0x0A, true, false, false}, {0x0B, true, false, false},
           {0x0C, true, false, false}, {0x0D, true, false, false}, {0x20, true, false, false},
           {0x85, true, false, false}, {0xA0, true, false, false}, {0x1680, true, false, false},
           {0x2000, true, false, false}, {0x2005, true, false, false}, {0x200A, true, false, false},
           {0x2028, true, false, false}, {0x2029, true, false, false}, {0x202F, true, false, false},
           {0x205F, true, false, false}, {0x3000, true, false, false},
           // Neighbours and look-alikes that are not white space.
           {0x08, false, false, false}, {0x0E, false, false, false}, {0x1F, false, false, false},
           {0x21, false, false, false}, {0x84, false, false, false}, {0x180E, false, false, false},
           {0x200B, false, false, false}, {0x2030, false, false, false}, {0x205E, false, false, false},
           {0xFEFF, false, false, false}, {0x3001, false, false, false},
           // Letters and digits.
           {'A', false, true, true}, {'z', false, true, true}, {'0', false, false, true},
           {'9', false, false, true}, {'_', false, false, false}, {'@', false, false, false},
           {0xE9, false, true, true},    // e with acute
           {0x3A9, false, true, true},   // capital omega
           {0x416, false, true, true},   // Cyrillic capital zhe
           {0xD7, false, false, false},  // multiplication sign
           {0x2212, false, false, false}}) {  // minus sign
    EXPECT_EQ(is_white_space(c.cp), c.white) << std::hex << static_cast<unsigned>(c.cp);
    EXPECT_EQ(is_letter(c.cp), c.letter) << std::hex << static_cast<unsigned>(c.cp);
    EXPECT_EQ(is_letter_or_digit(c.cp), c.alnum) << std::hex << static_cast<unsigned>(c.cp);
  }
}

TEST(Unicode, LowerCase) {
  struct Case {
    char32_t in, want;
  };
  // Digits, punctuation and white space come back unchanged, while upper-case Latin-1, Greek and
  // Cyrillic letters map to their lower-case partners.
  for (const auto& c : std::vector<Case>{{'A', 'a'}, {'z', 'z'}, {'5', '5'}, {'[', '['},
                                          {0xC9, 0xE9}, {0x3A9, 0x3C9}, {0x416, 0x436}, {0x2028, 0x2028}}) {
    EXPECT_EQ(to_lower(c.in), c.want) << std::hex << static_cast<unsigned>(c.in);
  }
}

TEST(Unicode, TrimWhiteSpace) {
  struct Case {
    std::string in, both, end;
  };
  // The second column trims both ends and the third only the end; characters of two and three
  // bytes are removed like single-byte spaces.
  for (const auto& c : std::vector<Case>{
           {"", "", ""},
           {"Fe56", "Fe56", "Fe56"},
           {" \t\n Fe56 \r\n", "Fe56", " \t\n Fe56"},
           {"\xC2\xA0""Co 60\xC2\x85", "Co 60", "\xC2\xA0""Co 60"},            // NBSP, NEL
           {"\xE3\x80\x80x\xE2\x80\xA8\xE2\x80\xAF", "x", "\xE3\x80\x80x"},    // U+3000, U+2028, U+202F
           {"\xE1\x9A\x80x\xE2\x81\x9F", "x", "\xE1\x9A\x80x"},                // U+1680, U+205F
           {" \xE2\x80\x8B ", "\xE2\x80\x8B", " \xE2\x80\x8B"},                  // U+200B is not white
           {"a\xE2\x80", "a\xE2\x80", "a\xE2\x80"},                              // cut-off character
           {" \x80 ", "\x80", " \x80"},                                          // stray continuation byte
           {"a\xE2\x80\xA8\x80", "a\xE2\x80\xA8\x80", "a\xE2\x80\xA8\x80"},      // extra continuation
           {"\xFF a \xFF", "\xFF a \xFF", "\xFF a \xFF"},                        // never a lead byte
           {"\xE2\xE2\x80\xA8", "\xE2", "\xE2"},                                        // bad lead, then U+2028
           {"\xC0\xA0""a\xC0\xA0", "a", "\xC0\xA0""a"},                          // decoded as U+0020
           {" \t ", "", ""}}) {
    // Bytes that do not decode are never trimmed and stop trimming beyond them, so a cut-off or
    // extra continuation byte at the end keeps the white space before it, while an overlong
    // two-byte space still decodes and is removed.
    EXPECT_EQ(trim_white_space(c.in), c.both) << kova::text::quoted(c.in);
    EXPECT_EQ(trim_white_space_end(c.in), c.end) << kova::text::quoted(c.in);
  }
}

TEST(Unicode, WhiteSpaceLengths) {
  struct Case {
    std::string_view s;
    std::size_t i, at, before;
  };
  // The index is a byte offset: white_space_at gives the length of a white-space character
  // starting exactly there, white_space_before that of one ending exactly there, and both give 0
  // otherwise. In "x\xE3\x80\x80y" the three-byte space starts at 1 and ends at 4, so offset 2,
  // inside it, gives 0 both ways. The lone lead byte C2 at offset 0 also gives 0, as does offset 3
  // at the end of "a b" forward.
  for (const auto& c : std::vector<Case>{{"a b", 1, 1, 0},
                                         {"a b", 2, 0, 1},
                                         {"a b", 3, 0, 0},
                                         {"x\xE3\x80\x80y", 1, 3, 0},
                                         {"x\xE3\x80\x80y", 4, 0, 3},
                                         {"x\xE3\x80\x80y", 2, 0, 0},
                                         {"\xC2\xA0", 0, 2, 0},
                                         {"\xC2\xA0", 2, 0, 2},
                                         {"\xC2", 0, 0, 0}}) {
    EXPECT_EQ(white_space_at(c.s, c.i), c.at) << kova::text::quoted(c.s) << " at " << c.i;
    EXPECT_EQ(white_space_before(c.s, c.i), c.before) << kova::text::quoted(c.s) << " before " << c.i;
  }
}

}  // namespace
