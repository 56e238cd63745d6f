// The registry's contents as a tree of keys and values, and its text form:
// the registry-export format ("Windows Registry Editor Version 5.00"), so a
// person can read the file and a Windows machine could import it.
//
// The tree's root stands for the whole file; its children are the hives
// ("HKEY_CLASSES_ROOT", and any other hive a hand-written file names, which
// is kept as it is). Key and value names keep the case they were created
// with and are matched and ordered as the platform does: by their UTF-16
// units, each upper-cased (text/upper_case.h). So "_" (0x5F) sorts after
// every letter, "é" matches "É", and "ß" matches only itself.
//
// ParseRegistryText and FormatRegistryText are pure functions (no I/O, no
// global state), so they can be fuzzed and tested on their own.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace tacitune::registry {

// The deepest key, counting the hive, as on the platform. Deeper trees are
// neither read nor made.
inline constexpr std::size_t kMaxKeyDepth = 512;

// Orders names by their upper-cased UTF-16 units.
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
bool NamesEqual(std::string_view a, std::string_view b);

struct RegistryValue {
  std::string name;  // empty for the default value
  DWORD type = 0;
  std::vector<BYTE> data;
};

struct RegistryKey {
  std::string name;
  // In the order they were first set, as the platform enumerates them.
  std::vector<RegistryValue> values;
  // Sorted without regard to case, as the platform enumerates subkeys.
  std::map<std::string, std::unique_ptr<RegistryKey>, CaseInsensitiveLess> children;

  RegistryKey* FindChild(std::string_view child_name) const;
  // The existing child of that name, or a new one.
  RegistryKey& ChildOrNew(std::string_view child_name);
  RegistryValue* FindValue(std::string_view value_name);
  const RegistryValue* FindValue(std::string_view value_name) const;
  // Replaces the data of an existing value (keeping its place) or appends.
  void SetValue(std::string_view value_name, DWORD type, std::vector<BYTE> data);
  bool RemoveValue(std::string_view value_name);
  std::unique_ptr<RegistryKey> Clone() const;
};

// Deep comparison; names compare exactly (case included).
bool TreesEqual(const RegistryKey& a, const RegistryKey& b);

struct RegistryParseResult {
  bool ok = false;
  std::unique_ptr<RegistryKey> root;  // set when ok
  std::size_t error_line = 0;         // 1-based, when not ok
  std::string error;                  // what was wrong, when not ok
};

// File text -> tree, or the first error. Accepts LF or CRLF line ends, an
// optional UTF-8 byte order mark, ';' comment lines, blank lines, and
// continuation lines (a trailing backslash) in hex data. Refuses anything
// else, including deletion entries ("[-...]", "=-"), since a store never
// writes them.
RegistryParseResult ParseRegistryText(std::string_view text);

// Tree -> file text. Every key below the root gets a section, parents first;
// values are written as "..." strings when they are REG_SZ text with one
// terminator, as dword: when REG_DWORD of 4 bytes, as hex: when REG_BINARY,
// and as hex(type): otherwise.
std::string FormatRegistryText(const RegistryKey& root);

}  // namespace tacitune::registry
