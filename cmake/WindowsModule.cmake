# The Windows side of the module target `tacitune`: the file tacitune.ax,
# its export table, a statically linked runtime, the version resource and
# the compile-time ABI checks. Included from server/CMakeLists.txt once the
# target exists.

set(_tt_module_dir ${CMAKE_SOURCE_DIR}/server)

set_target_properties(tacitune PROPERTIES OUTPUT_NAME tacitune PREFIX "" SUFFIX ".ax")

# Exports: exactly the names in tacitune.def. On 32-bit Windows they are
# bound to their __stdcall-decorated symbols; x86_64 has no decoration, so
# its .def is the same list without the bindings.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_tt_def ${_tt_module_dir}/tacitune.def)
else()
  file(READ ${_tt_module_dir}/tacitune.def _tt_def_text)
  string(REGEX REPLACE "([A-Za-z_][A-Za-z0-9_]*) = [A-Za-z_][A-Za-z0-9_]*@[0-9]+" "\\1" _tt_def_text "${_tt_def_text}")
  set(_tt_def ${CMAKE_CURRENT_BINARY_DIR}/tacitune.def)
  file(CONFIGURE OUTPUT ${_tt_def} CONTENT "${_tt_def_text}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_tt_module_dir}/tacitune.def)
endif()
target_sources(tacitune PRIVATE ${_tt_def})
set_target_properties(tacitune PROPERTIES LINK_DEPENDS ${_tt_def})

# The C and C++ runtimes go into the module, so it imports only system DLLs
# (msvcrt.dll is one of them).
target_link_options(tacitune PRIVATE -static -static-libgcc -static-libstdc++)

# A call declared without __stdcall must not be bound silently to a
# decorated import (its caller would clean the stack the callee already
# cleaned): no stdcall fix-ups, and linker warnings are errors.
target_link_options(tacitune PRIVATE LINKER:--disable-stdcall-fixup LINKER:--fatal-warnings)

# Version resource, numbered from the project version.
enable_language(RC)
set(TACITUNE_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
set(TACITUNE_VERSION_MINOR ${PROJECT_VERSION_MINOR})
set(TACITUNE_VERSION_PATCH ${PROJECT_VERSION_PATCH})
if(TACITUNE_VERSION_PATCH STREQUAL "")
  set(TACITUNE_VERSION_PATCH 0)
endif()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/tacitune_version.h
     CONTENT "// Generated from the project version.
#pragma once
#define TACITUNE_VERSION_MAJOR @TACITUNE_VERSION_MAJOR@
#define TACITUNE_VERSION_MINOR @TACITUNE_VERSION_MINOR@
#define TACITUNE_VERSION_PATCH @TACITUNE_VERSION_PATCH@
#define TACITUNE_VERSION_TEXT \"@TACITUNE_VERSION_MAJOR@.@TACITUNE_VERSION_MINOR@.@TACITUNE_VERSION_PATCH@\"
" @ONLY)
target_sources(tacitune PRIVATE ${_tt_module_dir}/version.rc)
target_include_directories(tacitune PRIVATE ${CMAKE_CURRENT_BINARY_DIR})

# Slots, signatures, calling conventions and record layouts checked by the
# compiler for this target. The slot checks are folded by the optimiser, so
# the file is always optimised.
target_sources(tacitune PRIVATE ${CMAKE_SOURCE_DIR}/platform/abi_checks.cpp)
set_source_files_properties(${CMAKE_SOURCE_DIR}/platform/abi_checks.cpp PROPERTIES COMPILE_OPTIONS "-O2")
