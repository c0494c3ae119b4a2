// The only exported symbol of kova._core.
#include "kova_python/module.hpp"

extern "C" PyMODINIT_FUNC PyInit__core(void) { return PyModuleDef_Init(kova_python::core_module_def()); }
