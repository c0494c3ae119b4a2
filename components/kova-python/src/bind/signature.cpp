// Parsing of callable declarations and the interpreter's argument-binding
// rules.  Plain C++, no interpreter.
#include "kova_python/bind/signature.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kova/common/parse.hpp"

namespace kova_python::bind {
namespace {

// Only ASCII space, tab, newline and carriage return count as blanks.
std::string_view trim(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII identifiers only: "_x1" passes; "1x", "" and "a-b" do not.
bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  auto head = [](char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto tail = [&](char c) { return head(c) || (c >= '0' && c <= '9'); };
  if (!head(s.front())) return false;
  return std::all_of(s.begin() + 1, s.end(), tail);
}

// Walks `s` and reports each character that sits outside brackets and
// quotes.  Returns false when brackets or quotes do not balance.
template <typename F>
bool scan_top_level(std::string_view s, F&& at_top) {
  int depth = 0;
  char quote = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      // Inside quotes a backslash skips the character after it, so "'it\'s'" stays one quoted run.
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      // Depth is a single counter, so bracket kinds are not paired with each other: "(]" balances.
      // A closer with no opener fails at once.
      if (--depth < 0) return false;
    } else if (depth == 0) {
      // When the callback returns false the scan stops early and reports true, whatever follows
      // that point.
      if (!at_top(i, c)) return true;
    }
  }
  return depth == 0 && quote == 0;
}

// Gives the position of the first `wanted` outside brackets and quotes. For "x: dict[str, int]"
// and ':' that is 1; the ',' inside the brackets is never reported.
std::optional<std::size_t> find_top_level(std::string_view s, char wanted) {
  std::optional<std::size_t> at;
  scan_top_level(s, [&](std::size_t i, char c) {
    if (c == wanted) {
      at = i;
      return false;
    }
    return true;
  });
  return at;
}

// A quoted string literal: one quote character at both ends, none unescaped
// inside.
bool is_string_literal(std::string_view s) {
  if (s.size() < 2) return false;
  char q = s.front();
  if ((q != '\'' && q != '"') || s.back() != q) return false;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      // A backslash cannot escape the closing quote: "'a\'" fails here, because the last quote
      // would be consumed by the escape.
      if (i + 1 >= s.size()) return false;
    } else if (s[i] == q) {
      return false;
    }
  }
  return true;
}

bool is_number_literal(std::string_view s) {
  if (kova::parse::integer<long long>(s)) return true;
  // A text that is not an integer must contain '.', 'e' or 'E' to be read as a float, so "1e3" and
  // "2.5" pass while "0x1g" does not.
  if (s.find_first_of(".eE") == std::string_view::npos) return false;
  // Python float literals only: no inf or nan words.
  if (s.find_first_of("iInN") != std::string_view::npos) return false;
  return kova::parse::f64(s).has_value();
}

// "None", "...", True/False, numbers and quoted strings are the only accepted defaults; "[]" or
// "f()" is refused, naming the text.
kova::Result<DefaultKind> classify_default(std::string_view text) {
  if (text == "None") return DefaultKind::none;
  if (text == "...") return DefaultKind::opaque;
  if (text == "True" || text == "False" || is_number_literal(text) || is_string_literal(text))
    return DefaultKind::literal;
  return kova::fail("unsupported default {}: write None, True, False, a number, a quoted string or ...",
                    text);
}

}  // namespace

