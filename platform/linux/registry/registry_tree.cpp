/*
 * Turns registry export text into a tree of keys and values, and such a tree back into text.
 * ParseRegistryText takes the text line by line: a section line walks from the root and picks the
 * current key, and each value line after it goes through ReadData into that key.
 * FormatRegistryText goes the other way, AppendKey recursing over the keys and AppendValue picking
 * a form that ReadData reads back to the same type and bytes. Key comparison and the value index
 * both rest on FoldedUnits, so names that differ in case alone name the same entry. Parsing stops
 * at the first error and hands back no partial tree.
 */
#include "platform/linux/registry/registry_tree.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "kit/utf.h"
#include "platform/constants.h"
#include "platform/linux/text/upper_case.h"

namespace tacitune::registry {
namespace {

// The header FormatRegistryText writes. The parser takes this one or the older one below, and
// reads the rest of the text the same way under either.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kOldHeader = "REGEDIT4";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A name's UTF-16 units, upper-cased one by one, as the platform compares
// names. Names are UTF-8 (the ANSI code page); a byte that is not part of a
// well-formed sequence stands for the unit 0xDC00 + byte, a lone surrogate
// that no well-formed text holds, so that distinct names never fold alike.
class FoldedUnits {
 public:
  // Keeps a view, not a copy: the name's bytes must outlive this object.
  explicit FoldedUnits(std::string_view name) : name_(name) {}

  // The next unit, or -1 at the end.
  int Next() {
    // Zero can mean "nothing held" because the held unit is the second half of a surrogate pair,
    // which is never zero.
    if (pending_ != 0) {
      const int unit = pending_;
      pending_ = 0;
      return unit;
    }
    if (at_ >= name_.size()) return -1;
    const auto* bytes = reinterpret_cast<const unsigned char*>(name_.data()) + at_;
    // ASCII needs no decoding: 'a' (0x61) gives 0x41. A zero byte gives unit 0, which stays
    // distinct from the -1 that marks the end.
    if (bytes[0] < 0x80) {
      ++at_;
      return bytes[0] >= 'a' && bytes[0] <= 'z' ? bytes[0] - ('a' - 'A') : bytes[0];
    }
    char32_t code_point = 0;
    const std::size_t used = DecodeUtf8(bytes, name_.size() - at_, &code_point);
    if (used == 0) {
      // A malformed sequence uses up a single byte, so decoding starts again at the very next one.
      ++at_;
      return 0xDC00 + bytes[0];
    }
    at_ += used;
    WCHAR units[2];
    if (EncodeUtf16(code_point, units) == 1) return platform::UpperCaseUnit(units[0]);
    // A surrogate pair: neither half folds.
    pending_ = units[1];
    return units[0];
  }

 private:
  std::string_view name_;
  std::size_t at_ = 0;
  int pending_ = 0;
};

// <0, 0 or >0 as `a` sorts before, with or after `b`.
int CompareNames(std::string_view a, std::string_view b) {
  FoldedUnits left(a);
  FoldedUnits right(b);
  for (;;) {
    const int x = left.Next();
    const int y = right.Next();
    // Equal and negative means both names ended together, giving 0. If one ends first, its -1 is
    // below every unit, so a prefix sorts first: "AB" against "ABC" gives -1 - 0x43.
    if (x != y || x < 0) return x - y;
  }
}

// Strips '\r' as well, which is how LineReader makes CRLF text read like LF text.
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
      // A backslash must be followed by a backslash or a quote. A lone one at the end is refused
      // too, so the index below never runs past the text.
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
    // After a comma the loop demands another byte, so "01," fails as a malformed byte while "0a,
    // ff" gives 10 and 255.
    s.remove_prefix(1);
  }
}

// Picks the form by its prefix, matched in exact case, from the text after '='. `type` and `data`
// are meaningful when it returns true; on failure `error` says why.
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
    // The stored data includes the terminating NUL that the text form leaves out, so "" becomes
    // one zero byte. AppendValue drops it again.
    data.push_back(0);
    return true;
  }
  if (s.starts_with("dword:")) {
    std::string_view digits = TrimRight(s.substr(6));
    // Eight hex digits fill 32 bits exactly, so the accumulation below cannot overflow.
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
    // Lowest byte first: dword:00000102 is stored as 02 01 00 00.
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
    // The prefix "hex(" is 4 characters long, so a close at 4 means no digits and one beyond 12
    // means more than 8. For "hex(7):" it is at 5, leaving one digit.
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
    // The type number is kept as written, with no check against known types, so data of an
    // unfamiliar type survives a read and a save.
    type = value;
    return ReadHexList(s.substr(close + 2), data, error);
  }
  error = "unknown value data";
  return false;
}

