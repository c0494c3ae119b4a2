// Type creation and additions to modules.
#include "kova_python/bind/define.hpp"

#include <unordered_map>

#include <fmt/format.h>

namespace kova_python::bind {
namespace detail {
namespace {

// The storage of every type made here, for the declarations its module
// records.  Filled during module initialisation, under the interpreter lock.
std::unordered_map<const PyTypeObject*, const ClassData*>& class_data_of_types() {
  // Allocated with new and never deleted, so no static destructor runs for the map at exit.
  static auto* known = new std::unordered_map<const PyTypeObject*, const ClassData*>;
  return *known;
}

}  // namespace

// Panics when a callable declares parameters but its lambda cannot receive them; a signature with
// no parameters may use either form.
void check_arity(const CallableInfo& info, bool takes_args) {
  if (!takes_args && !info.sig.params.empty())
    kova::panic("{}() declares parameters, so its lambda must take the arguments (py::Args&)", info.callee);
}

// Used as a creation slot that always fails, setting a TypeError such as cannot create 'Point'
// instances.
PyObject* refuse_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
  return guard<PyObject*>(nullptr, [&]() -> PyObject* {
    Object name = Object::steal(PyType_GetName(type));
    PyErr_Format(PyExc_TypeError, "cannot create '%U' instances", name.get());
    throw ErrorAlreadySet{};
  });
}

PyTypeObject* create_type(std::unique_ptr<ClassData> data, std::size_t basicsize, void (*dealloc_fn)(PyObject*)) {
  // CPython reads method and getset tables up to a zero-filled entry, so one is appended. Empty
  // tables get no sentinel and no slot.
  if (!data->methods.empty()) data->methods.push_back({nullptr, nullptr, 0, nullptr});
  if (!data->getsets.empty()) data->getsets.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
  // Works on a copy, so the dealloc, doc, table and terminating slots are added without changing
  // data->slots.
  std::vector<PyType_Slot> slots = data->slots;
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc_fn)});
  if (!data->doc.empty()) slots.push_back({Py_tp_doc, const_cast<char*>(data->doc.c_str())});
  if (!data->methods.empty()) slots.push_back({Py_tp_methods, data->methods.data()});
  if (!data->getsets.empty()) slots.push_back({Py_tp_getset, data->getsets.data()});
  slots.push_back({0, nullptr});
  // Not a base type (the classes cannot be subclassed), not collected (the
  // wrapped values hold no Python references).
  PyType_Spec type_spec{data->qualified_name.c_str(), static_cast<int>(basicsize), 0, Py_TPFLAGS_DEFAULT,
                   slots.data()};
  PyObject* type = PyType_FromSpec(&type_spec);
  if (!type) throw ErrorAlreadySet{};
  // The type keeps pointers into `data` (its name, methods and properties)
  // for the rest of the process.
  class_data_of_types()[reinterpret_cast<PyTypeObject*>(type)] = data.release();
  return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace detail

// Sets the attribute, then appends the name to __all__, creating __all__ as an empty list on first
// use; adding a name twice appends it twice.
void Module::add(std::string_view name, Object value) {
  std::string key(name);
  if (PyObject_SetAttrString(module_, key.c_str(), value.get()) < 0) throw ErrorAlreadySet{};
  PyObject* dict = PyModule_GetDict(module_);  // borrowed
  if (!dict) throw ErrorAlreadySet{};
  PyObject* all = PyDict_GetItemString(dict, "__all__");  // borrowed
  Object created;
  if (!all) {
    created = Object::steal(PyList_New(0));
    if (PyDict_SetItemString(dict, "__all__", created.get()) < 0) throw ErrorAlreadySet{};
    all = created.get();
  }
  // A module whose __all__ was replaced by a non-list is refused rather than modified.
  if (!PyList_Check(all)) raise(PyExc_TypeError, "__all__ of a module must be a list, not {}", type_name(all));
  Object text_name = text(name);
  if (PyList_Append(all, text_name.get()) < 0) throw ErrorAlreadySet{};
}

namespace {

// The function object of `f` bound to `module`, its `__module__` the
// module's `__name__`.
Object function_object(PyObject* module, const Function& f) {
  Object module_name = Object::steal(PyModule_GetNameObject(module));
  if (!module_name) throw ErrorAlreadySet{};
  // The PyMethodDef lives in f.info, which must outlive the function. module becomes the
  // function's self and module_name its __module__.
  Object fn = Object::steal(PyCFunction_NewEx(const_cast<PyMethodDef*>(&f.info->def), module, module_name.get()));
  if (!fn) throw ErrorAlreadySet{};
  return fn;
}

}  // namespace

// Public functions also go into __all__ and _declarations, whereas add_private only sets the
// attribute.
void Module::add(const Function& f) {
  add(f.info->sig.name, function_object(module_, f));
  record(f.info->sig.name, f.info->declaration);
}

void Module::add_private(const Function& f) {
  Object fn = function_object(module_, f);
  if (PyObject_SetAttrString(module_, f.info->sig.name.c_str(), fn.get()) < 0) throw ErrorAlreadySet{};
}

// Stores declaration under key in the module's _declarations dict, created on first use; a
// repeated key overwrites the earlier entry.
void Module::record(const std::string& key, const std::string& declaration) {
  PyObject* dict = PyModule_GetDict(module_);  // borrowed
  if (!dict) throw ErrorAlreadySet{};
  PyObject* declarations = PyDict_GetItemString(dict, "_declarations");  // borrowed
  Object created;
  if (!declarations) {
    created = Object::steal(PyDict_New());
    if (!created || PyDict_SetItemString(dict, "_declarations", created.get()) < 0) throw ErrorAlreadySet{};
    declarations = created.get();
  }
  if (!PyDict_Check(declarations))
    raise(PyExc_TypeError, "_declarations of a module must be a dict, not {}", type_name(declarations));
  Object value = text(declaration);
  if (PyDict_SetItemString(declarations, key.c_str(), value.get()) < 0) throw ErrorAlreadySet{};
}

void Module::record_class(PyTypeObject* type) {
  auto& known = detail::class_data_of_types();
  auto it = known.find(type);
  // Types not built by create_type have no entry and are skipped silently.
  if (it == known.end()) return;
  for (const auto& [key, declaration] : it->second->declarations) record(key, declaration);
}

}  // namespace kova_python::bind
