// The inline-styled HTML cards of `_repr_html_`: every element styled by its
// own attribute, titles, labels and headers escaped here, bodies and cells
// inserted as given (their makers escape them).  Numbers show six decimals
// between 1e-3 and 1e7 (trailing zeros cut), else a four-decimal mantissa and
// a bare exponent; non-finite ones their plain form.
#include "kova_python/html_repr.hpp"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "kova/common/text.hpp"

namespace kova_python::html_repr {

namespace {

// Builds HTML fragments for notebook display. element wraps content in a tag with an inline style,
// esc escapes text, and num formats numbers. kv, table and card assemble a label/value table, a
// header-and-rows table, and a titled box around a body. Callers compose them by passing num
// output or pre-escaped cells into kv or table, and that result into card as its body.
constexpr std::string_view FONT =
    "font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',Helvetica,Arial,sans-serif";

std::string element(std::string_view tag, std::string_view style, std::string_view content) {
  return fmt::format("<{0} style=\"{1}\">{2}</{0}>", tag, style, content);
}

// pos is moved past the inserted text, so a replacement that contains `from` is not scanned again
// and the loop ends.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

}  // namespace

std::string esc(std::string_view text) {
  std::string s(text);
  // The ampersand goes first; otherwise the "&lt;" made for "<" would itself become "&amp;lt;".
  replace_all(s, "&", "&amp;");
  replace_all(s, "<", "&lt;");
  replace_all(s, ">", "&gt;");
  replace_all(s, "\"", "&quot;");
  replace_all(s, "'", "&#39;");
  return s;
}

std::string num(double x) {
  if (!std::isfinite(x)) return kova::text::plain(x);
  // Zero is caught before the range test, which would otherwise send it to the exponent branch.
  if (x == 0.0) return "0";
  const double mag = std::abs(x);
  // Inside [0.001, 1e7), six fixed decimals are printed and trailing zeros cut: 1234.5 gives
  // "1234.500000" then "1234.5", and 2.0 gives "2.000000", "2." and finally "2".
  if (mag >= 0.001 && mag < 1e7) {
    std::string s = fmt::format("{:.6f}", x);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }
  // "1.2346e-05" -> "1.2346e-5": no plus sign, no leading zeros.
  std::string s = fmt::format("{:.4e}", x);
  const std::size_t e = s.find('e');
  std::string mantissa = s.substr(0, e);
  // atoi drops the sign's plus and the leading zeros: 0.00012345 gives "1.2345e-04", then mantissa
  // "1.2345" and exponent -4, so "1.2345e-4". The mantissa keeps its zeros: 1e7 gives "1.0000e7".
  const int exponent = std::atoi(s.c_str() + e + 1);
  return fmt::format("{}e{}", mantissa, exponent);
}

std::string kv(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::string body;
  for (const auto& [label, value] : rows) {
    body += "<tr>";
    // The label is escaped here, while the value cell is inserted as given.
    body += element("td", "padding:2px 12px 2px 0;color:#656d76;white-space:nowrap;", esc(label));
    body += element("td", "padding:2px 0;font-variant-numeric:tabular-nums;", value);
    body += "</tr>";
  }
  return element("table", "border-collapse:collapse;", "<tbody>" + body + "</tbody>");
}

std::string table(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows,
                  std::size_t left_columns) {
  // Columns with an index below left_columns are left-aligned and the rest right-aligned, so with
  // left_columns 1 only the first column is left.
  auto align = [&](std::size_t column) { return column < left_columns ? "left" : "right"; };
  std::string head = "<thead><tr>";
  for (std::size_t j = 0; j < headers.size(); ++j)
    head += element("th",
                    fmt::format("text-align:{};padding:3px 12px 3px 0;border-bottom:1px solid #d0d7de;color:#656d76;"
                                "font-weight:600;font-size:12px;white-space:nowrap;",
                                align(j)),
                    esc(headers[j]));
  head += "</tr></thead>";
  std::string body = "<tbody>";
  for (const auto& row : rows) {
    body += "<tr>";
    // Each cell is styled by its index within its own row, and cells are inserted as given.
    for (std::size_t j = 0; j < row.size(); ++j)
      body += element("td",
                      fmt::format("text-align:{};padding:3px 12px 3px 0;border-bottom:1px solid #eaeef2;"
                                  "white-space:nowrap;font-variant-numeric:tabular-nums;",
                                  align(j)),
                      row[j]);
    body += "</tr>";
  }
  body += "</tbody>";
  return element("table", "border-collapse:collapse;", head + body);
}

std::string card(std::string_view title, std::string_view subtitle, std::string_view body) {
  std::string bar = esc(title);
  // The subtitle and its middle-dot separator are added only for a non-empty subtitle; both title
  // and subtitle are escaped.
  if (!subtitle.empty())
    bar += element("span", "color:#656d76;font-weight:400;font-size:12px;", " &middot; " + esc(subtitle));
  std::string inner = element("div", "background:#f6f8fa;border-bottom:1px solid #d0d7de;padding:5px 10px;font-weight:600;", bar);
  inner += element("div", "padding:8px 10px;", body);
  return element("div",
                 fmt::format("{};display:inline-block;border:1px solid #d0d7de;border-radius:6px;overflow:hidden;"
                             "margin:2px 0;font-size:13px;color:#1f2328;background:#ffffff;vertical-align:top;",
                             FONT),
                 inner);
}

}  // namespace kova_python::html_repr