// Example: "f(a, /, b: int = 1, *, c) -> None" gives the name f, the return annotation "None", a
// positional-only, b positional-or-keyword with annotation int and the literal default 1, and c
// keyword-only.
kova::Result<Signature> parse_signature(std::string_view declaration, bool allow_receiver) {
  auto bad = [&](std::string_view why) {
    return kova::fail("bad declaration \"{}\": {}", declaration, why);
  };
  std::string_view decl = trim(declaration);
  // The first '(' ends the name, so a name can never contain a parenthesis.
  std::size_t open = decl.find('(');
  if (open == std::string_view::npos) return bad("no parameter list");
  Signature sig;
  sig.name = std::string(trim(decl.substr(0, open)));
  if (!is_identifier(sig.name)) return bad("the name is not an identifier");

  // Find the parenthesis that closes the parameter list.
  std::string_view rest = decl.substr(open + 1);
  std::optional<std::size_t> close;
  {
    int depth = 0;
    char quote = 0;
    // This loop does not use scan_top_level because it must stop at the first closer found at
    // depth zero instead of counting it as unbalanced. It stops once `close` is set.
    for (std::size_t i = 0; i < rest.size() && !close; ++i) {
      char c = rest[i];
      if (quote) {
        if (c == '\\') ++i;
        else if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == '(' || c == '[' || c == '{') {
        ++depth;
      } else if (c == ')' || c == ']' || c == '}') {
        if (depth == 0) {
          // A ']' or '}' at depth zero fails: "f(a]" is refused here, not reported as unclosed.
          if (c != ')') return bad("unbalanced brackets");
          close = i;
        } else {
          --depth;
        }
      }
    }
  }
  if (!close) return bad("the parameter list is not closed");
  std::string_view inner = rest.substr(0, *close);
  std::string_view tail = trim(rest.substr(*close + 1));
  if (!tail.empty()) {
    // After the ')' only "-> annotation" may follow. The annotation text is kept as written.
    if (tail.substr(0, 2) != "->") return bad("unexpected text after the parameter list");
    sig.returns = std::string(trim(tail.substr(2)));
    if (sig.returns.empty()) return bad("empty return annotation");
  }

  // Split the parameters at top-level commas.
  std::vector<std::string_view> items;
  // "f()" gives no items. "f(,)" and "f(a,)" give empty items, which the loop below refuses.
  if (!trim(inner).empty()) {
    std::size_t start = 0;
    bool balanced = scan_top_level(inner, [&](std::size_t i, char c) {
      if (c == ',') {
        items.push_back(trim(inner.substr(start, i - start)));
        start = i + 1;
      }
      return true;
    });
    if (!balanced) return bad("unbalanced brackets or quotes");
    items.push_back(trim(inner.substr(start)));
  }

  bool seen_star = false, seen_slash = false, seen_default = false;
  for (std::size_t k = 0; k < items.size(); ++k) {
    std::string_view p = items[k];
    if (p.empty()) return bad("empty parameter");
    // The receiver is recognised only in the first slot and only when allowed. Otherwise "self" is
    // read as an ordinary parameter.
    if (k == 0 && allow_receiver && (p == "$self" || p == "self")) {
      sig.receiver = p == "$self" ? Receiver::dollar_self : Receiver::self;
      continue;
    }
    if (p == "*") {
      if (seen_star) return bad("two '*' markers");
      if (k + 1 == items.size()) return bad("'*' must be followed by a parameter");
      seen_star = true;
      continue;
    }
    if (p == "/") {
      if (seen_slash || seen_star) return bad("misplaced '/'");
      if (sig.params.empty()) return bad("'/' needs a parameter before it");
      seen_slash = true;
      for (auto& q : sig.params) q.kind = ParamKind::positional_only;
      continue;
    }
    if (p.front() == '*' || p.front() == '$') return bad("*args, **kwargs and $-names are not supported");
    Param param;
    std::string_view head = p;
    // The default is split off at the first top-level '=' before the annotation is looked for, so
    // in "b: int = 1" the head is "b: int" and the default is "1".
    if (auto eq = find_top_level(p, '=')) {
      head = trim(p.substr(0, *eq));
      param.default_text = std::string(trim(p.substr(*eq + 1)));
      if (param.default_text.empty()) return bad("empty default");
      KOVA_TRY(param.default_kind, classify_default(param.default_text));
    }
    if (auto colon = find_top_level(head, ':')) {
      param.annotation = std::string(trim(head.substr(*colon + 1)));
      if (param.annotation.empty()) return bad("empty annotation");
      head = trim(head.substr(0, *colon));
    }
    if (!is_identifier(head)) return bad(fmt::format("parameter name {} is not an identifier", head));
    param.name = std::string(head);
    // index_of scans only the parameters collected so far, so a repeated name is caught at its
    // second appearance.
    if (sig.index_of(param.name)) return bad(fmt::format("parameter {} appears twice", param.name));
    param.kind = seen_star ? ParamKind::keyword_only : ParamKind::positional_or_keyword;
    // The rule that a parameter without a default may not follow one with a default applies only
    // before '*', so "f(a=1, *, b)" is accepted.
    if (!seen_star) {
      if (param.has_default()) {
        seen_default = true;
      } else if (seen_default) {
        return bad(fmt::format("parameter {} without a default follows one with a default", param.name));
      }
    }
    sig.params.push_back(std::move(param));
  }
  return sig;
}

