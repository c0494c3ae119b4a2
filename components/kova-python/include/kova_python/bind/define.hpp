#pragma once
// Definitions of module functions and classes, and additions to modules.
//
// A callable is a declaration (see signature.hpp), a description and a
// capture-less, non-generic lambda.  Each lambda type is defined once: the
// layer keeps the parsed declaration for it on first use and the
// interpreter's function object calls a trampoline made for that lambda.
#include <Python.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kova/common/error.hpp"
#include "kova/common/panic.hpp"
#include "kova_python/bind/args.hpp"
#include "kova_python/bind/borrow.hpp"
#include "kova_python/bind/convert.hpp"
#include "kova_python/bind/object.hpp"

namespace kova_python::bind {

// The package and the extension module every class is named after.
inline constexpr const char* CORE_MODULE_NAME = "kova._core";

namespace detail {

template <typename F>
struct lambda_traits : lambda_traits<decltype(&F::operator())> {};
template <typename C, typename R, typename... A>
struct lambda_traits<R (C::*)(A...) const> {
  using result = R;
  static constexpr std::size_t arity = sizeof...(A);
  template <std::size_t I>
  using arg = std::tuple_element_t<I, std::tuple<A...>>;
};
template <typename C, typename R, typename... A>
struct lambda_traits<R (C::*)(A...) const noexcept> : lambda_traits<R (C::*)(A...) const> {};

template <typename L>
constexpr void check_lambda() {
  static_assert(std::is_class_v<L> && std::is_empty_v<L> && std::is_default_constructible_v<L>,
                "give a lambda that captures nothing");
}

// The per-lambda record: which callable a trampoline belongs to.
template <typename L>
struct Slot {
  static inline CallableInfo* info = nullptr;
};

template <typename>
inline constexpr bool always_false = false;

// Runs `f` and converts its result to a new reference (void gives None).
template <typename F>
Object result_object(F&& f) {
  using R = decltype(f());
  if constexpr (std::is_void_v<R>) {
    f();
    return none();
  } else {
    return bind::to_py(f());
  }
}

// Raises for an error result, with the text of its `to_error`; other results
// are dropped.
template <typename R>
void finish(R&& r) {
  if constexpr (requires { r.has_value(); r.error(); }) {
    using kova::to_error;
    if (!r) raise(PyExc_ValueError, to_error(std::as_const(r).error()).message());
  }
}

// Calls `k(thunk)` where thunk runs the lambda on the receiver, with the
// receiver borrowed as the lambda's first parameter asks for the whole time.
template <typename T, typename L, typename K, typename... X>
decltype(auto) with_receiver(PyObject* self, K&& k, X&&... x) {
  using P = typename lambda_traits<L>::template arg<0>;
  if constexpr (std::is_same_v<P, const T&>) {
    Shared<T> s(self);
    return k([&]() -> decltype(auto) { return L{}(*s, std::forward<X>(x)...); });
  } else if constexpr (std::is_same_v<P, T&>) {
    Exclusive<T> s(self);
    return k([&]() -> decltype(auto) { return L{}(*s, std::forward<X>(x)...); });
  } else if constexpr (std::is_same_v<P, PyObject*>) {
    return k([&]() -> decltype(auto) { return L{}(self, std::forward<X>(x)...); });
  } else {
    static_assert(always_false<L>, "the receiver must be `const T&`, `T&` or `PyObject*`");
  }
}

using FastFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

inline PyCFunction as_cfunction(FastFunction f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// The arity check at definition time: a lambda without `Args&` suits only a
// declaration without parameters.
void check_arity(const CallableInfo& info, bool takes_args);

// ---- trampolines ---------------------------------------------------------------

template <typename L>
PyObject* function_trampoline(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guard<PyObject*>(nullptr, [&] {
    const CallableInfo& info = *Slot<L>::info;
    std::vector<PyObject*> values;
    bind_call(info, args, nargs, kwnames, values);
    Args a(info, values);
    if constexpr (lambda_traits<L>::arity == 1) return result_object([&]() -> decltype(auto) { return L{}(a); }).release();
    else return result_object([&]() -> decltype(auto) { return L{}(); }).release();
  });
}

template <typename T, typename L>
PyObject* method_trampoline(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guard<PyObject*>(nullptr, [&] {
    const CallableInfo& info = *Slot<L>::info;
    std::vector<PyObject*> values;
    bind_call(info, args, nargs, kwnames, values);
    Args a(info, values);
    auto k = [](auto&& thunk) { return result_object(thunk); };
    if constexpr (lambda_traits<L>::arity == 2) return with_receiver<T, L>(self, k, a).release();
    else return with_receiver<T, L>(self, k).release();
  });
}

template <typename L>
PyObject* class_method_trampoline(PyObject* cls, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) noexcept {
  return guard<PyObject*>(nullptr, [&] {
    const CallableInfo& info = *Slot<L>::info;
    std::vector<PyObject*> values;
    bind_call(info, args, nargs, kwnames, values);
    Args a(info, values);
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    if constexpr (lambda_traits<L>::arity == 2) return result_object([&]() -> decltype(auto) { return L{}(type, a); }).release();
    else return result_object([&]() -> decltype(auto) { return L{}(type); }).release();
  });
}

template <typename T, typename L>
PyObject* new_trampoline(PyTypeObject*, PyObject* args, PyObject* kwargs) noexcept {
  return guard<PyObject*>(nullptr, [&] {
    const CallableInfo& info = *Slot<L>::info;
    std::vector<PyObject*> values;
    bind_call(info, args, kwargs, values);
    Args a(info, values);
    auto make = [&]() -> decltype(auto) {
      if constexpr (lambda_traits<L>::arity == 1) return L{}(a);
      else return L{}();
    };
    using R = std::remove_cvref_t<decltype(make())>;
    if constexpr (std::is_same_v<R, T>) {
      return wrap<T>(make()).release();
    } else {
      static_assert(std::is_same_v<R, kova::Result<T>>, "a constructor returns T or kova::Result<T>");
      return wrap<T>(unwrap(make())).release();
    }
  });
}

PyObject* refuse_new(PyTypeObject* type, PyObject*, PyObject*) noexcept;

template <typename T>
void dealloc(PyObject* self) noexcept {
  auto* inst = Instance<T>::of(self);
  PyTypeObject* type = Py_TYPE(self);
  if (inst->live) {
    inst->live = false;
    inst->value().~T();
  }
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

struct PropertyInfo {
  std::string name;
  std::string annotation;  // type-stub metadata
  std::string doc;
  std::string setter_arg;  // the name conversion errors of the setter give
};

template <typename T, typename G>
PyObject* getter_trampoline(PyObject* self, void*) noexcept {
  return guard<PyObject*>(nullptr, [&] {
    return with_receiver<T, G>(self, [](auto&& thunk) { return result_object(thunk); }).release();
  });
}

template <typename T, typename S>
int setter_trampoline(PyObject* self, PyObject* value, void* closure) noexcept {
  return guard<int>(-1, [&] {
    if (!value) raise(PyExc_AttributeError, "property has no deleter");
    const auto* info = static_cast<const PropertyInfo*>(closure);
    Arg v(value, info->setter_arg);
    with_receiver<T, S>(self, [](auto&& thunk) {
      if constexpr (std::is_void_v<decltype(thunk())>) thunk();
      else finish(thunk());
      return 0;
    }, v);
    return 0;
  });
}

template <typename T, typename F>
PyObject* unary_trampoline(PyObject* self) noexcept {
  return guard<PyObject*>(nullptr, [&] {
    return with_receiver<T, F>(self, [](auto&& thunk) { return result_object(thunk); }).release();
  });
}

template <typename T, typename F>
Py_ssize_t len_trampoline(PyObject* self) noexcept {
  return guard<Py_ssize_t>(-1, [&] {
    std::size_t n = with_receiver<T, F>(self, [](auto&& thunk) { return static_cast<std::size_t>(thunk()); });
    if (n > static_cast<std::size_t>(PY_SSIZE_T_MAX))
      raise(PyExc_OverflowError, "cannot fit 'int' into an index-sized integer");
    return static_cast<Py_ssize_t>(n);
  });
}

template <typename T, typename F>
PyObject* getitem_trampoline(PyObject* self, PyObject* key) noexcept {
  return guard<PyObject*>(nullptr, [&] {
    return with_receiver<T, F>(self, [](auto&& thunk) { return result_object(thunk); }, Arg(key, "key")).release();
  });
}

template <typename T, typename F>
int contains_trampoline(PyObject* self, PyObject* item) noexcept {
  return guard<int>(-1, [&] {
    bool found = with_receiver<T, F>(self, [](auto&& thunk) { return static_cast<bool>(thunk()); }, Arg(item, "item"));
    return found ? 1 : 0;
  });
}

inline PyObject* iter_self_trampoline(PyObject* self) noexcept { return Py_NewRef(self); }

template <typename T, typename F>
PyObject* next_trampoline(PyObject* self) noexcept {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    return with_receiver<T, F>(self, [](auto&& thunk) -> PyObject* {
      auto item = thunk();  // std::optional: empty ends the iteration
      if (!item) return nullptr;
      return bind::to_py(std::move(*item)).release();
    });
  });
}

template <typename T, typename F>
PyObject* equality_trampoline(PyObject* a, PyObject* b, int op) noexcept {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    if ((op != Py_EQ && op != Py_NE) || !is_instance<T>(a) || !is_instance<T>(b))
      return Py_NewRef(Py_NotImplemented);
    Shared<T> x(a), y(b);
    bool equal = F{}(*x, *y);
    return Py_NewRef((equal == (op == Py_EQ)) ? Py_True : Py_False);
  });
}

