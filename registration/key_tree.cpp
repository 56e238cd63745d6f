#include "registration/key_tree.h"

#include <cstring>

#include "com/owned.h"
#include "platform/functions.h"

namespace tacitune {

HRESULT DeleteKeyTree(HKEY parent, const char* name) {
  if (name == nullptr || *name == '\0') return E_FAIL;
  OwnedKey key;
  if (RegOpenKeyExA(parent, name, 0, MAXIMUM_ALLOWED, key.Put()) != ERROR_SUCCESS) return S_OK;

  char child[MAX_PATH];
  char again[MAX_PATH];
  DWORD index = 0;
  while (true) {
    DWORD size = MAX_PATH;
    if (RegEnumKeyExA(key.Get(), index, child, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    DeleteKeyTree(key.Get(), child);
    // Normally the child is gone and the next one moved up to `index`. If
    // the same child answers again it could not be deleted: pass over it,
    // or the walk would never end.
    size = MAX_PATH;
    if (RegEnumKeyExA(key.Get(), index, again, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
        std::strcmp(again, child) == 0) {
      ++index;
    }
  }
  // Closed before the key itself is deleted.
  key.Reset();
  RegDeleteKeyA(parent, name);
  return S_OK;
}

}  // namespace tacitune
