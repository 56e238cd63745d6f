// The braced registry form of a GUID, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
// in upper-case hex, written and read once here: for StringFromGUID2, the
// filter registry's keys and values, and the tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/types.h"

namespace tacitune {

// 38 characters; the writers add a NUL.
inline constexpr std::size_t kGuidTextLength = 38;

namespace guid_text {

template <typename Char>
Char* PutHex(Char* out, std::uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    *out++ = static_cast<Char>(kDigits[(value >> shift) & 0xF]);
  return out;
}

inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace guid_text

// Writes the braced form and a NUL; Char is char or WCHAR.
template <typename Char>
void FormatGuid(REFGUID guid, Char (&text)[kGuidTextLength + 1]) {
  using guid_text::PutHex;
  Char* out = text;
  *out++ = '{';
  out = PutHex(out, guid.Data1, 8);
  *out++ = '-';
  out = PutHex(out, guid.Data2, 4);
  *out++ = '-';
  out = PutHex(out, guid.Data3, 4);
  *out++ = '-';
  out = PutHex(out, guid.Data4[0], 2);
  out = PutHex(out, guid.Data4[1], 2);
  *out++ = '-';
  for (int i = 2; i < 8; ++i) out = PutHex(out, guid.Data4[i], 2);
  *out++ = '}';
  *out = 0;
}

// Accepts exactly the 36 characters between the braces, hex digits in
// either case with dashes at 8, 13, 18 and 23; *guid is written only on
// success.
inline bool ParseGuidDigits(std::string_view text, GUID* guid) {
  if (text.size() != kGuidTextLength - 2) return false;
  std::uint8_t bytes[16];
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    const int high = guid_text::HexDigit(text[i]);
    const int low = guid_text::HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[n++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  guid->Data1 = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
  guid->Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  guid->Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = bytes[8 + i];
  return true;
}

// Accepts exactly the braced form, in either case.
inline bool ParseGuid(std::string_view text, GUID* guid) {
  if (text.size() != kGuidTextLength || text.front() != '{' || text.back() != '}') return false;
  return ParseGuidDigits(text.substr(1, kGuidTextLength - 2), guid);
}

}  // namespace tacitune
