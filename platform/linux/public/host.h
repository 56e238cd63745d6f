// The host API of the Linux platform library: what a host (the tacitune
// tool, a test) may ask the platform beyond the Windows functions, namely
// where the registry file lives and which filters the filter mappers have
// registered. Plain C functions and records, so nothing of either side's C++
// library crosses the shared-library boundary; the C++ helpers at the end
// run in the caller and copy into the caller's own containers.
#pragma once

#include "platform/platform.h"

// The registry file's path as UTF-8: the one last set below, else the one
// the environment gave when the library was loaded ($TACITUNE_REGISTRY, else
// $XDG_DATA_HOME/tacitune/registry.reg when XDG_DATA_HOME is absolute, else
// $HOME/.local/share/tacitune/registry.reg). The environment is read only
// then, so a host changes the file with the call below, never with setenv.
// Returns the path's length in bytes without the terminating NUL, or 0 when
// no path can be formed. The path and a NUL are copied into `buffer` only
// when the length is less than `size`.
TT_PLATFORM_API DWORD TacitunePlatformRegistryFilePath(char* buffer, DWORD size);

// Points the registry at the file `utf8_path`: every registry call that
// starts after this returns uses it, and a call running meanwhile ends on
// the file it started with. A relative path is resolved against the working
// directory at each call. The path is checked only for its form here (what
// the file is, is checked by each call). Returns ERROR_SUCCESS; or, keeping
// the path as it was, ERROR_INVALID_PARAMETER for a null or empty path,
// ERROR_FILENAME_EXCED_RANGE for one longer than 4095 bytes (PATH_MAX less
// its NUL; no more than one byte past that is read),
// ERROR_NO_UNICODE_TRANSLATION for one that is not UTF-8, or
// ERROR_NOT_ENOUGH_MEMORY; TacitunePlatformRegistryRefusal then says why.
// Safe to call from any thread at any time.
TT_PLATFORM_API LONG TacitunePlatformSetRegistryFilePath(const char* utf8_path);

// Goes back to the path the environment gave when the library was loaded.
TT_PLATFORM_API void TacitunePlatformResetRegistryFilePath();

// Why the registry store refused its file in the process's last registry
// call, as UTF-8 text that names the file ("PATH is a FIFO, not a regular
// file", "PATH, line 12: a key name of 300 characters, more than the limit
// of 255", "PATH holds more than the registry file's limit of ..."), or ""
// when that call refused nothing for its file; after
// TacitunePlatformSetRegistryFilePath, why it refused the path, or "". One
// text for the process: a host that calls the registry from several threads
// at once may read another's. Returns and copies as
// TacitunePlatformRegistryFilePath does.
TT_PLATFORM_API DWORD TacitunePlatformRegistryRefusal(char* buffer, DWORD size);

// A snapshot of the filters registered in the current registry: one block
// that the caller owns and frees with TacitunePlatformFreeFilterList. Text
// is UTF-8; a pin without a connects-to pin has "" there.
struct TacituneFilterMediaType {
  GUID major_type;
  GUID subtype;
};

struct TacituneFilterPin {
  const char* name;
  BOOL rendered;
  BOOL output;
  BOOL zero;
  BOOL many;
  GUID connects_to_filter;  // GUID_NULL for none
  const char* connects_to_pin;
  ULONG media_type_count;
  const TacituneFilterMediaType* media_types;
};

struct TacituneFilterEntry {
  GUID clsid;
  GUID category;
  const char* instance;  // the instance key's name
  const char* name;
  DWORD merit;
  ULONG pin_count;
  const TacituneFilterPin* pins;
};

struct TacituneFilterList {
  ULONG count;
  const TacituneFilterEntry* filters;
};

// Every filter registered, ordered by category and instance; entries
// without a readable "CLSID" value are skipped. Returns ERROR_SUCCESS with
// *list set, or ERROR_INVALID_PARAMETER (null list), ERROR_NOT_ENOUGH_MEMORY
// or the registry's error (ERROR_BADDB for a corrupt file) with *list null.
TT_PLATFORM_API LONG TacitunePlatformListFilters(TacituneFilterList** list);
// Frees a snapshot; null is ignored.
TT_PLATFORM_API void TacitunePlatformFreeFilterList(TacituneFilterList* list);

#if defined(__cplusplus)
#include <memory>
#include <string>
#include <vector>

namespace tacitune::platform {

using RegisteredMediaType = TacituneFilterMediaType;

struct RegisteredPin {
  std::string name;
  bool rendered = false;
  bool output = false;
  bool zero = false;
  bool many = false;
  GUID connects_to_filter = GUID_NULL;
  std::string connects_to_pin;  // empty for none
  std::vector<RegisteredMediaType> media_types;
};

struct RegisteredFilter {
  GUID clsid;
  GUID category;
  std::string instance;
  std::string name;
  DWORD merit = 0;
  std::vector<RegisteredPin> pins;
};

// The snapshot as the caller's own containers; *filters is replaced only on
// success.
inline LONG ListRegisteredFilters(std::vector<RegisteredFilter>* filters) {
  if (filters == nullptr) return ERROR_INVALID_PARAMETER;
  TacituneFilterList* snapshot = nullptr;
  const LONG result = TacitunePlatformListFilters(&snapshot);
  if (result != ERROR_SUCCESS) return result;
  const std::unique_ptr<TacituneFilterList, void (*)(TacituneFilterList*)> list(snapshot,
                                                                                TacitunePlatformFreeFilterList);
  std::vector<RegisteredFilter> copy;
  copy.reserve(list->count);
  for (ULONG f = 0; f < list->count; ++f) {
    const TacituneFilterEntry& entry = list->filters[f];
    RegisteredFilter& filter = copy.emplace_back();
    filter.clsid = entry.clsid;
    filter.category = entry.category;
    filter.instance = entry.instance;
    filter.name = entry.name;
    filter.merit = entry.merit;
    for (ULONG p = 0; p < entry.pin_count; ++p) {
      const TacituneFilterPin& source = entry.pins[p];
      RegisteredPin& pin = filter.pins.emplace_back();
      pin.name = source.name;
      pin.rendered = source.rendered != FALSE;
      pin.output = source.output != FALSE;
      pin.zero = source.zero != FALSE;
      pin.many = source.many != FALSE;
      pin.connects_to_filter = source.connects_to_filter;
      pin.connects_to_pin = source.connects_to_pin;
      pin.media_types.assign(source.media_types, source.media_types + source.media_type_count);
    }
  }
  *filters = std::move(copy);
  return ERROR_SUCCESS;
}

// The text of TacitunePlatformRegistryRefusal, or "".
inline std::string RegistryRefusal() {
  std::string text(TacitunePlatformRegistryRefusal(nullptr, 0), '\0');
  if (!text.empty()) text.resize(TacitunePlatformRegistryRefusal(text.data(), static_cast<DWORD>(text.size() + 1)));
  return text;
}

// The registry file's path, or "" when none can be formed.
inline std::string RegistryFilePath() {
  std::string path(TacitunePlatformRegistryFilePath(nullptr, 0), '\0');
  // Another thread may set a longer path between the two calls; ask until
  // it fits.
  for (;;) {
    const DWORD length = TacitunePlatformRegistryFilePath(path.data(), static_cast<DWORD>(path.size() + 1));
    const bool fitted = length <= path.size();
    path.resize(length);
    if (fitted) return path;
  }
}

}  // namespace tacitune::platform
#endif
