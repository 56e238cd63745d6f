// Numeric constants of COM, Win32 and DirectShow, with the platform's values.
#pragma once

#include "platform/types.h"

// Loader
constexpr DWORD DLL_PROCESS_DETACH = 0;
// Detach is the zero value, so an entry point has to compare its reason code for equality. A plain
// non-zero test would accept both thread notifications as well as this one.
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

// COM
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
// Zero means only that COINIT_APARTMENTTHREADED is absent. Test bit 0x2 to find the threading
// model, because and-ing flags with this constant gives 0 for both models.
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// Automation value types (VARIANT::vt). VT_ARRAY is or-ed with the element
// type.
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_DISPATCH = 9;
constexpr VARTYPE VT_UNKNOWN = 13;
constexpr VARTYPE VT_UI1 = 17;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_I8 = 20;
// A byte array has vt 0x2000 | 17 = 0x2011, so comparing vt with VT_UI1 does not match it. Mask
// off the modifier bits to get at the element type.
constexpr VARTYPE VT_ARRAY = 0x2000;
constexpr VARTYPE VT_BYREF = 0x4000;

// SAFEARRAY::fFeatures
constexpr USHORT FADF_AUTO = 0x1;
constexpr USHORT FADF_STATIC = 0x2;
constexpr USHORT FADF_EMBEDDED = 0x4;
constexpr USHORT FADF_FIXEDSIZE = 0x10;
constexpr USHORT FADF_RECORD = 0x20;
constexpr USHORT FADF_HAVEIID = 0x40;
constexpr USHORT FADF_HAVEVARTYPE = 0x80;
constexpr USHORT FADF_BSTR = 0x100;
constexpr USHORT FADF_UNKNOWN = 0x200;
constexpr USHORT FADF_DISPATCH = 0x400;
constexpr USHORT FADF_VARIANT = 0x800;

// Files, text
constexpr DWORD MAX_PATH = 260;
// TlsAlloc reports failure with this value because 0 is a valid index. Testing the result against
// zero would reject a good slot and accept a failed one.
constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFFu;
constexpr DWORD TLS_MINIMUM_AVAILABLE = 64;

constexpr DWORD MEM_COMMIT = 0x1000;
constexpr DWORD MEM_RESERVE = 0x2000;
constexpr DWORD MEM_FREE = 0x10000;
// This value and the next two describe the Type of a region in MEMORY_BASIC_INFORMATION, while the
// three above describe its State or an allocation request.
constexpr DWORD MEM_PRIVATE = 0x20000;
constexpr DWORD MEM_MAPPED = 0x40000;
constexpr DWORD MEM_IMAGE = 0x1000000;
constexpr DWORD PAGE_NOACCESS = 0x01;
constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD PAGE_WRITECOPY = 0x08;
constexpr DWORD PAGE_EXECUTE = 0x10;
constexpr DWORD PAGE_EXECUTE_READ = 0x20;
constexpr DWORD PAGE_EXECUTE_READWRITE = 0x40;
constexpr DWORD PAGE_EXECUTE_WRITECOPY = 0x80;
// A modifier combined with one of the access values above, so a guarded read-write page reads
// 0x104 and fails an equality test with PAGE_READWRITE.
constexpr DWORD PAGE_GUARD = 0x100;

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_MACCP = 2;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_SYMBOL = 42;
constexpr UINT CP_UTF7 = 65000;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_PRECOMPOSED = 0x1;
constexpr DWORD MB_COMPOSITE = 0x2;
constexpr DWORD MB_USEGLYPHCHARS = 0x4;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
constexpr DWORD WC_DISCARDNS = 0x10;
constexpr DWORD WC_SEPCHARS = 0x20;
constexpr DWORD WC_DEFAULTCHAR = 0x40;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
constexpr DWORD WC_COMPOSITECHECK = 0x200;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

// Waits and threads
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
// A thread that itself returns 259 looks as if it were still running, so wait on the handle to
// learn whether it has ended.
constexpr DWORD STILL_ACTIVE = 259;

// Registry
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;

// HKEY_CLASSES_ROOT is the handle value (HKEY)(ULONG_PTR)(LONG)0x80000000,
// sign-extended in a 64-bit pointer.
#define HKEY_CLASSES_ROOT \
  (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000000u)))))

// Media formats
constexpr WORD WAVE_FORMAT_PCM = 1;

// Graph events (IMediaEventSink::Notify)
constexpr LONG EC_COMPLETE = 0x01;
constexpr LONG EC_ERRORABORT = 0x03;
constexpr LONG EC_USER = 0x8000;

// Filter merit
constexpr DWORD MERIT_PREFERRED = 0x00800000;
constexpr DWORD MERIT_NORMAL = 0x00600000;
constexpr DWORD MERIT_UNLIKELY = 0x00400000;
// Automatic graph building passes over filters at or below this merit. Both compressor merits
// below are smaller, so such filters have to be added explicitly.
constexpr DWORD MERIT_DO_NOT_USE = 0x00200000;
constexpr DWORD MERIT_SW_COMPRESSOR = 0x00100000;
constexpr DWORD MERIT_HW_COMPRESSOR = 0x00100050;

// IMemAllocator::GetBuffer flags
constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 0x1;
constexpr DWORD AM_GBF_NOTASYNCPOINT = 0x2;
// With this flag GetBuffer returns an error when no buffer is free, where it would otherwise
// block, so the caller must be ready for a failure that is only temporary.
constexpr DWORD AM_GBF_NOWAIT = 0x4;
constexpr DWORD AM_GBF_NODDSURFACELOCK = 0x8;

// Names
constexpr int MAX_PIN_NAME = 128;
constexpr int MAX_FILTER_NAME = 128;
