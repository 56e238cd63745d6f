// The close policies of the platform's resources for Owned (kit/owned.h):
// a registry key, a kernel handle and a task-memory block, each given back
// by its platform function.
//
//   OwnedKey key;
//   if (RegCreateKeyA(parent, name, key.Put()) != ERROR_SUCCESS) return ...;
//
// Header-only, so a host of the module may use it too.
#pragma once

#include "kit/owned.h"
#include "platform/functions.h"

namespace tacitune {

struct RegistryKeyClose {
  using Resource = HKEY;
  static constexpr HKEY kEmpty = nullptr;
  static void Close(HKEY key) { RegCloseKey(key); }
};

struct HandleClose {
  using Resource = HANDLE;
  static constexpr HANDLE kEmpty = nullptr;
  static void Close(HANDLE handle) { CloseHandle(handle); }
};

template <typename T>
struct TaskMemoryFree {
  using Resource = T*;
  static constexpr T* kEmpty = nullptr;
  static void Close(T* block) { CoTaskMemFree(block); }
};

using OwnedKey = Owned<RegistryKeyClose>;
using OwnedHandle = Owned<HandleClose>;
template <typename T>
using OwnedTaskMemory = Owned<TaskMemoryFree<T>>;

}  // namespace tacitune
