// Declarations and the argument-binding rules, without an interpreter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kova_python/bind/signature.hpp"

namespace {

using kova_python::bind::bind_arguments;
using kova_python::bind::DefaultKind;
using kova_python::bind::parse_signature;
using kova_python::bind::ParamKind;
using kova_python::bind::Receiver;
using kova_python::bind::Signature;

// Parses a declaration and, on failure, records a non-fatal test failure with the parser's message
// but returns an empty Signature, so the calling test still runs and fails on its own checks.
Signature parse(std::string_view decl, bool receiver = false) {
  auto s = parse_signature(decl, receiver);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
  return s ? *s : Signature{};
}

// Each text signature keeps names, defaults as written, the `*` and `/` markers and a `$self`
// receiver, and drops annotations, the return type and extra spaces.
TEST(Declaration, TextSignatureDropsAnnotations) {
  struct Case {
    const char* decl;
    bool receiver;
    const char* text;
  };
  // The `f` case puts commas inside nested brackets and a quoted default holding a comma, a
  // parenthesis and an equals sign; none of these may end a parameter. The `spaced` case checks
  // that padding around names, commas and `=` is removed.
  const Case cases[] = {
      {"transmute($self, schedule, data_uncertainty: DataUncertainty | None = None, "
       "self_shielding_chord: float | None = None, self_shielding_shape=None) -> TransmutationResults",
       true, "transmute($self, schedule, data_uncertainty=None, self_shielding_chord=None, self_shielding_shape=None)"},
      {"DataUncertainty(seed: int = 1, samples: int | None = None, sources: list[str] | None = None, "
       "attribution: bool = False)",
       false, "DataUncertainty(seed=1, samples=None, sources=None, attribution=False)"},
      {"release_nuclear_data(self)", true, "release_nuclear_data(self)"},
      {"material(key: str, *, name: str | None = None, transmutable: bool = False)", true,
       "material(key, *, name=None, transmutable=False)"},
      {"fusion_neutron_spectrum(ion_temp: float, reactants: str = \"DT\") -> Normal", false,
       "fusion_neutron_spectrum(ion_temp, reactants=\"DT\")"},
      {"enriched(fraction: float, *, target: str, percent: float, fraction_type: str = ...)", false,
       "enriched(fraction, *, target, percent, fraction_type=...)"},
      {"f(a: dict[str, tuple[int, int]], b: str = 'x, y)=', /, c=-1.5e-3)", false, "f(a, b='x, y)=', /, c=-1.5e-3)"},
      {"available_sources() -> list[str]", false, "available_sources()"},
      {"  spaced ( a , b = 2 )  ", false, "spaced(a, b=2)"},
  };
  // The streamed declaration names the case that failed.
  for (const Case& c : cases) EXPECT_EQ(parse(c.decl, c.receiver).text_signature(), c.text) << c.decl;
}

// The `$self` receiver is not counted among the parameters, so a, b, c and d give four. A default
// of `None` is its own kind, a quoted literal keeps its text, and `...` is opaque.
TEST(Declaration, ParametersCarryKindsAnnotationsAndDefaults) {
  Signature s = parse("g($self, a: int, /, b: list[float] = None, *, c: str = 'x', d=...) -> dict[str, int]", true);
  EXPECT_EQ(s.name, "g");
  EXPECT_EQ(s.receiver, Receiver::dollar_self);
  EXPECT_EQ(s.returns, "dict[str, int]");
  ASSERT_EQ(s.params.size(), 4u);
  EXPECT_EQ(s.params[0].kind, ParamKind::positional_only);
  EXPECT_EQ(s.params[0].annotation, "int");
  EXPECT_EQ(s.params[0].default_kind, DefaultKind::required);
  EXPECT_EQ(s.params[1].kind, ParamKind::positional_or_keyword);
  EXPECT_EQ(s.params[1].annotation, "list[float]");
  EXPECT_EQ(s.params[1].default_kind, DefaultKind::none);
  EXPECT_EQ(s.params[2].kind, ParamKind::keyword_only);
  EXPECT_EQ(s.params[2].default_kind, DefaultKind::literal);
  EXPECT_EQ(s.params[2].default_text, "'x'");
  EXPECT_EQ(s.params[3].default_kind, DefaultKind::opaque);
  // index_of counts only the listed parameters: c follows a and b, so it is 2, and the receiver
  // name is not found.
  EXPECT_EQ(s.index_of("c"), 2u);
  EXPECT_FALSE(s.index_of("self").has_value());
  // Without receivers allowed, "self" is an ordinary parameter.
  EXPECT_EQ(parse("h(self, x)").params.size(), 2u);
}

// The declarations below are refused even with receivers allowed: an unclosed parenthesis or
// bracket, a repeated name, a required parameter after a default, a bare `*` with nothing after
// it, a second `*`, a misplaced `/`, `*args` and `**kw`, and defaults that are not literals. An
// empty annotation or default, a bad identifier, a trailing comma and text after the declaration
// are also refused.
TEST(Declaration, MalformedOnesAreRefused) {
  const char* bad[] = {
      "nothing",          "f(a",           "f(a, a)",        "f(a=1, b)",        "f(*)",
      "f(a, *, *, b)",    "f(/, a)",       "f(*, a, /)",     "f(*args)",         "f(**kw)",
      "f(a=[])",          "f(a=inf)",      "f(a=x)",         "f(a:)",            "f(a=)",
      "f(1a)",            "f(a) junk",     "f(a) ->",        "f(a, )",           "1f(a)",
      "f(a='unclosed)",   "f(a: list[int)",
  };
  for (const char* decl : bad) EXPECT_FALSE(parse_signature(decl, true).has_value()) << decl;
  // The error message quotes the default it could not accept.
  auto e = parse_signature("f(a=x)", false);
  ASSERT_FALSE(e.has_value());
  EXPECT_NE(e.error().message().find("unsupported default x"), std::string::npos);
}

// Binds a call with `npos` positional arguments and the keyword names given,
// returning the error text or the slot of each parameter as "a:0 b:- ...".
std::string bind(const Signature& s, std::size_t npos, std::vector<std::string_view> kws) {
  // bind_arguments fills each parameter's slot with the index of the argument that feeds it, or a
  // negative value when none does. Keyword arguments are numbered after the positional ones, in
  // the order given. For example, with npos 2 and keywords {d, c}, d is argument 2 and c is
  // argument 3.
  std::vector<int> slots(s.params.size());
  // A returned string is the error message, with "f" as the function's name in it.
  if (auto err = bind_arguments(s, "f", npos, kws, slots)) return *err;
  std::string out;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i) out += ' ';
    out += s.params[i].name + ":" + (slots[i] < 0 ? std::string("-") : std::to_string(slots[i]));
  }
  return out;
}

