// Reading type-1 ACE tables: both header forms, the IZ/AW pairs and the
// NXS, JXS and XSS arrays, with Fortran's exponent without "E" ("1.23-5")
// accepted.  Counts from the file are added with saturation and every line
// past the text's end reads as empty, so a short or lying table is an error,
// never a read out of range.
#include "endf/ace.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "endf/data.hpp"
#include "kova/common/elements.hpp"
#include "kova/common/parse.hpp"
#include "kova/common/text.hpp"

namespace endf::ace {
namespace {

error::Error bad(std::string what) { return error::BadAceTable{std::move(what)}; }

bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (last) break;
    start = end + 1;
  }
  return lines;
}

void append_words(std::string_view line, std::vector<std::string_view>& out) {
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    const std::size_t begin = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > begin) out.push_back(line.substr(begin, i - begin));
  }
}

// The words of lines [from, to) of the text; lines past the end are empty.
class Lines {
 public:
  explicit Lines(std::string_view text) : lines_(split_lines(text)) {}
  std::size_t size() const noexcept { return lines_.size(); }
  std::string_view at(std::size_t i) const noexcept {
    return i < lines_.size() ? lines_[i] : std::string_view{};
  }
  std::vector<std::string_view> words(std::size_t from, std::size_t to) const {
    std::vector<std::string_view> out;
    for (std::size_t i = from; i < to && i < lines_.size(); ++i) append_words(lines_[i], out);
    return out;
  }

 private:
  std::vector<std::string_view> lines_;
};

std::string_view word_or_zero(const std::vector<std::string_view>& words, std::size_t k) {
  return k < words.size() ? words[k] : std::string_view{"0"};
}

std::size_t sat_add(std::size_t a, std::size_t b) noexcept {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max()
                                                         : a + b;
}

}  // namespace

Result<double> parse_float(std::string_view text) {
  if (auto v = kova::parse::f64(text)) return *v;
  // Fortran writes 1.23456-5 for 1.23456E-5: a sign after a digit or point
  // starts the exponent.
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    const char before = text[i - 1];
    if ((c == '+' || c == '-') && ((before >= '0' && before <= '9') || before == '.')) {
      std::string with_e(text.substr(0, i));
      with_e.push_back('e');
      with_e.append(text.substr(i));
      if (auto v = kova::parse::f64(with_e)) return *v;
    }
  }
  return error::fail(bad(fmt::format("{} is not a number", kova::text::quoted(text))));
}

Result<std::int64_t> parse_int(std::string_view text) {
  if (auto v = kova::parse::integer<std::int64_t>(text)) return *v;
  return error::fail(bad(fmt::format("{} is not an integer", kova::text::quoted(text))));
}

Result<std::int64_t> Table::zaid() const {
  const std::string_view whole = name;
  const std::string_view head = whole.substr(0, whole.find('.'));
  if (auto v = kova::parse::integer<std::int64_t>(head)) return *v;
  return error::fail(bad(fmt::format("table name {} has no ZAID", kova::text::quoted(name))));
}

Result<TableType> Table::data_type() const {
  const std::string_view whole = name;
  const std::size_t dot = whole.find('.');
  if (dot == std::string_view::npos)
    return error::fail(bad(fmt::format("table name {} has no suffix", kova::text::quoted(name))));
  std::string_view suffix = whole.substr(dot + 1);
  suffix = suffix.substr(0, suffix.find('.'));
  static constexpr std::string_view LETTERS = "cdtypuhorsa";
  const std::size_t k = suffix.empty() ? std::string_view::npos : LETTERS.find(suffix.back());
  if (k == std::string_view::npos)
    return error::fail(bad(fmt::format("suffix {} has no corresponding ACE table type",
                                       kova::text::quoted(suffix))));
  return static_cast<TableType>(k);
}

