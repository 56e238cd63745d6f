// Compile-time checks that our own declarations of the platform have the
// platform's binary interface: record sizes, alignments and every field's
// offset and type, each interface's base, vtable slots, method signatures
// and calling convention, the functions' prototypes, and the GUID values.
//
// 32-bit Windows is the module's real target; 64-bit Windows and the Linux
// build share the LP64 layout (the same fixed-width fields, 8-byte
// pointers). Nothing here emits code that the module runs.
//
// Vtable slots cannot be read in a constant expression, so they are checked
// through the optimiser: a pointer to a virtual member function holds
// 1 + the slot's byte offset in the vtable (Itanium C++ ABI, which g++ uses
// on every target here), the comparison folds to a constant, and a mismatch
// leaves a call to a function declared with the `error` attribute, which
// stops the compilation. That needs optimisation, so the file insists on it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/platform.h"

// Never defined: a call that survives optimisation stops the compilation.
void TacituneSlotDiffers() __attribute__((error("a method's vtable slot differs from the platform's")));

namespace {

// ---------------------------------------------------------------------------
// Calling convention: __stdcall on i386 (32-bit Windows, and 32-bit Linux,
// which runs the 32-bit Windows module), the Microsoft x64 convention on
// x86_64 Linux (which runs the 64-bit Windows module), the only convention
// on 64-bit Windows.

using PlainFunction = void (*)();
using PlatformFunction = void(TT_STDCALL*)();
#if defined(__i386__)
// If the macro expanded to nothing on i386, both aliases would name the same type and this fires.
// Such a mismatch would corrupt the stack at run time, because under __stdcall the callee pops the
// arguments and under the default convention the caller does.
static_assert(!std::is_same_v<PlainFunction, PlatformFunction>, "TT_STDCALL must be __stdcall on i386");
// Being different from the default is not enough, since i386 has other conventions too; this pins
// the macro to stdcall itself.
static_assert(std::is_same_v<PlatformFunction, void(__attribute__((stdcall)) *)()>);
#elif defined(__x86_64__) && !defined(_WIN32)
// The default here is the System V convention, which passes the first integer arguments in rdi and
// rsi, while the Microsoft one uses rcx and rdx. With an empty macro, calls across the module
// boundary would compile and then read their arguments from the wrong registers.
static_assert(!std::is_same_v<PlainFunction, PlatformFunction>, "TT_STDCALL must be ms_abi on x86_64 Linux");
static_assert(std::is_same_v<PlatformFunction, void(__attribute__((ms_abi)) *)()>);
// 64-bit Windows has one convention for both keywords, so TT_CDECL has to mean ms_abi here as
// well. The check of the variadic wsprintfA further down is written with TT_CDECL and rests on
// this.
static_assert(std::is_same_v<void(TT_CDECL*)(), void(__attribute__((ms_abi)) *)()>);
#else
// Any target that matches neither branch above lands here too, but one that is not x86 is stopped
// by the #error ahead of the slot checks.
static_assert(std::is_same_v<PlainFunction, PlatformFunction>, "TT_STDCALL must be empty on 64-bit Windows");
#endif

// ---------------------------------------------------------------------------
// Basic types.

constexpr bool k32 = sizeof(void*) == 4;
// k32 treats every width other than 4 as the 64-bit case, so without this check a target with some
// other pointer size would be measured against the LP64 column.
static_assert(sizeof(void*) == 4 || sizeof(void*) == 8);

// Align defaults to Size, so kHasWidth<DWORD, 4> demands a size of 4 and an alignment of 4. The
// 8-byte integers below are checked by sizeof alone, because SysV i386 aligns them to 4 inside a
// record.
template <typename T, std::size_t Size, std::size_t Align = Size>
constexpr bool kHasWidth = sizeof(T) == Size && alignof(T) == Align;

static_assert(kHasWidth<BYTE, 1> && std::is_unsigned_v<BYTE>);
static_assert(kHasWidth<WORD, 2> && std::is_unsigned_v<WORD>);
// The platform's headers spell DWORD, LONG and ULONG with `long`, which is 8 bytes on 64-bit
// Linux. A declaration taken over word for word would pass on Windows and fail here.
static_assert(kHasWidth<DWORD, 4> && std::is_unsigned_v<DWORD>);
static_assert(kHasWidth<LONG, 4> && std::is_signed_v<LONG>);
static_assert(kHasWidth<ULONG, 4> && std::is_unsigned_v<ULONG>);
// BOOL is a 4-byte signed integer. A C++ bool takes one byte and would pull later fields forward:
// bTemporalCompression in AM_MEDIA_TYPE would no longer start at 36.
static_assert(kHasWidth<BOOL, 4> && std::is_signed_v<BOOL> && !std::is_same_v<BOOL, bool>);
static_assert(kHasWidth<UINT, 4> && std::is_unsigned_v<UINT>);
// The sign is part of the contract: a failure has the top bit set and SUCCEEDED tests for a value
// of at least 0, so with an unsigned type each failure would count as success.
static_assert(kHasWidth<HRESULT, 4> && std::is_signed_v<HRESULT>);
// wchar_t would not do, as it is 4 bytes on Linux: the 128-unit name in PIN_INFO would grow from
// 256 bytes to 512. Utf8FromUtf16 in kit/utf.h also needs this exact type, since it passes the
// data of a u16string_view as const WCHAR*.
static_assert(std::is_same_v<WCHAR, char16_t>);
static_assert(sizeof(LONGLONG) == 8 && std::is_signed_v<LONGLONG>);
static_assert(std::is_same_v<REFERENCE_TIME, LONGLONG>);
// These integers carry pointers through calls such as IMediaEventSink::Notify, so they follow the
// pointer's width rather than staying at 4 bytes.
static_assert(sizeof(LONG_PTR) == sizeof(void*) && std::is_signed_v<LONG_PTR>);
static_assert(sizeof(ULONG_PTR) == sizeof(void*) && std::is_unsigned_v<ULONG_PTR>);
static_assert(sizeof(DWORD_PTR) == sizeof(void*) && std::is_unsigned_v<DWORD_PTR>);
// The two clock handles are integers, not pointers. IReferenceClock's advise methods therefore
// take a handle of the same type as the cookie they write back, and the slot checks below cannot
// tell those two apart by type.
static_assert(std::is_same_v<SIZE_T, ULONG_PTR> && std::is_same_v<HEVENT, DWORD_PTR> &&
              std::is_same_v<HSEMAPHORE, DWORD_PTR>);
static_assert(sizeof(HANDLE) == sizeof(void*) && sizeof(HKEY) == sizeof(void*) && sizeof(HMODULE) == sizeof(void*));
// One type under two names, so the module handle that an entry point receives can go to functions
// taking HMODULE without a cast.
static_assert(std::is_same_v<HMODULE, HINSTANCE>);
// i686 Windows aligns 64-bit members to 8 (the Microsoft layout), unlike
// SysV i386, where the records' 64-bit members carry that alignment
// explicitly (the record checks below prove it).
#if defined(_WIN32) || !defined(__i386__)
static_assert(alignof(LONGLONG) == 8 && alignof(double) == 8);
#endif
// The enumerators are small enough for one byte, so an option such as -fshort-enums would shrink
// these types and move what follows them, for example achName after dir in PIN_INFO.
static_assert(kHasWidth<FILTER_STATE, 4> && kHasWidth<PIN_DIRECTION, 4> && kHasWidth<QualityMessageType, 4>);
// The numbers themselves cross the interface, through GetState for instance, so reordering the
// enumerators would change what the other side understands without any type error.
static_assert(State_Stopped == 0 && State_Paused == 1 && State_Running == 2);
static_assert(PINDIR_INPUT == 0 && PINDIR_OUTPUT == 1 && Famine == 0 && Flood == 1);

// ---------------------------------------------------------------------------
// Records: size and alignment, then every field's type and offset, with the
// 32-bit value first and the LP64 value second.

#define TT_RECORD(Record, size32, align32, size64, align64)                                       \
  static_assert(sizeof(Record) == (k32 ? (size32) : (size64)), #Record ": size differs");         \
  static_assert(alignof(Record) == (k32 ? (align32) : (align64)), #Record ": alignment differs"); \
  static_assert(std::is_standard_layout_v<Record> && std::is_trivially_copyable_v<Record>, #Record)

// decltype of a member name gives its declared type, array bound included, so WCHAR[128] and
// WCHAR[64] differ. Checking the type beside the offset catches what the offset misses, such as a
// DWORD declared as LONG. The last static_assert has no semicolon because each use supplies it.
#define TT_FIELD(Record, field, Type, offset32, offset64)                                             \
  static_assert(std::is_same_v<decltype(Record::field), Type>, #Record "::" #field ": type differs"); \
  static_assert(offsetof(Record, field) == (k32 ? (offset32) : (offset64)), #Record "::" #field       \
                                                                                    ": offset "       \
                                                                                    "differs")

// The alignment of 4 matters as much as the size: it is what lets formattype sit at offset 44 in
// AM_MEDIA_TYPE, which is not a multiple of 8.
TT_RECORD(GUID, 16, 4, 16, 4);
TT_FIELD(GUID, Data1, std::uint32_t, 0, 0);
TT_FIELD(GUID, Data2, std::uint16_t, 4, 4);
TT_FIELD(GUID, Data3, std::uint16_t, 6, 6);
TT_FIELD(GUID, Data4, std::uint8_t[8], 8, 8);
static_assert(std::is_same_v<IID, GUID> && std::is_same_v<CLSID, GUID> && std::is_same_v<REFIID, const GUID&>);

TT_RECORD(AM_MEDIA_TYPE, 72, 4, 88, 8);
TT_FIELD(AM_MEDIA_TYPE, majortype, GUID, 0, 0);
TT_FIELD(AM_MEDIA_TYPE, subtype, GUID, 16, 16);
TT_FIELD(AM_MEDIA_TYPE, bFixedSizeSamples, BOOL, 32, 32);
TT_FIELD(AM_MEDIA_TYPE, bTemporalCompression, BOOL, 36, 36);
TT_FIELD(AM_MEDIA_TYPE, lSampleSize, ULONG, 40, 40);
TT_FIELD(AM_MEDIA_TYPE, formattype, GUID, 44, 44);
// The fields before this one end at 44 + 16 = 60. A 4-byte pointer fits there, but an 8-byte one
// moves up to 64. In the same way pbFormat goes from 72 + 4 = 76 to 80, which brings the 64-bit
// record to 88 bytes.
TT_FIELD(AM_MEDIA_TYPE, pUnk, IUnknown*, 60, 64);
TT_FIELD(AM_MEDIA_TYPE, cbFormat, ULONG, 64, 72);
TT_FIELD(AM_MEDIA_TYPE, pbFormat, BYTE*, 68, 80);

// Packed to one byte on every build: 18 bytes, not 20.
TT_RECORD(WAVEFORMATEX, 18, 1, 18, 1);
// These offsets would be the same without packing, since each field already falls on its natural
// boundary. Only the size and alignment in TT_RECORD above tell the packed record from the padded
// one: cbSize ends at 16 + 2 = 18, and a 4-aligned record would round that up to 20.
TT_FIELD(WAVEFORMATEX, wFormatTag, WORD, 0, 0);
TT_FIELD(WAVEFORMATEX, nChannels, WORD, 2, 2);
TT_FIELD(WAVEFORMATEX, nSamplesPerSec, DWORD, 4, 4);
TT_FIELD(WAVEFORMATEX, nAvgBytesPerSec, DWORD, 8, 8);
TT_FIELD(WAVEFORMATEX, nBlockAlign, WORD, 12, 12);
TT_FIELD(WAVEFORMATEX, wBitsPerSample, WORD, 14, 14);
TT_FIELD(WAVEFORMATEX, cbSize, WORD, 16, 16);

TT_RECORD(ALLOCATOR_PROPERTIES, 16, 4, 16, 4);
TT_FIELD(ALLOCATOR_PROPERTIES, cBuffers, LONG, 0, 0);
TT_FIELD(ALLOCATOR_PROPERTIES, cbBuffer, LONG, 4, 4);
TT_FIELD(ALLOCATOR_PROPERTIES, cbAlign, LONG, 8, 8);
TT_FIELD(ALLOCATOR_PROPERTIES, cbPrefix, LONG, 12, 12);

// The fields take 4 + 4 + 256 = 264 bytes with 32-bit pointers. With 64-bit ones they take 8 + 4 +
// 256 = 268, rounded up to 272 so that the pointer stays aligned in an array.
TT_RECORD(PIN_INFO, 264, 4, 272, 8);
TT_FIELD(PIN_INFO, pFilter, IBaseFilter*, 0, 0);
TT_FIELD(PIN_INFO, dir, PIN_DIRECTION, 4, 8);
TT_FIELD(PIN_INFO, achName, WCHAR[128], 8, 12);

TT_RECORD(FILTER_INFO, 260, 4, 264, 8);
TT_FIELD(FILTER_INFO, achName, WCHAR[128], 0, 0);
// The name comes first and fills 128 * 2 = 256 bytes, a multiple of 8, so the pointer starts at
// the same offset in both layouts and only its own width changes the size.
TT_FIELD(FILTER_INFO, pGraph, IFilterGraph*, 256, 256);

// Passed by value to IQualityControl::Notify: 24 bytes, 8-aligned.
TT_RECORD(Quality, 24, 8, 24, 8);
TT_FIELD(Quality, Type, QualityMessageType, 0, 0);
TT_FIELD(Quality, Proportion, LONG, 4, 4);
// Type and Proportion fill the first 8 bytes exactly, so there is no padding before the first
// 64-bit member in any of the layouts.
TT_FIELD(Quality, Late, REFERENCE_TIME, 8, 8);
TT_FIELD(Quality, TimeStamp, REFERENCE_TIME, 16, 16);

// Filled by VirtualQuery.
TT_RECORD(MEMORY_BASIC_INFORMATION, 28, 4, 48, 8);
TT_FIELD(MEMORY_BASIC_INFORMATION, BaseAddress, LPVOID, 0, 0);
TT_FIELD(MEMORY_BASIC_INFORMATION, AllocationBase, LPVOID, 4, 8);
TT_FIELD(MEMORY_BASIC_INFORMATION, AllocationProtect, DWORD, 8, 16);
// AllocationProtect ends at 20 in the 64-bit layout, so the 8-byte RegionSize moves up to 24. Type
// then ends at 44 and 4 bytes of tail padding make 48.
TT_FIELD(MEMORY_BASIC_INFORMATION, RegionSize, SIZE_T, 12, 24);
TT_FIELD(MEMORY_BASIC_INFORMATION, State, DWORD, 16, 32);
TT_FIELD(MEMORY_BASIC_INFORMATION, Protect, DWORD, 20, 36);
TT_FIELD(MEMORY_BASIC_INFORMATION, Type, DWORD, 24, 40);

TT_RECORD(REGPINTYPES, 8, 4, 16, 8);
TT_FIELD(REGPINTYPES, clsMajorType, const CLSID*, 0, 0);
TT_FIELD(REGPINTYPES, clsMinorType, const CLSID*, 4, 8);

// The size is also the stride of the pin array. The module's PinSetupRecord is an alias of this
// type and its arrays go to the mapper unchanged, so a wrong size would leave the first pin
// readable and garble the second.
TT_RECORD(REGFILTERPINS, 36, 4, 56, 8);
TT_FIELD(REGFILTERPINS, strName, LPWSTR, 0, 0);
TT_FIELD(REGFILTERPINS, bRendered, BOOL, 4, 8);
TT_FIELD(REGFILTERPINS, bOutput, BOOL, 8, 12);
TT_FIELD(REGFILTERPINS, bZero, BOOL, 12, 16);
TT_FIELD(REGFILTERPINS, bMany, BOOL, 16, 20);
// On 64-bit, the name pointer takes 8 bytes and the four BOOLs 16, so this pointer starts at 24
// without a gap. The later one does need a gap: nMediaTypes ends at 44 and lpMediaType starts at
// 48.
TT_FIELD(REGFILTERPINS, clsConnectsToFilter, const CLSID*, 20, 24);
TT_FIELD(REGFILTERPINS, strConnectsToPin, const WCHAR*, 24, 32);
TT_FIELD(REGFILTERPINS, nMediaTypes, UINT, 28, 40);
TT_FIELD(REGFILTERPINS, lpMediaType, const REGPINTYPES*, 32, 48);

TT_RECORD(REGPINMEDIUM, 24, 4, 24, 4);
TT_FIELD(REGPINMEDIUM, clsMedium, CLSID, 0, 0);
TT_FIELD(REGPINMEDIUM, dw1, DWORD, 16, 16);
TT_FIELD(REGPINMEDIUM, dw2, DWORD, 20, 20);

TT_RECORD(REGFILTERPINS2, 28, 4, 48, 8);
TT_FIELD(REGFILTERPINS2, dwFlags, DWORD, 0, 0);
TT_FIELD(REGFILTERPINS2, cInstances, UINT, 4, 4);
TT_FIELD(REGFILTERPINS2, nMediaTypes, UINT, 8, 8);
// Three 4-byte fields end at 12. The pointer can start there on 32-bit, while on 64-bit it moves
// to 16; the same gap appears again after nMediums, from 28 to 32.
TT_FIELD(REGFILTERPINS2, lpMediaType, const REGPINTYPES*, 12, 16);
TT_FIELD(REGFILTERPINS2, nMediums, UINT, 16, 24);
TT_FIELD(REGFILTERPINS2, lpMedium, const REGPINMEDIUM*, 20, 32);
TT_FIELD(REGFILTERPINS2, clsPinCategory, const CLSID*, 24, 40);
// These are bits to be combined in dwFlags, replacing the separate BOOL fields of REGFILTERPINS,
// and their order differs from the order of those fields.
static_assert(REG_PINFLAG_B_ZERO == 0x1 && REG_PINFLAG_B_RENDERER == 0x2 && REG_PINFLAG_B_MANY == 0x4 &&
              REG_PINFLAG_B_OUTPUT == 0x8);

// Version 1 uses {cPins, rgPins}, version 2 {cPins2, rgPins2}, at the same
// offsets.
TT_RECORD(REGFILTER2, 16, 4, 24, 8);
TT_FIELD(REGFILTER2, dwVersion, DWORD, 0, 0);
TT_FIELD(REGFILTER2, dwMerit, DWORD, 4, 4);
TT_FIELD(REGFILTER2, cPins, ULONG, 8, 8);
TT_FIELD(REGFILTER2, rgPins, const REGFILTERPINS*, 12, 16);
// Naming cPins2 directly on the record works because the two pairs are members of an anonymous
// union. dwVersion tells the reader which pair is meant, and a wrong version would have it walk
// 56-byte rows as 48-byte ones on 64-bit, or 36-byte rows as 28-byte ones on 32-bit.
TT_FIELD(REGFILTER2, cPins2, ULONG, 8, 8);
TT_FIELD(REGFILTER2, rgPins2, const REGFILTERPINS2*, 12, 16);

// Only the size is agreed with the platform; the fields are its own.
TT_RECORD(CRITICAL_SECTION, 24, 4, 40, 8);
TT_FIELD(CRITICAL_SECTION, DebugInfo, void*, 0, 0);
TT_FIELD(CRITICAL_SECTION, LockCount, LONG, 4, 8);
TT_FIELD(CRITICAL_SECTION, RecursionCount, LONG, 8, 12);
TT_FIELD(CRITICAL_SECTION, OwningThread, HANDLE, 12, 16);
TT_FIELD(CRITICAL_SECTION, LockSemaphore, HANDLE, 16, 24);
// The spin count is as wide as a pointer. That gives 20 + 4 = 24 bytes on 32-bit and 32 + 8 = 40
// on 64-bit; the platform initialises this storage in place, so a smaller record would be written
// past its end.
TT_FIELD(CRITICAL_SECTION, SpinCount, ULONG_PTR, 20, 32);

// Two 32-bit halves give an alignment of 4. That is why a FILETIME may not simply be read through
// a pointer to a 64-bit integer, which can need 8.
TT_RECORD(FILETIME, 8, 4, 8, 4);
TT_FIELD(FILETIME, dwLowDateTime, DWORD, 0, 0);
TT_FIELD(FILETIME, dwHighDateTime, DWORD, 4, 4);

// All three names share the same 8 bytes, and LowPart comes first as on any little-endian machine:
// a QuadPart of 0x0000000100000002 reads as LowPart 2 and HighPart 1. The 8-byte alignment has to
// hold on i386 as well.
TT_RECORD(ULARGE_INTEGER, 8, 8, 8, 8);
TT_FIELD(ULARGE_INTEGER, QuadPart, ULONGLONG, 0, 0);
TT_FIELD(ULARGE_INTEGER, LowPart, DWORD, 0, 0);
TT_FIELD(ULARGE_INTEGER, HighPart, DWORD, 4, 4);

// The mapper's enumeration and the Automation values its property bags
// hand out.
static_assert(std::is_same_v<OLECHAR, WCHAR> && std::is_same_v<LPOLESTR, WCHAR*> &&
              std::is_same_v<LPCOLESTR, const WCHAR*> && std::is_same_v<BSTR, OLECHAR*>);
static_assert(kHasWidth<VARTYPE, 2> && std::is_unsigned_v<VARTYPE> && std::is_same_v<SCODE, LONG>);
static_assert(std::is_same_v<VARIANTARG, VARIANT>);

// The CLSID fills 16 bytes, so the name pointer follows without padding in both layouts and the
// sizes differ only by its width.
TT_RECORD(REGFILTER, 20, 4, 24, 8);
TT_FIELD(REGFILTER, Clsid, CLSID, 0, 0);
TT_FIELD(REGFILTER, Name, LPWSTR, 16, 16);

TT_RECORD(SAFEARRAYBOUND, 8, 4, 8, 4);
TT_FIELD(SAFEARRAYBOUND, cElements, ULONG, 0, 0);
TT_FIELD(SAFEARRAYBOUND, lLbound, LONG, 4, 4);

TT_RECORD(SAFEARRAY, 24, 4, 32, 8);
TT_FIELD(SAFEARRAY, cDims, USHORT, 0, 0);
TT_FIELD(SAFEARRAY, fFeatures, USHORT, 2, 2);
TT_FIELD(SAFEARRAY, cbElements, ULONG, 4, 4);
TT_FIELD(SAFEARRAY, cLocks, ULONG, 8, 8);
TT_FIELD(SAFEARRAY, pvData, PVOID, 12, 16);
// Declared with one bound, so sizeof covers a one-dimensional array. An array with more
// dimensions, counted by cDims, has its further bounds in memory right after this one, so copying
// the record by its sizeof would lose them.
TT_FIELD(SAFEARRAY, rgsabound, SAFEARRAYBOUND[1], 16, 24);

// No fields are listed: its size and alignment are what decide the layout of VARIANT, which it
// overlays.
TT_RECORD(DECIMAL, 16, 8, 16, 8);

// The union starts at 8 and is 8 bytes on 32-bit Windows, 16 on 64-bit; the
// 64-bit members make the record 8-aligned on both.
TT_RECORD(VARIANT, 16, 8, 24, 8);
// The type tag and three reserved words take 4 * 2 = 8 bytes, which puts the value at 8 on both
// layouts. Reading a value member is only meaningful once vt has been looked at, because the
// members share storage.
TT_FIELD(VARIANT, vt, VARTYPE, 0, 0);
TT_FIELD(VARIANT, wReserved1, WORD, 2, 2);
TT_FIELD(VARIANT, wReserved2, WORD, 4, 4);
TT_FIELD(VARIANT, wReserved3, WORD, 6, 6);
TT_FIELD(VARIANT, lVal, LONG, 8, 8);
TT_FIELD(VARIANT, ulVal, ULONG, 8, 8);
TT_FIELD(VARIANT, bstrVal, BSTR, 8, 8);
TT_FIELD(VARIANT, parray, SAFEARRAY*, 8, 8);
TT_FIELD(VARIANT, llVal, LONGLONG, 8, 8);
TT_FIELD(VARIANT, pvRecord, PVOID, 8, 8);
// This is the second pointer of a pair that starts with pvRecord at 8, and the pair is what makes
// the union pointer-dependent: it ends at 16 on 32-bit and at 24 on 64-bit, matching the sizes
// above.
TT_FIELD(VARIANT, pRecInfo, IRecordInfo*, 12, 16);
// Unlike the other values, a DECIMAL starts at 0 and lies over vt itself; its first two bytes are
// reserved for that. Storing a decimal therefore has to be followed by setting vt, or the tag is
// overwritten.
TT_FIELD(VARIANT, decVal, DECIMAL, 0, 0);

TT_RECORD(EXCEPINFO, 32, 4, 64, 8);
TT_FIELD(EXCEPINFO, wCode, WORD, 0, 0);
TT_FIELD(EXCEPINFO, wReserved, WORD, 2, 2);
TT_FIELD(EXCEPINFO, bstrSource, BSTR, 4, 8);
TT_FIELD(EXCEPINFO, bstrDescription, BSTR, 8, 16);
TT_FIELD(EXCEPINFO, bstrHelpFile, BSTR, 12, 24);
TT_FIELD(EXCEPINFO, dwHelpContext, DWORD, 16, 32);
TT_FIELD(EXCEPINFO, pvReserved, PVOID, 20, 40);
// The convention is part of the compared type, so on i386 a callback declared without TT_STDCALL
// fails here although its offset would be right.
TT_FIELD(EXCEPINFO, pfnDeferredFillIn, HRESULT(TT_STDCALL*)(EXCEPINFO*), 24, 48);
TT_FIELD(EXCEPINFO, scode, SCODE, 28, 56);

#undef TT_FIELD
#undef TT_RECORD

// ---------------------------------------------------------------------------
// Interfaces: pure virtual methods only, one vtable pointer and no data, no
// virtual destructor (it would add two slots), derived from the platform's
// base interface.

template <typename Interface, typename Base>
constexpr bool kIsInterface =
    std::is_polymorphic_v<Interface>&& std::is_abstract_v<Interface> && !std::has_virtual_destructor_v<Interface> &&
    sizeof(Interface) == sizeof(void*) && (std::is_same_v<Base, void> || std::is_base_of_v<Base, Interface>);

// IUnknown is the root and has no base to name; void selects the branch of kIsInterface that skips
// the is_base_of test.
static_assert(kIsInterface<IUnknown, void>);
static_assert(kIsInterface<IClassFactory, IUnknown>);
static_assert(kIsInterface<IPersist, IUnknown>);
static_assert(kIsInterface<IMediaFilter, IPersist>);
// is_base_of also accepts an indirect base, so these lines alone do not prove the exact chain. The
// slot numbers below do: 3 from IUnknown, 1 from IPersist, 6 from IMediaFilter and 5 of its own
// give IBaseFilter slots 0 to 14.
static_assert(kIsInterface<IBaseFilter, IMediaFilter>);
static_assert(kIsInterface<IAMovieSetup, IUnknown>);
static_assert(kIsInterface<IEnumPins, IUnknown>);
static_assert(kIsInterface<IEnumMediaTypes, IUnknown>);
static_assert(kIsInterface<IPin, IUnknown>);
static_assert(kIsInterface<IQualityControl, IUnknown>);
static_assert(kIsInterface<IMemInputPin, IUnknown>);
static_assert(kIsInterface<IMemAllocator, IUnknown>);
static_assert(kIsInterface<IMediaSample, IUnknown>);
static_assert(kIsInterface<IReferenceClock, IUnknown>);
static_assert(kIsInterface<IFilterGraph, IUnknown>);
static_assert(kIsInterface<IMediaEventSink, IUnknown>);
static_assert(kIsInterface<IFilterMapper, IUnknown>);
static_assert(kIsInterface<IFilterMapper2, IUnknown>);
static_assert(kIsInterface<IPersistStream, IPersist>);
// The longest chain here: 3 slots from IUnknown, 1 from IPersist and 4 from IPersistStream put the
// first method of IMoniker itself at slot 8.
static_assert(kIsInterface<IMoniker, IPersistStream>);
static_assert(kIsInterface<IEnumMoniker, IUnknown>);
static_assert(kIsInterface<IBindCtx, IUnknown>);
static_assert(kIsInterface<IPropertyBag, IUnknown>);
static_assert(kIsInterface<IErrorLog, IUnknown>);
static_assert(kIsInterface<IEnumRegFilters, IUnknown>);

#if !defined(__GNUC__) || !(defined(__i386__) || defined(__x86_64__))
#error "the vtable slot checks assume g++ or clang on x86 (Itanium member-function pointers)"
#endif
#if !defined(__OPTIMIZE__)
#error "platform/abi_checks.cpp must be compiled with optimisation: its slot checks are folded by the optimiser"
#endif

// Mirrors the two words that a pointer to member function occupies in the Itanium ABI, so that
// ExpectSlot can read them as plain integers.
struct MemberFunctionBits {
  std::uintptr_t ptr;  // 1 + byte offset in the vtable, for a virtual function
  std::ptrdiff_t adj;  // this-adjustment, 0 along a single inheritance chain
};

// `Member` is spelled out by the caller with the platform's return type,
// parameters and calling convention, so a wrong signature or convention does
// not convert and fails here too.
template <typename Member>
[[gnu::always_inline]] inline void ExpectSlot(Member member, std::uintptr_t slot) {
  // The copy below takes sizeof bits bytes from `member`. On an ABI that represents a member
  // pointer in fewer words it would read past the end, so the sizes have to agree first.
  static_assert(sizeof(Member) == sizeof(MemberFunctionBits));
  MemberFunctionBits bits;
  // The language has no cast from a member pointer to an integer. memcpy is the defined way to
  // read its bytes, and the optimiser sees through it, which the check depends on.
  std::memcpy(&bits, &member, sizeof bits);
  // Slot 3 must read 1 + 3 * 4 = 13 on 32-bit and 1 + 3 * 8 = 25 on 64-bit. The function is forced
  // inline so that `member` and `slot` are constants in this comparison; as ordinary parameters of
  // a separate function they would leave the call in place and break the build even when the slots
  // are right.
  if (bits.ptr != 1 + slot * sizeof(void*) || bits.adj != 0) TacituneSlotDiffers();
}

// The explicit template argument makes the compiler convert &Interface::Method to exactly this
// type. With no parameters listed, __VA_ARGS__ is empty and the type ends in (). Only types are
// compared, so two neighbouring parameters of the same type can be exchanged without notice.
#define TT_SLOT(Interface, slot, Method, Returns, ...) \
  ExpectSlot<Returns (TT_STDCALL Interface::*)(__VA_ARGS__)>(&Interface::Method, slot)

// Emitted (so checked) although nothing calls it; it folds to an empty body.
[[gnu::used]] void CheckSlots() {
  // These three slots open every other vtable here, which is why the interfaces derived directly
  // from IUnknown start counting at 3. The order is fixed by COM: callers reach a method by its
  // position, not by its name.
  TT_SLOT(IUnknown, 0, QueryInterface, HRESULT, REFIID, void**);
  TT_SLOT(IUnknown, 1, AddRef, ULONG);
  TT_SLOT(IUnknown, 2, Release, ULONG);

  TT_SLOT(IClassFactory, 3, CreateInstance, HRESULT, IUnknown*, REFIID, void**);
  TT_SLOT(IClassFactory, 4, LockServer, HRESULT, BOOL);

  TT_SLOT(IPersist, 3, GetClassID, HRESULT, CLSID*);

  // Starts at 4 because GetClassID of IPersist holds slot 3.
  TT_SLOT(IMediaFilter, 4, Stop, HRESULT);
  TT_SLOT(IMediaFilter, 5, Pause, HRESULT);
  TT_SLOT(IMediaFilter, 6, Run, HRESULT, REFERENCE_TIME);
  TT_SLOT(IMediaFilter, 7, GetState, HRESULT, DWORD, FILTER_STATE*);
  TT_SLOT(IMediaFilter, 8, SetSyncSource, HRESULT, IReferenceClock*);
  TT_SLOT(IMediaFilter, 9, GetSyncSource, HRESULT, IReferenceClock**);

  // Inherited slots, reached through the derived interface.
  TT_SLOT(IBaseFilter, 3, GetClassID, HRESULT, CLSID*);
  // &IBaseFilter::GetSyncSource really has the type of a member of IMediaFilter. It converts
  // implicitly to a member of the derived interface, and the adjustment stays 0 as long as
  // inheritance is single.
  TT_SLOT(IBaseFilter, 9, GetSyncSource, HRESULT, IReferenceClock**);
  TT_SLOT(IBaseFilter, 10, EnumPins, HRESULT, IEnumPins**);
  TT_SLOT(IBaseFilter, 11, FindPin, HRESULT, LPCWSTR, IPin**);
  TT_SLOT(IBaseFilter, 12, QueryFilterInfo, HRESULT, FILTER_INFO*);
  TT_SLOT(IBaseFilter, 13, JoinFilterGraph, HRESULT, IFilterGraph*, LPCWSTR);
  TT_SLOT(IBaseFilter, 14, QueryVendorInfo, HRESULT, LPWSTR*);

  TT_SLOT(IAMovieSetup, 3, Register, HRESULT);
  TT_SLOT(IAMovieSetup, 4, Unregister, HRESULT);

  // The enumerators in this table share one shape, Next, Skip, Reset and Clone at slots 3 to 6.
  // Only the element type in Next and the interface in Clone differ.
  TT_SLOT(IEnumPins, 3, Next, HRESULT, ULONG, IPin**, ULONG*);
  TT_SLOT(IEnumPins, 4, Skip, HRESULT, ULONG);
  TT_SLOT(IEnumPins, 5, Reset, HRESULT);
  TT_SLOT(IEnumPins, 6, Clone, HRESULT, IEnumPins**);

  TT_SLOT(IEnumMediaTypes, 3, Next, HRESULT, ULONG, AM_MEDIA_TYPE**, ULONG*);
  TT_SLOT(IEnumMediaTypes, 4, Skip, HRESULT, ULONG);
  TT_SLOT(IEnumMediaTypes, 5, Reset, HRESULT);
  TT_SLOT(IEnumMediaTypes, 6, Clone, HRESULT, IEnumMediaTypes**);

  TT_SLOT(IPin, 3, Connect, HRESULT, IPin*, const AM_MEDIA_TYPE*);
  TT_SLOT(IPin, 4, ReceiveConnection, HRESULT, IPin*, const AM_MEDIA_TYPE*);
  TT_SLOT(IPin, 5, Disconnect, HRESULT);
  TT_SLOT(IPin, 6, ConnectedTo, HRESULT, IPin**);
  TT_SLOT(IPin, 7, ConnectionMediaType, HRESULT, AM_MEDIA_TYPE*);
  TT_SLOT(IPin, 8, QueryPinInfo, HRESULT, PIN_INFO*);
  TT_SLOT(IPin, 9, QueryDirection, HRESULT, PIN_DIRECTION*);
  TT_SLOT(IPin, 10, QueryId, HRESULT, LPWSTR*);
  TT_SLOT(IPin, 11, QueryAccept, HRESULT, const AM_MEDIA_TYPE*);
  TT_SLOT(IPin, 12, EnumMediaTypes, HRESULT, IEnumMediaTypes**);
  TT_SLOT(IPin, 13, QueryInternalConnections, HRESULT, IPin**, ULONG*);
  TT_SLOT(IPin, 14, EndOfStream, HRESULT);
  TT_SLOT(IPin, 15, BeginFlush, HRESULT);
  TT_SLOT(IPin, 16, EndFlush, HRESULT);
  // The rate travels as a double by value. On i386 the arguments take 8 + 8 + 8 bytes besides the
  // object pointer, and the callee pops them, so a float here would unbalance the stack.
  TT_SLOT(IPin, 17, NewSegment, HRESULT, REFERENCE_TIME, REFERENCE_TIME, double);

  // Quality is passed by value (24 bytes on the stack).
  TT_SLOT(IQualityControl, 3, Notify, HRESULT, IBaseFilter*, Quality);
  TT_SLOT(IQualityControl, 4, SetSink, HRESULT, IQualityControl*);

  TT_SLOT(IMemInputPin, 3, GetAllocator, HRESULT, IMemAllocator**);
  TT_SLOT(IMemInputPin, 4, NotifyAllocator, HRESULT, IMemAllocator*, BOOL);
  TT_SLOT(IMemInputPin, 5, GetAllocatorRequirements, HRESULT, ALLOCATOR_PROPERTIES*);
  TT_SLOT(IMemInputPin, 6, Receive, HRESULT, IMediaSample*);
  TT_SLOT(IMemInputPin, 7, ReceiveMultiple, HRESULT, IMediaSample**, LONG, LONG*);
  TT_SLOT(IMemInputPin, 8, ReceiveCanBlock, HRESULT);

  // The request and the properties actually granted have the same type, so this check fixes the
  // slot and the signature but not which of the two comes first.
  TT_SLOT(IMemAllocator, 3, SetProperties, HRESULT, ALLOCATOR_PROPERTIES*, ALLOCATOR_PROPERTIES*);
  TT_SLOT(IMemAllocator, 4, GetProperties, HRESULT, ALLOCATOR_PROPERTIES*);
  TT_SLOT(IMemAllocator, 5, Commit, HRESULT);
  TT_SLOT(IMemAllocator, 6, Decommit, HRESULT);
  TT_SLOT(IMemAllocator, 7, GetBuffer, HRESULT, IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD);
  TT_SLOT(IMemAllocator, 8, ReleaseBuffer, HRESULT, IMediaSample*);

  TT_SLOT(IMediaSample, 3, GetPointer, HRESULT, BYTE**);
  // GetSize and GetActualDataLength return a byte count directly instead of a status, so their
  // results must not be put through SUCCEEDED or FAILED.
  TT_SLOT(IMediaSample, 4, GetSize, LONG);
  TT_SLOT(IMediaSample, 5, GetTime, HRESULT, REFERENCE_TIME*, REFERENCE_TIME*);
  TT_SLOT(IMediaSample, 6, SetTime, HRESULT, REFERENCE_TIME*, REFERENCE_TIME*);
  TT_SLOT(IMediaSample, 7, IsSyncPoint, HRESULT);
  TT_SLOT(IMediaSample, 8, SetSyncPoint, HRESULT, BOOL);
  TT_SLOT(IMediaSample, 9, IsPreroll, HRESULT);
  TT_SLOT(IMediaSample, 10, SetPreroll, HRESULT, BOOL);
  TT_SLOT(IMediaSample, 11, GetActualDataLength, LONG);
  TT_SLOT(IMediaSample, 12, SetActualDataLength, HRESULT, LONG);
  TT_SLOT(IMediaSample, 13, GetMediaType, HRESULT, AM_MEDIA_TYPE**);
  TT_SLOT(IMediaSample, 14, SetMediaType, HRESULT, AM_MEDIA_TYPE*);
  TT_SLOT(IMediaSample, 15, IsDiscontinuity, HRESULT);
  TT_SLOT(IMediaSample, 16, SetDiscontinuity, HRESULT, BOOL);
  TT_SLOT(IMediaSample, 17, GetMediaTime, HRESULT, LONGLONG*, LONGLONG*);
  TT_SLOT(IMediaSample, 18, SetMediaTime, HRESULT, LONGLONG*, LONGLONG*);

  TT_SLOT(IReferenceClock, 3, GetTime, HRESULT, REFERENCE_TIME*);
  TT_SLOT(IReferenceClock, 4, AdviseTime, HRESULT, REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*);
  TT_SLOT(IReferenceClock, 5, AdvisePeriodic, HRESULT, REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*);
  TT_SLOT(IReferenceClock, 6, Unadvise, HRESULT, DWORD_PTR);

  TT_SLOT(IFilterGraph, 3, AddFilter, HRESULT, IBaseFilter*, LPCWSTR);
  TT_SLOT(IFilterGraph, 4, RemoveFilter, HRESULT, IBaseFilter*);
  TT_SLOT(IFilterGraph, 5, EnumFilters, HRESULT, IEnumFilters**);
  TT_SLOT(IFilterGraph, 6, FindFilterByName, HRESULT, LPCWSTR, IBaseFilter**);
  TT_SLOT(IFilterGraph, 7, ConnectDirect, HRESULT, IPin*, IPin*, const AM_MEDIA_TYPE*);
  TT_SLOT(IFilterGraph, 8, Reconnect, HRESULT, IPin*);
  TT_SLOT(IFilterGraph, 9, Disconnect, HRESULT, IPin*);
  TT_SLOT(IFilterGraph, 10, SetDefaultSyncSource, HRESULT);

  // The last two parameters are pointer-sized because event data may be a pointer; declared as
  // LONG they would lose its upper half on 64-bit.
  TT_SLOT(IMediaEventSink, 3, Notify, HRESULT, LONG, LONG_PTR, LONG_PTR);

  // CLSIDs by value (16 bytes on the stack) in every method.
  TT_SLOT(IFilterMapper, 3, RegisterFilter, HRESULT, CLSID, LPCWSTR, DWORD);
  TT_SLOT(IFilterMapper, 4, RegisterFilterInstance, HRESULT, CLSID, LPCWSTR, CLSID*);
  TT_SLOT(IFilterMapper, 5, RegisterPin, HRESULT, CLSID, LPCWSTR, BOOL, BOOL, BOOL, BOOL, CLSID, LPCWSTR);
  TT_SLOT(IFilterMapper, 6, RegisterPinType, HRESULT, CLSID, LPCWSTR, CLSID, CLSID);
  TT_SLOT(IFilterMapper, 7, UnregisterFilter, HRESULT, CLSID);
  TT_SLOT(IFilterMapper, 8, UnregisterFilterInstance, HRESULT, CLSID);
  TT_SLOT(IFilterMapper, 9, UnregisterPin, HRESULT, CLSID, LPCWSTR);
  // With four CLSIDs by value the i386 call pushes 4 * 16 + 5 * 4 = 84 bytes of arguments and 4
  // for the object, and the callee removes all 88. Passing references instead would shift each
  // argument after the first CLSID.
  TT_SLOT(IFilterMapper, 10, EnumMatchingFilters, HRESULT, IEnumRegFilters**, DWORD, BOOL, CLSID, CLSID, BOOL, BOOL,
          CLSID, CLSID);

  // In contrast to IFilterMapper, class identifiers go by reference or pointer here. The method
  // order differs as well: UnregisterFilter comes before RegisterFilter.
  TT_SLOT(IFilterMapper2, 3, CreateCategory, HRESULT, REFCLSID, DWORD, LPCWSTR);
  TT_SLOT(IFilterMapper2, 4, UnregisterFilter, HRESULT, const CLSID*, LPCOLESTR, REFCLSID);
  // The REGFILTER2 record and the pin arrays it points to are read by the platform's own code, so
  // this call relies on the record checks above as well as on its slot.
  TT_SLOT(IFilterMapper2, 5, RegisterFilter, HRESULT, REFCLSID, LPCWSTR, IMoniker**, const CLSID*, LPCOLESTR,
          const REGFILTER2*);
  TT_SLOT(IFilterMapper2, 6, EnumMatchingFilters, HRESULT, IEnumMoniker**, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID*,
          const REGPINMEDIUM*, const CLSID*, BOOL, BOOL, DWORD, const GUID*, const REGPINMEDIUM*, const CLSID*);

  TT_SLOT(IPersistStream, 3, GetClassID, HRESULT, CLSID*);
  TT_SLOT(IPersistStream, 4, IsDirty, HRESULT);
  TT_SLOT(IPersistStream, 5, Load, HRESULT, IStream*);
  TT_SLOT(IPersistStream, 6, Save, HRESULT, IStream*, BOOL);
  TT_SLOT(IPersistStream, 7, GetSizeMax, HRESULT, ULARGE_INTEGER*);

  // Only the first and last slots taken over from IPersist and IPersistStream are repeated for
  // IMoniker. The ones between were checked on IPersistStream, and 7 being right means that
  // IMoniker's own methods start at 8.
  TT_SLOT(IMoniker, 3, GetClassID, HRESULT, CLSID*);
  TT_SLOT(IMoniker, 7, GetSizeMax, HRESULT, ULARGE_INTEGER*);
  TT_SLOT(IMoniker, 8, BindToObject, HRESULT, IBindCtx*, IMoniker*, REFIID, void**);
  TT_SLOT(IMoniker, 9, BindToStorage, HRESULT, IBindCtx*, IMoniker*, REFIID, void**);
  TT_SLOT(IMoniker, 10, Reduce, HRESULT, IBindCtx*, DWORD, IMoniker**, IMoniker**);
  TT_SLOT(IMoniker, 11, ComposeWith, HRESULT, IMoniker*, BOOL, IMoniker**);
  TT_SLOT(IMoniker, 12, Enum, HRESULT, BOOL, IEnumMoniker**);
  TT_SLOT(IMoniker, 13, IsEqual, HRESULT, IMoniker*);
  TT_SLOT(IMoniker, 14, Hash, HRESULT, DWORD*);
  TT_SLOT(IMoniker, 15, IsRunning, HRESULT, IBindCtx*, IMoniker*, IMoniker*);
  TT_SLOT(IMoniker, 16, GetTimeOfLastChange, HRESULT, IBindCtx*, IMoniker*, FILETIME*);
  TT_SLOT(IMoniker, 17, Inverse, HRESULT, IMoniker**);
  TT_SLOT(IMoniker, 18, CommonPrefixWith, HRESULT, IMoniker*, IMoniker**);
  TT_SLOT(IMoniker, 19, RelativePathTo, HRESULT, IMoniker*, IMoniker**);
  TT_SLOT(IMoniker, 20, GetDisplayName, HRESULT, IBindCtx*, IMoniker*, LPOLESTR*);
  TT_SLOT(IMoniker, 21, ParseDisplayName, HRESULT, IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**);
  TT_SLOT(IMoniker, 22, IsSystemMoniker, HRESULT, DWORD*);

  TT_SLOT(IEnumMoniker, 3, Next, HRESULT, ULONG, IMoniker**, ULONG*);
  TT_SLOT(IEnumMoniker, 4, Skip, HRESULT, ULONG);
  TT_SLOT(IEnumMoniker, 5, Reset, HRESULT);
  TT_SLOT(IEnumMoniker, 6, Clone, HRESULT, IEnumMoniker**);

  TT_SLOT(IBindCtx, 3, RegisterObjectBound, HRESULT, IUnknown*);
  TT_SLOT(IBindCtx, 4, RevokeObjectBound, HRESULT, IUnknown*);
  TT_SLOT(IBindCtx, 5, ReleaseBoundObjects, HRESULT);
  TT_SLOT(IBindCtx, 6, SetBindOptions, HRESULT, BIND_OPTS*);
  TT_SLOT(IBindCtx, 7, GetBindOptions, HRESULT, BIND_OPTS*);
  TT_SLOT(IBindCtx, 8, GetRunningObjectTable, HRESULT, IRunningObjectTable**);
  TT_SLOT(IBindCtx, 9, RegisterObjectParam, HRESULT, LPOLESTR, IUnknown*);
  TT_SLOT(IBindCtx, 10, GetObjectParam, HRESULT, LPOLESTR, IUnknown**);
  TT_SLOT(IBindCtx, 11, EnumObjectParam, HRESULT, IEnumString**);
  TT_SLOT(IBindCtx, 12, RevokeObjectParam, HRESULT, LPOLESTR);

  // The value is a VARIANT that the caller provides and the bag fills, so the record's size must
  // be right as well as this slot: 16 bytes on 32-bit, 24 on 64-bit.
  TT_SLOT(IPropertyBag, 3, Read, HRESULT, LPCOLESTR, VARIANT*, IErrorLog*);
  TT_SLOT(IPropertyBag, 4, Write, HRESULT, LPCOLESTR, VARIANT*);

  TT_SLOT(IErrorLog, 3, AddError, HRESULT, LPCOLESTR, EXCEPINFO*);

  // Next hands out REGFILTER pointers, whereas IFilterMapper2 enumerates monikers; the two
  // mappers' enumerators are not interchangeable.
  TT_SLOT(IEnumRegFilters, 3, Next, HRESULT, ULONG, REGFILTER**, ULONG*);
  TT_SLOT(IEnumRegFilters, 4, Skip, HRESULT, ULONG);
  TT_SLOT(IEnumRegFilters, 5, Reset, HRESULT);
  TT_SLOT(IEnumRegFilters, 6, Clone, HRESULT, IEnumRegFilters**);
}

#undef TT_SLOT

// ---------------------------------------------------------------------------
// Platform functions: return type, parameters and calling convention, as the
// import libraries of the system DLLs expect them.

#define TT_FUNCTION(Function, Returns, ...)                                             \
  static_assert(std::is_same_v<decltype(&Function), Returns(TT_STDCALL*)(__VA_ARGS__)>, \
                #Function ": prototype or calling convention differs")

// decltype does not evaluate its operand, so naming a function here creates no reference for the
// linker to resolve. The whole function type is compared at once: result, parameters and, where it
// is distinct, the convention.
TT_FUNCTION(CoInitialize, HRESULT, LPVOID);
TT_FUNCTION(CoInitializeEx, HRESULT, LPVOID, DWORD);
TT_FUNCTION(CoUninitialize, void);
TT_FUNCTION(CoCreateInstance, HRESULT, REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
TT_FUNCTION(CoTaskMemAlloc, LPVOID, SIZE_T);
TT_FUNCTION(CoTaskMemFree, void, LPVOID);
TT_FUNCTION(CoFreeUnusedLibraries, void);
TT_FUNCTION(CoFreeUnusedLibrariesEx, void, DWORD, DWORD);
TT_FUNCTION(StringFromGUID2, int, REFGUID, LPOLESTR, int);

TT_FUNCTION(SysAllocString, BSTR, const OLECHAR*);
TT_FUNCTION(SysAllocStringLen, BSTR, const OLECHAR*, UINT);
TT_FUNCTION(SysFreeString, void, BSTR);
TT_FUNCTION(SysStringLen, UINT, BSTR);
TT_FUNCTION(SysStringByteLen, UINT, BSTR);
TT_FUNCTION(VariantInit, void, VARIANTARG*);
TT_FUNCTION(VariantClear, HRESULT, VARIANTARG*);
// LONG and ULONG are the same size but distinct types, so exchanging the lower bound and the
// element count in the declaration would be caught here.
TT_FUNCTION(SafeArrayCreateVector, SAFEARRAY*, VARTYPE, LONG, ULONG);
TT_FUNCTION(SafeArrayAccessData, HRESULT, SAFEARRAY*, void**);
TT_FUNCTION(SafeArrayUnaccessData, HRESULT, SAFEARRAY*);
TT_FUNCTION(SafeArrayDestroy, HRESULT, SAFEARRAY*);

TT_FUNCTION(DisableThreadLibraryCalls, BOOL, HMODULE);
TT_FUNCTION(GetModuleFileNameA, DWORD, HMODULE, LPSTR, DWORD);
TT_FUNCTION(LoadLibraryA, HMODULE, LPCSTR);
TT_FUNCTION(GetProcAddress, FARPROC, HMODULE, LPCSTR);
TT_FUNCTION(FreeLibrary, BOOL, HMODULE);
TT_FUNCTION(GetLastError, DWORD);
TT_FUNCTION(SetLastError, void, DWORD);
// Lengths are signed because -1 has a meaning: the input is null-terminated and its length is to
// be found. An unsigned declaration would hide that from callers.
TT_FUNCTION(MultiByteToWideChar, int, UINT, DWORD, LPCCH, int, LPWSTR, int);
TT_FUNCTION(WideCharToMultiByte, int, UINT, DWORD, LPCWCH, int, LPSTR, int, LPCCH, LPBOOL);
TT_FUNCTION(InitializeCriticalSection, void, LPCRITICAL_SECTION);
TT_FUNCTION(EnterCriticalSection, void, LPCRITICAL_SECTION);
TT_FUNCTION(LeaveCriticalSection, void, LPCRITICAL_SECTION);
TT_FUNCTION(DeleteCriticalSection, void, LPCRITICAL_SECTION);
TT_FUNCTION(CreateEventA, HANDLE, LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR);
TT_FUNCTION(SetEvent, BOOL, HANDLE);
TT_FUNCTION(ResetEvent, BOOL, HANDLE);
TT_FUNCTION(WaitForSingleObject, DWORD, HANDLE, DWORD);
TT_FUNCTION(CreateThread, HANDLE, LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD);
TT_FUNCTION(GetExitCodeThread, BOOL, HANDLE, LPDWORD);
TT_FUNCTION(GetCurrentThreadId, DWORD);
TT_FUNCTION(CloseHandle, BOOL, HANDLE);
TT_FUNCTION(Sleep, void, DWORD);

// The registry functions return their error code as the result, with 0 for success. They are not
// BOOL functions like CloseHandle above, so a test written as for those would be the wrong way
// round.
TT_FUNCTION(RegCreateKeyA, LONG, HKEY, LPCSTR, PHKEY);
TT_FUNCTION(RegOpenKeyExA, LONG, HKEY, LPCSTR, DWORD, REGSAM, PHKEY);
// RegSetValueA takes its data as a string, while RegSetValueExA takes bytes together with a type
// code; the two declarations are easily confused.
TT_FUNCTION(RegSetValueA, LONG, HKEY, LPCSTR, DWORD, LPCSTR, DWORD);
TT_FUNCTION(RegSetValueExA, LONG, HKEY, LPCSTR, DWORD, DWORD, const BYTE*, DWORD);
TT_FUNCTION(RegQueryValueExA, LONG, HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
TT_FUNCTION(RegEnumKeyExA, LONG, HKEY, DWORD, LPSTR, LPDWORD, LPDWORD, LPSTR, LPDWORD, PFILETIME);
TT_FUNCTION(RegEnumValueA, LONG, HKEY, DWORD, LPSTR, LPDWORD, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
TT_FUNCTION(RegDeleteKeyA, LONG, HKEY, LPCSTR);
TT_FUNCTION(RegDeleteValueA, LONG, HKEY, LPCSTR);
TT_FUNCTION(RegCloseKey, LONG, HKEY);

#undef TT_FUNCTION

// The one __cdecl function: varargs, the caller pops.
static_assert(std::is_same_v<decltype(&wsprintfA), int(TT_CDECL*)(LPSTR, LPCSTR, ...)>);
// The system calls this function itself, so its convention and its DWORD result must match
// exactly; the result is what GetExitCodeThread later reports.
static_assert(std::is_same_v<LPTHREAD_START_ROUTINE, DWORD(TT_STDCALL*)(LPVOID)>);

// ---------------------------------------------------------------------------
// Constants of the COM runtime and the conversions, as the platform's
// headers give them.

static_assert(CO_E_NOTINITIALIZED == static_cast<HRESULT>(0x800401F0u) &&
              RPC_E_CHANGED_MODE == static_cast<HRESULT>(0x80010106u));
// The unsigned literals do not fit a signed 32-bit integer. The cast turns them into the negative
// HRESULT with the same bits, so the comparison is between values of the same sign.
static_assert(DISP_E_BADVARTYPE == static_cast<HRESULT>(0x80020008u) &&
              DISP_E_ARRAYISLOCKED == static_cast<HRESULT>(0x8002000Du));
// COINIT_MULTITHREADED is 0, so it cannot be tested as a bit; it is the absence of
// COINIT_APARTMENTTHREADED.
static_assert(COINIT_MULTITHREADED == 0 && COINIT_APARTMENTTHREADED == 2 && COINIT_DISABLE_OLE1DDE == 4 &&
              COINIT_SPEED_OVER_MEMORY == 8);
// VT_ARRAY and VT_BYREF are flags laid over an element type. A byte array is 0x2000 | 17, and 17
// is 0x11, hence 0x2011.
static_assert(VT_EMPTY == 0 && VT_NULL == 1 && VT_I4 == 3 && VT_BSTR == 8 && VT_DISPATCH == 9 && VT_UNKNOWN == 13 &&
              VT_UI1 == 17 && VT_UI4 == 19 && VT_I8 == 20 && VT_ARRAY == 0x2000 && VT_BYREF == 0x4000 &&
              (VT_ARRAY | VT_UI1) == 0x2011);
// Each value is a bit of its own in fFeatures. The series is not a plain run of powers of two,
// because 0x8 is passed over between FADF_EMBEDDED and FADF_FIXEDSIZE.
static_assert(FADF_AUTO == 0x1 && FADF_STATIC == 0x2 && FADF_EMBEDDED == 0x4 && FADF_FIXEDSIZE == 0x10 &&
              FADF_RECORD == 0x20 && FADF_HAVEIID == 0x40 && FADF_HAVEVARTYPE == 0x80 && FADF_BSTR == 0x100 &&
              FADF_UNKNOWN == 0x200 && FADF_DISPATCH == 0x400 && FADF_VARIANT == 0x800);
static_assert(CP_ACP == 0 && CP_OEMCP == 1 && CP_MACCP == 2 && CP_THREAD_ACP == 3 && CP_SYMBOL == 42 &&
              CP_UTF7 == 65000 && CP_UTF8 == 65001);
static_assert(MB_PRECOMPOSED == 1 && MB_COMPOSITE == 2 && MB_USEGLYPHCHARS == 4 && MB_ERR_INVALID_CHARS == 8);
static_assert(WC_DISCARDNS == 0x10 && WC_SEPCHARS == 0x20 && WC_DEFAULTCHAR == 0x40 && WC_ERR_INVALID_CHARS == 0x80 &&
              WC_COMPOSITECHECK == 0x200 && WC_NO_BEST_FIT_CHARS == 0x400);
static_assert(ERROR_INVALID_PARAMETER == 87 && ERROR_INVALID_FLAGS == 1004 && ERROR_NO_UNICODE_TRANSLATION == 1113);

// ---------------------------------------------------------------------------
// GUID values, against their canonical text form.

constexpr std::uint32_t HexValue(const char* text, int digits) {
  // Unsigned, so eight digits fill the 32 bits exactly without touching a sign bit. It is written
  // as a loop over characters because the result is needed in constant expressions.
  std::uint32_t value = 0;
  for (int i = 0; i < digits; ++i) {
    const char c = text[i];
    const std::uint32_t digit = c >= '0' && c <= '9'   ? static_cast<std::uint32_t>(c - '0')
                                : c >= 'a' && c <= 'f' ? static_cast<std::uint32_t>(c - 'a' + 10)
                                : c >= 'A' && c <= 'F' ? static_cast<std::uint32_t>(c - 'A' + 10)
                                                       : 0x100;  // not a digit: never equal
    // The leftmost digit ends up highest: "0a3f" runs through 0, 10, 163 and ends at 2623, which
    // is 0x0a3f.
    value = value * 16 + digit;
  }
  return value;
}

// `text` is the 8-4-4-4-12 form; Data4 is the last two groups byte by byte.
constexpr bool GuidIs(const GUID& guid, const char (&text)[37]) {
  // The parameter type admits only arrays of 37 characters, the 36 of the text form and the
  // terminator, so a literal with a digit too few or too many does not compile. That makes the
  // fixed positions used here and below valid to read.
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
  // The first three groups are compared as numbers, not as memory. In memory Data1, Data2 and
  // Data3 are little-endian, so their bytes run opposite to the digits in the text.
  if (guid.Data1 != HexValue(text, 8) || guid.Data2 != HexValue(text + 9, 4) || guid.Data3 != HexValue(text + 14, 4))
    return false;
  // Bytes are two digits apart, except where the dash at 23 intervenes: the fourth group holds 19
  // and 21, and the last group runs from 24 to 34.
  constexpr int kData4At[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (guid.Data4[i] != HexValue(text + kData4At[i], 2)) return false;
  }
  return true;
}

// static_assert needs the GUID's value at compile time, so each identifier has to be defined as a
// constant in the header; an extern declaration alone would not compile here.
static_assert(GuidIs(GUID_NULL, "00000000-0000-0000-0000-000000000000"));
static_assert(GuidIs(IID_IUnknown, "00000000-0000-0000-c000-000000000046"));
static_assert(GuidIs(IID_IClassFactory, "00000001-0000-0000-c000-000000000046"));
static_assert(GuidIs(IID_IPersist, "0000010c-0000-0000-c000-000000000046"));
// Many identifiers in this family differ from each other only in the last byte of the first group,
// 99 here and 95 in the next line, so a copying slip is hard to see by eye.
static_assert(GuidIs(IID_IMediaFilter, "56a86899-0ad4-11ce-b03a-0020af0ba770"));
static_assert(GuidIs(IID_IBaseFilter, "56a86895-0ad4-11ce-b03a-0020af0ba770"));
static_assert(GuidIs(IID_IAMovieSetup, "a3d8cec0-7e5a-11cf-bbc5-00805f6cef20"));
static_assert(GuidIs(IID_IEnumPins, "56a86892-0ad4-11ce-b03a-0020af0ba770"));
static_assert(GuidIs(IID_IEnumMediaTypes, "89c31040-846b-11ce-97d3-00aa0055595a"));
static_assert(GuidIs(IID_IPin, "56a86891-0ad4-11ce-b03a-0020af0ba770"));
static_assert(GuidIs(IID_IQualityControl, "56a868a5-0ad4-11ce-b03a-0020af0ba770"));
static_assert(GuidIs(IID_IMemInputPin, "56a8689d-0ad4-11ce-b03a-0020af0ba770"));
static_assert(GuidIs(IID_IMemAllocator, "56a8689c-0ad4-11ce-b03a-0020af0ba770"));
static_assert(GuidIs(IID_IMediaSample, "56a8689a-0ad4-11ce-b03a-0020af0ba770"));
static_assert(GuidIs(IID_IReferenceClock, "56a86897-0ad4-11ce-b03a-0020af0ba770"));
static_assert(GuidIs(IID_IFilterGraph, "56a8689f-0ad4-11ce-b03a-0020af0ba770"));
static_assert(GuidIs(IID_IMediaEventSink, "56a868a2-0ad4-11ce-b03a-0020af0ba770"));
static_assert(GuidIs(IID_IFilterMapper, "56a868a3-0ad4-11ce-b03a-0020af0ba770"));
static_assert(GuidIs(IID_IFilterMapper2, "b79bb0b0-33c1-11d1-abe1-00a0c905f375"));
static_assert(GuidIs(CLSID_MemoryAllocator, "1e651cc0-b199-11d0-8212-00c04fc32c45"));
static_assert(GuidIs(CLSID_FilterMapper, "e436ebb2-524f-11ce-9f53-0020af0ba770"));
static_assert(GuidIs(CLSID_FilterMapper2, "cda42200-bd88-11d0-bd4e-00a0c911ce86"));
// This and the PCM subtype below share everything after the first group, so Data1 alone
// distinguishes them.
static_assert(GuidIs(MEDIATYPE_Audio, "73647561-0000-0010-8000-00aa00389b71"));
static_assert(GuidIs(MEDIASUBTYPE_PCM, "00000001-0000-0010-8000-00aa00389b71"));
static_assert(GuidIs(FORMAT_WaveFormatEx, "05589f81-c356-11ce-bf01-00aa0055595a"));
static_assert(GuidIs(CLSID_LegacyAmFilterCategory, "083863f1-70de-11d0-bd40-00a0c911ce86"));
static_assert(GuidIs(CLSID_ActiveMovieCategories, "da4e3da0-d07d-11d0-bd50-00a0c911ce86"));
static_assert(GuidIs(IID_IPersistStream, "00000109-0000-0000-c000-000000000046"));
static_assert(GuidIs(IID_IMoniker, "0000000f-0000-0000-c000-000000000046"));
static_assert(GuidIs(IID_IEnumMoniker, "00000102-0000-0000-c000-000000000046"));
static_assert(GuidIs(IID_IBindCtx, "0000000e-0000-0000-c000-000000000046"));
static_assert(GuidIs(IID_IPropertyBag, "55272a00-42cb-11ce-8135-00aa004bb851"));
static_assert(GuidIs(IID_IErrorLog, "3127ca40-446e-11ce-8135-00aa004bb851"));
static_assert(GuidIs(IID_IEnumRegFilters, "56a868a4-0ad4-11ce-b03a-0020af0ba770"));
// The checker itself tells identifiers apart.
static_assert(!GuidIs(IID_IPin, "56a86892-0ad4-11ce-b03a-0020af0ba770"));

}  // namespace
