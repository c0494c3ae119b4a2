#pragma once
// Conversions between Python objects and C++ values.
//
//   T from_py<T>(PyObject*)   throws ErrorAlreadySet (TypeError, OverflowError,
//                             ValueError) when the object does not convert
//   Object to_py(value)       a new reference
//
// Specialise `Converter<T>` for further types.
#include <Python.h>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kova/common/error.hpp"
#include "kova_python/bind/borrow.hpp"
#include "kova_python/bind/object.hpp"

namespace kova_python::bind {

template <typename T, typename = void>
struct Converter;  // no conversion for this type

// A Python dict as its (key, value) pairs in the dict's order.
template <typename K, typename V>
struct Dict {
  std::vector<std::pair<K, V>> items;
};

// A type that wraps a native value as a Python class.
template <typename T>
concept Wrapped = requires { T::python_class(); };

template <typename T>
T from_py(PyObject* obj) {
  return Converter<std::remove_cvref_t<T>>::from_py(obj);
}

// `obj` converted to T, or empty when it does not convert (the conversion's
// error is cleared; an error that is not an Exception, such as
// KeyboardInterrupt, still propagates).
template <typename T>
std::optional<T> try_from_py(PyObject* obj) {
  try {
    return from_py<T>(obj);
  } catch (const ErrorAlreadySet&) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
    PyErr_Clear();
    return std::nullopt;
  }
}

template <typename T>
Object to_py(T&& value) {
  return Converter<std::remove_cvref_t<T>>::to_py(std::forward<T>(value));
}

namespace detail {
[[noreturn]] void raise_cannot_convert(PyObject* obj, std::string_view target);
[[noreturn]] void raise_str_for_sequence();
[[noreturn]] void raise_not_sequence(PyObject* obj);
[[noreturn]] void raise_length(std::size_t wanted, std::size_t got);
[[noreturn]] void raise_int_too_big();
[[noreturn]] void raise_out_of_range();
// The items of a sequence that is not a str, as new references.
std::vector<Object> sequence_items(PyObject* obj);
// The pairs of a dict as new references, in the dict's order; panics when the
// dict changes while `visit` runs.
template <typename F>
void for_each_dict_item(PyObject* dict, F&& visit);
long long to_long_long(PyObject* obj);
unsigned long long to_unsigned_long_long(PyObject* obj);
// `o` where it holds an object; a null one (the call that made it failed,
// out of memory most likely, with the Python error set) is thrown as
// ErrorAlreadySet instead of being stored, which would crash.
inline Object made(Object o) {
  if (!o) throw ErrorAlreadySet{};
  return o;
}
}  // namespace detail

// ---- numbers and texts ----------------------------------------------------

template <>
struct Converter<bool> {
  static bool from_py(PyObject* obj) {
    if (obj == Py_True) return true;
    if (obj == Py_False) return false;
    detail::raise_cannot_convert(obj, "bool");
  }
  static Object to_py(bool v) { return Object::borrow(v ? Py_True : Py_False); }
};

template <typename T>
struct Converter<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  // Integers narrower than 64 bits are read as a 64-bit signed value first
  // and then narrowed, so a value that fits 64 bits but not the target gives
  // "out of range integral type conversion attempted" (negative unsigned
  // values included).  64-bit targets use the interpreter's own conversions
  // and messages ("can't convert negative int to unsigned", ...).
  static T from_py(PyObject* obj) {
    if constexpr (sizeof(T) < sizeof(long long)) {
      long long v = detail::to_long_long(obj);
      if (v < static_cast<long long>(std::numeric_limits<T>::min()) ||
          v > static_cast<long long>(std::numeric_limits<T>::max()))
        detail::raise_out_of_range();
      return static_cast<T>(v);
    } else if constexpr (std::is_signed_v<T>) {
      return static_cast<T>(detail::to_long_long(obj));
    } else {
      return static_cast<T>(detail::to_unsigned_long_long(obj));
    }
  }
  static Object to_py(T v) {
    if constexpr (std::is_signed_v<T>) return Object::steal(PyLong_FromLongLong(v));
    else return Object::steal(PyLong_FromUnsignedLongLong(v));
  }
};

template <typename T>
struct Converter<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static T from_py(PyObject* obj) {
    double v = PyFloat_AsDouble(obj);
    if (v == -1.0 && PyErr_Occurred()) throw ErrorAlreadySet{};
    return static_cast<T>(v);
  }
  static Object to_py(T v) { return Object::steal(PyFloat_FromDouble(static_cast<double>(v))); }
};

