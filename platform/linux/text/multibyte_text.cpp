// MultiByteToWideChar. The ANSI code page here is UTF-8, so CP_ACP and
// CP_UTF8 convert the same way; an invalid sequence fails the call with
// ERROR_NO_UNICODE_TRANSLATION rather than being replaced.
#include <cstring>

#include "platform/linux/text/utf.h"
#include "platform/platform.h"

using tacitune::platform::DecodeUtf8;

namespace {

constexpr UINT kOemCodePage = 1;     // CP_OEMCP
constexpr UINT kThreadCodePage = 3;  // CP_THREAD_ACP

bool IsUtf8CodePage(UINT code_page) {
  return code_page == CP_ACP || code_page == CP_UTF8 || code_page == kOemCodePage || code_page == kThreadCodePage;
}

}  // namespace

TT_PLATFORM_API int TT_STDCALL MultiByteToWideChar(UINT CodePage, DWORD, LPCCH lpMultiByteStr, int cbMultiByte,
                                                   LPWSTR lpWideCharStr, int cchWideChar) {
  if (!IsUtf8CodePage(CodePage) || lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 ||
      cchWideChar < 0 || (cchWideChar > 0 && lpWideCharStr == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
  // -1: up to and including the terminator.
  const std::size_t length =
      cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);

  // First pass counts, so that a short buffer is reported before anything
  // is written.
  std::size_t needed = 0;
  for (std::size_t at = 0; at < length;) {
    char32_t code_point;
    const std::size_t used = DecodeUtf8(bytes + at, length - at, &code_point);
    if (used == 0) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
    at += used;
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
    at += DecodeUtf8(bytes + at, length - at, &code_point);
    if (code_point >= 0x10000) {
      const char32_t offset = code_point - 0x10000;
      *out++ = static_cast<WCHAR>(0xD800 + (offset >> 10));
      *out++ = static_cast<WCHAR>(0xDC00 + (offset & 0x3FF));
    } else {
      *out++ = static_cast<WCHAR>(code_point);
    }
  }
  return static_cast<int>(needed);
}

// The reverse conversion, with the same code pages and the same answer to
// invalid input (a lone surrogate fails the call). The UTF-8 code pages
// have no default character, so lpDefaultChar and lpUsedDefaultChar must be
// null, and the only flag is WC_ERR_INVALID_CHARS.
TT_PLATFORM_API int TT_STDCALL WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                                   LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                                                   BOOL* lpUsedDefaultChar) {
  constexpr DWORD kErrInvalidChars = 0x80;  // WC_ERR_INVALID_CHARS
  if (!IsUtf8CodePage(CodePage) || lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 ||
      cbMultiByte < 0 || (cbMultiByte > 0 && lpMultiByteStr == nullptr) || lpDefaultChar != nullptr ||
      lpUsedDefaultChar != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if ((dwFlags & ~kErrInvalidChars) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  std::size_t length = 0;
  if (cchWideChar == -1) {
    while (lpWideCharStr[length] != 0) ++length;
    ++length;  // the terminator is converted too
  } else {
    length = static_cast<std::size_t>(cchWideChar);
  }
  // Calls `emit` with each code point; false on a lone surrogate.
  const auto walk = [&](auto emit) {
    for (std::size_t at = 0; at < length; ++at) {
      char32_t code_point = lpWideCharStr[at];
      if (code_point >= 0xD800 && code_point <= 0xDBFF && at + 1 < length && lpWideCharStr[at + 1] >= 0xDC00 &&
          lpWideCharStr[at + 1] <= 0xDFFF) {
        code_point = 0x10000 + ((code_point - 0xD800) << 10) + (lpWideCharStr[at + 1] - 0xDC00);
        ++at;
      } else if (code_point >= 0xD800 && code_point <= 0xDFFF) {
        return false;
      }
      emit(code_point);
    }
    return true;
  };
  std::size_t needed = 0;
  char scratch[4];
  if (!walk([&](char32_t code_point) { needed += tacitune::platform::EncodeUtf8(code_point, scratch); })) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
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
  walk([&](char32_t code_point) { out += tacitune::platform::EncodeUtf8(code_point, out); });
  return static_cast<int>(needed);
}

// UTF-8 has no lead bytes in the double-byte sense: only code pages 932,
// 936, 949, 950 and 1361 have them, and none of those is offered here.
TT_PLATFORM_API BOOL TT_STDCALL IsDBCSLeadByteEx(UINT, BYTE) { return FALSE; }
