# tacitune_add_module(<target> [OUTPUT_NAME <name>] SOURCES <file>...)
#
# A filter module made of the author's sources (which define
# tacitune::ModuleClassTable(), declared in <server/module_class_table.h>)
# and the module sources of the SDK: the five exported entry points
# (DllGetClassObject, DllCanUnloadNow, DllRegisterServer,
# DllUnregisterServer, DllEntryPoint) bound to that table, the compile-time
# ABI checks, and per system:
#
# - Linux: <name>.so, exporting exactly the five names (export map), every
#   symbol resolved at link time, process attach and detach run when it is
#   loaded and unloaded, as the Windows loader does; it links the platform
#   library, which the host (the tacitune tool, a test) has loaded.
# - Windows (mingw-w64): <name>.ax, exporting exactly the five names (a .def
#   bound to the __stdcall-decorated symbols on 32-bit), the C and C++
#   runtimes linked statically so it imports only system DLLs, no stdcall
#   fix-ups, linker warnings as errors.
#
# Everything is compiled as the framework is: no exceptions, hidden
# visibility; on 32-bit Windows with a 4-byte incoming stack alignment and
# SSE2 arithmetic, as the installed toolchain file sets them.
#
# Part of the installed package (lib/cmake/Tacitune); included by
# TacituneConfig.cmake, which sets TACITUNE_MODULE_SOURCE_DIR.
include_guard(GLOBAL)

function(tacitune_add_module target)
  cmake_parse_arguments(M "" "OUTPUT_NAME" "SOURCES" ${ARGN})
  if(NOT M_SOURCES)
    message(FATAL_ERROR "tacitune_add_module(${target}): SOURCES names no file")
  endif()
  if(NOT M_OUTPUT_NAME)
    set(M_OUTPUT_NAME ${target})
  endif()
  set(dir ${TACITUNE_MODULE_SOURCE_DIR})

  add_library(${target} SHARED ${M_SOURCES} ${dir}/exports.cpp ${dir}/abi_checks.cpp)
  # The slot checks fold only when optimised.
  set_source_files_properties(${dir}/abi_checks.cpp TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "-O2")
  target_compile_features(${target} PRIVATE cxx_std_20)
  target_compile_options(${target} PRIVATE -fno-exceptions -fvisibility=hidden -fvisibility-inlines-hidden)
  target_link_libraries(${target} PRIVATE Tacitune::module Tacitune::platform)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${M_OUTPUT_NAME} PREFIX "")

  if(WIN32)
    target_sources(${target} PRIVATE ${dir}/nothrow_new.cpp)
    set_target_properties(${target} PROPERTIES SUFFIX ".ax")
    # The exports under their undecorated names; 32-bit objects carry the
    # __stdcall decoration (Name@bytes of arguments), so there each name is
    # bound to its decorated symbol. PRIVATE keeps them out of the import
    # library: COM finds them with GetProcAddress.
    set(exports DllGetClassObject@12 DllCanUnloadNow@0 DllRegisterServer@0 DllUnregisterServer@0 DllEntryPoint@12)
    set(def "LIBRARY ${M_OUTPUT_NAME}.ax\nEXPORTS\n")
    foreach(export ${exports})
      string(REGEX REPLACE "@.*" "" name ${export})
      if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        string(APPEND def "  ${name} = ${export} PRIVATE\n")
      else()
        string(APPEND def "  ${name} PRIVATE\n")
      endif()
    endforeach()
    set(def_file ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
    file(CONFIGURE OUTPUT ${def_file} CONTENT "${def}")
    target_sources(${target} PRIVATE ${def_file})
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++ LINKER:--disable-stdcall-fixup
                        LINKER:--fatal-warnings)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      target_compile_options(${target} PRIVATE -mincoming-stack-boundary=2 -msse2 -mfpmath=sse)
    endif()
  else()
    target_sources(${target} PRIVATE ${dir}/linux_loader.cpp)
    set_target_properties(${target} PROPERTIES SUFFIX ".so" LINK_DEPENDS ${dir}/exports.map)
    target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
    target_link_options(${target} PRIVATE "LINKER:--version-script=${dir}/exports.map")
    if(NOT CMAKE_CXX_FLAGS MATCHES "sanitize")
      target_link_options(${target} PRIVATE "LINKER:--no-undefined")
    endif()
  endif()
endfunction()
