#include "platform/linux/kernel/handle_table.h"

#include <new>

#include "platform/functions.h"
#include "platform/linux/public/test_hooks.h"

namespace tacitune::platform {

namespace {

// Handle values look like the platform's: multiples of 4, never 0, and
// significant only in their low 32 bits, so a handle that code truncated to
// 32 bits (and widened again, with or without sign extension) still names
// its object. Bits 2 to 17 hold the slot's position (index + 1), bits 18 to
// 31 the slot's generation, so a stale handle matches again only after its
// slot was reused 16383 times.
constexpr int kPositionShift = 2;
constexpr int kPositionBits = 16;
constexpr int kGenerationShift = kPositionShift + kPositionBits;
constexpr std::uint32_t kPositionMask = (std::uint32_t{1} << kPositionBits) - 1;
constexpr std::uint32_t kGenerationLimit = (std::uint32_t{1} << (32 - kGenerationShift)) - 1;
constexpr std::uintptr_t kIndexLimit = kPositionMask;  // positions 1 .. kPositionMask

}  // namespace

HandleTable& HandleTable::Instance() {
  // Never destroyed: threads may still close handles while the process exits.
  static HandleTable* table = new HandleTable;
  return *table;
}

bool HandleTable::Decode(HANDLE handle, std::size_t* index, std::uint32_t* generation) const {
  const auto value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
  if ((value & 3) != 0) return false;
  const std::uint32_t position = (value >> kPositionShift) & kPositionMask;
  if (position == 0) return false;
  *index = position - 1;
  *generation = value >> kGenerationShift;
  return true;
}

HANDLE HandleTable::Open(KernelObject* object) {
  WriterLock lock(&mutex_);
  std::size_t index;
  try {
    if (free_slots_.empty()) {
      if (slots_.size() >= kIndexLimit) throw std::bad_alloc();
      // Reserve the free-list entry now, so Close never has to allocate.
      free_slots_.reserve(slots_.size() + 1);
      slots_.emplace_back();
      index = slots_.size() - 1;
    } else {
      index = free_slots_.back();
      free_slots_.pop_back();
    }
  } catch (const std::bad_alloc&) {
    lock.Unlock();
    object->Release();
    return nullptr;
  }
  Slot& slot = slots_[index];
  slot.object = object;
  ++open_count_;
  const std::uint32_t value =
      (slot.generation << kGenerationShift) | (static_cast<std::uint32_t>(index + 1) << kPositionShift);
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

RefPtr<KernelObject> HandleTable::Lookup(HANDLE handle) {
  std::size_t index;
  std::uint32_t generation;
  if (!Decode(handle, &index, &generation)) return {};
  ReaderLock lock(&mutex_);
  if (index >= slots_.size()) return {};
  const Slot& slot = slots_[index];
  if (slot.object == nullptr || slot.generation != generation) return {};
  return RefPtr<KernelObject>::CopyOf(slot.object);
}

bool HandleTable::Close(HANDLE handle) {
  std::size_t index;
  std::uint32_t generation;
  if (!Decode(handle, &index, &generation)) return false;
  KernelObject* object = nullptr;
  {
    WriterLock lock(&mutex_);
    if (index >= slots_.size()) return false;
    Slot& slot = slots_[index];
    if (slot.object == nullptr || slot.generation != generation) return false;
    object = slot.object;
    slot.object = nullptr;
    // Generation 0 is never handed out.
    if (++slot.generation > kGenerationLimit) slot.generation = 1;
    free_slots_.push_back(index);  // capacity reserved in Open
    --open_count_;
  }
  // Released outside the lock: the last release may destroy the object.
  object->Release();
  return true;
}

LONG HandleTable::OpenCount() {
  ReaderLock lock(&mutex_);
  return open_count_;
}

}  // namespace tacitune::platform

using tacitune::platform::HandleTable;

TT_PLATFORM_API DWORD TT_STDCALL WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  auto object = HandleTable::Instance().Lookup(hHandle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return object->Wait(dwMilliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

TT_PLATFORM_API BOOL TT_STDCALL CloseHandle(HANDLE hObject) {
  if (!HandleTable::Instance().Close(hObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

TT_PLATFORM_API LONG TacitunePlatformHandlesOutstanding() { return HandleTable::Instance().OpenCount(); }

TT_PLATFORM_API LONG TacitunePlatformBlockedWaiters(HANDLE handle) {
  auto object = HandleTable::Instance().Lookup(handle);
  return object ? object->Waitable().BlockedWaiters() : -1;
}
