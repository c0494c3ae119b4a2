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
