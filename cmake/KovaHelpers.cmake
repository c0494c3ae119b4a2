include_guard(GLOBAL)

# kova_add_gtest(<target> SOURCES ... LIBS ...)
# A GoogleTest executable registered with CTest, one CTest entry per test case.
function(kova_add_gtest target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    KOVA_SHARED_DATA_DIR="${KOVA_SHARED_DATA_DIR}")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "KOVA_SHARED_DATA_DIR=${KOVA_SHARED_DATA_DIR}")
endfunction()

# kova_embed_text(<target> <name> <file>)
# Compiles <file> into <target> unchanged and declares
#   std::string_view kova::embedded::<name>();
# in the generated header <kova/embedded/<name>.hpp>.  The bytes are pulled in
# by the assembler's .incbin, so large tables cost no compile time.
function(kova_embed_text target name file)
  get_filename_component(_abs "${file}" ABSOLUTE)
  set(_gen "${CMAKE_CURRENT_BINARY_DIR}/embedded")
  set(_asm "${_gen}/${name}.S")
  set(_cpp "${_gen}/${name}.cpp")
  set(_hpp "${_gen}/include/kova/embedded/${name}.hpp")
  file(CONFIGURE OUTPUT "${_asm}" CONTENT
"    .section .rodata
    .balign 16
    .globl kova_embedded_${name}_begin
kova_embedded_${name}_begin:
    .incbin \"${_abs}\"
    .globl kova_embedded_${name}_end
kova_embedded_${name}_end:
    .byte 0
    .section .note.GNU-stack,\"\",@progbits
" @ONLY)
  file(CONFIGURE OUTPUT "${_hpp}" CONTENT
"#pragma once
#include <string_view>
namespace kova::embedded {
// The text of ${file}, embedded at build time.
std::string_view ${name}();
}
" @ONLY)
  file(CONFIGURE OUTPUT "${_cpp}" CONTENT
"#include <kova/embedded/${name}.hpp>
extern \"C\" const char kova_embedded_${name}_begin[];
extern \"C\" const char kova_embedded_${name}_end[];
namespace kova::embedded {
std::string_view ${name}() {
  return {kova_embedded_${name}_begin,
          static_cast<std::size_t>(kova_embedded_${name}_end - kova_embedded_${name}_begin)};
}
}
" @ONLY)
  set_source_files_properties("${_asm}" PROPERTIES OBJECT_DEPENDS "${_abs}" LANGUAGE ASM)
  target_sources(${target} PRIVATE "${_asm}" "${_cpp}")
  target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${_gen}/include>")
endfunction()

# kova_component(<name> [DEPS <targets>...])
# A static library from src/**/*.cpp with public headers in include/, and,
# when tests are on, one GoogleTest program <name>-tests from tests/**/*.cpp.
# Files are found by glob, so adding a source file needs no edit here (re-run
# the build; CONFIGURE_DEPENDS notices new files).
function(kova_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  if(NOT _src)
    set(_src "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
  endif()
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
  target_link_libraries(${name} PUBLIC kova-common ${ARG_DEPS})
  if(KOVA_BUILD_TESTS)
    file(GLOB_RECURSE _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
    if(_tests)
      kova_add_gtest(${name}-tests SOURCES ${_tests} LIBS ${name} ${ARG_TEST_DEPS})
      target_include_directories(${name}-tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    endif()
  endif()
endfunction()

# kova_add_fuzzer(<target> SOURCES ... LIBS ...)
# A fuzz target: the sources define
#   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
# Built only with KOVA_BUILD_FUZZERS=ON.  Under clang it links libFuzzer; with
# g++ it links our small mutation driver (cmake/fuzz_driver.cpp): run it as
#   <target> [seconds] [seed files...]
function(kova_add_fuzzer target)
  if(NOT KOVA_BUILD_FUZZERS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/fuzz_driver.cpp")
  endif()
endfunction()
