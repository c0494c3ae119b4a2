// Error helpers and the panic exception.
#include <cstdio>
#include <string>
#include <vector>

#include "kova_python/bind/object.hpp"

namespace kova_python::bind {

// Decodes with the "replace" error handler, so bytes that are not valid UTF-8 become U+FFFD
// instead of failing the decode, and the new reference is owned by the returned Object.
Object text(std::string_view s) {
  return Object::steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
}

// PyType_GetName gives a new reference, released below. When either the name lookup or its UTF-8
// conversion fails, the error is cleared and "object" is returned, so the caller never finds a
// pending exception it did not raise.
std::string type_name(PyObject* obj) {
  PyObject* name = PyType_GetName(Py_TYPE(obj));
  if (!name) {
    PyErr_Clear();
    return "object";
  }
  Py_ssize_t n = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(name, &n);
  std::string out = utf8 ? std::string(utf8, static_cast<std::size_t>(n)) : std::string("object");
  if (!utf8) PyErr_Clear();
  Py_DECREF(name);
  return out;
}

// Never returns normally: the Python error is set first, then ErrorAlreadySet unwinds the C++
// stack to the boundary, which leaves that error in place.
void raise(PyObject* type, std::string message) {
  Object value = text(message);
  PyErr_SetObject(type, value.get());
  throw ErrorAlreadySet{};
}

// PyErr_WarnEx returns a negative value when a warnings filter turns the warning into an error;
// that error is then pending and is carried out by the throw.
void warn_user(const std::string& message) {
  if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) < 0) throw ErrorAlreadySet{};
}

// The class derives from UserWarning. If its creation fails, the static stays null and the next
// call tries again.
PyObject* plausibility_warning_type() {
  // Process-wide, created on first use with the interpreter lock held (the
  // exec step of the module asks for it to enter it).
  static PyObject* type = nullptr;
  if (!type) {
    type = PyErr_NewExceptionWithDoc(
        "kova._core.PlausibilityWarning",
        "An input looks implausible for what it is read as: a spectrum whose flux ends below\n"
        "1 keV without being a thermal field (boundaries given in MeV, not eV), a flux above any\n"
        "facility's (n/m^2/s, not n/cm^2/s), a density above osmium's (kg/m^3, not g/cm^3).\n"
        "The call goes on with the input as given.  A UserWarning, so that filters on\n"
        "UserWarning still see it; to silence these alone:\n"
        "warnings.filterwarnings('ignore', category=kova.PlausibilityWarning).",
        PyExc_UserWarning, nullptr);
    if (!type) throw ErrorAlreadySet{};
  }
  return type;
}

void warn_plausibility(const std::string& message) {
  if (PyErr_WarnEx(plausibility_warning_type(), message.c_str(), 1) < 0) throw ErrorAlreadySet{};
}

// Turns the notices queued by kova::notices into UserWarnings. If an exception is already pending,
// it is stashed so each PyErr_WarnEx runs with no error set, and any warning failure is cleared so
// the original exception is the one restored. Returns false only when no error was pending and a
// warning raised (for example under an 'error' filter); that error is left set and the remaining
// notices are not issued.
bool give_notices() noexcept {
  std::vector<std::string> messages;
  try {
    messages = kova::notices::take();
  } catch (...) {
    return true;  // no memory for the notices: they are dropped, the call stands
  }
  if (PyErr_Occurred()) {
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    for (const auto& m : messages)
      if (PyErr_WarnEx(PyExc_UserWarning, m.c_str(), 1) < 0) PyErr_Clear();
    PyErr_Restore(type, value, tb);
    return true;
  }
  for (const auto& m : messages)
    if (PyErr_WarnEx(PyExc_UserWarning, m.c_str(), 1) < 0) return false;
  return true;
}

// Does nothing when no exception is pending. Normalizing turns the fetched value into an exception
// instance, so BaseException.add_note can be called on it. The traceback is set on that instance
// before it is restored.
void add_note_to_pending(std::string_view note) {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (!type) return;
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb && value) PyException_SetTraceback(value, tb);
  if (value) {
    PyObject* note_text = PyUnicode_DecodeUTF8(note.data(), static_cast<Py_ssize_t>(note.size()), "replace");
    PyObject* r = note_text ? PyObject_CallMethod(value, "add_note", "O", note_text) : nullptr;
    // A note that cannot be attached must not replace the real error.
    if (!r) PyErr_Clear();
    Py_XDECREF(r);
    Py_XDECREF(note_text);
  }
  PyErr_Restore(type, value, tb);
}

// Unlike plausibility_warning_type, a creation failure returns null with the error set instead of
// throwing, because set_panic is noexcept.
PyObject* panic_exception_type() {
  // Process-wide, created on first use with the interpreter lock held.
  static PyObject* type = nullptr;
  if (!type) {
    type = PyErr_NewExceptionWithDoc(
        "kova_python.PanicException",
        "A call of Kova's native code was aborted: an internal invariant did not hold, or a check "
        "that aborts instead of returning an error failed.  Derived from BaseException, so an\n"
        "`except Exception` handler does not catch it.",
        PyExc_BaseException, nullptr);
  }
  return type;
}

// The message goes to stderr before any Python object is made, so it is still seen when the
// exception type cannot be created or a handler swallows the exception.
void set_panic(std::string_view message) noexcept {
  std::fprintf(stderr, "kova: aborted: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  PyObject* type = panic_exception_type();
  if (!type) return;  // the creation failure is the error now
  PyObject* value = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (!value) return;
  PyErr_SetObject(type, value);
  Py_DECREF(value);
}

// If even the message cannot be decoded (likely under memory pressure), a bare MemoryError is set
// instead.
void set_out_of_memory(std::string_view message) noexcept {
  PyObject* value = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (!value) {
    PyErr_NoMemory();
    return;
  }
  PyErr_SetObject(PyExc_MemoryError, value);
  Py_DECREF(value);
}

// ValueError is the starting value, so a kind the switch does not list is reported as ValueError.
void set_refusal(const kova::Refusal& r) noexcept {
  PyObject* type = PyExc_ValueError;
  switch (r.kind()) {
    case kova::Refusal::Kind::value: type = PyExc_ValueError; break;
    case kova::Refusal::Kind::missing_path: type = PyExc_FileNotFoundError; break;
    case kova::Refusal::Kind::key: type = PyExc_KeyError; break;
    case kova::Refusal::Kind::index: type = PyExc_IndexError; break;
  }
  const std::string& message = r.message();
  PyObject* value = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (!value) return;  // the decoding failure is the error now
  PyErr_SetObject(type, value);
  Py_DECREF(value);
}

}  // namespace kova_python::bind
