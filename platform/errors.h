// HRESULT codes and Win32 error codes, with the platform's values.
#pragma once

#include "platform/types.h"

// Classifies results by their sign and builds HRESULT values from bit patterns. The top bit of an
// HRESULT marks failure, so the two predicates split all values between them, and MakeHresult
// keeps that bit when it turns an unsigned literal into the signed type. Registry results are
// plain positive Win32 codes, which these predicates would take for success; HRESULT_FROM_WIN32
// must convert them first.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Literals such as 0x80004005 exceed the range of a signed 32-bit integer, so the cast is
// explicit. It keeps the bits and yields -2147467259, which FAILED recognises by its sign.
constexpr HRESULT MakeHresult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

// COM
constexpr HRESULT S_OK = 0;
// Passes SUCCEEDED just as S_OK does. Methods that answer yes or no with S_OK and S_FALSE
// therefore need a comparison with S_OK.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002u);
constexpr HRESULT E_POINTER = MakeHresult(0x80004003u);
constexpr HRESULT E_ABORT = MakeHresult(0x80004004u);
constexpr HRESULT E_FAIL = MakeHresult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005u);
// The low word is 14, so this equals HRESULT_FROM_WIN32(ERROR_OUTOFMEMORY).
// ERROR_NOT_ENOUGH_MEMORY (8) converts to 0x80070008, which a comparison with E_OUTOFMEMORY
// misses.
constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHresult(0x80040154u);
constexpr HRESULT CO_E_NOTINITIALIZED = MakeHresult(0x800401F0u);
constexpr HRESULT CO_E_DLLNOTFOUND = MakeHresult(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = MakeHresult(0x800401F9u);
// Reported when the thread already runs under the other threading model. That failed
// initialisation must not be balanced with CoUninitialize.
constexpr HRESULT RPC_E_CHANGED_MODE = MakeHresult(0x80010106u);

// Automation
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHresult(0x80020005u);
constexpr HRESULT DISP_E_BADVARTYPE = MakeHresult(0x80020008u);
constexpr HRESULT DISP_E_ARRAYISLOCKED = MakeHresult(0x8002000Du);

// DirectShow
constexpr HRESULT VFW_S_NO_MORE_ITEMS = MakeHresult(0x00040103u);
constexpr HRESULT VFW_E_ENUM_OUT_OF_SYNC = MakeHresult(0x80040203u);
constexpr HRESULT VFW_E_ALREADY_CONNECTED = MakeHresult(0x80040204u);
constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = MakeHresult(0x80040207u);
constexpr HRESULT VFW_E_INVALID_DIRECTION = MakeHresult(0x80040208u);
constexpr HRESULT VFW_E_NOT_CONNECTED = MakeHresult(0x80040209u);
constexpr HRESULT VFW_E_NO_ALLOCATOR = MakeHresult(0x8004020Au);
constexpr HRESULT VFW_E_BUFFER_OVERFLOW = MakeHresult(0x8004020Du);
constexpr HRESULT VFW_E_BADALIGN = MakeHresult(0x8004020Eu);
constexpr HRESULT VFW_E_ALREADY_COMMITTED = MakeHresult(0x8004020Fu);
constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = MakeHresult(0x80040210u);
constexpr HRESULT VFW_E_NOT_COMMITTED = MakeHresult(0x80040211u);
constexpr HRESULT VFW_E_SIZENOTSET = MakeHresult(0x80040212u);
constexpr HRESULT VFW_E_NO_CLOCK = MakeHresult(0x80040213u);
constexpr HRESULT VFW_E_NOT_FOUND = MakeHresult(0x80040216u);
constexpr HRESULT VFW_E_NOT_STOPPED = MakeHresult(0x80040224u);
constexpr HRESULT VFW_E_WRONG_STATE = MakeHresult(0x80040227u);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = MakeHresult(0x8004022Au);
constexpr HRESULT VFW_E_TIMEOUT = MakeHresult(0x8004022Eu);
constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = MakeHresult(0x80040249u);
constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = MakeHresult(0x80040251u);
// The top bit is clear, so this passes SUCCEEDED: the start time is usable although there is no
// stop time.
constexpr HRESULT VFW_S_NO_STOP_TIME = MakeHresult(0x00040270u);

// Win32 error codes (results of the registry functions and GetLastError).
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_PATH_NOT_FOUND = 3;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr LONG ERROR_BAD_FORMAT = 11;
constexpr LONG ERROR_OUTOFMEMORY = 14;
constexpr LONG ERROR_WRITE_FAULT = 29;
constexpr LONG ERROR_READ_FAULT = 30;
constexpr LONG ERROR_HANDLE_DISK_FULL = 39;
constexpr LONG ERROR_NOT_SUPPORTED = 50;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_DISK_FULL = 112;
constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
constexpr LONG ERROR_MOD_NOT_FOUND = 126;
constexpr LONG ERROR_PROC_NOT_FOUND = 127;
constexpr LONG ERROR_BAD_EXE_FORMAT = 193;
constexpr LONG ERROR_FILENAME_EXCED_RANGE = 206;
constexpr LONG ERROR_MORE_DATA = 234;
// Ends a registry enumeration normally, so a loop must tell it apart from real errors. It has the
// same number as STILL_ACTIVE, which belongs to thread exit codes.
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_INVALID_ADDRESS = 487;
constexpr LONG ERROR_INVALID_FLAGS = 1004;
constexpr LONG ERROR_BADDB = 1009;
constexpr LONG ERROR_BADKEY = 1010;
constexpr LONG ERROR_CANTOPEN = 1011;
constexpr LONG ERROR_CANTREAD = 1012;
constexpr LONG ERROR_CANTWRITE = 1013;
constexpr LONG ERROR_KEY_DELETED = 1018;
constexpr LONG ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr LONG ERROR_DLL_INIT_FAILED = 1114;

constexpr std::uint32_t FACILITY_WIN32 = 7;

// A Win32 error code as an HRESULT; values that are already zero or negative
// pass through, so ERROR_SUCCESS gives S_OK.
constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t code) {
  // Code 2 becomes 2 | 0x70000 | 0x80000000 = 0x80070002. An existing HRESULT such as 0x80070002
  // is negative as a signed value and comes back unchanged, so converting twice does no harm. The
  // mask drops bits above the low 16 of a positive code, which keeps them out of the facility
  // field.
  return static_cast<HRESULT>(code) <= 0 ? static_cast<HRESULT>(code)
                                         : MakeHresult((code & 0xFFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}
