/*
 * Converts characters between UTF-8, UTF-16 and code points, keeping no state between calls. The
 * decoders return how many units they consumed, and a caller advances by that amount until its
 * input is used up. DecodeUtf8 is strict and answers bad input with 0, while DecodeUtf8Subpart and
 * DecodeUtf16 substitute U+FFFD and still consume something, so a loop over them gets past bad
 * input.
 */
#include "platform/linux/text/utf.h"

namespace tacitune::platform {

// Returns 0 for empty, cut-off or malformed input, and then leaves *code_point untouched.
std::size_t DecodeUtf8(const unsigned char* text, std::size_t available, char32_t* code_point) {
  if (available == 0) return 0;
  const unsigned char lead = text[0];
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  std::size_t length;
  char32_t value;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;  // a continuation byte or 0xF8..0xFF cannot start a character
  }
  if (available < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (text[i] & 0x3F);
  }
  // An overlong form carries a value too small for its length: C0 80 decodes to 0, under the
  // two-byte minimum of 0x80.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code_point = value;
  return length;
}

std::size_t DecodeUtf8Subpart(const unsigned char* text, std::size_t available, char32_t* code_point, bool* valid) {
  if (available == 0) return 0;
  const std::size_t used = DecodeUtf8(text, available, code_point);
  if (used != 0) {
    *valid = true;
    return used;
  }
  *valid = false;
  *code_point = 0xFFFD;
  // The bytes allowed after each lead byte: the second byte has a range of
  // its own for E0, ED, F0 and F4 (no overlong forms, surrogates or values
  // above U+10FFFF); every later one is 80..BF.
  const unsigned char lead = text[0];
  std::size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;  // never starts a character
  }
  // The lead byte is already counted, so the result is at least 1. E2 82 41 gives 2, leaving 41 to
  // be decoded as its own character; ED A0 80 gives 1, since A0 is above the limit 9F.
  std::size_t used_bytes = 1;
  while (used_bytes < length && used_bytes < available) {
    const unsigned char next = text[used_bytes];
    if (next < low || next > high) break;
    ++used_bytes;
    low = 0x80;
    high = 0xBF;
  }
  return used_bytes;
}

// The caller passes a valid code point and room for up to 4 bytes; no terminator is added.
std::size_t EncodeUtf8(char32_t code_point, char* out) {
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  if (code_point < 0x80) {
    bytes[0] = static_cast<unsigned char>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    bytes[0] = static_cast<unsigned char>(0xC0 | (code_point >> 6));
    bytes[1] = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point < 0x10000) {
    bytes[0] = static_cast<unsigned char>(0xE0 | (code_point >> 12));
    bytes[1] = static_cast<unsigned char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
    return 3;
  }
  bytes[0] = static_cast<unsigned char>(0xF0 | (code_point >> 18));
  bytes[1] = static_cast<unsigned char>(0x80 | ((code_point >> 12) & 0x3F));
  bytes[2] = static_cast<unsigned char>(0x80 | ((code_point >> 6) & 0x3F));
  bytes[3] = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
  return 4;
}

// Reads text[0] without looking at `available`, so at least one unit must be there. D83D DE00
// gives 0x10000 + 0xF400 + 0x200 = U+1F600.
std::size_t DecodeUtf16(const WCHAR* text, std::size_t available, char32_t* code_point) {
  const char32_t unit = text[0];
  if (unit >= 0xD800 && unit <= 0xDBFF && available > 1 && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
    *code_point = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(text[1]) - 0xDC00);
    return 2;
  }
  *code_point = unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit;
  return 1;
}

std::size_t DecodeUtf16(const WCHAR* text, std::size_t available, char32_t* code_point, bool* valid) {
  if (available == 0) return 0;
  // A genuine U+FFFD in the input decodes to the same value as an unpaired surrogate, so `valid`
  // is judged from the unit, not from the result.
  const std::size_t used = DecodeUtf16(text, available, code_point);
  *valid = used == 2 || text[0] < 0xD800 || text[0] > 0xDFFF;
  return used;
}

// `text` must end with a zero unit, which is not copied. An unpaired surrogate comes out as EF BF
// BD.
std::string Utf8FromWide(const WCHAR* text) {
  std::string out;
  // A unit before the terminator always has one after it, so two are there.
  for (std::size_t i = 0; text[i] != 0;) {
    char32_t code_point;
    i += DecodeUtf16(text + i, 2, &code_point);
    char bytes[4];
    out.append(bytes, EncodeUtf8(code_point, bytes));
  }
  return out;
}

}  // namespace tacitune::platform
