// Argument binding against declared signatures.
#include "kova_python/bind/args.hpp"

#include <fmt/format.h>

#include "kova/common/parse.hpp"

namespace kova_python::bind {

CallableInfo* make_callable(std::string_view declaration, std::string_view description,
                            bool allow_receiver, std::string callee_prefix) {
  // parse_signature gets allow_receiver as given. A declaration that fails to parse is a mistake
  // in the C++ binding, so it panics with the parser's message instead of raising a Python error.
  auto sig = parse_signature(declaration, allow_receiver);
  if (!sig) kova::panic("{}", sig.error().message());
  // Allocated with new and returned as a raw pointer; nothing in this function frees it, so the
  // caller takes ownership.
  auto* info = new CallableInfo;
  info->sig = std::move(*sig);
  info->declaration = std::string(declaration);
  // Example: prefix "Point" and name "norm" give "Point.norm", while an empty prefix gives just
  // "norm"; this callee text heads every panic and TypeError below.
  info->callee = callee_prefix.empty() ? info->sig.name : callee_prefix + "." + info->sig.name;
  // The text signature, a "--" line and a blank line come before the description, which is the
  // layout CPython reads to fill __text_signature__.
  info->doc = info->sig.text_signature() + "\n--\n\n" + std::string(description);
  return info;
}

std::size_t Args::index(std::string_view name) const {
  // index_of yields an optional; asking for a name the signature lacks is a C++ binding mistake,
  // so it panics rather than raising.
  if (auto i = info_.sig.index_of(name)) return *i;
  kova::panic("{}() has no parameter '{}'", info_.callee, name);
}

PyObject* Args::required(std::string_view name) const {
  // values_ holds null for each parameter the call left out, as set by finish_binding, so the null
  // test tells an omitted argument apart.
  PyObject* v = values_[index(name)];
  if (!v) kova::panic("{}(): '{}' was not given; check given() before borrowing it", info_.callee, name);
  return v;
}

namespace {

// Drops the first and last characters as the quotes and decodes \n, \t, \r and \0; any other
// escaped character is copied as itself. Example: 'a\tb' gives a, tab, b.
std::string unescape_literal(std::string_view quoted) {
  std::string out;
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    char c = quoted[i];
    // The i + 2 bound keeps the escaped character before the closing quote; a backslash right
    // before the closing quote is copied unchanged.
    if (c == '\\' && i + 2 < quoted.size()) {
      char e = quoted[++i];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '0': out += '\0'; break;
        default: out += e; break;
      }
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Object Args::default_object(std::size_t i) const {
  const Param& p = info_.sig.params[i];
  switch (p.default_kind) {
    case DefaultKind::literal: {
      const std::string& t = p.default_text;
      if (t == "True") return Object::borrow(Py_True);
      if (t == "False") return Object::borrow(Py_False);
      // front() requires default_text to be non-empty.
      if (t.front() == '\'' || t.front() == '"') return text(unescape_literal(t));
      // Text that parses as an integer, or that has no '.', 'e' or 'E', becomes an int in base 10.
      // So "42" gives an int, while "1.5" and "1e3" fall through to the float branch.
      if (kova::parse::integer<long long>(t) || t.find_first_of(".eE") == std::string::npos)
        return Object::steal(PyLong_FromString(t.c_str(), nullptr, 10));
      return Object::steal(PyFloat_FromDouble(*kova::parse::f64(t)));
    }
    // None and opaque defaults have no object to build here; such parameters must be read through
    // the accessors the messages name.
    case DefaultKind::none:
      kova::panic("{}(): '{}' defaults to None; read it as a std::optional", info_.callee, p.name);
    case DefaultKind::opaque:
      kova::panic("{}(): '{}' has no literal default; read it with get_or or given", info_.callee, p.name);
    case DefaultKind::required:
      break;
  }
  // Reached only for DefaultKind::required, a parameter with no default at all that the call did
  // not bind.
  kova::panic("{}(): required argument '{}' was not bound", info_.callee, p.name);
}

namespace {

// Non-str keywords raise TypeError. The view points into the UTF-8 buffer cached on the str, so it
// is valid only while name is alive.
std::string_view keyword_text(PyObject* name) {
  if (!PyUnicode_Check(name)) raise(PyExc_TypeError, std::string("keywords must be strings"));
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(name, &n);
  if (!s) throw ErrorAlreadySet{};
  return {s, static_cast<std::size_t>(n)};
}

// Shared tail of both call forms: `objects` holds the positional arguments
// then the keyword values, `names` the keyword names.
void finish_binding(const CallableInfo& info, std::span<PyObject* const> objects, std::size_t npositional,
                    std::span<const std::string_view> names, std::vector<PyObject*>& values) {
  const auto& params = info.sig.params;
  // bind_arguments fills slot[i] with the index into objects of the argument bound to parameter i,
  // or a negative value when none was given; a returned message becomes a TypeError.
  std::vector<int> slot(params.size());
  if (auto message = bind_arguments(info.sig, info.callee, npositional, names, slot))
    raise(PyExc_TypeError, std::move(*message));
  // Each parameter starts as null, so one with no argument reads as not given.
  values.assign(params.size(), nullptr);
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (slot[i] < 0) continue;
    PyObject* v = objects[static_cast<std::size_t>(slot[i])];
    // An explicit None for a None default is the same as leaving it out.
    if (v == Py_None && params[i].default_kind == DefaultKind::none) v = nullptr;
    values[i] = v;
  }
}

}  // namespace

// Vectorcall form: args holds nargs positional objects, followed directly by one value per name in
// kwnames, so the span covers nargs + nkw entries.
void bind_call(const CallableInfo& info, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               std::vector<PyObject*>& values) {
  Py_ssize_t nkw = kwnames ? PyTuple_Size(kwnames) : 0;
  // PyTuple_Size returns -1 with an error set when kwnames is not a tuple.
  if (nkw < 0) throw ErrorAlreadySet{};
  std::vector<std::string_view> names;
  names.reserve(static_cast<std::size_t>(nkw));
  // The names are views into the keyword strings, which kwnames keeps alive for the call.
  for (Py_ssize_t k = 0; k < nkw; ++k) names.push_back(keyword_text(PyTuple_GetItem(kwnames, k)));
  std::span<PyObject* const> objects(args, static_cast<std::size_t>(nargs + nkw));
  finish_binding(info, objects, static_cast<std::size_t>(nargs), names, values);
}

// Tuple-and-dict form: it copies the positional items, then each dict entry, into one flat vector.
// That gives the same layout the vectorcall form receives directly.
void bind_call(const CallableInfo& info, PyObject* args, PyObject* kwargs, std::vector<PyObject*>& values) {
  Py_ssize_t nargs = args ? PyTuple_Size(args) : 0;
  if (nargs < 0) throw ErrorAlreadySet{};
  std::vector<PyObject*> objects;
  std::vector<std::string_view> names;
  // These are borrowed references, so values point at objects owned by args and kwargs.
  for (Py_ssize_t i = 0; i < nargs; ++i) objects.push_back(PyTuple_GetItem(args, i));
  if (kwargs) {
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    // Keywords appear in the dict's iteration order, which is insertion order.
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      names.push_back(keyword_text(key));
      objects.push_back(value);
    }
  }
  finish_binding(info, objects, static_cast<std::size_t>(nargs), names, values);
}

}  // namespace kova_python::bind