// Tells whether a trailing backslash on this line means continuation. It looks past the name
// first, so a name that itself contains "=hex" does not mislead it. A malformed line gives false
// and is left for the parser to report.
bool IsHexData(std::string_view line) {
  std::size_t eq = std::string_view::npos;
  if (line.starts_with("@")) {
    eq = 1;
  } else if (line.starts_with("\"")) {
    // Skip the quoted name, honouring its escapes.
    std::size_t i = 1;
    while (i < line.size() && line[i] != '"') i += (line[i] == '\\') ? 2 : 1;
    // Just past the closing quote. For an unterminated name this lies beyond the line, which the
    // next test turns into false.
    eq = i + 1;
  }
  if (eq >= line.size()) return false;
  std::string_view rest = TrimLeft(line.substr(eq));
  if (rest.empty() || rest.front() != '=') return false;
  rest = TrimLeft(rest.substr(1));
  return rest.starts_with("hex");
}

// The inverse of ReadQuoted: it escapes just the two characters that ReadQuoted accepts after a
// backslash.
void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// True if the quoted form can carry the data exactly: one NUL, at the end, and no line break,
// which would split the line. Otherwise AppendValue uses hex: the single byte 'a' with no NUL
// becomes hex(1):61. The emptiness test must come before back().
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
    // The reverse of ReadData's split. A REG_DWORD whose data is not 4 bytes long takes the hex
    // form below instead, which keeps its length.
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
        // After "@=hex:" (6 characters) each byte adds 3, so the 23rd brings the line to 75 and
        // the break follows it. The last byte never gets a break, since a backslash there would
        // swallow the next line.
        if (out.size() - line_start > 74) {
          out += "\\\n  ";
          // Counts the two-space indent as part of the new line. The parser trims that indent when
          // it joins the lines.
          line_start = out.size() - 2;
        }
      }
    }
  }
  out += "\n";
}

// Appends the section of `key` and those below it while the text stays
// within `limit`; false once it would not. A value's text is at least one
// byte per byte of data, so a value that cannot fit is refused before its
// text is made.
bool AppendKey(std::string& out, const RegistryKey& key, const std::string& path, std::size_t limit) {
  // The 4 covers the brackets, the newline after them and the blank line that ends the section.
  // The min keeps the unsigned subtraction from wrapping if the text is already past the limit.
  if (path.size() + 4 > limit - std::min(limit, out.size())) return false;
  out += "[";
  out += path;
  out += "]\n";
  for (const RegistryValue& value : key.values) {
    if (value.name.size() + value.data.size() > limit - std::min(limit, out.size())) return false;
    AppendValue(out, value);
    if (out.size() > limit) return false;
  }
  // Reached for a key without values too, so an empty key still has its section and survives a
  // save.
  out += "\n";
  if (out.size() > limit) return false;
  for (const auto& [name, child] : key.children) {
    if (!AppendKey(out, *child, path + "\\" + child->name, limit)) return false;
  }
  return true;
}

// The next line of a text, without its line end, and its 1-based number.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}

  bool Next(std::string_view& line) {
    if (rest_.empty()) return false;
    std::size_t end = rest_.find('\n');
    if (end == std::string_view::npos) end = rest_.size();
    line = TrimRight(rest_.substr(0, end));
    // The last line may lack a newline, and then end + 1 would be past the end, more than
    // remove_prefix allows.
    rest_.remove_prefix(std::min(rest_.size(), end + 1));
    ++number_;
    return true;
  }
  std::size_t number() const { return number_; }

 private:
  std::string_view rest_;
  std::size_t number_ = 0;
};

std::string TooLong(const char* what, std::size_t length, std::size_t limit) {
  return std::string(what) + " of " + std::to_string(length) + " characters, more than the limit of " +
         std::to_string(limit);
}

}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const { return CompareNames(a, b) < 0; }

bool NamesEqual(std::string_view a, std::string_view b) { return CompareNames(a, b) == 0; }

