/*
 * Turns a Json tree into indented text and escapes strings so that an invalid byte sequence still
 * yields valid JSON. Scalars are rendered to their final text when they are built, String()
 * through JsonQuote, so Dump just walks the tree through DumpTo and adds brackets, keys, commas
 * and indentation.
 */
#include "tools/json_text.h"

#include <cstdio>

#include "kit/utf.h"

namespace tacitune::host {

std::string JsonQuote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const size_t length = Utf8SequenceLength(text.substr(i));
    if (length == 0) {
      // The three bytes are U+FFFD in UTF-8. One input byte is skipped, so decoding picks up again
      // at the very next byte.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (length == 2 && static_cast<unsigned char>(c) == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // A C1 control (U+0080 to U+009F), escaped as the C0 ones are: the
      // document is often read on a terminal.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned char>(text[i + 1]));
      out += escaped;
      i += 2;
      continue;
    }
    if (length > 1) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

Json Json::String(std::string_view text) { return Json(Kind::kScalar, JsonQuote(text)); }

std::string Json::Dump() const {
  std::string out;
  DumpTo(out, 0);
  return out + "\n";
}

void Json::DumpTo(std::string& out, int depth) const {
  if (kind_ == Kind::kNull || kind_ == Kind::kScalar) {
    out += text_;
    return;
  }
  const bool object = kind_ == Kind::kObject;
  if (members_.empty()) {
    out += object ? "{}" : "[]";
    return;
  }
  out += object ? "{\n" : "[\n";
  for (size_t i = 0; i < members_.size(); ++i) {
    // Depth counts the enclosing containers, so members of the top-level object get two spaces and
    // its closing brace none.
    out.append(2 * (depth + 1), ' ');
    if (object) out += JsonQuote(members_[i].first) + ": ";
    members_[i].second.DumpTo(out, depth + 1);
    out += i + 1 < members_.size() ? ",\n" : "\n";
  }
  out.append(2 * depth, ' ');
  out += object ? "}" : "]";
}

}  // namespace tacitune::host
