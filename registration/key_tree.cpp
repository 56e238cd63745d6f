#include "registration/key_tree.h"

#include "com/close_policies.h"
#include "platform/functions.h"

namespace tacitune {
namespace {

// Room for the longest key name the platform allows, 255 UTF-16 units, in
// the ANSI code page, where one unit takes up to 3 bytes (UTF-8), and the
// terminator. A MAX_PATH buffer would miss legal names of 260 bytes or more.
constexpr DWORD kKeyNameBytes = 255 * 3 + 1;

// Gone already, through another caller's removal: nothing left to do.
bool Gone(LONG error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_KEY_DELETED; }

// The first failure of a walk is the one reported.
void KeepFirst(HRESULT& first, HRESULT hr) {
  if (SUCCEEDED(first) && FAILED(hr)) first = hr;
}

}  // namespace

HRESULT DeleteKeyTree(HKEY parent, const char* name) {
  if (name == nullptr || *name == '\0') return E_FAIL;
  OwnedKey key;
  const LONG opened = RegOpenKeyExA(parent, name, 0, MAXIMUM_ALLOWED, key.Put());
  if (Gone(opened)) return S_OK;
  if (opened != ERROR_SUCCESS) return HRESULT_FROM_WIN32(opened);

  HRESULT result = S_OK;
  char child[kKeyNameBytes];
  DWORD index = 0;
  while (true) {
    DWORD size = kKeyNameBytes;
    const LONG found = RegEnumKeyExA(key.Get(), index, child, &size, nullptr, nullptr, nullptr, nullptr);
    if (found == ERROR_NO_MORE_ITEMS) break;
    if (found == ERROR_MORE_DATA) {
      // A name longer than any the platform allows: it cannot be named to
      // be deleted. Stepped past, and reported.
      KeepFirst(result, HRESULT_FROM_WIN32(found));
      ++index;
      continue;
    }
    if (found != ERROR_SUCCESS) {
      KeepFirst(result, HRESULT_FROM_WIN32(found));
      break;
    }
    // A child that is gone lets the next one move up to `index`; one that
    // could not be removed is stepped past, so the walk ends.
    const HRESULT removed = DeleteKeyTree(key.Get(), child);
    KeepFirst(result, removed);
    if (FAILED(removed)) ++index;
  }
  // Closed before the key itself is deleted. The platform deletes only a
  // key without subkeys, so once it is deleted the whole tree is gone,
  // whatever failed on the way; if it stays, the first failure says why.
  key.Reset();
  const LONG deleted = RegDeleteKeyA(parent, name);
  if (deleted == ERROR_SUCCESS || Gone(deleted)) return S_OK;
  KeepFirst(result, HRESULT_FROM_WIN32(deleted));
  return result;
}

}  // namespace tacitune