// The expected errors are the interpreter's own TypeError texts, including its pluralising and its
// ", and" before the last missing name.
TEST(Binding, FollowsTheInterpretersRulesAndMessages) {
  Signature s = parse("f(a, b=2, *, c, d=None)");
  Signature one = parse("f(a)");
  Signature none = parse("f()");
  Signature two = parse("f(a, b)");
  Signature three = parse("f(a, b, c, *, k=1)");
  Signature po = parse("f(a, b=1, /, c=2)");
  struct Case {
    const Signature* sig;
    std::size_t npos;
    std::vector<std::string_view> kws;
    std::string expected;
  };
  // In {&s, 0, {"c", "a"}} no positional arguments come first, so c is argument 0 and a is
  // argument 1. An empty expected string means a signature with no parameters bound without error.
  const std::vector<Case> cases = {
      {&s, 1, {"c"}, "a:0 b:- c:1 d:-"},
      {&s, 2, {"d", "c"}, "a:0 b:1 c:3 d:2"},
      {&s, 0, {"c", "a"}, "a:1 b:- c:0 d:-"},
      {&s, 1, {"x"}, "f() got an unexpected keyword argument 'x'"},
      {&s, 1, {"a", "c"}, "f() got multiple values for argument 'a'"},
      // An unknown keyword is reported before too many positional arguments.
      {&s, 3, {"x"}, "f() got an unexpected keyword argument 'x'"},
      {&s, 3, {}, "f() takes from 1 to 2 positional arguments but 3 were given"},
      {&s, 3, {"c"}, "f() takes from 1 to 2 positional arguments but 3 positional arguments (and 1 keyword-only argument) were given"},
      {&one, 2, {}, "f() takes 1 positional argument but 2 were given"},
      {&none, 1, {}, "f() takes 0 positional arguments but 1 was given"},
      {&two, 3, {}, "f() takes 2 positional arguments but 3 were given"},
      {&s, 0, {}, "f() missing 1 required positional argument: 'a'"},
      {&s, 1, {}, "f() missing 1 required keyword-only argument: 'c'"},
      {&two, 0, {}, "f() missing 2 required positional arguments: 'a' and 'b'"},
      {&three, 0, {}, "f() missing 3 required positional arguments: 'a', 'b', and 'c'"},
      {&po, 0, {"a", "b"}, "f() got some positional-only arguments passed as keyword arguments: 'a, b'"},
      {&po, 1, {"c"}, "a:0 b:- c:1"},
      {&none, 0, {}, ""},
  };
  // The expected text is streamed so a failure names its case.
  for (const Case& c : cases) EXPECT_EQ(bind(*c.sig, c.npos, c.kws), c.expected) << c.expected;
}

}  // namespace
