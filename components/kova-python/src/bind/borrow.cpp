// Borrow errors.
#include "kova_python/bind/borrow.hpp"

namespace kova_python::bind {

void raise_borrowed() { raise(PyExc_RuntimeError, "Already borrowed"); }

void raise_mutably_borrowed() { raise(PyExc_RuntimeError, "Already mutably borrowed"); }

// Example message: 'str' object cannot be converted to 'Point', using the type's short name.
void raise_not_instance(PyObject* obj, PyTypeObject* wanted) {
  // PyType_GetName returns a new str owned by name, and its UTF-8 text is read while name is still
  // alive.
  Object name = Object::steal(PyType_GetName(wanted));
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(name.get(), &n);
  if (!s) throw ErrorAlreadySet{};
  raise(PyExc_TypeError, "'{}' object cannot be converted to '{}'", type_name(obj),
        std::string_view(s, static_cast<std::size_t>(n)));
}

}  // namespace kova_python::bind
