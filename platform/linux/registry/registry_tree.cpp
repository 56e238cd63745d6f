/*
 * Turns registry-export text into a tree of keys and values and back, and finds names in the tree
 * without regard to case. ParseRegistryText splits the text into lines, walks each section path
 * down from the root with ChildOrNew and stores each value line with SetValue in the key last
 * opened; the first bad line discards the whole tree. FormatRegistryText goes the other way,
 * writing a key before its children. Reader and writer must stay in step: the form AppendValue
 * chooses for a value has to be one that ReadData turns back into the same type and bytes.
 */
#include "platform/linux/registry/registry_tree.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/constants.h"
#include "platform/linux/text/upper_case.h"
#include "platform/linux/text/utf.h"

namespace tacitune::registry {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kOldHeader = "REGEDIT4";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A name's UTF-16 units, upper-cased one by one, as the platform compares
// names. Names are UTF-8 (the ANSI code page); a byte that is not part of a
// well-formed sequence stands for the unit 0xDC00 + byte, a lone surrogate
// that no well-formed text holds, so that distinct names never fold alike.
class FoldedUnits {
 public:
  explicit FoldedUnits(std::string_view name) : name_(name) {}

  // The next unit, or -1 at the end.
  int Next() {
    if (pending_ != 0) {
      const int unit = pending_;
      pending_ = 0;
      return unit;
    }
    if (at_ >= name_.size()) return -1;
    const auto* bytes = reinterpret_cast<const unsigned char*>(name_.data()) + at_;
    if (bytes[0] < 0x80) {
      ++at_;
      return platform::UpperCaseUnit(bytes[0]);
    }
    char32_t code_point = 0;
    const std::size_t used = platform::DecodeUtf8(bytes, name_.size() - at_, &code_point);
    if (used == 0) {
      ++at_;
      return 0xDC00 + bytes[0];
    }
    at_ += used;
    if (code_point < 0x10000) return platform::UpperCaseUnit(static_cast<char16_t>(code_point));
    // A surrogate pair: neither half folds.
    pending_ = static_cast<int>(0xDC00 + ((code_point - 0x10000) & 0x3FF));
    // Example: U+1F600 leaves 0xF600 after the subtraction, giving 0xD83D now and 0xDE00 from
    // `pending_` on the next call.
    return static_cast<int>(0xD800 + ((code_point - 0x10000) >> 10));
  }

 private:
  std::string_view name_;
  std::size_t at_ = 0;
  // The second half of a surrogate pair still to be returned. 0 can mean none, because such a half
  // is at least 0xDC00.
  int pending_ = 0;
};

// <0, 0 or >0 as `a` sorts before, with or after `b`.
int CompareNames(std::string_view a, std::string_view b) {
  FoldedUnits left(a);
  FoldedUnits right(b);
  for (;;) {
    const int x = left.Next();
    const int y = right.Next();
    // The end of a name counts as -1, below every unit, so a prefix sorts first: "ab" against
    // "abc" compares -1 with the unit for "c". Equal results end the loop only when both names
    // have ended.
    if (x != y || x < 0) return x - y;
  }
}

// Also drops '\r', so text with CRLF line ends parses like text with plain line feeds.
std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted string at the start of `s` (which begins with '"'),
// undoing the two escapes. Advances `s` past the closing quote.
bool ReadQuoted(std::string_view& s, std::string& out, std::string& error) {
  out.clear();
  std::size_t i = 1;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\') {
      if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) {
        error = "unknown escape in a quoted string";
        return false;
      }
      out.push_back(s[i + 1]);
      i += 2;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  error = "unterminated quoted string";
  return false;
}

// Comma-separated two-digit hex bytes; an empty list is allowed.
bool ReadHexList(std::string_view s, std::vector<BYTE>& out, std::string& error) {
  out.clear();
  s = TrimLeft(TrimRight(s));
  if (s.empty()) return true;
  while (true) {
    s = TrimLeft(s);
    // Also catches a trailing comma: after "01," nothing is left where a byte must follow.
    if (s.size() < 2 || HexDigit(s[0]) < 0 || HexDigit(s[1]) < 0) {
      error = "malformed hex byte";
      return false;
    }
    out.push_back(static_cast<BYTE>(HexDigit(s[0]) * 16 + HexDigit(s[1])));
    s.remove_prefix(2);
    s = TrimLeft(s);
    if (s.empty()) return true;
    if (s.front() != ',') {
      error = "expected ',' between hex bytes";
      return false;
    }
    s.remove_prefix(1);
  }
}

