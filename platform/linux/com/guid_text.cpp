// StringFromGUID2: the braced registry form of a GUID, upper-case hex.
#include "kit/guid_text.h"
#include "platform/functions.h"

using tacitune::FormatGuid;
using tacitune::kGuidTextLength;

TT_PLATFORM_API int TT_STDCALL StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  constexpr int kUnits = static_cast<int>(kGuidTextLength) + 1;  // with the terminator
  if (lpsz == nullptr || cchMax < kUnits) return 0;
  FormatGuid(rguid, *reinterpret_cast<WCHAR(*)[kGuidTextLength + 1]>(lpsz));
  return kUnits;
}
