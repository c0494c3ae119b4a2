#pragma once
// A small strict JSON reader for the embedded tables. It keeps every member of
// an object in text order (duplicates included) and the line and column of
// every value, so the table readers can refuse repeated or unknown members and
// say where a value of the wrong type sits.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kova/common/error.hpp"

namespace brelic::json {

struct Value {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;
  std::size_t line = 1;
  std::size_t column = 1;

  bool is_object() const { return type == Type::Object; }
};

// Parses one JSON value; only white space may follow it. Errors read like
// "expected value at line 1 column 1".
kova::Result<Value> parse(std::string_view text);

// "string \"abc\"", "floating point `1.5`", "map", "sequence", "null", "boolean `true`"
std::string describe(const Value& v);

// "invalid type: {describe}, expected {what} at line {l} column {c}"
std::string invalid_type(const Value& v, std::string_view expected);

// " at line {l} column {c}"
std::string at(const Value& v);

}  // namespace brelic::json
