// `tacitune check`: the conformance checker's command, a row of the tool's
// command table.
#pragma once

#include "tools/check/check_options.h"

namespace tacitune::host {

// Runs the checks `options` select. Returns the exit status: 0 when nothing
// fatal failed, 1 when something did, 2 for an unreadable expect file.
int RunCheck(const check::CheckOptions& options);

}  // namespace tacitune::host
