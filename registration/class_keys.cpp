#include "registration/class_keys.h"

#include <cstring>

#include "com/close_policies.h"
#include "platform/functions.h"
#include "registration/key_tree.h"

namespace tacitune {
namespace {

// wsprintfA writes at most this many bytes, terminator included.
constexpr int kFormatLimit = 1024;

// "CLSID\{...}" for the class. The text is 44 bytes, well inside MAX_PATH.
HRESULT ClassKeyPath(REFCLSID clsid, char (&path)[MAX_PATH]) {
  // A GUID in braces takes 38 characters, and the terminator makes 39; StringFromGUID2 returns 0
  // when the buffer is too small.
  WCHAR text[39];
  if (StringFromGUID2(clsid, text, 39) == 0) return E_UNEXPECTED;
  wsprintfA(path, "CLSID\\%ls", text);
  return S_OK;
}

// The 8-bit text of `wide`. Formatted into a scratch buffer first, because
// a long text would overrun a MAX_PATH buffer; one that does not fit is
// refused rather than cut.
HRESULT NarrowText(const WCHAR* wide, char (&text)[MAX_PATH]) {
  if (wide == nullptr) return E_POINTER;
  char scratch[kFormatLimit + 1];
  // Gives strlen a terminator to find even if wsprintfA writes nothing.
  scratch[0] = '\0';
  wsprintfA(scratch, "%ls", wide);
  std::size_t length = std::strlen(scratch);
  // The terminator needs a byte too, so with MAX_PATH at 260 a text of 259 bytes fits and one of
  // 260 is refused. Text that wsprintfA cut at its own limit is still far longer than this, so it
  // is refused as well.
  if (length >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(text, scratch, length + 1);
  return S_OK;
}

}  // namespace

HRESULT UpdateClassKeys(const ClassTable& table, const WCHAR* module_path, BOOL do_register) {
  HRESULT hr = S_OK;
  HRESULT first_failure = S_OK;
  for (LONG i = 0; i < table.count; ++i) {
    const ClassEntry& row = table.rows[i];
    if (do_register) {
      hr = WriteClassKeys(*row.clsid, row.name, module_path, "Both", "InprocServer32");
      if (FAILED(hr)) return hr;
      continue;
    }
    // Removal goes on past a row it could not remove completely.
    hr = RemoveClassKeys(*row.clsid);
    if (SUCCEEDED(first_failure) && FAILED(hr)) first_failure = hr;
  }
  return FAILED(first_failure) ? first_failure : hr;
}

HRESULT WriteClassKeys(REFCLSID clsid, const WCHAR* name, const WCHAR* module_path, const char* threading_model,
                       const char* server_key_name) {
  char key_path[MAX_PATH];
  char name_text[MAX_PATH];
  char path_text[MAX_PATH];
  HRESULT hr = ClassKeyPath(clsid, key_path);
  if (SUCCEEDED(hr)) hr = NarrowText(name, name_text);
  if (SUCCEEDED(hr)) hr = NarrowText(module_path, path_text);
  if (FAILED(hr)) return hr;

  OwnedKey class_key;
  LONG error = RegCreateKeyA(HKEY_CLASSES_ROOT, key_path, class_key.Put());
  if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);

  // A null subkey name sets the default value of the open key itself.
  error = RegSetValueA(class_key.Get(), nullptr, REG_SZ, name_text, static_cast<DWORD>(std::strlen(name_text) + 1));
  if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);

  OwnedKey server_key;
  error = RegCreateKeyA(class_key.Get(), server_key_name, server_key.Put());
  if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);

  error = RegSetValueA(server_key.Get(), nullptr, REG_SZ, path_text, static_cast<DWORD>(std::strlen(path_text) + 1));
  if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);

  error = RegSetValueExA(server_key.Get(), "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(threading_model),
                         static_cast<DWORD>(std::strlen(threading_model) + 1));
  // ERROR_SUCCESS maps to S_OK, so this covers both outcomes.
  return HRESULT_FROM_WIN32(error);
}

HRESULT RemoveClassKeys(REFCLSID clsid) {
  char key_path[MAX_PATH];
  const HRESULT hr = ClassKeyPath(clsid, key_path);
  return FAILED(hr) ? hr : DeleteKeyTree(HKEY_CLASSES_ROOT, key_path);
}

}  // namespace tacitune
