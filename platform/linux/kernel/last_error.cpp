// The calling thread's last error code, as the platform keeps it.
#include "platform/functions.h"

namespace {

thread_local DWORD last_error = 0;

}  // namespace

TT_PLATFORM_API DWORD TT_STDCALL GetLastError() { return last_error; }

TT_PLATFORM_API void TT_STDCALL SetLastError(DWORD dwErrCode) { last_error = dwErrCode; }
