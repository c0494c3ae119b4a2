# Arrow C++ comes from the pyarrow wheel installed in the interpreter we build
# against.  The wheel ships versioned shared objects only; pyarrow's own helper
# creates the unversioned symlinks the linker needs.
if(NOT Python_EXECUTABLE)
  message(FATAL_ERROR "Python_EXECUTABLE must be known before locating Arrow")
endif()
execute_process(
  COMMAND "${Python_EXECUTABLE}" -c
    "import pyarrow as pa; pa.create_library_symlinks(); print(pa.get_include()); print(pa.get_library_dirs()[0]); print(pa.__version__)"
  OUTPUT_VARIABLE _kova_pa_out
  RESULT_VARIABLE _kova_pa_rc
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _kova_pa_rc EQUAL 0)
  message(FATAL_ERROR "pyarrow is not importable from ${Python_EXECUTABLE}; run scripts/install-deps.sh")
endif()
string(REPLACE "\n" ";" _kova_pa_lines "${_kova_pa_out}")
list(GET _kova_pa_lines 0 KOVA_ARROW_INCLUDE_DIR)
list(GET _kova_pa_lines 1 KOVA_ARROW_LIB_DIR)
list(GET _kova_pa_lines 2 KOVA_PYARROW_VERSION)
message(STATUS "Arrow C++ from pyarrow ${KOVA_PYARROW_VERSION}: ${KOVA_ARROW_LIB_DIR}")

find_library(KOVA_ARROW_LIBRARY NAMES arrow PATHS "${KOVA_ARROW_LIB_DIR}" NO_DEFAULT_PATH REQUIRED)
add_library(kova_arrow SHARED IMPORTED GLOBAL)
set_target_properties(kova_arrow PROPERTIES IMPORTED_LOCATION "${KOVA_ARROW_LIBRARY}")
target_include_directories(kova_arrow SYSTEM INTERFACE "${KOVA_ARROW_INCLUDE_DIR}")
add_library(Kova::arrow ALIAS kova_arrow)