template <>
struct Converter<std::string> {
  static std::string from_py(PyObject* obj) {
    if (!PyUnicode_Check(obj)) detail::raise_cannot_convert(obj, "str");
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(obj, &n);
    if (!s) throw ErrorAlreadySet{};
    return std::string(s, static_cast<std::size_t>(n));
  }
  static Object to_py(const std::string& s) { return text(s); }
};

template <>
struct Converter<std::string_view> {
  static Object to_py(std::string_view s) { return text(s); }
};

template <>
struct Converter<const char*> {
  static Object to_py(const char* s) { return text(s); }
};
template <>
struct Converter<char*> {
  static Object to_py(const char* s) { return text(s); }
};

// str, or an os.PathLike whose path is a str.
template <>
struct Converter<std::filesystem::path> {
  static std::filesystem::path from_py(PyObject* obj);
  static Object to_py(const std::filesystem::path& p) { return text(p.string()); }
};

// ---- objects ----------------------------------------------------------------

template <>
struct Converter<Object> {
  static Object from_py(PyObject* obj) { return Object::borrow(obj); }
  static Object to_py(Object o) { return o ? o : none(); }
};

// Borrowed, unconverted (valid while the argument is).
template <>
struct Converter<PyObject*> {
  static PyObject* from_py(PyObject* obj) { return obj; }
  static Object to_py(PyObject* obj) { return Object::borrow(obj ? obj : Py_None); }
};

// ---- containers -------------------------------------------------------------

template <typename T>
struct Converter<std::optional<T>> {
  static std::optional<T> from_py(PyObject* obj) {
    if (obj == Py_None) return std::nullopt;
    return bind::from_py<T>(obj);
  }
  template <typename U>
  static Object to_py(U&& v) {
    if (!v) return none();
    return bind::to_py(*std::forward<U>(v));
  }
};

template <typename T>
struct Converter<std::vector<T>> {
  static std::vector<T> from_py(PyObject* obj) {
    std::vector<Object> items = detail::sequence_items(obj);
    std::vector<T> out;
    out.reserve(items.size());
    for (const Object& item : items) out.push_back(bind::from_py<T>(item.get()));
    return out;
  }
  template <typename U>
  static Object to_py(U&& v) {
    Object list = detail::made(Object::steal(PyList_New(static_cast<Py_ssize_t>(v.size()))));
    Py_ssize_t i = 0;
    for (auto&& item : v) {
      Object o = detail::made([&]() -> Object {
        if constexpr (std::is_rvalue_reference_v<U&&>) return bind::to_py(std::move(item));
        else return bind::to_py(item);
      }());
      PyList_SetItem(list.get(), i++, o.release());  // steals
    }
    return list;
  }
};

template <typename T, std::size_t N>
struct Converter<std::array<T, N>> {
  static std::array<T, N> from_py(PyObject* obj) {
    std::vector<Object> items = detail::sequence_items(obj);
    if (items.size() != N) detail::raise_length(N, items.size());
    std::array<T, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = bind::from_py<T>(items[i].get());
    return out;
  }
  static Object to_py(const std::array<T, N>& v) {
    Object list = detail::made(Object::steal(PyList_New(static_cast<Py_ssize_t>(N))));
    for (std::size_t i = 0; i < N; ++i)
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), detail::made(bind::to_py(v[i])).release());
    return list;
  }
};

namespace detail {
template <typename Tuple, std::size_t... I>
Tuple tuple_from_items(const std::vector<Object>& items, std::index_sequence<I...>) {
  // Braced initialisation converts the items left to right.
  return Tuple{bind::from_py<std::tuple_element_t<I, Tuple>>(items[I].get())...};
}
template <typename Tuple, std::size_t... I>
Object tuple_to_py(Tuple&& t, std::index_sequence<I...>) {
  Object out = made(Object::steal(PyTuple_New(sizeof...(I))));
  // The items are made left to right; where one fails, those made are
  // dropped with the tuple.
  (PyTuple_SetItem(out.get(), I, made(bind::to_py(std::get<I>(std::forward<Tuple>(t)))).release()), ...);
  return out;
}
}  // namespace detail

template <typename... Ts>
struct Converter<std::tuple<Ts...>> {
  static std::tuple<Ts...> from_py(PyObject* obj) {
    std::vector<Object> items = detail::sequence_items(obj);
    if (items.size() != sizeof...(Ts)) detail::raise_length(sizeof...(Ts), items.size());
    return detail::tuple_from_items<std::tuple<Ts...>>(items, std::index_sequence_for<Ts...>{});
  }
  template <typename U>
  static Object to_py(U&& t) {
    return detail::tuple_to_py(std::forward<U>(t), std::index_sequence_for<Ts...>{});
  }
};