// Chooses the type by the start of `s`, matching the prefixes in lower case only. On failure
// `type` and `data` may already be partly set, so the caller must drop them.
bool ReadData(std::string_view s, DWORD& type, std::vector<BYTE>& data, std::string& error) {
  s = TrimLeft(s);
  if (!s.empty() && s.front() == '"') {
    std::string text;
    if (!ReadQuoted(s, text, error)) return false;
    if (!TrimLeft(TrimRight(s)).empty()) {
      error = "text after a quoted string";
      return false;
    }
    type = REG_SZ;
    data.assign(text.begin(), text.end());
    // The stored bytes of a string include the terminating zero, which IsPlainText looks for: "ab"
    // becomes 61 62 00.
    data.push_back(0);
    return true;
  }
  if (s.starts_with("dword:")) {
    std::string_view digits = TrimRight(s.substr(6));
    if (digits.empty() || digits.size() > 8) {
      error = "a dword needs 1 to 8 hex digits";
      return false;
    }
    DWORD value = 0;
    for (char c : digits) {
      int d = HexDigit(c);
      if (d < 0) {
        error = "malformed dword";
        return false;
      }
      value = value * 16 + static_cast<DWORD>(d);
    }
    type = REG_DWORD;
    // The lowest byte comes first whatever the host's byte order: dword:00000102 becomes 02 01 00
    // 00.
    data = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
            static_cast<BYTE>(value >> 24)};
    return true;
  }
  if (s.starts_with("hex:")) {
    type = REG_BINARY;
    return ReadHexList(s.substr(4), data, error);
  }
  if (s.starts_with("hex(")) {
    std::size_t close = s.find("):");
    // The digits start at index 4, so a `close` of 4 means no digits and 12 means eight, the most
    // a DWORD holds. In "hex(7):" it is 5.
    if (close == std::string_view::npos || close == 4 || close > 12) {
      error = "malformed hex(type)";
      return false;
    }
    DWORD value = 0;
    for (char c : s.substr(4, close - 4)) {
      int d = HexDigit(c);
      if (d < 0) {
        error = "malformed hex(type)";
        return false;
      }
      value = value * 16 + static_cast<DWORD>(d);
    }
    type = value;
    return ReadHexList(s.substr(close + 2), data, error);
  }
  error = "unknown value data";
  return false;
}

// Tells whether a value line may be continued on the next one. It looks only after the '=' that
// follows the name, so a name containing "hex" does not count. A malformed line gives false and is
// left for the parser to report.
bool IsHexData(std::string_view line) {
  std::size_t eq = std::string_view::npos;
  if (line.starts_with("@")) {
    eq = 1;
  } else if (line.starts_with("\"")) {
    // Skip the quoted name, honouring its escapes.
    std::size_t i = 1;
    while (i < line.size() && line[i] != '"') i += (line[i] == '\\') ? 2 : 1;
    eq = i + 1;
  }
  if (eq >= line.size()) return false;
  std::string_view rest = TrimLeft(line.substr(eq));
  if (rest.empty() || rest.front() != '=') return false;
  rest = TrimLeft(rest.substr(1));
  return rest.starts_with("hex");
}

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// The quoted form fits only a string with exactly one zero, at its end. A line break inside would
// split the line when read back, and an inner or missing zero could not be told from the text, so
// such strings are written as hex(1) instead.
bool IsPlainText(const RegistryValue& value) {
  if (value.type != REG_SZ || value.data.empty() || value.data.back() != 0) return false;
  return std::none_of(value.data.begin(), value.data.end() - 1,
                      [](BYTE b) { return b == 0 || b == '\n' || b == '\r'; });
}

