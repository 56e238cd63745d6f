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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace tacitune::registry {

// The deepest key, counting the hive, as on the platform. Deeper trees are
// neither read nor made.
inline constexpr std::size_t kMaxKeyDepth = 512;
// The longest key name (one level) and value name, in UTF-16 units, as on
// the platform (its registry element size limits). Longer names are neither
// read nor made.
inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxValueNameLength = 16383;
// The largest registry file, in bytes, read or written. A registration
// takes about 1.5 KB, so this holds thousands. It bounds what each change
// costs (parse, format, write and sync of the whole file under the lock) and
// what a hostile file can take: one of the smallest possible lines, two
// million keys, parses in 3 to 4 s into 0.5 GB (0.3 GB in a 32-bit host).
inline constexpr std::size_t kMaxRegistryFileSize = std::size_t{16} << 20;

// A name's length as the limits count it: its UTF-16 units, a byte that is
// not part of well-formed UTF-8 counting as one.
std::size_t NameLength(std::string_view name);

// Orders names by their upper-cased UTF-16 units.
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
bool NamesEqual(std::string_view a, std::string_view b);
// The units that CaseInsensitiveLess compares: two names are equal without
// regard to case exactly when these are equal, and order as these order.
std::u16string FoldedName(std::string_view name);

struct RegistryValue {
  std::string name;  // empty for the default value
  DWORD type = 0;
  std::vector<BYTE> data;
};

// A key's values in the order they were first set, as the platform
// enumerates them, with an index by name beside them, so that a lookup
// costs a logarithm of the count and reading a file stays linear in its
// size. The index maps each name's folded UTF-16 units (FoldedName) to its
// place; it is an ordered map rather than a hash table, since names come
// from files and callers and no choice of names may make it slow.
class ValueList {
 public:
  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  const RegistryValue& operator[](std::size_t index) const { return values_[index]; }
  std::vector<RegistryValue>::const_iterator begin() const { return values_.begin(); }
  std::vector<RegistryValue>::const_iterator end() const { return values_.end(); }

  RegistryValue* Find(std::string_view name);
  const RegistryValue* Find(std::string_view name) const;
  // Replaces the data of an existing value (keeping its place and the case
  // of its name) or appends.
  void Set(std::string_view name, DWORD type, std::vector<BYTE> data);
  bool Remove(std::string_view name);
  void clear();

 private:
  std::vector<RegistryValue> values_;
  std::map<std::u16string, std::size_t> index_;  // folded name -> place in values_
};

struct RegistryKey {
  std::string name;
  ValueList values;
  // Sorted without regard to case, as the platform enumerates subkeys.
  std::map<std::string, std::unique_ptr<RegistryKey>, CaseInsensitiveLess> children;

  RegistryKey* FindChild(std::string_view child_name) const;
  // The existing child of that name, or a new one.
  RegistryKey& ChildOrNew(std::string_view child_name);
  RegistryValue* FindValue(std::string_view value_name) { return values.Find(value_name); }
  const RegistryValue* FindValue(std::string_view value_name) const { return values.Find(value_name); }
  void SetValue(std::string_view value_name, DWORD type, std::vector<BYTE> data) {
    values.Set(value_name, type, std::move(data));
  }
  bool RemoveValue(std::string_view value_name) { return values.Remove(value_name); }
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
// else: deletion entries ("[-...]", "=-"), since a store never writes them,
// names longer than their limits, keys deeper than kMaxKeyDepth, and text
// longer than kMaxRegistryFileSize. Work and memory are linear in the text.
RegistryParseResult ParseRegistryText(std::string_view text);

// Tree -> file text, or nothing when the text would be longer than `limit`
// (the work then stops there). Every key below the root gets a section,
// parents first, spelt with its full path; values are written as "..."
// strings when they are REG_SZ text with one terminator, as dword: when
// REG_DWORD of 4 bytes, as hex: when REG_BINARY, and as hex(type):
// otherwise.
std::optional<std::string> FormatRegistryText(const RegistryKey& root, std::size_t limit = kMaxRegistryFileSize);

}  // namespace tacitune::registry
