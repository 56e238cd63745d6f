# Shared part of the mingw-w64 cross toolchains. The including file sets
# TACITUNE_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR first.
#
# The win32 threading variant of the compilers is used when it is installed
# under its own name; the system code takes its threads and locks from the
# platform layer, so it needs no threading support from the C++ runtime.
set(CMAKE_SYSTEM_NAME Windows)

find_program(TACITUNE_MINGW_CC NAMES ${TACITUNE_MINGW_TRIPLE}-gcc-win32 ${TACITUNE_MINGW_TRIPLE}-gcc REQUIRED)
find_program(TACITUNE_MINGW_CXX NAMES ${TACITUNE_MINGW_TRIPLE}-g++-win32 ${TACITUNE_MINGW_TRIPLE}-g++ REQUIRED)
find_program(TACITUNE_MINGW_RC NAMES ${TACITUNE_MINGW_TRIPLE}-windres REQUIRED)
set(CMAKE_C_COMPILER ${TACITUNE_MINGW_CC})
set(CMAKE_CXX_COMPILER ${TACITUNE_MINGW_CXX})
set(CMAKE_RC_COMPILER ${TACITUNE_MINGW_RC})

# Look for libraries and headers only in the target's sysroot, for programs
# only on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TACITUNE_MINGW_TRIPLE})
# Installed in a Tacitune SDK (<prefix>/share/tacitune/toolchains), the
# prefix is a root too, so find_package(Tacitune) finds its package there.
get_filename_component(_tt_sdk_prefix ${CMAKE_CURRENT_LIST_DIR}/../../.. ABSOLUTE)
if(EXISTS ${_tt_sdk_prefix}/lib/cmake/Tacitune/TacituneConfig.cmake)
  list(APPEND CMAKE_FIND_ROOT_PATH ${_tt_sdk_prefix})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Link only the system libraries that the targets name (kernel32, ole32,
# advapi32, user32), not CMake's default list of Windows libraries.
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "Libraries linked into every C target")
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "Libraries linked into every C++ target")
