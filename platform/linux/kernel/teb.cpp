// TEBs on Linux, for the threads that run code of a PE module.
//
// i386: glibc keeps its thread pointer in %gs, so %fs is free: each thread
// gets a GDT TLS descriptor (set_thread_area) whose base is its own TEB, all
// under one descriptor number. The descriptors are per thread in the
// kernel, so the same selector in %fs reaches a different TEB on each
// thread, and glibc's %gs is never touched.
//
// x86_64: glibc keeps its thread pointer in the %fs base, so the %gs base is
// free: each thread sets its own to its TEB (arch_prctl ARCH_SET_GS). The
// kernel keeps the base per thread across context switches and signal
// delivery; a new thread starts with its creator's base, so every thread
// that gets a TEB sets its own.
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__i386__)
#include <asm/ldt.h>
#elif defined(__x86_64__)
#include <asm/prctl.h>
#endif

#include <atomic>
#include <cstring>
#include <new>
#include <set>

#include "kit/mutex.h"
#include "platform/linux/kernel/leak_roots.h"
#include "platform/linux/kernel/teb.h"

namespace tacitune::platform {

#if defined(__i386__) || defined(__x86_64__)

namespace {

#if defined(__i386__)
// Offsets in the 32-bit TEB.
using Word = std::uint32_t;
constexpr std::size_t kExceptionList = 0x00;
constexpr std::size_t kStackBase = 0x04;
constexpr std::size_t kStackLimit = 0x08;
constexpr std::size_t kSelf = 0x18;
constexpr std::size_t kClientIdProcess = 0x20;
constexpr std::size_t kClientIdThread = 0x24;
constexpr std::size_t kTlsArrayPointer = 0x2C;
// The block as far as its TLS expansion slots, then our static TLS array.
constexpr std::size_t kStaticTlsArray = 0x1000;
#else
// Offsets in the 64-bit TEB.
using Word = std::uint64_t;
constexpr std::size_t kExceptionList = 0x00;
constexpr std::size_t kStackBase = 0x08;
constexpr std::size_t kStackLimit = 0x10;
constexpr std::size_t kSelf = 0x30;
constexpr std::size_t kClientIdProcess = 0x40;
constexpr std::size_t kClientIdThread = 0x48;
constexpr std::size_t kTlsArrayPointer = 0x58;
// The block as far as its TLS expansion slots (0x1780), then ours.
constexpr std::size_t kStaticTlsArray = 0x1800;
#endif
constexpr int kStaticTlsSlots = 64;
constexpr std::size_t kTebBytes = 0x2000;
static_assert(kStaticTlsArray + kStaticTlsSlots * sizeof(void*) <= kTebBytes);

constexpr std::uint16_t kWindowsX87ControlWord = 0x27F;

struct Template {
  bool used = false;
  StaticTlsTemplate tls{};
};

// Guards the list of live TEBs and the static TLS templates. Lock order:
// the loader lock (platform/linux/loader/loader_lock.h) before this one.
Mutex& TebLock() {
  static Mutex* lock = new Mutex;  // never destroyed: threads end during exit
  return *lock;
}
std::set<std::uint8_t*>& LiveTebs() TT_REQUIRES(TebLock()) {
  static auto* tebs = new std::set<std::uint8_t*>;
  return *tebs;
}
Template g_tls_images[kStaticTlsSlots] TT_GUARDED_BY(TebLock());

void** TlsArrayOf(std::uint8_t* teb) { return reinterpret_cast<void**>(teb + kStaticTlsArray); }

void* CopyTemplate(const StaticTlsTemplate& tls) {
  auto* copy = static_cast<std::uint8_t*>(::operator new(tls.size + tls.zero_fill + 1, std::nothrow));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, tls.data, tls.size);
  std::memset(copy + tls.size, 0, tls.zero_fill + 1);
  return copy;
}

#if defined(__i386__)
std::atomic<int> g_entry_number{-1};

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

// Makes `teb` the calling thread's TEB (null: none).
bool Install(std::uint8_t* teb) {
  if (teb == nullptr) {
    LoadFs(0);
    return SetDescriptor(0, false);
  }
  if (!SetDescriptor(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(teb)), true)) return false;
  LoadFs(static_cast<std::uint16_t>(g_entry_number.load() * 8 + 3));
  return true;
}
#else
bool Install(std::uint8_t* teb) { return syscall(SYS_arch_prctl, ARCH_SET_GS, teb) == 0; }
#endif

void UnmapTeb(std::uint8_t* teb) {
  WatchForLeakRoots(teb, kTebBytes, false);
  munmap(teb, kTebBytes);
}

// Releases a TEB and the thread's static TLS copies in it.
void Destroy(std::uint8_t* teb) {
  {
    MutexLock lock(&TebLock());
    LiveTebs().erase(teb);
    for (int slot = 0; slot < kStaticTlsSlots; ++slot) ::operator delete(TlsArrayOf(teb)[slot]);
  }
  UnmapTeb(teb);
}

