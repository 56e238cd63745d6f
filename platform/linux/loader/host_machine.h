// The processor this process runs on, as the PE loader needs it: which
// images it can run, and the words for one it cannot. Everything in the
// loader that depends on the processor is here (the TEB, which the
// threads share, is kernel/teb.cpp's).
#pragma once

#include "kit/result.h"
#include "platform/linux/loader/pe_image.h"

namespace tacitune::platform {

// Fails with ERROR_BAD_EXE_FORMAT, naming what the image is and what this
// process is, unless the image is for this processor and word size.
Result<void> CheckRunsOnThisMachine(const pe::ImageHeaders& headers);

}  // namespace tacitune::platform