// Storage of a class definition; lives as long as the process once its type
// exists (the type points into it).
struct ClassData {
  std::string name;            // Python name
  std::string qualified_name;  // "kova._core.<name>": the type's tp_name
  std::string doc;
  std::vector<PyMethodDef> methods;
  std::vector<std::shared_ptr<PropertyInfo>> properties;
  std::vector<PyGetSetDef> getsets;
  std::vector<PyType_Slot> slots;
  bool has_constructor = false;
  // "<name>" (the constructor) or "<name>.<member>" -> the member's
  // declaration as written; a property's is "<member>: <annotation>".
  std::vector<std::pair<std::string, std::string>> declarations;
};

// Builds the type from `data` (which it keeps).
PyTypeObject* create_type(std::unique_ptr<ClassData> data, std::size_t basicsize, void (*dealloc_fn)(PyObject*));

}  // namespace detail

// ---- module functions -------------------------------------------------------------

struct Function {
  const CallableInfo* info;
};

template <typename L>
Function function(std::string_view declaration, std::string_view description, L) {
  detail::check_lambda<L>();
  if (!detail::Slot<L>::info) {
    CallableInfo* info = make_callable(declaration, description, false, "");
    detail::check_arity(*info, detail::lambda_traits<L>::arity == 1);
    info->def = {info->sig.name.c_str(), detail::as_cfunction(&detail::function_trampoline<L>),
                 METH_FASTCALL | METH_KEYWORDS, info->doc.c_str()};
    detail::Slot<L>::info = info;
  }
  return Function{detail::Slot<L>::info};
}

