// `tacitune check`: the conformance checker's command.
#pragma once

namespace tacitune::host {

// `argv[0]` is "check"; the rest are its arguments. Returns the exit
// status: 0 when nothing fatal failed, 1 when something did, 2 for a usage
// error.
int RunCheck(int argc, char** argv);

}  // namespace tacitune::host
