// How the loader refuses a malformed PE image: ERROR_BAD_EXE_FORMAT, with
// the reader's words for what is wrong and, for an address that is not
// where it must be, where it lies. The caller puts the module's path in
// front.
#pragma once

#include <cstdint>

#include "kit/result.h"
#include "platform/linux/loader/pe_image.h"

namespace tacitune::platform {

// "<what is wrong>", for `error` (not kNone).
Failure Malformed(pe::PeError error);

// "<what is wrong>: RVA 0x... lies in <where>", for an RVA that is not
// `required` ("executable", "readable") where it lies.
Failure Misplaced(pe::PeError error, const pe::ImageHeaders& headers, std::uint32_t rva, const char* required);

}  // namespace tacitune::platform