void AppendValue(std::string& out, const RegistryValue& value) {
  std::size_t line_start = out.size();
  if (value.name.empty()) {
    out += "@=";
  } else {
    AppendQuoted(out, value.name);
    out += "=";
  }
  char buffer[32];
  if (IsPlainText(value)) {
    AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size() - 1));
  } else if (value.type == REG_DWORD && value.data.size() == 4) {
    // A REG_DWORD whose data is not four bytes long does not come here; it keeps its exact bytes
    // as hex(4).
    DWORD v = static_cast<DWORD>(value.data[0]) | static_cast<DWORD>(value.data[1]) << 8 |
              static_cast<DWORD>(value.data[2]) << 16 | static_cast<DWORD>(value.data[3]) << 24;
    std::snprintf(buffer, sizeof buffer, "dword:%08x", static_cast<unsigned>(v));
    out += buffer;
  } else {
    if (value.type == REG_BINARY) {
      out += "hex:";
    } else {
      std::snprintf(buffer, sizeof buffer, "hex(%x):", static_cast<unsigned>(value.type));
      out += buffer;
    }
    // Wrapped near 80 columns, as the platform's own export does.
    for (std::size_t i = 0; i < value.data.size(); ++i) {
      std::snprintf(buffer, sizeof buffer, "%02x", static_cast<unsigned>(value.data[i]));
      out += buffer;
      if (i + 1 < value.data.size()) {
        out += ",";
        // The count includes the comma. After "@=hex:" the first line breaks after 23 bytes, as 6
        // + 23 * 3 = 75, and the backslash becomes its 76th character.
        if (out.size() - line_start > 74) {
          out += "\\\n  ";
          line_start = out.size() - 2;
        }
      }
    }
  }
  out += "\n";
}

// Each key gets its own section, even with no values, so empty keys survive a save. Children carry
// the full path joined with backslashes, which ParseRegistryText splits again.
void AppendKey(std::string& out, const RegistryKey& key, const std::string& path) {
  out += "[";
  out += path;
  out += "]\n";
  for (const RegistryValue& value : key.values) AppendValue(out, value);
  out += "\n";
  for (const auto& [name, child] : key.children) AppendKey(out, *child, path + "\\" + child->name);
}

}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const { return CompareNames(a, b) < 0; }

bool NamesEqual(std::string_view a, std::string_view b) { return CompareNames(a, b) == 0; }

RegistryKey* RegistryKey::FindChild(std::string_view child_name) const {
  auto it = children.find(child_name);
  return it == children.end() ? nullptr : it->second.get();
}

// Returns the existing child if one matches, and that child keeps the spelling it was first given.
// A new child takes the given spelling both as its name and as its key in `children`.
RegistryKey& RegistryKey::ChildOrNew(std::string_view child_name) {
  auto it = children.find(child_name);
  if (it != children.end()) return *it->second;
  auto child = std::make_unique<RegistryKey>();
  child->name = std::string(child_name);
  RegistryKey& result = *child;
  children.emplace(std::string(child_name), std::move(child));
  return result;
}

RegistryValue* RegistryKey::FindValue(std::string_view value_name) {
  for (RegistryValue& value : values) {
    if (NamesEqual(value.name, value_name)) return &value;
  }
  return nullptr;
}

const RegistryValue* RegistryKey::FindValue(std::string_view value_name) const {
  return const_cast<RegistryKey*>(this)->FindValue(value_name);
}

// An existing value keeps its place and the spelling of its name; only type and data are replaced.
// If a file names a value twice in one key, the later line therefore wins.
void RegistryKey::SetValue(std::string_view value_name, DWORD type, std::vector<BYTE> data) {
  if (RegistryValue* existing = FindValue(value_name)) {
    existing->type = type;
    existing->data = std::move(data);
    return;
  }
  values.push_back(RegistryValue{std::string(value_name), type, std::move(data)});
}

bool RegistryKey::RemoveValue(std::string_view value_name) {
  auto it = std::find_if(values.begin(), values.end(),
                         [&](const RegistryValue& value) { return NamesEqual(value.name, value_name); });
  if (it == values.end()) return false;
  values.erase(it);
  return true;
}

std::unique_ptr<RegistryKey> RegistryKey::Clone() const {
  auto copy = std::make_unique<RegistryKey>();
  copy->name = name;
  copy->values = values;
  for (const auto& [child_name, child] : children) copy->children.emplace(child_name, child->Clone());
  return copy;
}

