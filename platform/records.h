// The platform's records and enumerations, in the platform's field order and
// packing. Sizes and offsets are checked at compile time for 32-bit Windows
// (the module's real target) and for the LP64 layout that the Linux build and
// the 64-bit Windows build share.
#pragma once

#include <cstddef>

#include "platform/types.h"

struct IUnknown;
struct IBaseFilter;
struct IFilterGraph;

enum FILTER_STATE : std::int32_t { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
enum PIN_DIRECTION : std::int32_t { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum QualityMessageType : std::int32_t { Famine = 0, Flood = 1 };

struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
};

#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
#pragma pack(pop)

struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
};

struct PIN_INFO {
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  WCHAR achName[128];
};

struct FILTER_INFO {
  WCHAR achName[128];
  IFilterGraph* pGraph;
};

// 64-bit members are 8-aligned on Windows, also on i386, where System V
// aligns them to 4: the alignment is written out so every build has the
// Windows layout.
struct Quality {
  QualityMessageType Type;
  LONG Proportion;
  alignas(8) REFERENCE_TIME Late;
  alignas(8) REFERENCE_TIME TimeStamp;
};

struct MEMORY_BASIC_INFORMATION {
  LPVOID BaseAddress;
  LPVOID AllocationBase;
  DWORD AllocationProtect;
  SIZE_T RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
};
using PMEMORY_BASIC_INFORMATION = MEMORY_BASIC_INFORMATION*;

struct REGPINTYPES {
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
};

struct REGFILTERPINS {
  LPWSTR strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  const WCHAR* strConnectsToPin;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
};

struct REGPINMEDIUM {
  CLSID clsMedium;
  DWORD dw1;
  DWORD dw2;
};

struct REGFILTERPINS2 {
  DWORD dwFlags;
  UINT cInstances;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
  UINT nMediums;
  const REGPINMEDIUM* lpMedium;
  const CLSID* clsPinCategory;
};

constexpr DWORD REG_PINFLAG_B_ZERO = 0x1;
constexpr DWORD REG_PINFLAG_B_RENDERER = 0x2;
constexpr DWORD REG_PINFLAG_B_MANY = 0x4;
constexpr DWORD REG_PINFLAG_B_OUTPUT = 0x8;

struct REGFILTER2 {
  DWORD dwVersion;
  DWORD dwMerit;
  union {
    struct {
      ULONG cPins;
      const REGFILTERPINS* rgPins;
    };
    struct {
      ULONG cPins2;
      const REGFILTERPINS2* rgPins2;
    };
  };
};

// What IEnumRegFilters::Next hands out: one task-memory block holding the
// record and, after it, the name that `Name` points to.
struct REGFILTER {
  CLSID Clsid;
  LPWSTR Name;
};

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

// One bound is declared; an array of cDims dimensions has cDims of them.
struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  PVOID pvData;
  SAFEARRAYBOUND rgsabound[1];
};

struct DECIMAL {
  WORD wReserved;
  BYTE scale;
  BYTE sign;
  ULONG Hi32;
  alignas(8) ULONGLONG Lo64;  // 8-aligned as on Windows, also on i386
};

struct IRecordInfo;