Result<std::vector<Table>> tables_from_str(std::string_view text) {
  const Lines lines(text);
  std::vector<Table> tables;
  std::size_t s = 0;
  while (s < lines.size()) {
    std::string_view first = lines.at(s);
    std::vector<std::string_view> head;
    append_words(first, head);
    if (head.empty()) break;  // a blank line ends the tables

    Table t;
    const bool v2 = head[0].size() >= 2 && head[0][1] == '.';
    if (!v2) {
      t.name = std::string(head[0]);
      KOVA_TRY(t.atomic_weight_ratio, parse_float(word_or_zero(head, 1)));
      KOVA_TRY(t.temperature, parse_float(word_or_zero(head, 2)));
    } else {
      t.name = head.size() > 1 ? std::string(head[1]) : std::string();
      const auto second = lines.words(s + 1, s + 2);
      KOVA_TRY(t.atomic_weight_ratio, parse_float(word_or_zero(second, 0)));
      KOVA_TRY(t.temperature, parse_float(word_or_zero(second, 1)));
      KOVA_TRY(const std::int64_t n_comments, parse_int(word_or_zero(second, 3)));
      // A negative count would move the read backwards over lines already
      // taken; no writer produces one.
      if (n_comments < 0)
        return error::fail(bad(fmt::format("table {} declares {} comment lines",
                                           kova::text::quoted(t.name), n_comments)));
      s = sat_add(s, static_cast<std::size_t>(n_comments));
    }

    const auto izaw = lines.words(sat_add(s, 2), sat_add(s, 6));
    for (std::size_t k = 0; k + 1 < izaw.size(); k += 2) {
      KOVA_TRY(const std::int64_t iz, parse_int(izaw[k]));
      KOVA_TRY(const double aw, parse_float(izaw[k + 1]));
      t.izaw.emplace_back(iz, aw);
    }
    t.nxs.push_back(0);
    for (const auto w : lines.words(sat_add(s, 6), sat_add(s, 8))) {
      KOVA_TRY(const std::int64_t v, parse_int(w));
      t.nxs.push_back(v);
    }
    t.jxs.push_back(0);
    for (const auto w : lines.words(sat_add(s, 8), sat_add(s, 12))) {
      KOVA_TRY(const std::int64_t v, parse_int(w));
      t.jxs.push_back(v);
    }
    const std::uint64_t n = t.nxs.size() > 1 && t.nxs[1] > 0 ? static_cast<std::uint64_t>(t.nxs[1]) : 0;
    const std::size_t n_lines = static_cast<std::size_t>((n + 3) / 4);
    const std::size_t from = sat_add(s, 12);
    const std::size_t to = sat_add(from, n_lines);
    t.xss.push_back(0.0);
    // Reserve by what the lines present can hold, never by the declared count.
    t.xss.reserve(std::min<std::uint64_t>(n, static_cast<std::uint64_t>(text.size() / 2 + 1)) + 1);
    for (std::size_t i = from; i < to && i < lines.size(); ++i) {
      std::vector<std::string_view> words;
      append_words(lines.at(i), words);
      for (const auto w : words) {
        KOVA_TRY(const double v, parse_float(w));
        t.xss.push_back(v);
      }
    }
    const std::size_t read = t.xss.size() - 1;
    if (read != n)
      return error::fail(bad(fmt::format("table {} declares {} values in XSS but {} were read",
                                         kova::text::quoted(t.name), n, read)));
    tables.push_back(std::move(t));
    s = to;
  }
  return tables;
}

Result<Metadata> get_metadata(std::int64_t zaid, bool metastable_conventions) {
  std::int64_t z = 0;
  std::int64_t a = 0;
  std::int64_t state = 0;
  if (metastable_conventions && zaid > 1'000'000) {
    z = (zaid / 1000) % 1000;
    a = zaid % 1000;
    state = zaid == 1095242 ? 0 : zaid / 1'000'000;
  } else if (metastable_conventions && zaid == 95242) {
    z = 95, a = 242, state = 1;
  } else if (metastable_conventions && zaid == 95642) {
    z = 95, a = 642, state = 0;
  } else {
    z = zaid / 1000;
    a = zaid % 1000;
    state = a > 300 ? 1 : 0;
  }
  if (z < 0 || z > 118) return error::fail(error::UnknownElement{fmt::format("Z={}", z)});
  if (a < 0)
    return error::fail(bad(fmt::format("ZAID {} has a negative mass number", zaid)));
  // Undo the isomer offset of the mass number (300 + 100 m).  No stable or
  // known nuclide has A above 3 Z except the lightest ones, whose mass number
  // stays below 100 and is left alone, so the loop always ends with A >= 0;
  // Z = 0 (a ZAID below 1000) names no nuclide and is kept unreduced.
  if (z > 0)
    while (a > 3 * z && a >= 100) a -= 100;
  Metadata m;
  m.z = static_cast<std::uint32_t>(z);
  m.a = static_cast<std::uint32_t>(a);
  m.metastable = static_cast<std::uint32_t>(std::min<std::int64_t>(state, 0xFFFFFFFF));
  m.element = std::string(kova::elements::SYMBOLS[static_cast<std::size_t>(z)]);
  m.name = data::gnds_name(m.z, m.a, m.metastable);
  return m;
}

}  // namespace endf::ace
