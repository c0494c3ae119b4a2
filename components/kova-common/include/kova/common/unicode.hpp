#pragma once
// Character classes of Unicode code points and white-space trimming of UTF-8
// text.
//
//   is_white_space      the White_Space property of the Unicode Character
//                       Database: U+0009..000D, U+0020, U+0085, U+00A0,
//                       U+1680, U+2000..200A, U+2028, U+2029, U+202F, U+205F
//                       and U+3000.
//   is_letter           ASCII A-Z and a-z; any other code point as the C.UTF-8
//                       character classes say (false when that locale is
//                       missing).  Locale objects of our own are used, so the
//                       process locale is never read or changed.
//   is_letter_or_digit  is_letter, ASCII 0-9, and the C.UTF-8 alphanumerics.
//   to_lower            ASCII directly, other code points by the C.UTF-8
//                       simple lower-case mapping (unchanged without it).
//
// The trimming functions decode with kova::text::utf8_decode: a byte that does
// not start a complete character is never white space, so malformed text is
// only trimmed up to the first malformed byte.
#include <cstddef>
#include <string_view>

namespace kova::unicode {

bool is_white_space(char32_t cp) noexcept;
bool is_letter(char32_t cp) noexcept;
bool is_letter_or_digit(char32_t cp) noexcept;
char32_t to_lower(char32_t cp) noexcept;

// Length in bytes of the white-space character starting at s[i]; 0 when there
// is none (also when i is at or past the end).
std::size_t white_space_at(std::string_view s, std::size_t i) noexcept;

// Length in bytes of the white-space character that ends just before s[end];
// 0 when there is none.
std::size_t white_space_before(std::string_view s, std::size_t end) noexcept;

// `s` without its leading and trailing white-space characters.
std::string_view trim_white_space(std::string_view s) noexcept;

// `s` without its trailing white-space characters.
std::string_view trim_white_space_end(std::string_view s) noexcept;

}  // namespace kova::unicode
