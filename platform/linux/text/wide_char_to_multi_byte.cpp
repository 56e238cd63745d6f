// WideCharToMultiByte, the way back: UTF-16 to UTF-8 for CP_UTF8 and the
// code pages that are UTF-8 here (CP_ACP, CP_OEMCP, CP_THREAD_ACP), under
// CP_UTF8's rules: flags must be 0 or WC_ERR_INVALID_CHARS (else
// ERROR_INVALID_FLAGS), and the default-character arguments must be null
// (else ERROR_INVALID_PARAMETER). An unpaired surrogate fails the call with
// ERROR_NO_UNICODE_TRANSLATION under WC_ERR_INVALID_CHARS; without it, it
// becomes U+FFFD (EF BF BD) and the call succeeds. wsprintfA's %ls
// converts the same way.
#include <cstdint>

#include "kit/utf.h"
#include "platform/platform.h"

using tacitune::DecodeUtf16;
using tacitune::EncodeUtf8;

TT_PLATFORM_API int TT_STDCALL WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                                                   LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                                                   LPBOOL lpUsedDefaultChar) {
  const bool utf8 = CodePage == CP_ACP || CodePage == CP_UTF8 || CodePage == CP_OEMCP || CodePage == CP_THREAD_ACP;
  if (!utf8 || lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && lpMultiByteStr == nullptr) || lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr ||
      static_cast<const void*>(lpWideCharStr) == static_cast<const void*>(lpMultiByteStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if ((dwFlags & ~WC_ERR_INVALID_CHARS) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const bool refuse_invalid = (dwFlags & WC_ERR_INVALID_CHARS) != 0;
  std::size_t length = 0;
  if (cchWideChar == -1) {
    while (lpWideCharStr[length] != 0) ++length;
    ++length;  // the terminator is converted and counted
  } else {
    length = static_cast<std::size_t>(cchWideChar);
  }

  // First pass counts, so that a short buffer is reported before anything
  // is written.
  std::size_t needed = 0;
  for (std::size_t at = 0; at < length;) {
    char32_t code_point;
    bool valid;
    at += DecodeUtf16(lpWideCharStr + at, length - at, &code_point, &valid);
    if (!valid && refuse_invalid) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
    char bytes[4];
    needed += EncodeUtf8(code_point, bytes);
  }
  if (needed > static_cast<std::size_t>(INT32_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (cbMultiByte == 0) return static_cast<int>(needed);
  if (needed > static_cast<std::size_t>(cbMultiByte)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  char* out = lpMultiByteStr;
  for (std::size_t at = 0; at < length;) {
    char32_t code_point;
    bool valid;
    at += DecodeUtf16(lpWideCharStr + at, length - at, &code_point, &valid);
    out += EncodeUtf8(code_point, out);
  }
  return static_cast<int>(needed);
}
