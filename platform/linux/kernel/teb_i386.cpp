// TEBs on i386 Linux. glibc keeps its thread pointer in %gs, so %fs is free:
// each thread gets a GDT TLS descriptor (set_thread_area) whose base is its
// own TEB, all under one descriptor number. The descriptors are per thread
// in the kernel, so the same selector in %fs reaches a different TEB on
// each thread, and glibc's %gs is never touched.
#include <asm/ldt.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "platform/linux/kernel/teb.h"

namespace tacitune::platform {

#if defined(__i386__)

namespace {

// Offsets in the 32-bit TEB.
constexpr std::size_t kExceptionList = 0x00;
constexpr std::size_t kStackBase = 0x04;
constexpr std::size_t kStackLimit = 0x08;
constexpr std::size_t kSelf = 0x18;
constexpr std::size_t kClientIdProcess = 0x20;
constexpr std::size_t kClientIdThread = 0x24;
constexpr std::size_t kTlsArrayPointer = 0x2C;
// The block as far as its TLS expansion slots, then our static TLS array.
constexpr std::size_t kStaticTlsArray = 0x1000;
constexpr int kStaticTlsSlots = 64;
constexpr std::size_t kTebBytes = 0x2000;

constexpr std::uint16_t kWindowsX87ControlWord = 0x27F;

struct Template {
  bool used = false;
  StaticTlsTemplate tls{};
};

// Guards the list of live TEBs and the static TLS templates. Lock order:
// the loader lock (taken by PE loading) before this one.
std::mutex& TebLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: threads end during exit
  return *lock;
}
std::set<std::uint8_t*>& LiveTebs() {  // guarded by TebLock()
  static auto* tebs = new std::set<std::uint8_t*>;
  return *tebs;
}
Template g_templates[kStaticTlsSlots];  // guarded by TebLock()

std::atomic<int> g_entry_number{-1};

void** TlsArrayOf(std::uint8_t* teb) { return reinterpret_cast<void**>(teb + kStaticTlsArray); }

void* CopyTemplate(const StaticTlsTemplate& tls) {
  auto* copy = static_cast<std::uint8_t*>(::operator new(tls.size + tls.zero_fill + 1, std::nothrow));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, tls.data, tls.size);
  std::memset(copy + tls.size, 0, tls.zero_fill + 1);
  return copy;
}

bool SetDescriptor(std::uint32_t base, bool present) {
  user_desc descriptor{};
  descriptor.entry_number = static_cast<unsigned>(g_entry_number.load());
  if (present) {
    descriptor.base_addr = base;
    descriptor.limit = 0xFFFFF;
    descriptor.seg_32bit = 1;
    descriptor.limit_in_pages = 1;
    descriptor.useable = 1;
  } else {
    descriptor.read_exec_only = 1;
    descriptor.seg_not_present = 1;
  }
  if (syscall(SYS_set_thread_area, &descriptor) != 0) return false;
  int expected = -1;
  g_entry_number.compare_exchange_strong(expected, static_cast<int>(descriptor.entry_number));
  return true;
}

void LoadFs(std::uint16_t selector) { asm volatile("movw %w0, %%fs" : : "r"(selector) : "memory"); }

// Owns the calling thread's TEB; releases it when the thread ends.
struct ThreadTeb {
  std::uint8_t* teb = nullptr;

  ~ThreadTeb() {
    if (teb == nullptr) return;
    LoadFs(0);
    SetDescriptor(0, false);
    {
      std::lock_guard<std::mutex> lock(TebLock());
      LiveTebs().erase(teb);
      for (int slot = 0; slot < kStaticTlsSlots; ++slot) ::operator delete(TlsArrayOf(teb)[slot]);
    }
    munmap(teb, kTebBytes);
  }
};

thread_local ThreadTeb t_teb;

}  // namespace

bool TebSupported() { return true; }

void* CurrentTeb() { return t_teb.teb; }

