# 32-bit Windows (i686-w64-mingw32): the target the module is made for.
set(TACITUNE_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
