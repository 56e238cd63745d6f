#include "registration/server_registration.h"

#include "kit/ref_ptr.h"
#include "platform/functions.h"
#include "registration/scoped_com_init.h"

namespace tacitune {
namespace {

// Must run straight after the failing call, before another overwrites the thread's error.
// HRESULT_FROM_WIN32(0) would be S_OK, hence E_FAIL for zero.
HRESULT LastErrorOrFail() {
  DWORD error = GetLastError();
  return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

HRESULT DescribeFilters(const ClassTable& table, BOOL do_register) {
  RefPtr<IFilterMapper2> mapper2;
  RefPtr<IFilterMapper> mapper1;
  HRESULT hr =
      CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper2.PutVoid());
  // Any failure here leads to the older mapper; if that fails too, only the second error is
  // returned.
  if (FAILED(hr)) {
    mapper2.Reset();
    hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper, mapper1.PutVoid());
    if (FAILED(hr)) {
      mapper1.Reset();
      return hr;
    }
  }
  for (LONG i = 0; i < table.count; ++i) {
    const FilterSetupRecord* setup = table.rows[i].setup;
    if (setup == nullptr) continue;
    hr = mapper2 ? RegisterWithMapper2(*setup, mapper2.Get(), do_register)
                 : RegisterWithMapper1(*setup, mapper1.Get(), do_register);
    if (FAILED(hr)) break;
  }
  return hr;
}

}  // namespace

HRESULT UpdateRegistration(const ClassTable& table, HMODULE module, BOOL do_register) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  if (length == 0) return LastErrorOrFail();
  // A path that filled the buffer was cut short; registering it would point
  // COM at a file that does not exist.
  if (length >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

  // Only registering writes the path. Bytes that are not text in the code
  // page would be registered as U+FFFD, a path that names no file, so the
  // conversion refuses them (ERROR_NO_UNICODE_TRANSLATION) and nothing is
  // written. Unregistering needs no path, so such a module can still remove
  // a registration made from elsewhere.
  WCHAR wide_path[MAX_PATH];
  wide_path[0] = 0;
  if (do_register) {
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, wide_path, MAX_PATH) == 0) {
      return LastErrorOrFail();
    }
    HRESULT hr = UpdateClassKeys(table, wide_path, TRUE);
    if (FAILED(hr)) return hr;
  }

  HRESULT hr;
  {
    ScopedComInit com;
    hr = DescribeFilters(table, do_register);
  }

  if (!do_register && SUCCEEDED(hr)) return UpdateClassKeys(table, wide_path, FALSE);
  return hr;
}

}  // namespace tacitune
