// The Windows module's nothrow operator new. The C++ library's own one calls
// the throwing form and catches its std::bad_alloc, so every allocation that
// fails would raise and unwind a C++ exception: on x86_64 Windows that is
// structured exception handling, through the system's unwinder. Here a
// failed allocation is a null result and nothing else, as the rest of the
// module expects; the library's operator delete frees what malloc gave.
#include <cstdlib>
#include <new>

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