// Rebuilds the list with the receiver, '*', '/' and defaults as written, and drops annotations and
// the return annotation. For the example above this gives "f(a, /, b=1, *, c)".
std::string Signature::text_signature() const {
  std::string out = name;
  out += '(';
  bool first = true;
  auto sep = [&] {
    if (!first) out += ", ";
    first = false;
  };
  if (receiver == Receiver::dollar_self) {
    sep();
    out += "$self";
  } else if (receiver == Receiver::self) {
    sep();
    out += "self";
  }
  bool star_written = false;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Param& p = params[i];
    // A '*' is written once, before the first keyword-only parameter.
    if (p.kind == ParamKind::keyword_only && !star_written) {
      sep();
      out += '*';
      star_written = true;
    }
    sep();
    out += p.name;
    if (p.has_default()) {
      out += '=';
      out += p.default_text;
    }
    // The '/' goes after the last of the consecutive positional-only parameters.
    bool last_positional_only = p.kind == ParamKind::positional_only &&
                                (i + 1 == params.size() || params[i + 1].kind != ParamKind::positional_only);
    if (last_positional_only) {
      sep();
      out += '/';
    }
  }
  out += ')';
  return out;
}

// A linear search over `params` only, so the receiver is never found.
std::optional<std::size_t> Signature::index_of(std::string_view wanted) const {
  for (std::size_t i = 0; i < params.size(); ++i)
    if (params[i].name == wanted) return i;
  return std::nullopt;
}

namespace {

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'" (the interpreter's list form).
std::string name_list(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      // Two names are joined by " and " with no comma. Three or more get commas and ", and "
      // before the last.
      if (names.size() == 2) out += " and ";
      else if (i + 1 == names.size()) out += ", and ";
      else out += ", ";
    }
    out += fmt::format("'{}'", names[i]);
  }
  return out;
}

}  // namespace

