# 32-bit Windows (i686-w64-mingw32): the target the module is made for.
set(TACITUNE_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)

# Code compiled for 32-bit Windows (the COM runtime, DirectShow, the thread
# start of kernel32) keeps the stack only 4-byte aligned when it calls into
# the module; g++ would otherwise assume 16 and leave over-aligned locals
# unaligned. Functions that need more realign the stack themselves.
#
# Floating point in SSE2 registers, not x87: an x87 result depends on the
# precision control of the calling thread, which the host chooses.
set(CMAKE_C_FLAGS_INIT "-mincoming-stack-boundary=2 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-mincoming-stack-boundary=2 -msse2 -mfpmath=sse")

include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
