// StringFromGUID2: the braced registry form of a GUID, upper-case hex.
#include "platform/functions.h"

namespace {

constexpr int kGuidTextUnits = 39;  // 38 characters and the terminator

WCHAR* PutHex(WCHAR* out, std::uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    *out++ = static_cast<WCHAR>(kDigits[(value >> shift) & 0xF]);
  return out;
}

}  // namespace

TT_PLATFORM_API int TT_STDCALL StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  if (lpsz == nullptr || cchMax < kGuidTextUnits) return 0;
  WCHAR* out = lpsz;
  *out++ = u'{';
  out = PutHex(out, rguid.Data1, 8);
  *out++ = u'-';
  out = PutHex(out, rguid.Data2, 4);
  *out++ = u'-';
  out = PutHex(out, rguid.Data3, 4);
  *out++ = u'-';
  out = PutHex(out, rguid.Data4[0], 2);
  out = PutHex(out, rguid.Data4[1], 2);
  *out++ = u'-';
  for (int i = 2; i < 8; ++i) out = PutHex(out, rguid.Data4[i], 2);
  *out++ = u'}';
  *out = u'\0';
  return kGuidTextUnits;
}
