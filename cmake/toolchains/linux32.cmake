# 32-bit Linux (gcc -m32): the platform library, the Linux module, the tool
# and the tests built for i386, where the platform's calling convention is
# __stdcall as on 32-bit Windows, so the same process can also run the real
# 32-bit Windows module.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# SSE2 arithmetic, as the 32-bit Windows module has: floating-point results
# then do not depend on the x87 precision control of the calling thread.
# Windows code calls in with the stack only 4-byte aligned: the platform
# library's functions, and every host object it calls back (the tool's and
# the tests' pins, allocators, graphs), realign what they need themselves.
# 64-bit file offsets, so the tool writes (and the registry store reads)
# files beyond 2 GiB here too: an RF64 render is larger than that.
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse -mincoming-stack-boundary=2 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse -mincoming-stack-boundary=2 -D_FILE_OFFSET_BITS=64")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# Debian ships GoogleTest's 64-bit libraries only; the build makes its own.
set(TACITUNE_GTEST_SOURCES /usr/src/googletest CACHE PATH "GoogleTest sources built inside the build tree")
