/*
 * Converts a GUID to its braced text and back. Both writers share one template, so the 8-bit and
 * UTF-16 forms cannot differ. The parser gathers sixteen bytes in text order before it builds the
 * fields, so the result does not depend on the machine's byte order.
 */
#include "platform/linux/text/guid_format.h"

#include <cstdint>

namespace tacitune::platform {
namespace {

// Writes exactly `digits` digits, highest first, so leading zeros are kept: 0x2A with 4 digits
// gives "002A". Returns the position after the last one.
template <typename Char>
Char* PutHex(Char* out, std::uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    *out++ = static_cast<Char>(kDigits[(value >> shift) & 0xF]);
  return out;
}

template <typename Char>
void Format(REFGUID guid, Char* out) {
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

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void FormatGuid(REFGUID guid, char (&out)[kGuidTextLength + 1]) { Format(guid, out); }

void FormatGuid(REFGUID guid, WCHAR (&out)[kGuidTextLength + 1]) { Format(guid, out); }

// `guid` is written only after the whole text is accepted, so a failed parse leaves it unchanged.
bool ParseGuid(std::string_view text, GUID* guid) {
  if (text.size() != kGuidTextLength || text.front() != '{' || text.back() != '}') return false;
  std::uint8_t bytes[16];
  std::size_t n = 0;
  for (std::size_t i = 1; i < kGuidTextLength - 1;) {
    // Hyphen positions, with the opening brace at 0. Every group between them has an even digit
    // count, so a pair never straddles a hyphen.
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[n++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  guid->Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
                static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  guid->Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  guid->Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = bytes[8 + i];
  return true;
}

}  // namespace tacitune::platform
