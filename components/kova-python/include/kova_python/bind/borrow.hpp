#pragma once
// Python objects that wrap a native value, their borrow flags and the
// release of the interpreter lock (long native calls that Ctrl-C stops are
// in interrupt.hpp).
//
// Each wrapped object carries a borrow flag: any number of shared borrows
// (calls that read the value) or one exclusive borrow (a call that changes
// it).  A call that cannot get its borrow raises RuntimeError "Already
// borrowed" (exclusive wanted) or "Already mutably borrowed" (shared
// wanted).  Conflicts arise when a call releases the interpreter lock while
// holding a borrow and another thread calls in on the same object.
#include <Python.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "kova_python/bind/object.hpp"

namespace kova_python::bind {

class BorrowFlag {
 public:
  bool try_shared() noexcept {
    std::intptr_t s = state_.load(std::memory_order_relaxed);
    do {
      if (s < 0) return false;
    } while (!state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire));
    return true;
  }
  void release_shared() noexcept { state_.fetch_sub(1, std::memory_order_release); }
  bool try_exclusive() noexcept {
    std::intptr_t expected = 0;
    return state_.compare_exchange_strong(expected, -1, std::memory_order_acquire);
  }
  void release_exclusive() noexcept { state_.store(0, std::memory_order_release); }

 private:
  std::atomic<std::intptr_t> state_{0};  // > 0 readers, -1 one writer
};

// Memory layout of a wrapped object.
template <typename T>
struct Instance {
  PyObject ob_base;
  BorrowFlag flag;
  bool live;  // the value has been constructed
  alignas(T) unsigned char storage[sizeof(T)];

  T& value() noexcept { return *std::launder(reinterpret_cast<T*>(storage)); }
  static Instance* of(PyObject* o) noexcept { return reinterpret_cast<Instance*>(o); }
};

// The Python type of a wrapped type T, created on first use from
// T::python_class() (defined in define.hpp).
template <typename T>
PyTypeObject* type_of();

template <typename T>
bool is_instance(PyObject* obj) {
  return PyObject_TypeCheck(obj, type_of<T>());
}

[[noreturn]] void raise_borrowed();          // "Already borrowed"
[[noreturn]] void raise_mutably_borrowed();  // "Already mutably borrowed"
[[noreturn]] void raise_not_instance(PyObject* obj, PyTypeObject* wanted);

// A shared borrow of a wrapped object's value (holds a reference to it).
template <typename T>
class Shared {
 public:
  explicit Shared(PyObject* obj) {
    if (!is_instance<T>(obj)) raise_not_instance(obj, type_of<T>());
    auto* inst = Instance<T>::of(obj);
    if (!inst->flag.try_shared()) raise_mutably_borrowed();
    inst_ = inst;
    Py_INCREF(obj);
  }
  Shared(Shared&& o) noexcept : inst_(std::exchange(o.inst_, nullptr)) {}
  Shared& operator=(Shared&&) = delete;
  ~Shared() {
    if (inst_) {
      inst_->flag.release_shared();
      Py_DECREF(&inst_->ob_base);
    }
  }
  const T& operator*() const noexcept { return inst_->value(); }
  const T* operator->() const noexcept { return &inst_->value(); }
  PyObject* object() const noexcept { return &inst_->ob_base; }

 private:
  Instance<T>* inst_ = nullptr;
};

// An exclusive borrow of a wrapped object's value (holds a reference to it).
template <typename T>
class Exclusive {
 public:
  explicit Exclusive(PyObject* obj) {
    if (!is_instance<T>(obj)) raise_not_instance(obj, type_of<T>());
    auto* inst = Instance<T>::of(obj);
    if (!inst->flag.try_exclusive()) raise_borrowed();
    inst_ = inst;
    Py_INCREF(obj);
  }
  Exclusive(Exclusive&& o) noexcept : inst_(std::exchange(o.inst_, nullptr)) {}
  Exclusive& operator=(Exclusive&&) = delete;
  ~Exclusive() {
    if (inst_) {
      inst_->flag.release_exclusive();
      Py_DECREF(&inst_->ob_base);
    }
  }
  T& operator*() const noexcept { return inst_->value(); }
  T* operator->() const noexcept { return &inst_->value(); }
  PyObject* object() const noexcept { return &inst_->ob_base; }

 private:
  Instance<T>* inst_ = nullptr;
};

template <typename T>
Shared<T> borrow(PyObject* obj) {
  return Shared<T>(obj);
}
template <typename T>
Exclusive<T> borrow_mut(PyObject* obj) {
  return Exclusive<T>(obj);
}

// A new Python object of T's class holding `value`.
template <typename T>
Object wrap(T value) {
  PyTypeObject* type = type_of<T>();
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  Object obj = Object::steal(alloc(type, 0));
  auto* inst = Instance<T>::of(obj.get());
  new (&inst->flag) BorrowFlag();
  inst->live = false;
  new (inst->storage) T(std::move(value));
  inst->live = true;
  return obj;
}

// Releases the interpreter lock for its lifetime.  No Python object may be
// touched meanwhile; borrows taken before stay held.
class ReleaseGil {
 public:
  ReleaseGil() noexcept : state_(PyEval_SaveThread()) {}
  ~ReleaseGil() { PyEval_RestoreThread(state_); }
  ReleaseGil(const ReleaseGil&) = delete;
  ReleaseGil& operator=(const ReleaseGil&) = delete;

 private:
  PyThreadState* state_;
};

template <typename F>
decltype(auto) without_gil(F&& f) {
  ReleaseGil released;
  return std::forward<F>(f)();
}

}  // namespace kova_python::bind