// Counts UTF-16 units, not bytes, and the parser's name limits are measured this way: a two-byte
// letter counts 1, a character that needs a surrogate pair 2, a malformed byte 1.
std::size_t NameLength(std::string_view name) {
  FoldedUnits units(name);
  std::size_t length = 0;
  while (units.Next() >= 0) ++length;
  return length;
}

RegistryKey* RegistryKey::FindChild(std::string_view child_name) const {
  auto it = children.find(child_name);
  return it == children.end() ? nullptr : it->second.get();
}

// An existing child keeps the spelling it was created with, even if `child_name` differs in case.
RegistryKey& RegistryKey::ChildOrNew(std::string_view child_name) {
  auto it = children.find(child_name);
  if (it != children.end()) return *it->second;
  auto child = std::make_unique<RegistryKey>();
  child->name = std::string(child_name);
  // Taken before the move. The key lives on the heap, so the reference stays good when ownership
  // passes to the map.
  RegistryKey& result = *child;
  children.emplace(std::string(child_name), std::move(child));
  return result;
}

std::u16string FoldedName(std::string_view name) {
  std::u16string folded;
  // Enough for any name: no UTF-8 sequence yields more units than it has bytes, the longest being
  // 4 bytes for 2 units.
  folded.reserve(name.size());
  FoldedUnits units(name);
  for (int unit = units.Next(); unit >= 0; unit = units.Next()) folded.push_back(static_cast<char16_t>(unit));
  return folded;
}

// The result points into values_, so do not hold it across a Set, Remove or clear.
RegistryValue* ValueList::Find(std::string_view name) {
  auto it = index_.find(FoldedName(name));
  return it == index_.end() ? nullptr : &values_[it->second];
}

const RegistryValue* ValueList::Find(std::string_view name) const {
  auto it = index_.find(FoldedName(name));
  return it == index_.end() ? nullptr : &values_[it->second];
}

// Replacing a value keeps its place in the list and the spelling of its name; a new name goes at
// the end.
void ValueList::Set(std::string_view name, DWORD type, std::vector<BYTE> data) {
  std::u16string folded = FoldedName(name);
  // One search serves both outcomes: it finds an equal name, or the spot where the new entry
  // belongs.
  auto at = index_.lower_bound(folded);
  if (at != index_.end() && at->first == folded) {
    RegistryValue& existing = values_[at->second];
    existing.type = type;
    existing.data = std::move(data);
    return;
  }
  // The index entry first: if either allocation fails, nothing has changed.
  const auto entry = index_.emplace_hint(at, std::move(folded), values_.size());
  try {
    values_.push_back(RegistryValue{std::string(name), type, std::move(data)});
  } catch (...) {
    // Without this the index would name a place that values_ does not have.
    index_.erase(entry);
    throw;
  }
}

bool ValueList::Remove(std::string_view name) {
  auto it = index_.find(FoldedName(name));
  if (it == index_.end()) return false;
  // Copied out because erasing the index entry on the next line invalidates `it`.
  const std::size_t place = it->second;
  index_.erase(it);
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(place));
  // The places after it move up: linear in the count, as the save that
  // follows every removal is in the file's size.
  for (auto& entry : index_) {
    if (entry.second > place) --entry.second;
  }
  return true;
}

void ValueList::clear() {
  values_.clear();
  index_.clear();
}

// A deep copy: each child is cloned in turn, so changes to the copy leave the source tree alone.
std::unique_ptr<RegistryKey> RegistryKey::Clone() const {
  auto copy = std::make_unique<RegistryKey>();
  copy->name = name;
  copy->values = values;
  for (const auto& [child_name, child] : children) copy->children.emplace(child_name, child->Clone());
  return copy;
}

// Stricter than NamesEqual: a different case in a name or a different order of values makes the
// trees unequal.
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
  // Testing one iterator is enough, as the child counts were found equal above.
  for (; ia != a.children.end(); ++ia, ++ib) {
    if (!TreesEqual(*ia->second, *ib->second)) return false;
  }
  return true;
}