// ---- classes ------------------------------------------------------------------------

template <typename T>
class ClassDef {
 public:
  // `description` is the class docstring (after the constructor's text
  // signature, when there is a constructor).
  ClassDef(std::string name, std::string description) : data_(std::make_shared<detail::ClassData>()) {
    data_->name = std::move(name);
    data_->qualified_name = std::string(CORE_MODULE_NAME) + "." + data_->name;
    description_ = std::move(description);
  }

  template <typename L>
  ClassDef& constructor(std::string_view declaration, L) {
    detail::check_lambda<L>();
    CallableInfo* info = define<L>(declaration, "", false, detail::lambda_traits<L>::arity == 1, true);
    if (info->sig.name != data_->name)
      kova::panic("constructor declaration {} does not name the class {}", declaration, data_->name);
    data_->has_constructor = true;
    constructor_doc_ = info->doc;  // the text signature and "--"
    data_->slots.push_back({Py_tp_new, reinterpret_cast<void*>(&detail::new_trampoline<T, L>)});
    return *this;
  }

  template <typename L>
  ClassDef& method(std::string_view declaration, std::string_view description, L) {
    detail::check_lambda<L>();
    CallableInfo* info = define<L>(declaration, description, true, detail::lambda_traits<L>::arity == 2);
    info->def = {info->sig.name.c_str(), detail::as_cfunction(&detail::method_trampoline<T, L>),
                 METH_FASTCALL | METH_KEYWORDS, info->doc.c_str()};
    data_->methods.push_back(info->def);
    return *this;
  }

