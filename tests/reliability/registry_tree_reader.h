// Reads the whole HKEY_CLASSES_ROOT tree through the registry functions, as
// "path" -> default text, so a test can compare what a file holds with what
// it expects, key for key.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace tacitune::testing {

struct KeyContents {
  std::optional<std::string> default_text;
  std::map<std::string, std::string> named_texts;  // REG_SZ values by name
  bool operator==(const KeyContents&) const = default;
};

using KeyMap = std::map<std::string, KeyContents>;

// Every key below `key` (path relative to HKEY_CLASSES_ROOT), with its
// values. Returns the first registry error, ERROR_SUCCESS otherwise.
inline LONG ReadKeysBelow(HKEY key, const std::string& path, KeyMap& out) {
  for (DWORD index = 0;; ++index) {
    char name[256];
    DWORD length = sizeof name;
    LONG error = RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (error == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (error != ERROR_SUCCESS) return error;
    const std::string child_path = path.empty() ? std::string(name, length) : path + "\\" + std::string(name, length);
    HKEY child = nullptr;
    error = RegOpenKeyExA(key, name, 0, KEY_READ, &child);
    if (error != ERROR_SUCCESS) return error;
    KeyContents& contents = out[child_path];
    for (DWORD value = 0;; ++value) {
      char value_name[256];
      DWORD name_length = sizeof value_name;
      BYTE data[1024];
      DWORD size = sizeof data;
      DWORD type = 0;
      error = RegEnumValueA(child, value, value_name, &name_length, nullptr, &type, data, &size);
      if (error == ERROR_NO_MORE_ITEMS) break;
      if (error != ERROR_SUCCESS) {
        RegCloseKey(child);
        return error;
      }
      if (type != REG_SZ || size == 0) continue;
      std::string text(reinterpret_cast<const char*>(data), size - 1);
      if (name_length == 0) {
        contents.default_text = text;
      } else {
        contents.named_texts[std::string(value_name, name_length)] = text;
      }
    }
    error = ReadKeysBelow(child, child_path, out);
    RegCloseKey(child);
    if (error != ERROR_SUCCESS) return error;
  }
}

inline LONG ReadClassesRoot(KeyMap& out) { return ReadKeysBelow(HKEY_CLASSES_ROOT, "", out); }

}  // namespace tacitune::testing
