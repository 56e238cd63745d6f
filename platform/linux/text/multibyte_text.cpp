// MultiByteToWideChar. The ANSI code page here is UTF-8 (65001), as on a
// Windows system set to use UTF-8 for worldwide language support: CP_ACP,
// CP_OEMCP and CP_THREAD_ACP convert exactly as CP_UTF8, under its rules.
// Flags must be 0 or MB_ERR_INVALID_CHARS (else ERROR_INVALID_FLAGS). An
// invalid sequence fails the call with ERROR_NO_UNICODE_TRANSLATION under
// MB_ERR_INVALID_CHARS; without it, each maximal invalid subpart becomes one
// U+FFFD and the call succeeds.
#include <cstring>

#include "kit/utf.h"
#include "platform/platform.h"

using tacitune::DecodeUtf8Subpart;
using tacitune::EncodeUtf16;

namespace {

bool IsUtf8CodePage(UINT code_page) {
  return code_page == CP_ACP || code_page == CP_UTF8 || code_page == CP_OEMCP || code_page == CP_THREAD_ACP;
}

}  // namespace

TT_PLATFORM_API int TT_STDCALL MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                                                   LPWSTR lpWideCharStr, int cchWideChar) {
  if (!IsUtf8CodePage(CodePage) || lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 ||
      cchWideChar < 0 || (cchWideChar > 0 && lpWideCharStr == nullptr) ||
      static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if ((dwFlags & ~MB_ERR_INVALID_CHARS) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const bool refuse_invalid = (dwFlags & MB_ERR_INVALID_CHARS) != 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
  // -1: up to and including the terminator.
  const std::size_t length =
      cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);

  // First pass counts, so that a short buffer is reported before anything
  // is written.
  std::size_t needed = 0;
  for (std::size_t at = 0; at < length;) {
    char32_t code_point;
    bool valid;
    at += DecodeUtf8Subpart(bytes + at, length - at, &code_point, &valid);
    if (!valid && refuse_invalid) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
    needed += code_point >= 0x10000 ? 2 : 1;
  }
  if (needed > static_cast<std::size_t>(INT32_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (cchWideChar == 0) return static_cast<int>(needed);
  if (needed > static_cast<std::size_t>(cchWideChar)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }

  WCHAR* out = lpWideCharStr;
  for (std::size_t at = 0; at < length;) {
    char32_t code_point;
    bool valid;
    at += DecodeUtf8Subpart(bytes + at, length - at, &code_point, &valid);
    out += EncodeUtf16(code_point, out);
  }
  return static_cast<int>(needed);
}

// WideCharToMultiByte is in wide_char_to_multi_byte.cpp.

// UTF-8 has no lead bytes in the double-byte sense: only code pages 932,
// 936, 949, 950 and 1361 have them, and none of those is offered here.
TT_PLATFORM_API BOOL TT_STDCALL IsDBCSLeadByteEx(UINT, BYTE) { return FALSE; }
