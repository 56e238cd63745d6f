// Wide-string helpers shared by the filter and the pins: names are
// NUL-terminated UTF-16, owned on the ordinary heap, and reported through
// fixed fields of the platform's records.
#pragma once

#include <cstddef>
#include <new>

#include "kit/owned.h"
#include "platform/types.h"

namespace tacitune {

// Number of UTF-16 units before the terminating NUL; 0 for null.
inline std::size_t WideLength(const WCHAR* text) {
  std::size_t length = 0;
  if (text) {
    while (text[length] != 0) ++length;
  }
  return length;
}

// Copies `source` into a field of `capacity` units: at most capacity - 1
// units, always followed by a NUL. A capacity of 0 writes nothing; a null
// source gives the empty string.
inline void CopyWideBounded(WCHAR* field, std::size_t capacity, const WCHAR* source) {
  if (capacity == 0) return;
  std::size_t i = 0;
  if (source) {
    for (; i + 1 < capacity && source[i] != 0; ++i) field[i] = source[i];
  }
  field[i] = 0;
}

// A heap copy of `source` with its terminator, to be freed with
// FreeWide; null for a null source or when memory is short.
inline WCHAR* DuplicateWide(const WCHAR* source) {
  if (!source) return nullptr;
  const std::size_t units = WideLength(source) + 1;
  WCHAR* copy = new (std::nothrow) WCHAR[units];
  if (!copy) return nullptr;
  for (std::size_t i = 0; i < units; ++i) copy[i] = source[i];
  return copy;
}

inline void FreeWide(WCHAR* text) { delete[] text; }

// A name made by DuplicateWide, owned.
struct WideNameFree {
  using Resource = WCHAR*;
  static constexpr WCHAR* kEmpty = nullptr;
  static void Close(WCHAR* name) { FreeWide(name); }
};
using OwnedName = Owned<WideNameFree>;

}  // namespace tacitune
