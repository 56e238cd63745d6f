// UTF-8 and UTF-16 code points, strictly: malformed input is reported, never
// repaired silently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace tacitune::platform {

// Decodes one code point from `text` (with `available` bytes). Returns the
// bytes used, or 0 for an invalid or cut sequence (overlong forms,
// surrogates and values above U+10FFFF are invalid).
std::size_t DecodeUtf8(const unsigned char* text, std::size_t available, char32_t* code_point);

// Decodes one code point, or else the longest start of a well-formed
// sequence that the bytes begin with (at least one byte): the "maximal
// subpart" that a converter replaces with one U+FFFD. Returns the bytes
// used (0 only when `available` is 0); `*valid` says which it was.
std::size_t DecodeUtf8Subpart(const unsigned char* text, std::size_t available, char32_t* code_point, bool* valid);

// Writes the UTF-8 form of `code_point` into `out` (room for 4 bytes) and
// returns its length.
std::size_t EncodeUtf8(char32_t code_point, char* out);

// Decodes one code point from UTF-16 `text` (with `available` units, at
// least 1) and returns the units used: 2 for a surrogate pair, otherwise 1,
// an unpaired surrogate giving U+FFFD. Text is shown, never refused, so
// this one repairs.
std::size_t DecodeUtf16(const WCHAR* text, std::size_t available, char32_t* code_point);
// The same, telling whether the units were well formed (`*valid` false for
// an unpaired surrogate), for converters that may refuse them. Returns 0
// only when `available` is 0.
std::size_t DecodeUtf16(const WCHAR* text, std::size_t available, char32_t* code_point, bool* valid);

// The UTF-8 form of NUL-terminated UTF-16 `text`, unpaired surrogates as
// U+FFFD (DecodeUtf16).
std::string Utf8FromWide(const WCHAR* text);

}  // namespace tacitune::platform