RegistryParseResult ParseRegistryText(std::string_view text) {
  RegistryParseResult result;
  LineReader lines(text);
  // Drops the tree and moves `result` out, so a caller must return at once and not touch `result`
  // again.
  auto fail = [&](std::size_t line, std::string message) {
    result.ok = false;
    result.root.reset();
    result.error_line = line;
    result.error = std::move(message);
    return std::move(result);
  };
  if (text.size() > kMaxRegistryFileSize) {
    return fail(1, "the text is " + std::to_string(text.size()) + " bytes, more than the limit of " +
                       std::to_string(kMaxRegistryFileSize));
  }
  auto root = std::make_unique<RegistryKey>();
  // Skipped before the first line is read, or the header comparison would fail on these bytes.
  if (text.starts_with(kByteOrderMark)) lines = LineReader(text.substr(kByteOrderMark.size()));

  std::string_view line;
  // Empty text, or a byte order mark alone, is a valid store with no keys. Anything longer must
  // start with a header.
  if (!lines.Next(line)) {
    result.ok = true;
    result.root = std::move(root);
    return result;
  }
  if (line != kHeader && line != kOldHeader) return fail(1, "missing the registry editor header");

  RegistryKey* current = nullptr;
  std::string error;
  while (lines.Next(line)) {
    // Kept because continuation lines advance the reader: an error in wrapped data is reported
    // where the value starts.
    const std::size_t first_line = lines.number();
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // The length test refuses "[]" and so guarantees a non-empty path for front() below.
      if (line.back() != ']' || line.size() < 3) return fail(first_line, "malformed key section");
      std::string_view path = line.substr(1, line.size() - 2);
      if (path.front() == '-') return fail(first_line, "deletion entries are not accepted");
      // Each section's path is absolute. Missing parents are created on the way, and a section
      // that appears twice adds to the same key.
      current = root.get();
      std::size_t depth = 0;
      while (true) {
        std::size_t sep = path.find('\\');
        std::string_view part = path.substr(0, sep);
        // Catches a leading, doubled or trailing backslash.
        if (part.empty()) return fail(first_line, "empty key name in a section");
        // The hive counts as level 1. The cap also bounds the recursion of AppendKey, Clone and
        // TreesEqual on a parsed tree.
        if (++depth > kMaxKeyDepth) return fail(first_line, "key nested too deeply");
        if (const std::size_t length = NameLength(part); length > kMaxKeyNameLength) {
          return fail(first_line, TooLong("a key name", length, kMaxKeyNameLength));
        }
        current = &current->ChildOrNew(part);
        if (sep == std::string_view::npos) break;
        path.remove_prefix(sep + 1);
      }
      continue;
    }
    if (current == nullptr) return fail(first_line, "value outside any key section");

    // An owned copy, since continuation lines are appended to it and `line` is a view into the
    // input.
    std::string logical(line);
    if (IsHexData(line)) {
      // Hex data may continue on the following lines after a backslash.
      while (!logical.empty() && logical.back() == '\\') {
        logical.pop_back();
        std::string_view next;
        if (!lines.Next(next)) return fail(first_line, "continuation past the end of the file");
        // The reader has already trimmed the right side, so a backslash followed by spaces still
        // continues.
        logical += TrimLeft(next);
      }
    }
    std::string_view rest = logical;
    std::string name;
    if (rest.front() == '@') {
      // `name` stays empty, which is how the default value is stored; AppendValue writes an empty
      // name back as @.
      rest.remove_prefix(1);
    } else if (rest.front() == '"') {
      if (!ReadQuoted(rest, name, error)) return fail(first_line, error);
      if (name.empty()) return fail(first_line, "an empty value name is written as @");
      if (const std::size_t length = NameLength(name); length > kMaxValueNameLength) {
        return fail(first_line, TooLong("a value name", length, kMaxValueNameLength));
      }
    } else {
      return fail(first_line, "expected a section, a value or a comment");
    }
    rest = TrimLeft(rest);
    if (rest.empty() || rest.front() != '=') return fail(first_line, "expected '=' after the value name");
    rest.remove_prefix(1);
    // Tested before ReadData so that `"x"=-` gets its own message instead of "unknown value data".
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

// Writes the root's children as top-level sections; the root's own name and values are not
// written. Text of exactly `limit` bytes is accepted. Past that the result is nullopt, so a caller
// never receives truncated text.
std::optional<std::string> FormatRegistryText(const RegistryKey& root, std::size_t limit) {
  std::string out;
  out += kHeader;
  out += "\n\n";
  if (out.size() > limit) return std::nullopt;
  for (const auto& [name, hive] : root.children) {
    if (!AppendKey(out, *hive, hive->name, limit)) return std::nullopt;
  }
  return out;
}

}  // namespace tacitune::registry
