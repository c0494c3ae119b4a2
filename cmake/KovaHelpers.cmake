include_guard(GLOBAL)

# kova_add_gtest(<target> SOURCES ... LIBS ...)
# A GoogleTest executable registered with CTest, one CTest entry per test case.
# CTest lists the cases when it starts; the listing may take as long as it
# takes on a loaded machine (the bound only ends a program that hangs, far
# above the seconds a sanitizer build's start takes on a full machine).
function(kova_add_gtest target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    KOVA_SHARED_DATA_DIR="${KOVA_SHARED_DATA_DIR}")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 600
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

# kova_record_layering(<name> <root> [PUBLIC <deps>...] [PRIVATE <deps>...] [TEST <deps>...]
#                      [FLOORS <folders>...])
# Notes which libraries the headers (<root>/include), sources (<root>/src) and
# tests (<root>/tests) of <name> may include, for the include-layering test.
# FLOORS names the library's own folders from the bottom up (the folders
# under include/<namespace>/ and under src/): a file of one floor includes
# only files of its own floor and the floors below it.
function(kova_record_layering name root)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE;TEST;FLOORS" ${ARGN})
  string(REPLACE ";" "," _public "${ARG_PUBLIC}")
  string(REPLACE ";" "," _private "${ARG_PRIVATE}")
  string(REPLACE ";" "," _test "${ARG_TEST}")
  string(REPLACE ";" "," _floors "${ARG_FLOORS}")
  set_property(GLOBAL APPEND PROPERTY KOVA_LAYERING "${name}|${root}|${_public}|${_private}|${_test}|${_floors}")
endfunction()

# kova_add_include_check()
# Registers the CTest "include-layering": it fails when a file includes a
# header of a library its component does not declare, or a header of a higher
# floor of its own component (cmake/check_includes.py).
# Call once, after every component is added.
function(kova_add_include_check)
  get_property(_records GLOBAL PROPERTY KOVA_LAYERING)
  set(_text "")
  foreach(_record IN LISTS _records)
    string(REPLACE "|" "\t" _line "${_record}")
    string(REPLACE "," ";" _line "${_line}")
    string(APPEND _text "${_line}\n")
  endforeach()
  set(_file "${CMAKE_BINARY_DIR}/include_layering.tsv")
  file(WRITE "${_file}" "${_text}")
  add_test(NAME include-layering
           COMMAND "${Python_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/cmake/check_includes.py" "${_file}"
           WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
  # The check itself, on small trees of its own.
  add_test(NAME include-layering-cases
           COMMAND "${Python_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/cmake/check_includes_test.py")
endfunction()

# kova_component(<name> [PUBLIC_DEPS <targets>...] [DEPS <targets>...] [TEST_DEPS <targets>...]
#                [FLOORS <folders>...])
# A static library from src/**/*.cpp with public headers in include/, and,
# when tests are on, one GoogleTest program <name>-tests from tests/**/*.cpp.
# PUBLIC_DEPS are the libraries the public headers include (linked PUBLIC),
# DEPS those only the sources use (linked PRIVATE), TEST_DEPS what the tests
# use besides.  kova-common is always public.  FLOORS orders the component's
# own folders from the bottom up (see kova_record_layering); every header and
# source then lives in one of them.  Files are found by glob, so
# adding a source file needs no edit here (re-run the build; CONFIGURE_DEPENDS
# notices new files).
function(kova_component name)
  cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;DEPS;TEST_DEPS;FLOORS" ${ARGN})
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  if(NOT _src)
    set(_src "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
  endif()
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
  target_link_libraries(${name} PUBLIC kova-common ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
  kova_record_layering(${name} "${CMAKE_CURRENT_SOURCE_DIR}"
    PUBLIC kova-common ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS} TEST ${ARG_TEST_DEPS} FLOORS ${ARG_FLOORS})
  if(KOVA_BUILD_TESTS)
    file(GLOB_RECURSE _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
    if(_tests)
      kova_add_gtest(${name}-tests SOURCES ${_tests} LIBS ${name} ${ARG_DEPS} ${ARG_TEST_DEPS})
      target_include_directories(${name}-tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    endif()
  endif()
endfunction()

# kova_testing_library(<name> [PUBLIC_DEPS <targets>...])
# Fixture writers shared by the tests of several components: a static library
# from testing/src/*.cpp with headers in testing/include, built only with the
# tests.  Test programs that use it name it in TEST_DEPS.
function(kova_testing_library name)
  cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS" ${ARGN})
  if(NOT KOVA_BUILD_TESTS)
    return()
  endif()
  set(_root "${CMAKE_CURRENT_SOURCE_DIR}/testing")
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS "${_root}/src/*.cpp")
  if(_src)
    add_library(${name} STATIC ${_src})
    target_include_directories(${name} PUBLIC "${_root}/include")
    target_link_libraries(${name} PUBLIC kova-common ${ARG_PUBLIC_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${_root}/include")
    target_link_libraries(${name} INTERFACE kova-common ${ARG_PUBLIC_DEPS})
  endif()
  kova_record_layering(${name} "${_root}" PUBLIC kova-common ${ARG_PUBLIC_DEPS})
endfunction()

# kova_add_fuzzer(<target> SOURCES ... LIBS ...)
# A fuzz target: the sources define
#   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
# Built only with KOVA_BUILD_FUZZERS=ON.  Under clang it links libFuzzer; with
# g++ it links our small mutation driver (cmake/fuzz_driver.cpp): run it as
#   <target> [seconds] [-seed=N] [seed files...]
# Its seed files live in fuzz/seeds/<target>/ of the component.  With the
# tests also built, ctest replays the seed files once per target (no
# mutations, so it costs well under a second); scripts/fuzz.sh does the
# timed runs.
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
  if(KOVA_BUILD_TESTS)
    set(_seeds_dir "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds/${target}")
    file(GLOB _seeds CONFIGURE_DEPENDS "${_seeds_dir}/*")
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      if(_seeds)
        add_test(NAME ${target}-seeds COMMAND ${target} -runs=0 "${_seeds_dir}")
      endif()
    else()
      add_test(NAME ${target}-seeds COMMAND ${target} 0 -seed=1 ${_seeds})
    endif()
    if(TEST ${target}-seeds)
      set_tests_properties(${target}-seeds PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
    endif()
  endif()
endfunction()

# kova_add_source_style_check()
# Registers the CTest "source-style": it fails when a C++ source under
# components/ or cmake/ spells a constant kName instead of in capitals, or,
# outside a tests/ folder, opens without a comment saying what it holds
# (cmake/check_source_style.py).
function(kova_add_source_style_check)
  add_test(NAME source-style
           COMMAND "${Python_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/cmake/check_source_style.py" "${PROJECT_SOURCE_DIR}")
  # The check itself, on small trees of its own.
  add_test(NAME source-style-cases
           COMMAND "${Python_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/cmake/check_source_style_test.py")
endfunction()
