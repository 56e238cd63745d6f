// The checks of `tacitune check`: each with a stable identifier (the name a
// filter's expect file and CI refer to), a group, a severity and the rule it
// enforces, in the order they run. The identifiers never change meaning;
// a rule that changes gets a new identifier.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "tools/check/check_outcome.h"

namespace tacitune::host::check {

// Critical: a graph would hang, crash, leak or lose data. Warning: a rule
// broken that a tolerant graph survives.
enum class Severity { kCritical, kWarning };

enum class Group { kModule, kObjects, kFilter, kPins, kStreaming, kPeer, kLeaks };

class Probe;

struct CheckDefinition {
  const char* id;  // "group.rule", lower case with hyphens
  Group group;
  Severity severity;
  const char* rule;  // what the filter must do, for a person
  Outcome (*run)(Probe& probe);
  unsigned timeout_ms;  // the watchdog's bound for the whole check
};

// Every check, group by group in the order of Group.
std::span<const CheckDefinition> AllChecks();
const CheckDefinition* FindCheck(std::string_view id);

const char* GroupName(Group group);
std::optional<Group> GroupByName(std::string_view name);
const char* SeverityName(Severity severity);

// Each group's table, defined in its own file.
std::span<const CheckDefinition> ModuleChecks();
std::span<const CheckDefinition> ObjectChecks();
std::span<const CheckDefinition> FilterChecks();
std::span<const CheckDefinition> PinChecks();
std::span<const CheckDefinition> StreamingChecks();
std::span<const CheckDefinition> PeerChecks();
std::span<const CheckDefinition> LeakChecks();

}  // namespace tacitune::host::check
