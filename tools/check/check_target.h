// Which module and classes a run checks: the module file named, beside the
// tool, or found through the registry from a class identifier or a filter
// name; and the classes the module serves, learnt by registering it into a
// scratch registry in a child process (the module's own registration is the
// only list of its classes a client can ask for).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kit/result.h"
#include "tools/check/check_probe.h"
#include "tools/check/check_runner.h"

namespace tacitune::host::check {

struct Subject {
  std::string module_path;
  std::optional<CLSID> clsid;  // named by the subject itself (a CLSID or a NAME)
};

// From the command line's subject ("" for the module beside the tool),
// reading the user's registry for a CLSID or NAME.
Result<Subject> ResolveSubject(const std::string& subject);

// The classes to check: `only` alone when given (with its registered name
// if the module registers it), otherwise every filter the module
// registers.
Result<std::vector<Target>> DiscoverTargets(const std::string& module_path, const std::optional<CLSID>& only,
                                            const RunSettings& settings);

}  // namespace tacitune::host::check
