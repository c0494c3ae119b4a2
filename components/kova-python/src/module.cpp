// The extension module kova._core.  Multi-phase initialisation: the init
// function only hands out the module definition; the exec step fills the
// module.  Nothing else runs at import.
#include <Python.h>

namespace {

int exec_core(PyObject* module) {
  PyObject* all = PyList_New(0);
  if (!all) return -1;
  if (PyModule_AddObject(module, "__all__", all) < 0) {
    Py_DECREF(all);
    return -1;
  }
  return 0;
}

PyModuleDef_Slot core_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_core)},
    {0, nullptr},
};

PyModuleDef core_def = {
    PyModuleDef_HEAD_INIT,
    "_core",
    "Activation and transmutation of materials under neutron irradiation.",
    0,
    nullptr,
    core_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" PyMODINIT_FUNC PyInit__core(void) { return PyModuleDef_Init(&core_def); }
