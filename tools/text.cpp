/*
 * Turns the host's text and GUIDs from one form to another and prints text with control characters
 * spelled out. PrintText formats first and then filters the whole result through Printable, so
 * characters brought in by arguments are covered too. The functions share no state.
 */
#include "tools/text.h"

#include <cstdarg>
#include <cstdio>

#include "kit/guid_text.h"
#include "kit/utf.h"

namespace tacitune::host {

std::string Narrow(std::u16string_view text) { return Utf8FromUtf16(text); }

std::string Narrow(const WCHAR* text) {
  // A string view built from a null pointer is undefined, so null becomes an empty string here.
  if (!text) return {};
  return Narrow(std::u16string_view(text));
}

std::u16string Widen(std::string_view text) { return Utf16FromUtf8(text); }

namespace {

void AppendEscape(std::string& out, const char* format, unsigned value) {
  char escaped[12];
  std::snprintf(escaped, sizeof escaped, format, value);
  out += escaped;
}

// Code points that change how the text around them reads without showing
// themselves: the bidirectional controls (a module name could make a path
// read backwards) and the line and paragraph separators.
bool Invisible(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto lead = static_cast<unsigned char>(text[0]);
    const size_t length = Utf8SequenceLength(text);
    // Length 0 marks a byte that starts no valid sequence. Testing it first also guarantees that
    // text[1] exists in the C2 branch below.
    if (length == 0 || lead < 0x20 || lead == 0x7F) {
      AppendEscape(out, "\\x%02x", lead);
      // Dropping a single byte lets decoding pick up again at the next one.
      text.remove_prefix(1);
    } else if (lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) {
      // U+0080 to U+009F: a terminal takes U+009B as the start of a command.
      AppendEscape(out, "\\u{%x}", static_cast<unsigned char>(text[1]));
      text.remove_prefix(2);
    } else {
      char32_t code_point = 0;
      DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), length, &code_point);
      if (Invisible(code_point)) {
        AppendEscape(out, "\\u{%x}", static_cast<unsigned>(code_point));
      } else {
        out.append(text.substr(0, length));
      }
      text.remove_prefix(length);
    }
  }
  return out;
}

void PrintText(std::FILE* stream, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  // The measuring pass uses up `args`, so the second pass needs its own copy.
  std::va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (size < 0) {
    va_end(again);
    return;
  }
  std::string text(static_cast<size_t>(size) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(static_cast<size_t>(size));
  const bool line = !text.empty() && text.back() == '\n';
  // Printable would turn this newline into \x0a, as it does one inside the text: "a\nb\n" prints
  // a\x0ab and a line end.
  if (line) text.pop_back();
  text = Printable(text);
  if (line) text += '\n';
  std::fwrite(text.data(), 1, text.size(), stream);
}

std::string GuidText(const GUID& guid) {
  char text[kGuidTextLength + 1];
  FormatGuid(guid, text);
  return text;
}

std::optional<GUID> ParseGuid(std::string_view text) {
  GUID guid{};
  // The length picks the parser: the braced length goes to the kit's ParseGuid, qualified because
  // this function hides that name, and any other length to ParseGuidDigits.
  const bool parsed = text.size() == kGuidTextLength ? tacitune::ParseGuid(text, &guid) : ParseGuidDigits(text, &guid);
  if (!parsed) return std::nullopt;
  return guid;
}

}  // namespace tacitune::host
