// The byte-range indexes of reactions.arrow and energy.arrow in version.json:
// spans as pairs of non-negative 64-bit integers with an optional digest, MT
// keys within 32 bits.  A malformed index (a span given two digests among
// them) reads as none, never as wrong offsets.
#include "nuclear_data_schema/ranges.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "kova/common/sha256.hpp"

namespace nuclear_data_schema {

namespace {

nlohmann::json span_json(const Span& s) { return nlohmann::json::array({s.offset, s.length}); }

nlohmann::json span_json(const Span& s, const std::map<Span, std::string>& digests) {
  auto out = span_json(s);
  if (auto it = digests.find(s); it != digests.end()) out.push_back(it->second);
  return out;
}

bool is_digest(const std::string& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The digest a span array carries as its third element: none when it has no
// such element or the element is not a digest; false when the span already
// has another digest.
bool read_digest(const nlohmann::json& v, const Span& span, std::map<Span, std::string>& digests) {
  if (v.size() < 3 || !v[2].is_string()) return true;
  const auto& text = v[2].get_ref<const std::string&>();
  if (!is_digest(text)) return true;
  auto [it, added] = digests.emplace(span, text);
  return added || it->second == text;
}

// A non-negative JSON integer that fits 64 bits.  nlohmann keeps a number with
// a fraction or an exponent, and one too large for 64 bits, as a float.
std::optional<std::uint64_t> read_u64(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto x = v.get<std::int64_t>();
    if (x >= 0) return static_cast<std::uint64_t>(x);
  }
  return std::nullopt;
}

// An array of at least two elements whose first two are non-negative integers.
std::optional<Span> read_span(const nlohmann::json& v) {
  if (!v.is_array() || v.size() < 2) return std::nullopt;
  auto off = read_u64(v[0]);
  auto len = read_u64(v[1]);
  if (!off || !len) return std::nullopt;
  return Span{*off, *len};
}

// An MT key: optional sign, one or more decimal digits, within 32 bits;
// leading zeros accepted.
std::optional<std::int32_t> read_mt_key(const std::string& key) {
  std::string_view s = key;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t magnitude = 0;
  for (char c : s) {
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  std::int64_t value = negative ? -magnitude : magnitude;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

namespace energy_ranges {

nlohmann::json EnergyRanges::to_json() const {
  nlohmann::json temps = nlohmann::json::object();
  for (const auto& [label, span] : temperatures) temps[label] = span_json(span);
  // nlohmann's default object is a std::map: keys come out in byte order.
  return nlohmann::json{{"schema", span_json(schema)}, {"temperatures", std::move(temps)}};
}

}  // namespace energy_ranges

namespace reaction_ranges {

nlohmann::json ReactionRanges::to_json() const {
  nlohmann::json mt_obj = nlohmann::json::object();
  for (const auto& [mt, labels] : mts) {
    nlohmann::json l = nlohmann::json::object();
    for (const auto& [label, span] : labels) l[label] = span_json(span, digests);
    mt_obj[std::to_string(mt)] = std::move(l);
  }
  return nlohmann::json{{"mts", std::move(mt_obj)}, {"schema", span_json(schema, digests)}};
}

std::optional<ReactionRanges> ReactionRanges::from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto schema_it = value.find("schema");
  if (schema_it == value.end()) return std::nullopt;
  auto schema = read_span(*schema_it);
  if (!schema) return std::nullopt;
  auto mts_it = value.find("mts");
  if (mts_it == value.end() || !mts_it->is_object()) return std::nullopt;

  ReactionRanges out;
  out.schema = *schema;
  if (!read_digest(*schema_it, *schema, out.digests)) return std::nullopt;
  // Entries in ascending byte order of their key text (nlohmann's object
  // order), so of two keys naming one MT the later one wins.
  for (const auto& [key, labels] : mts_it->items()) {
    if (!labels.is_object()) return std::nullopt;
    std::map<std::string, Span> by_label;
    for (const auto& [label, span_value] : labels.items()) {
      auto span = read_span(span_value);
      if (!span || !read_digest(span_value, *span, out.digests)) return std::nullopt;
      by_label[label] = *span;
    }
    auto mt = read_mt_key(key);
    if (!mt) return std::nullopt;
    out.mts[*mt] = std::move(by_label);
  }
  return out;
}

std::vector<Span> coalesce(Span schema, std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.length < b.length;
  });
  spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
  std::vector<Span> out;
  out.reserve(spans.size() + 1);
  out.push_back(schema);
  for (const Span& s : spans) {
    Span& last = out.back();
    // Offsets and lengths come from a file's index; an end that would wrap
    // around 64 bits touches nothing.
    const bool wraps = last.length > std::numeric_limits<std::uint64_t>::max() - last.offset;
    if (!wraps && s.offset == last.offset + last.length &&
        s.length <= std::numeric_limits<std::uint64_t>::max() - last.length - last.offset)
      last.length += s.length;
    else
      out.push_back(s);
  }
  return out;
}

bool record_digests(ReactionRanges& index, std::string_view file) {
  std::map<Span, std::string> digests;
  auto add = [&](const Span& s) {
    if (s.offset > file.size() || s.length > file.size() - s.offset) return false;
    if (!digests.contains(s)) digests.emplace(s, kova::sha256::hex(file.substr(s.offset, s.length)));
    return true;
  };
  if (!add(index.schema)) return false;
  for (const auto& [mt, labels] : index.mts)
    for (const auto& [label, span] : labels)
      if (!add(span)) return false;
  index.digests = std::move(digests);
  return true;
}

std::vector<Span> subset_parts(const ReactionRanges& index, const std::set<std::int32_t>& mts) {
  std::vector<Span> spans;
  for (const auto& [mt, labels] : index.mts) {
    if (!mts.contains(mt)) continue;
    for (const auto& [label, span] : labels) spans.push_back(span);
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.length < b.length;
  });
  spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
  spans.insert(spans.begin(), index.schema);
  return spans;
}

std::string spliced_fault(const ReactionRanges& index, const std::vector<Span>& parts, std::string_view spliced) {
  constexpr std::string_view end_of_stream("\xFF\xFF\xFF\xFF\0\0\0\0", 8);
  std::uint64_t total = end_of_stream.size();
  for (const Span& p : parts) {
    if (p.length > std::numeric_limits<std::uint64_t>::max() - total)
      return "byte ranges whose total length overflows";
    total += p.length;
  }
  if (spliced.size() != total)
    return fmt::format("{} bytes where the byte ranges it is made of hold {}", spliced.size(), total);
  if (!spliced.ends_with(end_of_stream)) return "no end-of-stream marker after its byte ranges";
  std::uint64_t at = 0;
  for (const Span& p : parts) {
    const auto recorded = index.digests.find(p);
    if (recorded == index.digests.end())
      return fmt::format("the {} bytes at {} of the library file have no recorded digest", p.length, p.offset);
    const std::string found = kova::sha256::hex(spliced.substr(at, p.length));
    if (found != recorded->second)
      return fmt::format("the {} bytes at {} of the library file have SHA-256 {}, where the library records {}",
                         p.length, p.offset, found, recorded->second);
    at += p.length;
  }
  return {};
}

namespace {
constexpr std::uint8_t END_OF_STREAM[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};

template <typename Buffer>
Buffer splice(const std::vector<Buffer>& parts) {
  std::size_t total = sizeof(END_OF_STREAM);
  for (const auto& p : parts) total += p.size();
  Buffer out;
  out.reserve(total);
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  for (std::uint8_t b : END_OF_STREAM) out.push_back(static_cast<typename Buffer::value_type>(b));
  return out;
}
}  // namespace

std::vector<std::uint8_t> splice_spans(const std::vector<std::vector<std::uint8_t>>& parts) {
  return splice(parts);
}
std::string splice_spans(const std::vector<std::string>& parts) { return splice(parts); }

}  // namespace reaction_ranges

}  // namespace nuclear_data_schema
