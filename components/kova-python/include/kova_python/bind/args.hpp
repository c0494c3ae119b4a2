#pragma once
// The arguments of one call, bound to a callable's declared parameters.
#include <Python.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kova/common/panic.hpp"
#include "kova_python/bind/convert.hpp"
#include "kova_python/bind/object.hpp"
#include "kova_python/bind/signature.hpp"

namespace kova_python::bind {

// Everything the layer keeps about one callable.  Created once, when the
// callable is first defined, and never freed (the interpreter's function
// objects point into it for the life of the process).
struct CallableInfo {
  Signature sig;
  std::string callee;  // name used in binding messages: "f", "Class.method", "Class"
  std::string doc;     // the full docstring: text signature, "--", description
  std::string declaration;  // as written, annotations included (see Module's `_declarations`)
  PyMethodDef def{};   // for functions and methods
};

// Parses `declaration` or panics: a malformed declaration is a programming
// error that the first import reports.
CallableInfo* make_callable(std::string_view declaration, std::string_view description,
                            bool allow_receiver, std::string callee_prefix);

namespace detail {
template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

// Runs `f`; a Python error it raises gets the note "while processing '<name>'".
template <typename F>
decltype(auto) with_note(std::string_view name, F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const ErrorAlreadySet&) {
    add_note_to_pending(std::string("while processing '") + std::string(name) + "'");
    throw;
  }
}

// Converts `obj`; a failure gets the note naming the argument.
template <typename T>
T convert_named(PyObject* obj, std::string_view name) {
  return with_note(name, [&]() -> T { return from_py<T>(obj); });
}
}  // namespace detail

// One named value outside a call's argument list, e.g. the value given to a
// property setter or the key of a subscript.
class Arg {
 public:
  Arg(PyObject* obj, std::string_view name) : obj_(obj), name_(name) {}
  template <typename T>
  T get() const {
    return detail::convert_named<T>(obj_, name_);
  }
  PyObject* raw() const { return obj_; }
  std::string_view name() const { return name_; }

 private:
  PyObject* obj_;
  std::string_view name_;
};

class Args {
 public:
  // `values[i]` is the object given for parameter i (borrowed), or null.
  Args(const CallableInfo& info, std::span<PyObject* const> values) : info_(info), values_(values) {}

  // Whether `name` was given (an explicit None for a None default is not).
  bool given(std::string_view name) const { return values_[index(name)] != nullptr; }

  // The object given for `name`, or null.
  PyObject* raw(std::string_view name) const { return values_[index(name)]; }

  // `name` converted to T.  When it was not given: its literal default
  // converted, std::nullopt for a std::optional T; anything else is a
  // programming error (use get_or for "..." defaults).
  template <typename T>
  T get(std::string_view name) const {
    std::size_t i = index(name);
    if (PyObject* v = values_[i]) return detail::convert_named<T>(v, name);
    if constexpr (detail::is_optional<T>::value) {
      if (info_.sig.params[i].default_kind == DefaultKind::none) return std::nullopt;
    }
    Object d = default_object(i);
    return detail::convert_named<T>(d.get(), name);
  }

  // `name` converted to T, or `fallback` when it was not given.
  template <typename T>
  T get_or(std::string_view name, T fallback) const {
    std::size_t i = index(name);
    if (PyObject* v = values_[i]) return detail::convert_named<T>(v, name);
    return fallback;
  }

  // A borrow of the wrapped object given for `name`, without copying it
  // (a wrong type or a borrow conflict gets the note naming the argument).
  // The argument must have been given.
  template <typename T>
  Shared<T> borrow(std::string_view name) const {
    return detail::with_note(name, [&] { return Shared<T>(required(name)); });
  }
  template <typename T>
  Exclusive<T> borrow_mut(std::string_view name) const {
    return detail::with_note(name, [&] { return Exclusive<T>(required(name)); });
  }

  const Signature& signature() const { return info_.sig; }

 private:
  std::size_t index(std::string_view name) const;
  PyObject* required(std::string_view name) const;
  Object default_object(std::size_t i) const;

  const CallableInfo& info_;
  std::span<PyObject* const> values_;
};

// Binds the arguments of a vectorcall-style call (`args[0..nargs)` then one
// value per name in `kwnames`) into `values`, one per parameter.  Raises the
// interpreter's TypeError on a binding error.
void bind_call(const CallableInfo& info, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               std::vector<PyObject*>& values);
// The same for a call with an argument tuple and a keyword dict (tp_new).
void bind_call(const CallableInfo& info, PyObject* args, PyObject* kwargs, std::vector<PyObject*>& values);

}  // namespace kova_python::bind
