# The type stubs of kova._core: after every build of the module, make_stub.py
# imports it from the build tree's package and writes _core.pyi (and one stub
# per public submodule) beside it; the wheel installs them with the package.
# Included from this component's CMakeLists.txt after the step that lays out
# the package in the build tree.

set(_kova_stub_dir "${CMAKE_BINARY_DIR}/python/kova")
set(_kova_stub_env "")
if(KOVA_SANITIZE MATCHES "address")
  # The interpreter is not instrumented: its process must load the
  # sanitizer runtimes before the module.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE _kova_asan_rt OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(_kova_preload "${_kova_asan_rt}")
  if(KOVA_SANITIZE MATCHES "undefined")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
                    OUTPUT_VARIABLE _kova_ubsan_rt OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(APPEND _kova_preload ":${_kova_ubsan_rt}")
  endif()
  set(_kova_stub_env "LD_PRELOAD=${_kova_preload}" "ASAN_OPTIONS=detect_leaks=0")
endif()

add_custom_command(TARGET _core POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E env ${_kova_stub_env}
          "${Python_EXECUTABLE}" "${CMAKE_CURRENT_LIST_DIR}/make_stub.py" "${CMAKE_BINARY_DIR}/python" "${_kova_stub_dir}"
  COMMENT "Writing the type stubs of kova._core"
  VERBATIM)

install(DIRECTORY "${_kova_stub_dir}/" DESTINATION kova FILES_MATCHING PATTERN "*.pyi")

# A change of the generator relinks the module, which runs it again.
set_property(TARGET _core APPEND PROPERTY LINK_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/make_stub.py")