// Fills slot_of[i] with the index of the argument bound to parameter i: i for the positionals,
// npositional + k for keyword k, -1 when unbound. slot_of needs at least params.size() entries.
// Returns the interpreter-style error text, or nullopt when binding succeeds.
std::optional<std::string> bind_arguments(const Signature& sig, std::string_view callee,
                                          std::size_t npositional,
                                          std::span<const std::string_view> keywords,
                                          std::span<int> slot_of) {
  const auto& params = sig.params;
  std::fill(slot_of.begin(), slot_of.end(), -1);
  std::size_t positional_params = 0;
  for (const Param& p : params)
    if (p.accepts_positional()) ++positional_params;

  // 1. Positional arguments fill the positional parameters in order.
  std::size_t filled = std::min(npositional, positional_params);
  // The positional parameters are the first ones, because parse_signature puts every keyword-only
  // parameter after '*'. So argument i goes to parameter i.
  for (std::size_t i = 0; i < filled; ++i) slot_of[i] = static_cast<int>(i);

  // 2. Keywords: unknown names, positional-only names, repeats.
  std::vector<std::string_view> positional_only_by_keyword;
  for (std::size_t k = 0; k < keywords.size(); ++k) {
    std::string_view kw = keywords[k];
    std::optional<std::size_t> at = sig.index_of(kw);
    // Positional-only names passed as keywords are collected and reported together after the loop.
    // An unknown keyword met first still returns its own error at once.
    if (at && params[*at].kind == ParamKind::positional_only) {
      positional_only_by_keyword.push_back(kw);
      continue;
    }
    if (!at) return fmt::format("{}() got an unexpected keyword argument '{}'", callee, kw);
    // Example: with parameters (a, b), the call f(1, a=2) already has slot_of[0] = 0, so a is
    // reported as given twice.
    if (slot_of[*at] >= 0) return fmt::format("{}() got multiple values for argument '{}'", callee, kw);
    slot_of[*at] = static_cast<int>(npositional + k);
  }
  if (!positional_only_by_keyword.empty()) {
    std::string names;
    for (std::size_t i = 0; i < positional_only_by_keyword.size(); ++i) {
      if (i) names += ", ";
      names += positional_only_by_keyword[i];
    }
    return fmt::format("{}() got some positional-only arguments passed as keyword arguments: '{}'",
                       callee, names);
  }

  // 3. Too many positional arguments.
  if (npositional > positional_params) {
    // Example: with (a, b=1, *, c), the call f(1, 2, 3, c=4) gives "f() takes from 1 to 2
    // positional arguments but 3 positional arguments (and 1 keyword-only argument) were given".
    std::size_t with_default = 0;
    for (const Param& p : params)
      if (p.accepts_positional() && p.has_default()) ++with_default;
    std::size_t keyword_only_given = 0;
    for (std::size_t i = 0; i < params.size(); ++i)
      if (params[i].kind == ParamKind::keyword_only && slot_of[i] >= 0) ++keyword_only_given;
    std::string takes;
    bool plural;
    if (with_default > 0) {
      takes = fmt::format("from {} to {}", positional_params - with_default, positional_params);
      plural = true;
    } else {
      takes = fmt::format("{}", positional_params);
      plural = positional_params != 1;
    }
    std::string keyword_only_note;
    if (keyword_only_given > 0) {
      keyword_only_note = fmt::format(" positional argument{} (and {} keyword-only argument{})",
                                      npositional != 1 ? "s" : "", keyword_only_given,
                                      keyword_only_given != 1 ? "s" : "");
    }
    return fmt::format("{}() takes {} positional argument{} but {}{} {} given", callee, takes,
                       plural ? "s" : "", npositional, keyword_only_note,
                       npositional == 1 && keyword_only_given == 0 ? "was" : "were");
  }

  // 4. Missing required arguments: positional ones first, then keyword-only.
  for (ParamKind group : {ParamKind::positional_or_keyword, ParamKind::keyword_only}) {
    // Only one group is reported: with (a, *, c) and nothing passed, the message names 'a' alone,
    // and 'c' is reported only once every positional parameter is bound.
    std::vector<std::string_view> missing;
    for (std::size_t i = 0; i < params.size(); ++i) {
      bool in_group = group == ParamKind::keyword_only ? params[i].kind == ParamKind::keyword_only
                                                       : params[i].accepts_positional();
      if (in_group && slot_of[i] < 0 && !params[i].has_default()) missing.push_back(params[i].name);
    }
    if (!missing.empty()) {
      return fmt::format("{}() missing {} required {} argument{}: {}", callee, missing.size(),
                         group == ParamKind::keyword_only ? "keyword-only" : "positional",
                         missing.size() == 1 ? "" : "s", name_list(missing));
    }
  }
  return std::nullopt;
}

}  // namespace kova_python::bind
