// The streaming group: what a connected, running filter delivers.
#include "tools/check/check_registry.h"

namespace tacitune::host::check {

std::span<const CheckDefinition> StreamingChecks() { return {}; }

}  // namespace tacitune::host::check