// `vt` says which member of the union is valid. A DECIMAL overlays the
// whole record, the reserved words included.
struct VARIANT {
  union {
    struct {
      VARTYPE vt;
      WORD wReserved1;
      WORD wReserved2;
      WORD wReserved3;
      union {
        alignas(8) LONGLONG llVal;  // 8-aligned as on Windows, also on i386
        LONG lVal;
        ULONG ulVal;
        BYTE bVal;
        SHORT iVal;
        alignas(8) double dblVal;
        BSTR bstrVal;
        IUnknown* punkVal;
        SAFEARRAY* parray;
        struct {
          PVOID pvRecord;
          IRecordInfo* pRecInfo;
        };
      };
    };
    DECIMAL decVal;
  };
};
using VARIANTARG = VARIANT;

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  HRESULT(TT_STDCALL* pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

// RTL_CRITICAL_SECTION. On Linux its contents belong to the platform
// library; only its size is agreed.
struct CRITICAL_SECTION {
  void* DebugInfo;
  LONG LockCount;
  LONG RecursionCount;
  HANDLE OwningThread;
  HANDLE LockSemaphore;
  ULONG_PTR SpinCount;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

// Layout checks. Width-independent records first.
static_assert(sizeof(GUID) == 16 && alignof(GUID) == 4);
static_assert(sizeof(WAVEFORMATEX) == 18 && alignof(WAVEFORMATEX) == 1);
static_assert(offsetof(WAVEFORMATEX, nSamplesPerSec) == 4 && offsetof(WAVEFORMATEX, nAvgBytesPerSec) == 8 &&
              offsetof(WAVEFORMATEX, nBlockAlign) == 12 && offsetof(WAVEFORMATEX, wBitsPerSample) == 14 &&
              offsetof(WAVEFORMATEX, cbSize) == 16);
static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16);
static_assert(sizeof(Quality) == 24 && alignof(Quality) == 8);
static_assert(offsetof(Quality, Late) == 8 && offsetof(Quality, TimeStamp) == 16);
static_assert(sizeof(FILTER_STATE) == 4 && sizeof(PIN_DIRECTION) == 4 && sizeof(QualityMessageType) == 4);
static_assert(sizeof(REGPINMEDIUM) == 24);

#if UINTPTR_MAX == 0xFFFFFFFFu
// 32-bit Windows, as i686-w64-mingw32 lays it out.
static_assert(sizeof(AM_MEDIA_TYPE) == 72 && alignof(AM_MEDIA_TYPE) == 4);
static_assert(offsetof(AM_MEDIA_TYPE, subtype) == 16 && offsetof(AM_MEDIA_TYPE, bFixedSizeSamples) == 32 &&
              offsetof(AM_MEDIA_TYPE, bTemporalCompression) == 36 && offsetof(AM_MEDIA_TYPE, lSampleSize) == 40 &&
              offsetof(AM_MEDIA_TYPE, formattype) == 44 && offsetof(AM_MEDIA_TYPE, pUnk) == 60 &&
              offsetof(AM_MEDIA_TYPE, cbFormat) == 64 && offsetof(AM_MEDIA_TYPE, pbFormat) == 68);
static_assert(sizeof(PIN_INFO) == 264 && offsetof(PIN_INFO, dir) == 4 && offsetof(PIN_INFO, achName) == 8);
static_assert(sizeof(FILTER_INFO) == 260 && offsetof(FILTER_INFO, pGraph) == 256);
static_assert(sizeof(REGPINTYPES) == 8 && offsetof(REGPINTYPES, clsMinorType) == 4);
static_assert(sizeof(REGFILTERPINS) == 36 && offsetof(REGFILTERPINS, bRendered) == 4 &&
              offsetof(REGFILTERPINS, bOutput) == 8 && offsetof(REGFILTERPINS, bZero) == 12 &&
              offsetof(REGFILTERPINS, bMany) == 16 && offsetof(REGFILTERPINS, clsConnectsToFilter) == 20 &&
              offsetof(REGFILTERPINS, strConnectsToPin) == 24 && offsetof(REGFILTERPINS, nMediaTypes) == 28 &&
              offsetof(REGFILTERPINS, lpMediaType) == 32);
static_assert(sizeof(REGFILTERPINS2) == 28 && offsetof(REGFILTERPINS2, lpMedium) == 20 &&
              offsetof(REGFILTERPINS2, clsPinCategory) == 24);
static_assert(sizeof(REGFILTER2) == 16 && offsetof(REGFILTER2, dwMerit) == 4 && offsetof(REGFILTER2, cPins) == 8 &&
              offsetof(REGFILTER2, rgPins) == 12 && offsetof(REGFILTER2, rgPins2) == 12);
static_assert(sizeof(CRITICAL_SECTION) == 24);
#else
// LP64: the Linux build and 64-bit Windows.
static_assert(sizeof(AM_MEDIA_TYPE) == 88 && alignof(AM_MEDIA_TYPE) == 8);
static_assert(offsetof(AM_MEDIA_TYPE, formattype) == 44 && offsetof(AM_MEDIA_TYPE, pUnk) == 64 &&
              offsetof(AM_MEDIA_TYPE, cbFormat) == 72 && offsetof(AM_MEDIA_TYPE, pbFormat) == 80);
static_assert(sizeof(PIN_INFO) == 272 && offsetof(PIN_INFO, dir) == 8 && offsetof(PIN_INFO, achName) == 12);
static_assert(sizeof(FILTER_INFO) == 264 && offsetof(FILTER_INFO, pGraph) == 256);
static_assert(sizeof(REGPINTYPES) == 16 && offsetof(REGPINTYPES, clsMinorType) == 8);
static_assert(sizeof(REGFILTERPINS) == 56 && offsetof(REGFILTERPINS, bRendered) == 8 &&
              offsetof(REGFILTERPINS, clsConnectsToFilter) == 24 && offsetof(REGFILTERPINS, strConnectsToPin) == 32 &&
              offsetof(REGFILTERPINS, nMediaTypes) == 40 && offsetof(REGFILTERPINS, lpMediaType) == 48);
static_assert(sizeof(REGFILTERPINS2) == 48 && offsetof(REGFILTERPINS2, lpMedium) == 32 &&
              offsetof(REGFILTERPINS2, clsPinCategory) == 40);
static_assert(sizeof(REGFILTER2) == 24 && offsetof(REGFILTER2, cPins) == 8 && offsetof(REGFILTER2, rgPins) == 16);
static_assert(sizeof(CRITICAL_SECTION) == 40);
#endif
