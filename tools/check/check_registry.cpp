/*
 * Joins the tables of the separate groups into one list and translates between enumerators and the
 * names used on the command line and in reports. The list is built on first use and then shared by
 * the lookups.
 */
#include "tools/check/check_registry.h"

#include <vector>

namespace tacitune::host::check {
namespace {

// Indexed by the value of Group, so the order must follow that enum; GroupName and GroupByName
// both count on it.
constexpr std::string_view kGroupNames[] = {"module", "objects", "filter", "pins", "stream", "peer", "leaks"};

std::vector<CheckDefinition> Collect() {
  std::vector<CheckDefinition> all;
  for (auto group :
       {ModuleChecks(), ObjectChecks(), FilterChecks(), PinChecks(), StreamingChecks(), PeerChecks(), LeakChecks()}) {
    all.insert(all.end(), group.begin(), group.end());
  }
  return all;
}

}  // namespace

std::span<const CheckDefinition> AllChecks() {
  // Never changed once built, so pointers from FindCheck and those kept in a CheckResult stay
  // valid while the program runs.
  static const std::vector<CheckDefinition> all = Collect();
  return all;
}

const CheckDefinition* FindCheck(std::string_view id) {
  for (const CheckDefinition& check : AllChecks()) {
    if (id == check.id) return &check;
  }
  return nullptr;
}

const char* GroupName(Group group) { return kGroupNames[static_cast<int>(group)].data(); }

std::optional<Group> GroupByName(std::string_view name) {
  for (int i = 0; i < static_cast<int>(std::size(kGroupNames)); ++i) {
    if (name == kGroupNames[i]) return static_cast<Group>(i);
  }
  return std::nullopt;
}

const char* SeverityName(Severity severity) { return severity == Severity::kCritical ? "critical" : "warning"; }

// These words also travel over the pipe from Trace::Finish to the runner's parser, which reads
// anything but "pass" and "skip" as a failure; change both sides together.
const char* StatusName(Status status) {
  switch (status) {
    case Status::kPass:
      return "pass";
    case Status::kFail:
      return "fail";
    case Status::kSkip:
      return "skip";
  }
  return "?";
}

}  // namespace tacitune::host::check
