// Basic platform types, with the widths of 32-bit Windows on every build.
//
// LONG, ULONG, DWORD and BOOL are 32-bit everywhere (on Linux x86_64 `long`
// is 64-bit, so the platform's names are never mapped onto it). WCHAR is
// char16_t everywhere: on Windows it has the representation of wchar_t.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

// COM methods and exported functions use the platform's calling convention,
// on Linux too, so that the platform library can serve the real Windows
// modules: __stdcall on i386, the Microsoft x64 convention (ms_abi) on
// x86_64 Linux. On 64-bit Windows that convention is the only one.
//
// TT_CDECL is the convention of the platform's variadic functions and of
// the C runtime: cdecl on i386 (the default), ms_abi on x86_64 Linux. A
// variadic ms_abi function reads its arguments through TT_VA_LIST.
#if defined(__i386__)
#define TT_STDCALL __attribute__((stdcall))
#define TT_CDECL
#elif defined(__x86_64__) && !defined(_WIN32)
#define TT_STDCALL __attribute__((ms_abi))
#define TT_CDECL __attribute__((ms_abi))
#else
#define TT_STDCALL
#define TT_CDECL
#endif

#if defined(__x86_64__) && !defined(_WIN32)
#define TT_VA_LIST __builtin_ms_va_list
#define TT_VA_START(list, last) __builtin_ms_va_start(list, last)
#define TT_VA_END(list) __builtin_ms_va_end(list)
#else
#define TT_VA_LIST va_list
#define TT_VA_START(list, last) va_start(list, last)
#define TT_VA_END(list) va_end(list)
#endif

// Functions that the Linux platform library exports under their platform
// names. On Windows the same declarations resolve against the system DLLs'
// import libraries.
#if defined(_WIN32)
#define TT_PLATFORM_API extern "C"
#else
#define TT_PLATFORM_API extern "C" __attribute__((visibility("default")))
#endif

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using BOOL = std::int32_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using HRESULT = std::int32_t;
using WCHAR = char16_t;
using OLECHAR = WCHAR;
using CHAR = char;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using REFERENCE_TIME = LONGLONG;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = ULONG_PTR;
using HEVENT = DWORD_PTR;
using HSEMAPHORE = DWORD_PTR;
using REGSAM = DWORD;

using LPVOID = void*;
using LPCVOID = const void*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using LPLONG = LONG*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPCCH = const char*;
using LPCWCH = const WCHAR*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPBOOL = BOOL*;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using PVOID = void*;
using SCODE = LONG;
using VARTYPE = unsigned short;
// An Automation string: a pointer to its first character, with a 4-byte
// length prefix (in bytes) before it and one NUL after the data. Made by the
// SysAlloc functions and freed by SysFreeString only.
using BSTR = OLECHAR*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// Opaque handles. A module handle is the module's load address, as on
// Windows.
using HANDLE = void*;
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;

// 8-aligned as on Windows, also on i386 (see Quality in records.h).
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  };
  alignas(8) ULONGLONG QuadPart;
};

// A 16-byte identifier. Data1 is declared 32-bit: the platform's
// `unsigned long` is 32-bit only on Windows.
struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const GUID&;
using REFCLSID = const GUID&;
using LPGUID = GUID*;
using LPCLSID = CLSID*;

// Identifiers are always compared bytewise.
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }
