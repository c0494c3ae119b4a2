// Out-of-line parts of the conversions.
#include "kova_python/bind/convert.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace kova_python::bind {

namespace detail {

// A generic conversion failure: a TypeError naming the source object's type and the target text
// the caller passes.
void raise_cannot_convert(PyObject* obj, std::string_view target) {
  raise(PyExc_TypeError, "'{}' object cannot be converted to '{}'", type_name(obj), target);
}

// A str is itself a sequence, so sequence_items refuses it first; otherwise "abc" would convert
// into a list of characters.
void raise_str_for_sequence() {
  raise(PyExc_TypeError, std::string("a str is not accepted where a list is expected"));
}

void raise_not_sequence(PyObject* obj) {
  raise(PyExc_TypeError, "'{}' object is not a sequence", type_name(obj));
}

void raise_length(std::size_t wanted, std::size_t got) {
  raise(PyExc_ValueError, "expected a sequence of length {} (got {})", wanted, got);
}

void raise_int_too_big() { raise(PyExc_OverflowError, std::string("int too big to convert")); }
void raise_out_of_range() {
  raise(PyExc_OverflowError, std::string("out of range integral type conversion attempted"));
}

std::vector<Object> sequence_items(PyObject* obj) {
  if (PyUnicode_Check(obj)) raise_str_for_sequence();
  if (!PySequence_Check(obj)) raise_not_sequence(obj);
  Py_ssize_t n = PySequence_Size(obj);
  if (n < 0) throw ErrorAlreadySet{};
  std::vector<Object> items;
  // A sequence may report any length; reserve only what is surely sane.
  items.reserve(static_cast<std::size_t>(std::min<Py_ssize_t>(n, 1 << 16)));
  // Items are fetched by index from 0 to n-1, each held as an owned Object.
  for (Py_ssize_t i = 0; i < n; ++i) items.push_back(Object::steal(PySequence_GetItem(obj, i)));
  return items;
}

long long to_long_long(PyObject* obj) {
  // PyNumber_Index accepts ints and objects with __index__, so floats are refused instead of being
  // truncated.
  Object index = Object::steal(PyNumber_Index(obj));
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  // overflow becomes +1 or -1 when the value does not fit, and no Python error is set, so the
  // message is raised here.
  if (overflow != 0) raise_int_too_big();
  // -1 is also a valid result; it means failure only when an error is pending.
  if (v == -1 && PyErr_Occurred()) throw ErrorAlreadySet{};
  return v;
}

unsigned long long to_unsigned_long_long(PyObject* obj) {
  Object index = Object::steal(PyNumber_Index(obj));
  // Raises OverflowError "can't convert negative int to unsigned" or
  // "int too big to convert".
  unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  // The same sentinel rule applies: all bits set is both a valid value and the failure marker.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw ErrorAlreadySet{};
  return v;
}

}  // namespace detail

std::filesystem::path Converter<std::filesystem::path>::from_py(PyObject* obj) {
  Object fs = Object::steal(PyOS_FSPath(obj));  // TypeError for other kinds
  // PyOS_FSPath may also return bytes; only str results are accepted, so a bytes path raises
  // TypeError naming the original object's type.
  if (!PyUnicode_Check(fs.get()))
    raise(PyExc_TypeError, "expected str or os.PathLike object, not {}", type_name(obj));
  return std::filesystem::path(Converter<std::string>::from_py(fs.get()));
}

}  // namespace kova_python::bind
