// The small JSON reader of the limit-set and decay tables: members kept in the
// file's order (so a caller can refuse a repeated key), nesting refused beyond
// MAX_DEPTH rather than risking the stack, and messages that name the line and
// column of a fault.
#include "json_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "kova/common/parse.hpp"
#include "kova/common/text.hpp"

namespace brelic::json {

namespace {

// Nesting deeper than this is refused rather than risking the stack.
constexpr int MAX_DEPTH = 128;

// Recursive-descent parser that walks s_ once. line_ and col_ change only in advance, so every
// consumed character must go through it, or later error positions drift.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // White space may surround the single value. An empty or all-blank input fails with "EOF while
  // parsing a value", and anything after the value fails with "trailing characters".
  kova::Result<Value> document() {
    skip_ws();
    auto v = value(0);
    if (!v) return v;
    skip_ws();
    if (pos_ < s_.size()) return fail("trailing characters");
    return v;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t col_ = 1;

  // The position reported is where reading stopped. For a bad number or escape, that lies after
  // the characters already consumed.
  std::unexpected<kova::Error> fail(std::string_view what) const {
    return kova::fail("{} at line {} column {}", what, line_, col_);
  }

  // Callers must keep pos_ in range. Columns count bytes, so a multi-byte UTF-8 character moves
  // the column by more than one.
  void advance() {
    if (s_[pos_] == '\n') {
      ++line_;
      col_ = 1;
    } else {
      ++col_;
    }
    ++pos_;
  }

  void skip_ws() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      advance();
  }

  // substr clamps at the end of input, so a truncated word such as "tru" simply fails to match
  // instead of reading past the end. Only a full match consumes anything.
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    for (std::size_t i = 0; i < word.size(); ++i) advance();
    return true;
  }

  // depth is the number of enclosing containers: the top value has 0, and each array item or
  // object member adds one, so any value below more than 128 containers is refused. Line and
  // column are taken before dispatch, so they mark the value's first character.
  kova::Result<Value> value(int depth) {
    if (depth > MAX_DEPTH) return fail("recursion limit exceeded");
    if (pos_ >= s_.size()) return fail("EOF while parsing a value");
    Value v;
    v.line = line_;
    v.column = col_;
    const char c = s_[pos_];
    if (c == '{') return object(std::move(v), depth);
    if (c == '[') return array(std::move(v), depth);
    if (c == '"') {
      auto t = string();
      if (!t) return std::unexpected(t.error());
      v.type = Value::Type::String;
      v.text = std::move(*t);
      return v;
    }
    // A leading '+' or '.' is not accepted as a number start and ends in "expected value".
    if (c == '-' || (c >= '0' && c <= '9')) return number(std::move(v));
    if (literal("null")) return v;
    if (literal("true")) {
      v.type = Value::Type::Bool;
      v.boolean = true;
      return v;
    }
    // Relies on boolean defaulting to false.
    if (literal("false")) {
      v.type = Value::Type::Bool;
      return v;
    }
    return fail("expected value");
  }

