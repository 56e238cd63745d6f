/*
 * Turns result codes into readable text by searching two constant tables. HresultName tries the
 * HRESULT table first and then the Win32 table, wrapping those entries as it compares;
 * DescribeHresult adds the hexadecimal value to whatever name was found. The order of the two
 * searches decides the name of a code that both tables can produce.
 */
#include "tools/hresult_names.h"

#include <cstdio>

#include "platform/errors.h"

namespace tacitune::host {

namespace {

// One row of either table. In kWin32Errors the code field holds the plain Win32 number, not an
// HRESULT, and is wrapped only at lookup.
struct NamedCode {
  HRESULT code;
  const char* name;
};

// The # operator takes the argument as spelled, before macro expansion, so the text is the
// constant's name even where the constant is itself a macro.
#define TT_NAMED(code) \
  { code, #code }

// Every HRESULT of platform/errors.h. The COM names come first, so that a
// code that is also a wrapped Win32 error (E_ACCESSDENIED) keeps its COM name.
constexpr NamedCode kHresults[] = {
    TT_NAMED(S_OK),
    TT_NAMED(S_FALSE),
    TT_NAMED(E_NOTIMPL),
    TT_NAMED(E_NOINTERFACE),
    TT_NAMED(E_POINTER),
    TT_NAMED(E_ABORT),
    TT_NAMED(E_FAIL),
    TT_NAMED(E_UNEXPECTED),
    TT_NAMED(E_ACCESSDENIED),
    TT_NAMED(E_OUTOFMEMORY),
    TT_NAMED(E_INVALIDARG),
    TT_NAMED(CLASS_E_NOAGGREGATION),
    TT_NAMED(CLASS_E_CLASSNOTAVAILABLE),
    TT_NAMED(REGDB_E_CLASSNOTREG),
    TT_NAMED(CO_E_NOTINITIALIZED),
    TT_NAMED(CO_E_DLLNOTFOUND),
    TT_NAMED(CO_E_ERRORINDLL),
    TT_NAMED(RPC_E_CHANGED_MODE),
    TT_NAMED(DISP_E_TYPEMISMATCH),
    TT_NAMED(DISP_E_BADVARTYPE),
    TT_NAMED(DISP_E_ARRAYISLOCKED),
    TT_NAMED(VFW_S_NO_MORE_ITEMS),
    TT_NAMED(VFW_E_ENUM_OUT_OF_SYNC),
    TT_NAMED(VFW_E_ALREADY_CONNECTED),
    TT_NAMED(VFW_E_NO_ACCEPTABLE_TYPES),
    TT_NAMED(VFW_E_INVALID_DIRECTION),
    TT_NAMED(VFW_E_NOT_CONNECTED),
    TT_NAMED(VFW_E_NO_ALLOCATOR),
    TT_NAMED(VFW_E_BUFFER_OVERFLOW),
    TT_NAMED(VFW_E_ALREADY_COMMITTED),
    TT_NAMED(VFW_E_BADALIGN),
    TT_NAMED(VFW_E_BUFFERS_OUTSTANDING),
    TT_NAMED(VFW_E_NOT_COMMITTED),
    TT_NAMED(VFW_E_SIZENOTSET),
    TT_NAMED(VFW_E_NO_CLOCK),
    TT_NAMED(VFW_E_NOT_FOUND),
    TT_NAMED(VFW_E_NOT_STOPPED),
    TT_NAMED(VFW_E_WRONG_STATE),
    TT_NAMED(VFW_E_TYPE_NOT_ACCEPTED),
    TT_NAMED(VFW_E_TIMEOUT),
    TT_NAMED(VFW_E_SAMPLE_TIME_NOT_SET),
    TT_NAMED(VFW_E_MEDIA_TIME_NOT_SET),
    TT_NAMED(VFW_S_NO_STOP_TIME),
};

// Win32 error codes of platform/errors.h, which reach the host wrapped by
// HRESULT_FROM_WIN32 (registry failures during registration).
constexpr NamedCode kWin32Errors[] = {
    TT_NAMED(ERROR_FILE_NOT_FOUND),
    TT_NAMED(ERROR_PATH_NOT_FOUND),
    TT_NAMED(ERROR_ACCESS_DENIED),
    TT_NAMED(ERROR_INVALID_HANDLE),
    TT_NAMED(ERROR_NOT_ENOUGH_MEMORY),
    TT_NAMED(ERROR_BAD_FORMAT),
    TT_NAMED(ERROR_OUTOFMEMORY),
    TT_NAMED(ERROR_WRITE_FAULT),
    TT_NAMED(ERROR_READ_FAULT),
    TT_NAMED(ERROR_HANDLE_DISK_FULL),
    TT_NAMED(ERROR_NOT_SUPPORTED),
    TT_NAMED(ERROR_INVALID_PARAMETER),
    TT_NAMED(ERROR_DISK_FULL),
    TT_NAMED(ERROR_INSUFFICIENT_BUFFER),
    TT_NAMED(ERROR_MOD_NOT_FOUND),
    TT_NAMED(ERROR_PROC_NOT_FOUND),
    TT_NAMED(ERROR_BAD_EXE_FORMAT),
    TT_NAMED(ERROR_FILENAME_EXCED_RANGE),
    TT_NAMED(ERROR_MORE_DATA),
    TT_NAMED(ERROR_NO_MORE_ITEMS),
    TT_NAMED(ERROR_INVALID_ADDRESS),
    TT_NAMED(ERROR_INVALID_FLAGS),
    TT_NAMED(ERROR_BADDB),
    TT_NAMED(ERROR_BADKEY),
    TT_NAMED(ERROR_CANTOPEN),
    TT_NAMED(ERROR_CANTREAD),
    TT_NAMED(ERROR_CANTWRITE),
    TT_NAMED(ERROR_KEY_DELETED),
    TT_NAMED(ERROR_NO_UNICODE_TRANSLATION),
    TT_NAMED(ERROR_DLL_INIT_FAILED),
};

#undef TT_NAMED

}  // namespace

// Returns an empty string for a code in neither table, which DescribeHresult relies on to leave
// the name out.
std::string HresultName(HRESULT hr) {
  for (const NamedCode& entry : kHresults) {
    if (entry.code == hr) return entry.name;
  }
  for (const NamedCode& entry : kWin32Errors) {
    // Wrapping puts the Win32 number under facility 7 with the failure bit set: ERROR_DISK_FULL is
    // 112, or 0x70, and becomes 0x80070070. ERROR_INVALID_PARAMETER, 87, becomes 0x80070057, which
    // the first loop has already answered as E_INVALIDARG.
    if (HRESULT_FROM_WIN32(static_cast<std::uint32_t>(entry.code)) == hr) {
      return std::string("HRESULT_FROM_WIN32(") + entry.name + ")";
    }
  }
  return {};
}

std::string DescribeHresult(HRESULT hr) {
  // The text needs 11 bytes: "0x", eight digits and the terminator.
  char hex[16];
  // The cast gives %X the unsigned argument it expects, as failure codes are negative. Padding
  // keeps small codes at full width, so S_FALSE prints as 0x00000001.
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
  const std::string name = HresultName(hr);
  return name.empty() ? std::string(hex) : name + " (" + hex + ")";
}

}  // namespace tacitune::host