  template <typename L>
  ClassDef& static_method(std::string_view declaration, std::string_view description, L) {
    detail::check_lambda<L>();
    CallableInfo* info = define<L>(declaration, description, false, detail::lambda_traits<L>::arity == 1);
    info->def = {info->sig.name.c_str(), detail::as_cfunction(&detail::function_trampoline<L>),
                 METH_FASTCALL | METH_KEYWORDS | METH_STATIC, info->doc.c_str()};
    data_->methods.push_back(info->def);
    return *this;
  }

  template <typename L>
  ClassDef& class_method(std::string_view declaration, std::string_view description, L) {
    detail::check_lambda<L>();
    CallableInfo* info = define<L>(declaration, description, false, detail::lambda_traits<L>::arity == 2);
    info->def = {info->sig.name.c_str(), detail::as_cfunction(&detail::class_method_trampoline<L>),
                 METH_FASTCALL | METH_KEYWORDS | METH_CLASS, info->doc.c_str()};
    data_->methods.push_back(info->def);
    return *this;
  }

  // A read-only property.
  template <typename G>
  ClassDef& property(std::string name, std::string annotation, std::string doc, G) {
    detail::check_lambda<G>();
    add_property(std::move(name), std::move(annotation), std::move(doc), "",
                 reinterpret_cast<getter>(&detail::getter_trampoline<T, G>), nullptr);
    return *this;
  }

  // A property with a setter `(T& self, Arg value)`; conversion errors of the
  // value name `setter_arg` (default: the property's name).
  template <typename G, typename S>
  ClassDef& property(std::string name, std::string annotation, std::string doc, G, S,
                     std::string setter_arg = "") {
    detail::check_lambda<G>();
    detail::check_lambda<S>();
    add_property(std::move(name), std::move(annotation), std::move(doc), std::move(setter_arg),
                 reinterpret_cast<getter>(&detail::getter_trampoline<T, G>),
                 reinterpret_cast<setter>(&detail::setter_trampoline<T, S>));
    return *this;
  }

  template <typename F>
  ClassDef& repr(F) {
    return slot<F>(Py_tp_repr, &detail::unary_trampoline<T, F>);
  }
  template <typename F>
  ClassDef& str(F) {
    return slot<F>(Py_tp_str, &detail::unary_trampoline<T, F>);
  }
  template <typename F>
  ClassDef& float_(F) {
    return slot<F>(Py_nb_float, &detail::unary_trampoline<T, F>);
  }
  template <typename F>
  ClassDef& len(F) {
    return slot<F>(Py_mp_length, &detail::len_trampoline<T, F>);
  }
  template <typename F>
  ClassDef& getitem(F) {
    return slot<F>(Py_mp_subscript, &detail::getitem_trampoline<T, F>);
  }
  template <typename F>
  ClassDef& contains(F) {
    return slot<F>(Py_sq_contains, &detail::contains_trampoline<T, F>);
  }
  template <typename F>
  ClassDef& iter(F) {
    return slot<F>(Py_tp_iter, &detail::unary_trampoline<T, F>);
  }
  ClassDef& iter_self() {
    data_->slots.push_back({Py_tp_iter, reinterpret_cast<void*>(&detail::iter_self_trampoline)});
    return *this;
  }
  template <typename F>
  ClassDef& next(F) {
    return slot<F>(Py_tp_iternext, &detail::next_trampoline<T, F>);
  }
  template <typename F>
  ClassDef& equality(F) {
    return slot<F>(Py_tp_richcompare, &detail::equality_trampoline<T, F>);
  }

