#pragma once
// References, errors and the boundary guard of the binding layer.
//
// Inside the layer a Python error travels as the C++ exception
// `ErrorAlreadySet` while the error itself sits in the interpreter's error
// indicator.  Every entry point from the interpreter runs its body under
// `guard`, which turns that exception, a `kova::Panic` and any other C++
// exception into the interpreter's error protocol, so no C++ exception ever
// crosses into the interpreter.
#include <Python.h>

#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "kova/common/error.hpp"
#include "kova/common/notices.hpp"
#include "kova/common/out_of_memory.hpp"
#include "kova/common/panic.hpp"
#include "kova/common/refusal.hpp"
#include "kova/common/stop.hpp"

namespace kova_python::bind {

// Thrown after the interpreter's error indicator has been set.
struct ErrorAlreadySet : std::exception {
  const char* what() const noexcept override { return "a Python exception is set"; }
};

// An owned (strong) reference.
class Object {
 public:
  Object() = default;
  // Takes over a new reference returned by a C API call; a null pointer means
  // the call failed with the error set, and is thrown as ErrorAlreadySet.
  static Object steal(PyObject* p) {
    if (!p) throw ErrorAlreadySet{};
    return Object(p);
  }
  // A new reference to a borrowed, non-null object.
  static Object borrow(PyObject* p) {
    Py_INCREF(p);
    return Object(p);
  }
  Object(const Object& o) : p_(o.p_) { Py_XINCREF(p_); }
  Object(Object&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Object& operator=(Object o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Object() { Py_XDECREF(p_); }

  PyObject* get() const noexcept { return p_; }
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit Object(PyObject* p) : p_(p) {}
  PyObject* p_ = nullptr;
};

inline Object none() { return Object::borrow(Py_None); }

// A new str from UTF-8 text (invalid bytes replaced, so a message never fails).
Object text(std::string_view s);

// The Python type name of an object ("int", "Material"), for messages.
std::string type_name(PyObject* obj);

// Sets `type` with `message` as its single argument and throws.
[[noreturn]] void raise(PyObject* type, std::string message);
template <typename A, typename... As>
[[noreturn]] void raise(PyObject* type, fmt::format_string<A, As...> f, A&& a, As&&... as) {
  raise(type, fmt::format(f, std::forward<A>(a), std::forward<As>(as)...));
}

// Issues a UserWarning with `message` (one stack level up: the caller's
// line); throws when the warning filters turn it into an exception.
void warn_user(const std::string& message);

// The warning category of inputs that look implausible for what they are read
// as (a spectrum in MeV, a flux in n/m^2/s, a density in kg/m^3):
// kova._core.PlausibilityWarning, a subclass of UserWarning, so that a user
// can silence these alone.  Created on first use (throws ErrorAlreadySet when
// it cannot be).
PyObject* plausibility_warning_type();
// Issues a PlausibilityWarning with `message`, as warn_user.
void warn_plausibility(const std::string& message);

// Raises a component error as `type(message)`; MemoryError for an error
// that ran out of memory, whatever `type`.
[[noreturn]] inline void raise_error(const kova::Error& e, PyObject* type = PyExc_ValueError) {
  raise(e.is_out_of_memory() ? PyExc_MemoryError : type, e.message());
}

// The value of a component result, or its error raised (raise_error).
template <typename T>
T unwrap(kova::Result<T> r, PyObject* type = PyExc_ValueError) {
  if (!r) raise_error(r.error(), type);
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// Adds `note` to the pending exception (BaseException.add_note).
void add_note_to_pending(std::string_view note);

// The binding layer's panic exception: kova_python.PanicException, derived
// from BaseException and not from Exception.  Created on first use.
PyObject* panic_exception_type();
// Raises the panic exception with `message` and writes the message to
// standard error.  Never throws.
void set_panic(std::string_view message) noexcept;

// Raises MemoryError with `message`, or the interpreter's own MemoryError when
// even the message cannot be made.  Never throws.
void set_out_of_memory(std::string_view message) noexcept;

// Raises the ordinary exception that matches a refusal of a caller's value
// (ValueError, FileNotFoundError, KeyError, IndexError), with its text.
// Never throws.
void set_refusal(const kova::Refusal& r) noexcept;

// Gives the library notices that wait (kova/common/notices.hpp) as
// UserWarnings on the caller's line.  When the call failed (an error is set)
// the error is kept and a warning that cannot be given is dropped.  Answers
// false when, on a call that succeeded, the warning filters turned a notice
// into an exception, which is then set.
bool give_notices() noexcept;

// Runs `f` and keeps every C++ exception on this side: on failure the Python
// error is set and `error_value` returned.  The notices the call's readers
// posted are given as warnings afterwards.
template <typename R, typename F>
R guard(R error_value, F&& f) noexcept {
  R result = error_value;
  try {
    result = std::forward<F>(f)();
  } catch (const ErrorAlreadySet&) {
    if (!PyErr_Occurred())
      PyErr_SetString(PyExc_SystemError, "kova: an error was reported without an exception set");
  } catch (const kova::Refusal& r) {
    set_refusal(r);
  } catch (const kova::stop::Stopped&) {
    // A stopped call is raised as the exception that stopped it
    // (interruptible); one stopped any other way is a KeyboardInterrupt.
    if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
  } catch (const kova::Panic& p) {
    set_panic(p.message());
  } catch (const kova::OutOfMemory& e) {
    set_out_of_memory(e.message());
  } catch (const std::bad_alloc&) {
    set_out_of_memory("an allocation failed: the call needs more memory than the process may use");
  } catch (const std::exception& e) {
    set_panic(e.what());
  } catch (...) {
    set_panic("unknown C++ exception");
  }
  if (kova::notices::waiting() && !give_notices()) {
    if constexpr (std::is_same_v<R, PyObject*>) Py_XDECREF(result);
    return error_value;
  }
  return result;
}

}  // namespace kova_python::bind