template <typename A, typename B>
struct Converter<std::pair<A, B>> {
  static std::pair<A, B> from_py(PyObject* obj) {
    std::vector<Object> items = detail::sequence_items(obj);
    if (items.size() != 2) detail::raise_length(2, items.size());
    A a = bind::from_py<A>(items[0].get());
    B b = bind::from_py<B>(items[1].get());
    return {std::move(a), std::move(b)};
  }
  template <typename U>
  static Object to_py(U&& p) {
    return detail::tuple_to_py(std::forward<U>(p), std::index_sequence<0, 1>{});
  }
};

template <typename K, typename V>
struct Converter<Dict<K, V>> {
  static Dict<K, V> from_py(PyObject* obj) {
    if (!PyDict_Check(obj)) detail::raise_cannot_convert(obj, "dict");
    Dict<K, V> out;
    detail::for_each_dict_item(obj, [&](PyObject* k, PyObject* v) {
      K key = bind::from_py<K>(k);
      V value = bind::from_py<V>(v);
      out.items.emplace_back(std::move(key), std::move(value));
    });
    return out;
  }
  template <typename U>
  static Object to_py(U&& d) {
    Object dict = detail::made(Object::steal(PyDict_New()));
    for (auto&& [k, v] : d.items) {
      Object key = detail::made(bind::to_py(k)), value = detail::made(bind::to_py(v));
      if (PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) throw ErrorAlreadySet{};
    }
    return dict;
  }
};

namespace detail {
template <typename Map>
struct MapConverter {
  using K = typename Map::key_type;
  using V = typename Map::mapped_type;
  static Map from_py(PyObject* obj) {
    if (!PyDict_Check(obj)) raise_cannot_convert(obj, "dict");
    Map out;
    for_each_dict_item(obj, [&](PyObject* k, PyObject* v) {
      K key = bind::from_py<K>(k);
      V value = bind::from_py<V>(v);
      out.insert_or_assign(std::move(key), std::move(value));
    });
    return out;
  }
  static Object to_py(const Map& m) {
    Object dict = made(Object::steal(PyDict_New()));
    for (const auto& [k, v] : m) {
      Object key = made(bind::to_py(k)), value = made(bind::to_py(v));
      if (PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) throw ErrorAlreadySet{};
    }
    return dict;
  }
};
}  // namespace detail

template <typename K, typename V, typename C, typename A>
struct Converter<std::map<K, V, C, A>> : detail::MapConverter<std::map<K, V, C, A>> {};
template <typename K, typename V, typename H, typename E, typename A>
struct Converter<std::unordered_map<K, V, H, E, A>> : detail::MapConverter<std::unordered_map<K, V, H, E, A>> {};

// ---- component results and wrapped values ------------------------------------

template <typename T>
struct Converter<kova::Result<T>> {
  template <typename U>
  static Object to_py(U&& r) {
    if (!r) raise_error(r.error());
    if constexpr (std::is_void_v<T>) return none();
    else return bind::to_py(*std::forward<U>(r));
  }
};

template <Wrapped T>
struct Converter<T> {
  // A copy of the value, read under a shared borrow.
  static T from_py(PyObject* obj) { return T(*borrow<T>(obj)); }
  static Object to_py(T&& v) { return wrap<T>(std::move(v)); }
  static Object to_py(const T& v) { return wrap<T>(T(v)); }
};

// ---- helpers ------------------------------------------------------------------

namespace detail {
template <typename F>
void for_each_dict_item(PyObject* dict, F&& visit) {
  // The keys are taken first; converting an entry may run Python code, so
  // the dict is checked for changes after every entry.
  Object keys = Object::steal(PyDict_Keys(dict));
  Py_ssize_t n = PyList_Size(keys.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* key = PyList_GetItem(keys.get(), i);
    PyObject* found = PyDict_GetItemWithError(dict, key);
    if (!found) {
      if (PyErr_Occurred()) throw ErrorAlreadySet{};
      kova::panic("dictionary keys changed during iteration");
    }
    Object value = Object::borrow(found);
    visit(key, value.get());
    if (PyDict_Size(dict) != n) kova::panic("dictionary changed size during iteration");
  }
}
}  // namespace detail

}  // namespace kova_python::bind