// Stricter than lookup: names must match in letter case too, and values must come in the same
// order.
bool TreesEqual(const RegistryKey& a, const RegistryKey& b) {
  if (a.name != b.name || a.values.size() != b.values.size() || a.children.size() != b.children.size()) return false;
  for (std::size_t i = 0; i < a.values.size(); ++i) {
    if (a.values[i].name != b.values[i].name || a.values[i].type != b.values[i].type ||
        a.values[i].data != b.values[i].data) {
      return false;
    }
  }
  auto ia = a.children.begin();
  auto ib = b.children.begin();
  for (; ia != a.children.end(); ++ia, ++ib) {
    if (!TreesEqual(*ia->second, *ib->second)) return false;
  }
  return true;
}

RegistryParseResult ParseRegistryText(std::string_view text) {
  RegistryParseResult result;
  auto root = std::make_unique<RegistryKey>();
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());

  std::vector<std::string_view> lines;
  // Each physical line gets an entry, blank ones too, so that index + 1 is the line number given
  // in errors. The min covers a last line without a line feed.
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(TrimRight(text.substr(0, end)));
    text.remove_prefix(std::min(text.size(), end + 1));
  }
  auto fail = [&](std::size_t line, std::string message) {
    result.ok = false;
    result.root.reset();
    result.error_line = line + 1;
    result.error = std::move(message);
    return std::move(result);
  };
  // Empty text, or just a byte order mark, is an empty registry and needs no header; a single
  // blank line already does.
  if (lines.empty()) {
    result.ok = true;
    result.root = std::move(root);
    return result;
  }
  if (lines[0] != kHeader && lines[0] != kOldHeader) return fail(0, "missing the registry editor header");

  RegistryKey* current = nullptr;
  std::string error;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 3) return fail(i, "malformed key section");
      std::string_view path = line.substr(1, line.size() - 2);
      if (path.front() == '-') return fail(i, "deletion entries are not accepted");
      current = root.get();
      std::size_t depth = 0;
      while (true) {
        std::size_t sep = path.find('\\');
        std::string_view part = path.substr(0, sep);
        if (part.empty()) return fail(i, "empty key name in a section");
        if (++depth > kMaxKeyDepth) return fail(i, "key nested too deeply");
        // Missing parents are created on the way: [A\B\C] alone makes A, then A\B, then A\B\C. A
        // section seen again goes on filling the same key.
        current = &current->ChildOrNew(part);
        if (sep == std::string_view::npos) break;
        path.remove_prefix(sep + 1);
      }
      continue;
    }
    if (current == nullptr) return fail(i, "value outside any key section");

    std::string logical(line);
    // Errors in a continued value name the line where it starts, not the last one joined on.
    std::size_t first_line = i;
    if (IsHexData(line)) {
      // Hex data may continue on the following lines after a backslash.
      while (!logical.empty() && logical.back() == '\\') {
        // The backslash goes and the next line joins without its indent, so "hex:01,\" followed by
        // "  02" reads as "hex:01,02".
        logical.pop_back();
        if (i + 1 >= lines.size()) return fail(first_line, "continuation past the end of the file");
        ++i;
        logical += TrimLeft(lines[i]);
      }
    }
    std::string_view rest = logical;
    std::string name;
    if (rest.front() == '@') {
      rest.remove_prefix(1);
    } else if (rest.front() == '"') {
      if (!ReadQuoted(rest, name, error)) return fail(first_line, error);
      if (name.empty()) return fail(first_line, "an empty value name is written as @");
    } else {
      return fail(first_line, "expected a section, a value or a comment");
    }
    rest = TrimLeft(rest);
    if (rest.empty() || rest.front() != '=') return fail(first_line, "expected '=' after the value name");
    rest.remove_prefix(1);
    if (TrimLeft(rest).starts_with("-")) return fail(first_line, "deletion entries are not accepted");
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!ReadData(rest, type, data, error)) return fail(first_line, error);
    current->SetValue(name, type, std::move(data));
  }
  result.ok = true;
  result.root = std::move(root);
  return result;
}

// Only the root's children are written, each as a top-level section; the root's own name and
// values have no place in the text.
std::string FormatRegistryText(const RegistryKey& root) {
  std::string out;
  out += kHeader;
  out += "\n\n";
  for (const auto& [name, hive] : root.children) AppendKey(out, *hive, hive->name);
  return out;
}

}  // namespace tacitune::registry