// The calling thread's TEB. A plain pointer on purpose: a thread_local with
// a destructor is registered on first use under the dynamic loader's lock,
// which a dlopen holds while a library's constructors run, so a thread's
// start or end would wait for a load in progress. The TEB is released by
// the thread-specific key's destructor instead, at the thread's exit.
thread_local std::uint8_t* t_teb = nullptr;

void ReleaseAtThreadExit(void* teb) {
  Install(nullptr);
  t_teb = nullptr;
  Destroy(static_cast<std::uint8_t*>(teb));
}

// The key whose destructor releases a thread's TEB; null if the system had
// none left.
const pthread_key_t* TebExitKey() {
  static pthread_key_t key;
  static const bool made = pthread_key_create(&key, &ReleaseAtThreadExit) == 0;
  return made ? &key : nullptr;
}

}  // namespace

bool TebSupported() { return true; }

void* CurrentTeb() { return t_teb; }

bool EnsureThreadTeb() {
  if (t_teb != nullptr) return true;
  const pthread_key_t* exit_key = TebExitKey();
  if (exit_key == nullptr) return false;
  void* memory = mmap(nullptr, kTebBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  auto* teb = static_cast<std::uint8_t*>(memory);
  WatchForLeakRoots(teb, kTebBytes, true);  // its static TLS array points to heap copies
  const auto put = [teb](std::size_t offset, Word value) { std::memcpy(teb + offset, &value, sizeof value); };
  const auto address = [](const void* pointer) { return static_cast<Word>(reinterpret_cast<std::uintptr_t>(pointer)); };
  // i386: the end of an empty handler chain. x86_64 has no such chain (its
  // exceptions unwind by tables) and leaves the field zero.
  put(kExceptionList, sizeof(Word) == 4 ? static_cast<Word>(0xFFFFFFFFu) : 0);
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    void* stack = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &stack, &size) == 0) {
      put(kStackLimit, address(stack));
      put(kStackBase, address(static_cast<std::uint8_t*>(stack) + size));
    }
    pthread_attr_destroy(&attributes);
  }
  put(kSelf, address(teb));
  put(kClientIdProcess, static_cast<Word>(getpid()));
  put(kClientIdThread, static_cast<Word>(syscall(SYS_gettid)));
  put(kTlsArrayPointer, address(TlsArrayOf(teb)));
  {
    MutexLock lock(&TebLock());
    for (int slot = 0; slot < kStaticTlsSlots; ++slot) {
      if (!g_tls_images[slot].used) continue;
      TlsArrayOf(teb)[slot] = CopyTemplate(g_tls_images[slot].tls);
      if (TlsArrayOf(teb)[slot] == nullptr) {
        for (int i = 0; i < slot; ++i) ::operator delete(TlsArrayOf(teb)[i]);
        UnmapTeb(teb);
        return false;
      }
    }
    try {
      LiveTebs().insert(teb);
    } catch (const std::bad_alloc&) {
      for (int i = 0; i < kStaticTlsSlots; ++i) ::operator delete(TlsArrayOf(teb)[i]);
      UnmapTeb(teb);
      return false;
    }
  }
  if (pthread_setspecific(*exit_key, teb) != 0) {
    Destroy(teb);
    return false;
  }
  if (!Install(teb)) {
    pthread_setspecific(*exit_key, nullptr);
    Destroy(teb);
    return false;
  }
  t_teb = teb;
  return true;
}

void PrepareCreatedThread() {
  const std::uint16_t control = kWindowsX87ControlWord;
  asm volatile("fldcw %0" : : "m"(control));
}

void DropInheritedTeb() {
  if (t_teb == nullptr) Install(nullptr);
}

int RegisterStaticTls(const StaticTlsTemplate& tls) {
  MutexLock lock(&TebLock());
  int slot = 0;
  while (slot < kStaticTlsSlots && g_tls_images[slot].used) ++slot;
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
  g_tls_images[slot] = Template{true, tls};
  return slot;
}

void UnregisterStaticTls(int slot) {
  if (slot < 0 || slot >= kStaticTlsSlots) return;
  MutexLock lock(&TebLock());
  for (std::uint8_t* teb : LiveTebs()) {
    ::operator delete(TlsArrayOf(teb)[slot]);
    TlsArrayOf(teb)[slot] = nullptr;
  }
  g_tls_images[slot] = Template{};
}

#else  // no TEB on this processor: PE modules are refused before any is needed

bool TebSupported() { return false; }
void* CurrentTeb() { return nullptr; }
bool EnsureThreadTeb() { return false; }
void PrepareCreatedThread() {}
void DropInheritedTeb() {}
int RegisterStaticTls(const StaticTlsTemplate&) { return -1; }
void UnregisterStaticTls(int) {}

#endif

}  // namespace tacitune::platform
