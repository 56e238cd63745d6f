// UTF-8 and UTF-16, written once for the platform library, the tool and the
// tests. Decoding is strict: overlong forms, surrogates and values above
// U+10FFFF are not UTF-8, and an unpaired surrogate is not UTF-16. Each
// decoder says so (a length of 0, or `*valid`); the string conversions at
// the end repair, putting U+FFFD for what is not well formed, since they
// serve text that is shown or compared, never refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace tacitune {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes one code point from `text` (with `available` bytes). Returns the
// bytes used, or 0 for an invalid or cut sequence.
inline std::size_t DecodeUtf8(const unsigned char* text, std::size_t available, char32_t* code_point) {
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
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code_point = value;
  return length;
}

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
inline std::size_t Utf8SequenceLength(std::string_view text) {
  char32_t ignored;
  return DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), &ignored);
}

// Decodes one code point, or else the longest start of a well-formed
// sequence that the bytes begin with (at least one byte): the "maximal
// subpart" that a converter replaces with one U+FFFD. Returns the bytes
// used (0 only when `available` is 0); `*valid` says which it was.
inline std::size_t DecodeUtf8Subpart(const unsigned char* text, std::size_t available, char32_t* code_point,
                                     bool* valid) {
  if (available == 0) return 0;
  const std::size_t used = DecodeUtf8(text, available, code_point);
  if (used != 0) {
    *valid = true;
    return used;
  }
  *valid = false;
  *code_point = kReplacementCharacter;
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

// Writes the UTF-8 form of `code_point` (a scalar value) into `out` (room
// for 4 bytes) and returns its length.
inline std::size_t EncodeUtf8(char32_t code_point, char* out) {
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

// Decodes one code point from UTF-16 `text` (with `available` units, at
// least 1) and returns the units used: 2 for a surrogate pair, otherwise 1,
// an unpaired surrogate giving U+FFFD.
inline std::size_t DecodeUtf16(const WCHAR* text, std::size_t available, char32_t* code_point) {
  const char32_t unit = text[0];
  if (unit >= 0xD800 && unit <= 0xDBFF && available > 1 && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
    *code_point = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(text[1]) - 0xDC00);
    return 2;
  }
  *code_point = unit >= 0xD800 && unit <= 0xDFFF ? kReplacementCharacter : unit;
  return 1;
}

// The same, telling whether the units were well formed (`*valid` false for
// an unpaired surrogate), for converters that may refuse them. Returns 0
// only when `available` is 0.
inline std::size_t DecodeUtf16(const WCHAR* text, std::size_t available, char32_t* code_point, bool* valid) {
  if (available == 0) return 0;
  const std::size_t used = DecodeUtf16(text, available, code_point);
  *valid = used == 2 || text[0] < 0xD800 || text[0] > 0xDFFF;
  return used;
}

// Writes the UTF-16 form of `code_point` (a scalar value) into `out` (room
// for 2 units) and returns its length: a surrogate pair above U+FFFF.
inline std::size_t EncodeUtf16(char32_t code_point, WCHAR* out) {
  if (code_point < 0x10000) {
    out[0] = static_cast<WCHAR>(code_point);
    return 1;
  }
  const char32_t offset = code_point - 0x10000;
  out[0] = static_cast<WCHAR>(0xD800 + (offset >> 10));
  out[1] = static_cast<WCHAR>(0xDC00 + (offset & 0x3FF));
  return 2;
}

// The UTF-8 form of UTF-16 `text`, each unpaired surrogate as U+FFFD.
inline std::string Utf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t code_point;
    i += DecodeUtf16(text.data() + i, text.size() - i, &code_point);
    char bytes[4];
    out.append(bytes, EncodeUtf8(code_point, bytes));
  }
  return out;
}

// The UTF-16 form of UTF-8 `text`, each byte that does not begin a
// well-formed sequence as one U+FFFD.
inline std::u16string Utf16FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t at = 0; at < text.size();) {
    char32_t code_point = kReplacementCharacter;
    const std::size_t used = DecodeUtf8(bytes + at, text.size() - at, &code_point);
    at += used == 0 ? 1 : used;
    WCHAR units[2];
    out.append(units, EncodeUtf16(used == 0 ? kReplacementCharacter : code_point, units));
  }
  return out;
}

}  // namespace tacitune
