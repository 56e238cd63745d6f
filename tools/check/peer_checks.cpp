// The peer group: peers that are hostile but legal.
#include "tools/check/check_registry.h"

namespace tacitune::host::check {

std::span<const CheckDefinition> PeerChecks() { return {}; }

}  // namespace tacitune::host::check