  // Checks the JSON number grammar by hand before converting. A lone "0" is taken as the whole
  // integer part, so "01" stops after the zero and fails in the caller, while "-", "1." and "1e"
  // fail for want of digits.
  kova::Result<Value> number(Value v) {
    const std::size_t start = pos_;
    auto digits = [&] {
      std::size_t n = 0;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
        advance();
        ++n;
      }
      return n;
    };
    if (s_[pos_] == '-') advance();
    if (pos_ < s_.size() && s_[pos_] == '0') {
      advance();
    } else if (digits() == 0) {
      return fail("invalid number");
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      advance();
      if (digits() == 0) return fail("invalid number");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      advance();
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) advance();
      if (digits() == 0) return fail("invalid number");
    }
    const std::string_view t = s_.substr(start, pos_ - start);
    double x = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), x);
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero (as strtod does); overflow is refused.
      if (std::abs(x) > 1) return fail("number out of range");
      // c_strtod settles the out-of-range case: an infinite result means overflow, so "1e400" is
      // refused.
      x = kova::parse::c_strtod(std::string(t).c_str());
      if (std::isinf(x)) return fail("number out of range");
    } else if (r.ec != std::errc() || r.ptr != t.data() + t.size()) {
      return fail("invalid number");
    }
    v.type = Value::Type::Number;
    v.number = x;
    return v;
  }

  static void put_utf8(std::string& out, std::uint32_t cp) { kova::text::utf8_append(out, cp); }

  // Reads exactly four hex digits of either case, most significant first; "00e9" gives 233.
  kova::Result<std::uint32_t> hex4() {
    std::uint32_t cp = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= s_.size()) return fail("EOF while parsing a string");
      const char h = s_[pos_];
      std::uint32_t d;
      if (h >= '0' && h <= '9') d = static_cast<std::uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f') d = static_cast<std::uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') d = static_cast<std::uint32_t>(h - 'A' + 10);
      else return fail("invalid escape");
      cp = cp * 16 + d;
      advance();
    }
    return cp;
  }

  // Expects pos_ on the opening quote. Bytes from 0x20 up are copied unchanged, so UTF-8 passes
  // through unvalidated, while raw control characters must be escaped.
  kova::Result<std::string> string() {
    advance();  // opening quote
    std::string out;
    while (true) {
      if (pos_ >= s_.size()) return fail("EOF while parsing a string");
      const char c = s_[pos_];
      if (c == '"') {
        advance();
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) return fail("control character found while parsing a string");
      if (c != '\\') {
        out += c;
        advance();
        continue;
      }
      advance();
      if (pos_ >= s_.size()) return fail("EOF while parsing a string");
      const char e = s_[pos_];
      advance();
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return std::unexpected(cp.error());
          std::uint32_t code = *cp;
          if (code >= 0xD800 && code < 0xDC00) {
            if (s_.substr(pos_, 2) != "\\u") return fail("lone leading surrogate in hex escape");
            advance();
            advance();
            auto lo = hex4();
            if (!lo) return std::unexpected(lo.error());
            if (*lo < 0xDC00 || *lo >= 0xE000) return fail("invalid unicode code point");
            code = 0x10000 + ((code - 0xD800) << 10) + (*lo - 0xDC00);
          } else if (code >= 0xDC00 && code < 0xE000) {
            return fail("invalid unicode code point");
          }
          put_utf8(out, code);
          break;
        }
        default:
          return fail("invalid escape");
      }
    }
  }

  // After each item only ',' or ']' may follow. A trailing comma, as in "[1,]", fails because the
  // next value() call sees ']'.
  kova::Result<Value> array(Value v, int depth) {
    v.type = Value::Type::Array;
    advance();
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      advance();
      return v;
    }
    while (true) {
      skip_ws();
      auto item = value(depth + 1);
      if (!item) return item;
      v.items.push_back(std::move(*item));
      skip_ws();
      if (pos_ >= s_.size()) return fail("EOF while parsing a list");
      if (s_[pos_] == ',') {
        advance();
        continue;
      }
      if (s_[pos_] == ']') {
        advance();
        return v;
      }
      return fail("expected `,` or `]`");
    }
  }

  // Members are appended in text order and repeated keys are kept, leaving it to callers to refuse
  // them. A trailing comma fails as "key must be a string".
  kova::Result<Value> object(Value v, int depth) {
    v.type = Value::Type::Object;
    advance();
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      advance();
      return v;
    }
    while (true) {
      skip_ws();
      if (pos_ >= s_.size()) return fail("EOF while parsing an object");
      if (s_[pos_] != '"') return fail("key must be a string");
      auto key = string();
      if (!key) return std::unexpected(key.error());
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != ':') return fail("expected `:`");
      advance();
      skip_ws();
      auto item = value(depth + 1);
      if (!item) return item;
      v.members.emplace_back(std::move(*key), std::move(*item));
      skip_ws();
      if (pos_ >= s_.size()) return fail("EOF while parsing an object");
      if (s_[pos_] == ',') {
        advance();
        continue;
      }
      if (s_[pos_] == '}') {
        advance();
        return v;
      }
      return fail("expected `,` or `}`");
    }
  }
};

}  // namespace

kova::Result<Value> parse(std::string_view text) { return Parser(text).document(); }

// The return after the switch covers a type value outside the enumerators.
std::string describe(const Value& v) {
  switch (v.type) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return ::fmt::format("boolean `{}`", v.boolean ? "true" : "false");
    case Value::Type::Number: return ::fmt::format("floating point `{}`", v.number);
    case Value::Type::String: return ::fmt::format("string \"{}\"", v.text);
    case Value::Type::Array: return "sequence";
    case Value::Type::Object: return "map";
  }
  return "value";
}

std::string at(const Value& v) { return ::fmt::format(" at line {} column {}", v.line, v.column); }

std::string invalid_type(const Value& v, std::string_view expected) {
  return ::fmt::format("invalid type: {}, expected {}{}", describe(v), expected, at(v));
}

}  // namespace brelic::json
