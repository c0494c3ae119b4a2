// The extension module kova._core.  Multi-phase initialisation: PyInit__core
// only hands out the definition; the interpreter creates the module object
// and runs the exec step below on it.  Nothing else runs at import: every
// table, cache and thread of the other components is made on first use.
#include "kova_python/module.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

namespace kova_python {
namespace {

namespace py = bind;

// Steps 1 to 18: the classes and functions entered in _core itself.
void fill_core(Module& core) {
  add_dose_classes(core);                           // 1
  add_material_class(core);                         // 2
  add_clearance_class(core);                        // 3
  add_photon_continuum_class(core);                 // 4
  add_enrichment(core);                             // 5
  add_nuclide_class(core);                          // 6
  add_reaction_class(core);                         // 7
  add_chain_class(core);                            // 8
  add_element_class(core);                          // 9
  add_transmutation_results(core);                  // 10
  add_transmute_function(core);                     // 10 (transmute)
  add_estimate_classes(core);                       // 11
  add_data_uncertainty_class(core);                 // 12
  add_schedule_items(core);                         // 13
  add_group_structure_functions(core);              // 14
  add_transmutation_conversion_functions(core);     // 15
  add_transport_conversion_functions(core);         // 16
  add_arrow_reader_functions(core);                 // 17
  add_settings_functions(core);                     // 18
  core.add("PlausibilityWarning", py::Object::borrow(py::plausibility_warning_type()));
  add_pickle_state_functions(core);  // private: the state behind pickling
  add_library_schema_function(core);  // private: a section's declared schema
}

void fill_sources(Module& sources) {  // 19
  source::angular::register_distribution_classes(sources);
}

void fill_shapes(Module& shapes) {  // 20
  shapes::register_shape_classes(shapes);
}

void fill_data(Module& data) {  // 21
  add_data_dose_functions(data);
  add_data_reference_functions(data);
  add_data_cache_functions(data);
  add_data_atomic_functions(data);
}

void fill_materials(Module& materials) {  // 22
  add_material_collections(materials);
}

void fill_decay_photons(Module& decay_photons) {  // 23
  add_decay_photon_functions(decay_photons);
}

struct SubmoduleStep {
  const char* name;
  void (*fill)(Module&);
};

constexpr SubmoduleStep SUBMODULES[] = {
    {"sources", fill_sources},               // 19
    {"shapes", fill_shapes},                 // 20
    {"data", fill_data},                     // 21
    {"materials", fill_materials},           // 22
    {"_decay_photons", fill_decay_photons},  // 23
};

void exec_steps(PyObject* module) {
  Module core(module);
  fill_core(core);
  for (const SubmoduleStep& step : SUBMODULES) {
    // Released at the end of the step; the module stays alive through _core
    // and sys.modules (or, after a failure, is dropped unattached).
    py::Object sub = py::Object::steal(PyModule_New(step.name));
    Module filler(sub.get());
    step.fill(filler);
    add_submodule(module, sub.get(), step.name);
  }
  rehome(module);  // 24
}

constexpr const char* DOC =
    "The `kova` wheel's extension module.\n"
    "\n"
    "It is compiled by scikit-build-core from the project's CMake build, against the stable ABI of\n"
    "CPython 3.11 (one binary serves every later version), and links the Arrow C++ libraries of\n"
    "the installed pyarrow wheel.\n"
    "\n"
    "Kova computes the activation and transmutation of materials under neutron irradiation and\n"
    "what they emit afterwards; import it through the `kova` package.";

PyModuleDef_Slot core_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_core)},
    {0, nullptr},
};

PyModuleDef core_def = {
    PyModuleDef_HEAD_INIT,
    "_core",
    DOC,
    0,        // no per-module state
    nullptr,  // no method table: the exec step adds every function
    core_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyModuleDef* core_module_def() { return &core_def; }

int exec_core(PyObject* module) noexcept {
  if (!module) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "kova._core: exec step without a module");
    return -1;
  }
  return bind::guard(-1, [&] {
    if (!PyModule_Check(module))
      bind::raise(PyExc_TypeError, "the exec step of kova._core needs a module, not {}", bind::type_name(module));
    exec_steps(module);
    return 0;
  });
}

void add_submodule(PyObject* parent, PyObject* child, std::string_view name) {
  rehome(child);
  // Entered in the parent under the last component of its own name.
  py::Object child_name = py::Object::steal(PyModule_GetNameObject(child));
  std::string full = py::from_py<std::string>(child_name.get());
  std::string_view bare = full;
  if (auto dot = bare.rfind('.'); dot != std::string_view::npos) bare.remove_prefix(dot + 1);
  Module(parent).add(bare, py::Object::borrow(child));

  py::Object sys = py::Object::steal(PyImport_ImportModule("sys"));
  py::Object modules = py::Object::steal(PyObject_GetAttrString(sys.get(), "modules"));
  for (const std::string& key : {fmt::format("{}._core.{}", PACKAGE, name), fmt::format("{}.{}", PACKAGE, name)}) {
    py::Object k = py::text(key);
    if (PyObject_SetItem(modules.get(), k.get(), child) < 0) throw py::ErrorAlreadySet{};
  }
}

void rehome(PyObject* module) {
  if (!PyModule_Check(module)) py::raise(PyExc_TypeError, "rehome needs a module, not {}", py::type_name(module));
  py::Object target = py::text(fmt::format("{}._core", PACKAGE));
  PyObject* dict = PyModule_GetDict(module);  // borrowed
  if (!dict) throw py::ErrorAlreadySet{};
  py::Object keys = py::Object::steal(PyDict_Keys(dict));
  // Every key is read as text before anything is relabelled.
  std::vector<py::Object> names;
  Py_ssize_t n = PyList_Size(keys.get());
  names.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* key = PyList_GetItem(keys.get(), i);
    (void)py::from_py<std::string>(key);
    names.push_back(py::Object::borrow(key));
  }
  for (const py::Object& name : names) {
    py::Object value = py::Object::steal(PyObject_GetAttr(module, name.get()));
    if (!PyType_Check(value.get())) continue;
    if (PyObject_SetAttrString(value.get(), "__module__", target.get()) < 0) PyErr_Clear();
  }
}

}  // namespace kova_python