bool EnsureThreadTeb() {
  if (t_teb.teb != nullptr) return true;
  void* memory = mmap(nullptr, kTebBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  auto* teb = static_cast<std::uint8_t*>(memory);
  const auto put = [teb](std::size_t offset, std::uint32_t value) { std::memcpy(teb + offset, &value, 4); };
  put(kExceptionList, 0xFFFFFFFFu);  // the end of an empty handler chain
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    void* stack = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &stack, &size) == 0) {
      put(kStackLimit, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(stack)));
      put(kStackBase, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(stack) + size));
    }
    pthread_attr_destroy(&attributes);
  }
  put(kSelf, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(teb)));
  put(kClientIdProcess, static_cast<std::uint32_t>(getpid()));
  put(kClientIdThread, static_cast<std::uint32_t>(syscall(SYS_gettid)));
  put(kTlsArrayPointer, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(TlsArrayOf(teb))));
  {
    std::lock_guard<std::mutex> lock(TebLock());
    for (int slot = 0; slot < kStaticTlsSlots; ++slot) {
      if (!g_templates[slot].used) continue;
      TlsArrayOf(teb)[slot] = CopyTemplate(g_templates[slot].tls);
      if (TlsArrayOf(teb)[slot] == nullptr) {
        for (int i = 0; i < slot; ++i) ::operator delete(TlsArrayOf(teb)[i]);
        munmap(teb, kTebBytes);
        return false;
      }
    }
    try {
      LiveTebs().insert(teb);
    } catch (const std::bad_alloc&) {
      for (int i = 0; i < kStaticTlsSlots; ++i) ::operator delete(TlsArrayOf(teb)[i]);
      munmap(teb, kTebBytes);
      return false;
    }
  }
  if (!SetDescriptor(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(teb)), true)) {
    std::lock_guard<std::mutex> lock(TebLock());
    LiveTebs().erase(teb);
    for (int i = 0; i < kStaticTlsSlots; ++i) ::operator delete(TlsArrayOf(teb)[i]);
    munmap(teb, kTebBytes);
    return false;
  }
  LoadFs(static_cast<std::uint16_t>(g_entry_number.load() * 8 + 3));
  t_teb.teb = teb;
  return true;
}

void PrepareCreatedThread() {
  EnsureThreadTeb();
  const std::uint16_t control = kWindowsX87ControlWord;
  asm volatile("fldcw %0" : : "m"(control));
}

int RegisterStaticTls(const StaticTlsTemplate& tls) {
  std::lock_guard<std::mutex> lock(TebLock());
  int slot = 0;
  while (slot < kStaticTlsSlots && g_templates[slot].used) ++slot;
  if (slot == kStaticTlsSlots) return -1;
  for (std::uint8_t* teb : LiveTebs()) {
    TlsArrayOf(teb)[slot] = CopyTemplate(tls);
    if (TlsArrayOf(teb)[slot] != nullptr) continue;
    for (std::uint8_t* undo : LiveTebs()) {
      ::operator delete(TlsArrayOf(undo)[slot]);
      TlsArrayOf(undo)[slot] = nullptr;
    }
    return -1;
  }
  g_templates[slot] = Template{true, tls};
  return slot;
}

void UnregisterStaticTls(int slot) {
  if (slot < 0 || slot >= kStaticTlsSlots) return;
  std::lock_guard<std::mutex> lock(TebLock());
  for (std::uint8_t* teb : LiveTebs()) {
    ::operator delete(TlsArrayOf(teb)[slot]);
    TlsArrayOf(teb)[slot] = nullptr;
  }
  g_templates[slot] = Template{};
}

#else  // no TEB on this processor yet: PE modules are refused before any is needed

bool TebSupported() { return false; }
void* CurrentTeb() { return nullptr; }
bool EnsureThreadTeb() { return false; }
void PrepareCreatedThread() {}
int RegisterStaticTls(const StaticTlsTemplate&) { return -1; }
void UnregisterStaticTls(int) {}

#endif

}  // namespace tacitune::platform
