#pragma once
// Inline-styled HTML cards for `_repr_html_`: every element carries its look
// in one `style` attribute (no stylesheet, classes or scripts), so a card
// renders the same wherever it is pasted.  Titles, subtitles, labels and
// headers are escaped here; bodies, values and cells are inserted as given.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kova_python::html_repr {

// & < > " ' replaced by their entities, ampersand first.
std::string esc(std::string_view text);

// Compact number text: "0", fixed with up to six decimals for
// 0.001 <= |x| < 1e7, otherwise four-digit exponent form ("1.0000e7").
std::string num(double x);

// A two-column key/value table; labels are escaped, values are markup.
std::string kv(const std::vector<std::pair<std::string, std::string>>& rows);

// A table with a header row; the first `left_columns` columns align left.
std::string table(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows,
                  std::size_t left_columns);

// The framed box with a title bar; an empty subtitle leaves no trace.
std::string card(std::string_view title, std::string_view subtitle, std::string_view body);

}  // namespace kova_python::html_repr