  // Creates the type object (once per process, through type_of<T>()).
  PyTypeObject* create_type() const {
    auto data = std::make_unique<detail::ClassData>(*data_);
    data->doc = data->has_constructor ? constructor_doc_ + description_ : description_;
    if (!data->has_constructor)
      data->slots.push_back({Py_tp_new, reinterpret_cast<void*>(&detail::refuse_new)});
    return detail::create_type(std::move(data), sizeof(Instance<T>), &detail::dealloc<T>);
  }

 private:
  template <typename L>
  CallableInfo* define(std::string_view declaration, std::string_view description, bool allow_receiver,
                       bool takes_args, bool is_constructor = false) {
    if (!detail::Slot<L>::info) {
      // Binding messages name methods "Class.method" and constructors "Class".
      CallableInfo* info =
          make_callable(declaration, description, allow_receiver, is_constructor ? "" : data_->name);
      detail::check_arity(*info, takes_args);
      detail::Slot<L>::info = info;
    }
    CallableInfo* info = detail::Slot<L>::info;
    data_->declarations.emplace_back(is_constructor ? data_->name : data_->name + "." + info->sig.name,
                                     info->declaration);
    return info;
  }

  void add_property(std::string name, std::string annotation, std::string doc, std::string setter_arg,
                    getter get, setter set) {
    if (!annotation.empty())
      data_->declarations.emplace_back(data_->name + "." + name, name + ": " + annotation);
    auto info = std::make_shared<detail::PropertyInfo>();
    info->name = std::move(name);
    info->annotation = std::move(annotation);
    info->doc = std::move(doc);
    info->setter_arg = setter_arg.empty() ? info->name : std::move(setter_arg);
    data_->getsets.push_back({info->name.c_str(), get, set, info->doc.empty() ? nullptr : info->doc.c_str(),
                              info.get()});
    data_->properties.push_back(std::move(info));
  }

  template <typename F, typename Fn>
  ClassDef& slot(int id, Fn fn) {
    detail::check_lambda<F>();
    data_->slots.push_back({id, reinterpret_cast<void*>(fn)});
    return *this;
  }

  std::shared_ptr<detail::ClassData> data_;
  std::string description_;
  std::string constructor_doc_;
};

template <typename T>
PyTypeObject* type_of() {
  // Created on first use and kept for the life of the process.
  static PyTypeObject* type = nullptr;
  if (!type) {
    PyTypeObject* t = T::python_class().create_type();
    if (!type) type = t;
    else Py_DECREF(t);
  }
  return type;
}

// ---- modules -----------------------------------------------------------------------------

// A module being filled.  Every addition sets the attribute and appends its
// name to the module's `__all__` (created empty on the first addition).
//
// Functions and classes also leave their declarations, as written (with the
// annotations that the text signatures drop), in the module's private dict
// `_declarations`: "f" -> "f(x: float) -> float", "C" -> the constructor's,
// "C.m" -> "m($self, ...) -> ...", "C.p" -> "p: <annotation>" for a
// property.  The type-stub generator reads it; nothing else should.
class Module {
 public:
  explicit Module(PyObject* module) : module_(module) {}
  PyObject* get() const { return module_; }

  void add(std::string_view name, Object value);
  // A module function, under its declared name; its `__module__` is this
  // module's `__name__`.
  void add(const Function& f);
  // A private module function: set as an attribute only, in neither
  // `__all__` nor `_declarations` (so the type stub leaves it out).
  void add_private(const Function& f);
  // A class, under its Python name (its type is created now if needed).
  template <typename T>
  void add_class() {
    PyTypeObject* type = type_of<T>();
    Object name = Object::steal(PyType_GetName(type));
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(name.get(), &n);
    if (!s) throw ErrorAlreadySet{};
    add(std::string_view(s, static_cast<std::size_t>(n)), Object::borrow(reinterpret_cast<PyObject*>(type)));
    record_class(type);
  }

 private:
  void record(const std::string& key, const std::string& declaration);
  void record_class(PyTypeObject* type);

  PyObject* module_;  // borrowed
};

}  // namespace kova_python::bind
