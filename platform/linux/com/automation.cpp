// Automation strings, values and one-dimensional arrays: what the filter
// mapper's property bags hand out and what their readers free.
//
// A BSTR is one heap block: a 4-byte length prefix (bytes of data, the
// terminator not counted), the UTF-16 data, one NUL unit; the pointer
// addresses the data. A SAFEARRAY is one block too: a header that keeps
// the element type (the platform keeps it before the descriptor as well),
// the descriptor, then the elements.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/platform.h"

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);

// Before each descriptor: its element type, in a header that keeps the
// descriptor 8-aligned.
struct ArrayBlock {
  VARTYPE element_type;
  alignas(8) SAFEARRAY descriptor;
};

ArrayBlock* BlockOf(SAFEARRAY* array) {
  return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(array) - offsetof(ArrayBlock, descriptor));
}

// Element size and feature flag of the types an array may hold here; 0 for
// one it may not.
std::size_t ElementSize(VARTYPE type, USHORT* feature) {
  *feature = 0;
  switch (type) {
    case VT_UI1:
      return 1;
    case VT_I4:
    case VT_UI4:
      return 4;
    case VT_I8:
      return 8;
    case VT_BSTR:
      *feature = FADF_BSTR;
      return sizeof(BSTR);
    case VT_UNKNOWN:
      *feature = FADF_UNKNOWN;
      return sizeof(IUnknown*);
    default:
      return 0;
  }
}

}  // namespace

TT_PLATFORM_API BSTR TT_STDCALL SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  // The prefix is 32-bit and counts bytes.
  if (ui > (std::numeric_limits<std::uint32_t>::max() - kPrefix - sizeof(OLECHAR)) / sizeof(OLECHAR)) return nullptr;
  const std::size_t bytes = static_cast<std::size_t>(ui) * sizeof(OLECHAR);
  auto* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  const auto prefix = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &prefix, kPrefix);
  auto* text = reinterpret_cast<OLECHAR*>(block + kPrefix);
  // Without a source the characters are left zero.
  if (strIn != nullptr) {
    std::memcpy(text, strIn, bytes);
  } else {
    std::memset(text, 0, bytes);
  }
  text[ui] = 0;
  return text;
}

TT_PLATFORM_API BSTR TT_STDCALL SysAllocString(const OLECHAR* psz) {
  if (psz == nullptr) return nullptr;
  UINT length = 0;
  while (psz[length] != 0) ++length;
  return SysAllocStringLen(psz, length);
}

TT_PLATFORM_API void TT_STDCALL SysFreeString(BSTR bstrString) {
  if (bstrString != nullptr) std::free(reinterpret_cast<char*>(bstrString) - kPrefix);
}

TT_PLATFORM_API UINT TT_STDCALL SysStringByteLen(BSTR bstr) {
  if (bstr == nullptr) return 0;
  std::uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<const char*>(bstr) - kPrefix, kPrefix);
  return prefix;
}

TT_PLATFORM_API UINT TT_STDCALL SysStringLen(BSTR pbstr) {
  return SysStringByteLen(pbstr) / static_cast<UINT>(sizeof(OLECHAR));
}

TT_PLATFORM_API SAFEARRAY* TT_STDCALL SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  USHORT feature = 0;
  const std::size_t element_size = ElementSize(vt, &feature);
  if (element_size == 0) return nullptr;
  const std::size_t limit = std::numeric_limits<std::size_t>::max() / 2;
  if (cElements > (limit - sizeof(ArrayBlock)) / element_size) return nullptr;
  const std::size_t data_bytes = static_cast<std::size_t>(cElements) * element_size;
  // Zeroed: null strings and interfaces, zero numbers.
  auto* block = static_cast<ArrayBlock*>(std::calloc(1, sizeof(ArrayBlock) + data_bytes));
  if (block == nullptr) return nullptr;
  block->element_type = vt;
  SAFEARRAY& array = block->descriptor;
  array.cDims = 1;
  array.fFeatures = static_cast<USHORT>(FADF_FIXEDSIZE | FADF_HAVEVARTYPE | feature);
  array.cbElements = static_cast<ULONG>(element_size);
  array.cLocks = 0;
  array.pvData = reinterpret_cast<char*>(block) + sizeof(ArrayBlock);
  array.rgsabound[0].cElements = cElements;
  array.rgsabound[0].lLbound = lLbound;
  return &array;
}

TT_PLATFORM_API HRESULT TT_STDCALL SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (psa == nullptr || ppvData == nullptr) return E_INVALIDARG;
  // The lock count is 32-bit on the platform; the last count is refused.
  if (psa->cLocks == std::numeric_limits<ULONG>::max()) return E_UNEXPECTED;
  ++psa->cLocks;
  *ppvData = psa->pvData;
  return S_OK;
}

TT_PLATFORM_API HRESULT TT_STDCALL SafeArrayUnaccessData(SAFEARRAY* psa) {
  if (psa == nullptr) return E_INVALIDARG;
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

TT_PLATFORM_API HRESULT TT_STDCALL SafeArrayDestroy(SAFEARRAY* psa) {
  if (psa == nullptr) return S_OK;
  if (psa->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  const ULONG count = psa->rgsabound[0].cElements;
  if ((psa->fFeatures & FADF_BSTR) != 0) {
    auto* strings = static_cast<BSTR*>(psa->pvData);
    for (ULONG i = 0; i < count; ++i) SysFreeString(strings[i]);
  } else if ((psa->fFeatures & FADF_UNKNOWN) != 0) {
    auto* objects = static_cast<IUnknown**>(psa->pvData);
    for (ULONG i = 0; i < count; ++i) {
      if (objects[i] != nullptr) objects[i]->Release();
    }
  }
  std::free(BlockOf(psa));
  return S_OK;
}

TT_PLATFORM_API void TT_STDCALL VariantInit(VARIANTARG* pvarg) {
  if (pvarg != nullptr) pvarg->vt = VT_EMPTY;
}

TT_PLATFORM_API HRESULT TT_STDCALL VariantClear(VARIANTARG* pvarg) {
  if (pvarg == nullptr) return E_INVALIDARG;
  const VARTYPE type = pvarg->vt;
  if ((type & VT_BYREF) != 0) {
    // The value belongs to someone else.
  } else if ((type & VT_ARRAY) != 0) {
    if (pvarg->parray != nullptr) {
      const HRESULT hr = SafeArrayDestroy(pvarg->parray);
      if (FAILED(hr)) return hr;  // a locked array is left as it is
    }
  } else {
    switch (type) {
      case VT_EMPTY:
      case VT_NULL:
      case VT_I4:
      case VT_UI1:
      case VT_UI4:
      case VT_I8:
        break;
      case VT_BSTR:
        SysFreeString(pvarg->bstrVal);
        break;
      case VT_UNKNOWN:
      case VT_DISPATCH:
        if (pvarg->punkVal != nullptr) pvarg->punkVal->Release();
        break;
      default:
        return DISP_E_BADVARTYPE;
    }
  }
  pvarg->vt = VT_EMPTY;
  return S_OK;
}
