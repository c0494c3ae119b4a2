#pragma once
// The one error type of the endf component.
//
// Every fallible operation of the ENDF-6 reader, the ACE helpers and the
// nuclide-naming helpers returns `endf::error::Error`: a tagged value with ten
// kinds, each with a fixed message text.  Callers outside the component use
// the text (`message()` or fmt's "{}"); they do not match on the kinds.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "kova/common/error.hpp"

namespace endf::error {

// A record or section ran out of lines; `expected` names what was being read
// ("a CONT record", "a TAB1 record", ...).
struct UnexpectedEof {
  std::string expected;
};
// Columns 67-80 (MAT, MF, MT) of `line` are not integers.
struct BadControlField {
  std::string line;
};
// An INTG record announced a digit count outside 2..6.
struct BadNdigit {
  std::int64_t ndigit;
};
// An ACE table is truncated or inconsistent.
struct BadAceTable {
  std::string what;
};
// An interpolation law code outside the ENDF-6 set (written in decimal).
struct BadInterpolation {
  std::string name;
};
// Two quantities that must agree do not ("x and y").
struct Mismatched {
  std::string what;
};
// A nuclide name that is not in GNDS form ("Fe56", "Am242_m1").
struct BadNuclideName {
  std::string name;
};
// An element symbol outside the table of 119 symbols.
struct UnknownElement {
  std::string symbol;
};
// A construct this reader does not implement.
struct Unsupported {
  std::string what;
};
// An operating-system I/O failure.  `code` is the cause; `detail`, when not
// empty, is the text the failing call reported and replaces `code.message()`.
struct Io {
  std::error_code code;
  std::string detail;
};

class Error {
 public:
  using Kind = std::variant<UnexpectedEof, BadControlField, BadNdigit, BadAceTable,
                            BadInterpolation, Mismatched, BadNuclideName, UnknownElement,
                            Unsupported, Io>;

  template <typename T>
    requires std::is_constructible_v<Kind, T&&>
  Error(T&& kind) : kind_(std::forward<T>(kind)) {}  // NOLINT: implicit by design

  // An operating-system I/O error converts into the `Io` kind.
  Error(std::error_code code) : kind_(Io{code, {}}) {}  // NOLINT

  // Shorthands for the raising code.
  static Error eof(std::string_view expected) { return UnexpectedEof{std::string(expected)}; }
  static Error mismatched(std::string_view what) { return Mismatched{std::string(what)}; }
  static Error unsupported(std::string_view what) { return Unsupported{std::string(what)}; }
  static Error io(std::error_code code, std::string detail = {}) {
    return Io{code, std::move(detail)};
  }

  const Kind& kind() const noexcept { return kind_; }
  // Index of the kind in the order above (UnexpectedEof = 0 ... Io = 9).
  std::size_t index() const noexcept { return kind_.index(); }
  template <typename T>
  bool is() const noexcept {
    return std::holds_alternative<T>(kind_);
  }
  template <typename T>
  const T* get() const noexcept {
    return std::get_if<T>(&kind_);
  }

  // The display text, e.g. "ENDF section ended while reading a TAB1 record".
  std::string message() const;
  // The kind's name and fields: `UnexpectedEof { expected: "a CONT record" }`,
  // `Io(...)`.  The pretty form puts each field on its own indented line.
  std::string debug(bool pretty = false) const;
  // The error that caused this one: the I/O error of `Io`, nothing otherwise.
  const std::error_code* source() const noexcept;

  friend bool operator==(const Error& a, const Error& b) noexcept;

 private:
  Kind kind_;
};

template <typename T>
using Result = std::expected<T, Error>;

// The message as the common error type used by the layers above.
inline kova::Error to_error(const Error& e) { return kova::Error(e.message()); }

// `return fail(UnexpectedEof{"a CONT record"});`
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace endf::error

namespace endf {
using error::Error;
template <typename T>
using Result = error::Result<T>;
}  // namespace endf

template <>
struct fmt::formatter<endf::error::Error> : fmt::formatter<std::string> {
  auto format(const endf::error::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.message(), ctx);
  }
};
