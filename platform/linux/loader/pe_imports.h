// Binding a PE image's imports to what this platform provides: the
// platform library's own exports for the Windows system DLLs it stands in
// for, and the C runtime layer (crt/) for msvcrt.dll. Nothing else is
// provided, and nothing by ordinal.
#pragma once

#include <string>

#include "kit/result.h"
#include "platform/linux/loader/pe_image.h"

namespace tacitune::platform {

// Fills every import slot of the laid-out image. As on Windows, the load
// fails before any of the module's code has run for an import table that
// is malformed or too large (ERROR_BAD_EXE_FORMAT), a DLL nothing provides
// (ERROR_MOD_NOT_FOUND) or a function nothing provides
// (ERROR_PROC_NOT_FOUND, named DLL!function or DLL!#ordinal). The message
// names the module by `path`.
Result<void> BindImports(const pe::ImageView& view, const std::string& path);

}  // namespace tacitune::platform
