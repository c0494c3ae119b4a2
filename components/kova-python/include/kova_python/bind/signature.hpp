#pragma once
// Declarations of Python callables, written like a Python stub:
//
//   "transmute($self, schedule, data_uncertainty: DataUncertainty | None = None) -> TransmutationResults"
//
// A declaration is the single source of a callable's text signature (the part
// the interpreter shows as `__text_signature__`, without annotations), of the
// argument binder and of the type-stub metadata (names, kinds, annotations,
// defaults).  This file is plain C++: it knows nothing of the interpreter, so
// the parser and the binding rules are tested on their own.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kova/common/error.hpp"

namespace kova_python::bind {

enum class ParamKind {
  positional_only,        // before "/"
  positional_or_keyword,  // the usual kind
  keyword_only,           // after "*"
};

enum class DefaultKind {
  required,  // no default
  none,      // "= None": an explicit None counts as not given
  literal,   // a number, True/False or a quoted string
  opaque,    // "= ...": the real default is supplied by the code
};

struct Param {
  std::string name;
  std::string annotation;    // "" when not annotated
  std::string default_text;  // as written; "" when required
  ParamKind kind = ParamKind::positional_or_keyword;
  DefaultKind default_kind = DefaultKind::required;

  bool accepts_positional() const { return kind != ParamKind::keyword_only; }
  bool has_default() const { return default_kind != DefaultKind::required; }
};

// How the text signature names the receiver of an instance method: "$self"
// (the usual form, hidden by inspect on bound methods) or a plain "self"
// (shown as a parameter), or no receiver at all.
enum class Receiver { none, dollar_self, self };

struct Signature {
  std::string name;
  Receiver receiver = Receiver::none;
  std::vector<Param> params;
  std::string returns;  // return annotation, "" when absent

  // "name($self, a, b=1, *, c=None)"
  std::string text_signature() const;
  // Index of the parameter called `name`.
  std::optional<std::size_t> index_of(std::string_view name) const;
};

// Parses a declaration.  A leading "$self" or "self" parameter is taken as
// the receiver only when `allow_receiver` (instance methods); constructors,
// functions and static methods have none.
kova::Result<Signature> parse_signature(std::string_view declaration, bool allow_receiver);

// Binding of one call's arguments to the declared parameters, by the rules
// (and with the messages) the interpreter applies to Python functions.
// `npositional` arguments come first, then one argument per keyword name.
// On success `slot_of[i]` holds, for parameter i, the index of the argument
// that fills it (0..npositional-1 positional, npositional+k for keyword k),
// or -1 when it was not given.  On failure the result is the TypeError text.
// `callee` names the callable in messages ("f", "Material.transmute").
std::optional<std::string> bind_arguments(const Signature& sig, std::string_view callee,
                                          std::size_t npositional,
                                          std::span<const std::string_view> keywords,
                                          std::span<int> slot_of);

}  // namespace kova_python::bind
