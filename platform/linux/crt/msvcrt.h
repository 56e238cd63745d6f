// The C runtime a mingw-built PE module imports from msvcrt.dll: a small
// layer of our own with msvcrt's calling convention (cdecl) and data
// layouts (16-bit wide characters, msvcrt's FILE and its _iob array,
// Windows locale category numbers), over the host's C library.
#pragma once

#include <string_view>

namespace tacitune::platform::crt {

// The address a module's import of `name` from msvcrt.dll binds to (a
// function, or data for _iob and __mb_cur_max), or null if this layer does
// not provide it.
void* FindExport(std::string_view name);

}  // namespace tacitune::platform::crt
