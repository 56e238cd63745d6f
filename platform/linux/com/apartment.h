// Whether the calling thread may use COM: it has initialised COM itself
// (either kind of apartment), or some thread of the process holds the
// multithreaded apartment open, which an uninitialised thread then joins
// implicitly, as on the platform.
#pragma once

namespace tacitune::platform {

bool ComUsableOnThisThread();

}  // namespace tacitune::platform
