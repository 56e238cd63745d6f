// Loading PE modules. The steps follow the image format: map SizeOfImage
// bytes (at the preferred base when it is free), copy headers and sections,
// apply base relocations if the image moved, bind each import by name, give
// each section its protection, set up static TLS, then run the TLS
// callbacks and the entry point. Everything that depends on the processor
// (which images this process can run, the stub for an unbound import) is
// in the "host machine" part below; the TEB is in teb.cpp.
#include "platform/linux/kernel/pe_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <vector>

#include "platform/linux/crt/msvcrt.h"
#include "platform/linux/kernel/elf_modules.h"
#include "platform/linux/kernel/pe_image.h"
#include "platform/linux/kernel/teb.h"
#include "platform/platform.h"

namespace tacitune::platform {
namespace {

using pe::ImageHeaders;
using pe::ImageView;
using pe::PeError;

constexpr std::size_t kPage = 4096;
constexpr LONG kErrorBadExeFormat = ERROR_BAD_EXE_FORMAT;
constexpr LONG kErrorDllInitFailed = ERROR_DLL_INIT_FAILED;

using EntryPoint = BOOL(TT_STDCALL*)(HINSTANCE, DWORD, LPVOID);
using TlsCallback = void(TT_STDCALL*)(LPVOID, DWORD, LPVOID);

// --- Host machine ---------------------------------------------------------

#if defined(__i386__)
bool RunsOnThisMachine(const ImageHeaders& headers) {
  return headers.machine == pe::kMachineI386 && !headers.pe32_plus;
}

// An unbound import: `push name; mov eax, handler; call eax` — the handler
// prints the name and aborts, so it never returns.
constexpr std::size_t kStubSize = 16;
void WriteStub(std::uint8_t* at, const char* name, void (*handler)(const char*)) {
  const auto name_value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(name));
  const auto handler_value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handler));
  at[0] = 0x68;
  std::memcpy(at + 1, &name_value, 4);
  at[5] = 0xB8;
  std::memcpy(at + 6, &handler_value, 4);
  at[10] = 0xFF;
  at[11] = 0xD0;
  std::memset(at + 12, 0xCC, kStubSize - 12);
}
constexpr const char* kThisProcess = "this 32-bit (i386) process";
#elif defined(__x86_64__)
bool RunsOnThisMachine(const ImageHeaders& headers) {
  return headers.machine == pe::kMachineAmd64 && headers.pe32_plus;
}

// An unbound import: `mov rdi, name; mov rax, handler; and rsp, -16;
// call rax` — the handler (System V: its argument in rdi, the stack
// 16-byte aligned at the call) prints the name and aborts.
constexpr std::size_t kStubSize = 32;
void WriteStub(std::uint8_t* at, const char* name, void (*handler)(const char*)) {
  const auto name_value = reinterpret_cast<std::uint64_t>(name);
  const auto handler_value = reinterpret_cast<std::uint64_t>(handler);
  const std::uint8_t code[] = {0x48, 0xBF, 0,    0,    0, 0, 0, 0, 0, 0,  // mov rdi, imm64
                               0x48, 0xB8, 0,    0,    0, 0, 0, 0, 0, 0,  // mov rax, imm64
                               0x48, 0x83, 0xE4, 0xF0,                    // and rsp, -16
                               0xFF, 0xD0};                               // call rax
  std::memcpy(at, code, sizeof code);
  std::memcpy(at + 2, &name_value, 8);
  std::memcpy(at + 12, &handler_value, 8);
  std::memset(at + sizeof code, 0xCC, kStubSize - sizeof code);
}
constexpr const char* kThisProcess = "this 64-bit (x86-64) process";
#else
bool RunsOnThisMachine(const ImageHeaders&) { return false; }
constexpr std::size_t kStubSize = 16;
void WriteStub(std::uint8_t* at, const char*, void (*)(const char*)) { std::memset(at, 0xCC, kStubSize); }
constexpr const char* kThisProcess = "this process (no PE support on this processor)";
#endif

// What the image is, for the message that refuses it.
std::string ImageKind(const ImageHeaders& headers) {
  const char* form = headers.pe32_plus ? "a 64-bit image (PE32+)" : "a 32-bit image (PE32)";
  switch (headers.machine) {
    case pe::kMachineI386:
      return std::string(form) + " for i386";
    case pe::kMachineAmd64:
      return std::string(form) + " for x86-64";
    default: {
      char machine[8];
      std::snprintf(machine, sizeof machine, "%04X", headers.machine);
      return std::string(form) + " for machine 0x" + machine;
    }
  }
}

[[noreturn]] void CallOfUnboundImport(const char* name) {
  std::fprintf(stderr, "tacitune platform: call of an import that nothing provides: %s\n", name);
  std::fflush(stderr);
  std::abort();
}

// --- Modules ----------------------------------------------------------------

struct PeModule {
  std::string path;
  std::string file_name;  // without directories
  std::uint8_t* image = nullptr;
  ImageHeaders headers;
  std::uintptr_t base() const { return reinterpret_cast<std::uintptr_t>(image); }
  long loads = 0;
  bool thread_calls = true;
  EntryPoint entry = nullptr;
  std::vector<TlsCallback> tls_callbacks;
  int tls_slot = -1;
  std::uint8_t* stubs = nullptr;
  std::size_t stubs_size = 0;
  std::deque<std::string> unbound_names;  // stable storage for the stubs' text
};

// Every loaded PE module by handle, in load order. Guarded by LoaderLock().
std::vector<PeModule*>& Modules() {
  static auto* modules = new std::vector<PeModule*>;  // never destroyed
  return *modules;
}

// Modules().size(), readable without the lock: thread starts skip the
// lock while no PE module is loaded.
std::atomic<std::size_t> g_module_count{0};

PeModule* Find(HMODULE handle) {
  for (PeModule* module : Modules()) {
    if (reinterpret_cast<HMODULE>(module->image) == handle) return module;
  }
  return nullptr;
}

// A fixed buffer, not a std::string: a thread_local with a destructor
// registers it through glibc's dl_load_lock on first use, so a thread whose
// first load races another thread's dlopen (which holds that lock while a
// module's constructors run) would stall before it reached our loader.
constexpr std::size_t kLoadErrorSize = 512;
thread_local char t_load_error[kLoadErrorSize];

HMODULE Fail(LONG code, std::string text) {
  SetLastModuleLoadError(std::move(text));
  SetLastError(static_cast<DWORD>(code));
  return nullptr;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool ReadFile(const char* path, std::vector<std::uint8_t>* bytes) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0;
  try {
    if (ok) bytes->resize(static_cast<std::size_t>(info.st_size));
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  std::size_t done = 0;
  while (ok && done < bytes->size()) {
    const ssize_t n = read(fd, bytes->data() + done, bytes->size() - done);
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  close(fd);
  return ok;
}

// The platform library's own export `name`, never one of the host
// libraries it links.
void* PlatformExport(const char* name) {
  static void* self = [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&PlatformExport), &info) == 0) return static_cast<void*>(nullptr);
    return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  }();
  static void* self_base = [] {
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(&PlatformExport), &info) != 0 ? info.dli_fbase : nullptr;
  }();
  if (self == nullptr) return nullptr;
  void* symbol = dlsym(self, name);
  Dl_info info{};
  if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fbase != self_base) return nullptr;
  return symbol;
}

enum class Provider { kNone, kPlatform, kCrt };

Provider ProviderOf(std::string_view dll) {
  const std::string name = Lower(dll);
  for (const char* platform : {"kernel32.dll", "advapi32.dll", "ole32.dll", "oleaut32.dll", "user32.dll"}) {
    if (name == platform) return Provider::kPlatform;
  }
  return name == "msvcrt.dll" ? Provider::kCrt : Provider::kNone;
}

int Protection(std::uint32_t characteristics) {
  int protection = 0;
  if (characteristics & pe::kScnMemRead) protection |= PROT_READ;
  if (characteristics & pe::kScnMemWrite) protection |= PROT_READ | PROT_WRITE;
  if (characteristics & pe::kScnMemExecute) protection |= PROT_READ | PROT_EXEC;
  return protection;
}

std::size_t RoundUp(std::size_t value) { return (value + kPage - 1) & ~(kPage - 1); }

void Unmap(PeModule* module) {
  if (module->tls_slot >= 0) UnregisterStaticTls(module->tls_slot);
  if (module->image != nullptr) munmap(module->image, RoundUp(module->headers.size_of_image));
  if (module->stubs != nullptr) munmap(module->stubs, module->stubs_size);
  delete module;
}

void CallTls(const PeModule& module, DWORD reason) {
  for (TlsCallback callback : module.tls_callbacks) callback(module.image, reason, nullptr);
}

// Binds every import; unbound names get stubs. False (with the load error
// set) for an import table that is malformed or names an unknown DLL.
bool BindImports(PeModule* module, const ImageView& view) {
  struct Pending {
    std::uint32_t slot_rva;
    const char* name;
  };
  std::vector<Pending> unbound;
  std::string unknown_dll;
  bool out_of_memory = false;
  const PeError error = view.ForEachImport([&](const pe::Import& import) {
    const Provider provider = ProviderOf(import.dll);
    if (provider == Provider::kNone) {
      unknown_dll = std::string(import.dll);
      return false;
    }
    void* address = nullptr;
    if (!import.name.empty()) {
      const std::string name(import.name);
      address = provider == Provider::kCrt ? crt::FindExport(name) : PlatformExport(name.c_str());
    }
    if (address != nullptr) {
      view.WritePointer(import.slot_rva, reinterpret_cast<std::uintptr_t>(address));
      return true;
    }
    try {
      // Appended piece by piece: GCC 12 at -O3 reports a false overlap in
      // the one-expression form.
      std::string text(import.dll);
      text += '!';
      if (import.name.empty())
        text.append("#").append(std::to_string(import.ordinal));
      else
        text.append(import.name);
      module->unbound_names.push_back(std::move(text));
      unbound.push_back({import.slot_rva, module->unbound_names.back().c_str()});
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
      return false;
    }
    return true;
  });
  if (error != PeError::kNone) {
    Fail(kErrorBadExeFormat, module->path + ": " + pe::PeErrorText(error));
    return false;
  }
  if (out_of_memory) {
    Fail(ERROR_NOT_ENOUGH_MEMORY, module->path + ": out of memory while binding imports");
    return false;
  }
  if (!unknown_dll.empty()) {
    Fail(ERROR_MOD_NOT_FOUND, module->path + " imports " + unknown_dll + ", which this platform does not provide");
    return false;
  }
  if (unbound.empty()) return true;
  module->stubs_size = RoundUp(unbound.size() * kStubSize);
  void* stubs = mmap(nullptr, module->stubs_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stubs == MAP_FAILED) {
    Fail(ERROR_NOT_ENOUGH_MEMORY, module->path + ": out of memory while binding imports");
    return false;
  }
  module->stubs = static_cast<std::uint8_t*>(stubs);
  for (std::size_t i = 0; i < unbound.size(); ++i) {
    WriteStub(module->stubs + i * kStubSize, unbound[i].name, &CallOfUnboundImport);
    view.WritePointer(unbound[i].slot_rva, reinterpret_cast<std::uintptr_t>(module->stubs + i * kStubSize));
  }
  mprotect(module->stubs, module->stubs_size, PROT_READ | PROT_EXEC);
  return true;
}

// Maps and prepares the image; the module is not yet registered or
// initialised. Null with the load error set on failure.
PeModule* Map(const char* path) {
  std::vector<std::uint8_t> file;
  if (!ReadFile(path, &file)) {
    Fail(ERROR_MOD_NOT_FOUND, std::string(path) + ": cannot read the file");
    return nullptr;
  }
  auto* module = new (std::nothrow) PeModule;
  if (module == nullptr) {
    Fail(ERROR_NOT_ENOUGH_MEMORY, std::string(path) + ": out of memory");
    return nullptr;
  }
  try {
    module->path = path;
    const auto slash = module->path.rfind('/');
    module->file_name = slash == std::string::npos ? module->path : module->path.substr(slash + 1);
  } catch (const std::bad_alloc&) {
    delete module;
    Fail(ERROR_NOT_ENOUGH_MEMORY, std::string(path) + ": out of memory");
    return nullptr;
  }
  const auto refuse = [&](LONG code, const std::string& why) {
    Fail(code, module->path + ": " + why);
    Unmap(module);
    return nullptr;
  };
  ImageHeaders& headers = module->headers;
  if (const PeError error = pe::ParseHeaders(file.data(), file.size(), &headers); error != PeError::kNone)
    return refuse(kErrorBadExeFormat, pe::PeErrorText(error));
  if (!RunsOnThisMachine(headers))
    return refuse(kErrorBadExeFormat, std::string(pe::PeErrorText(PeError::kWrongMachine)) + ": " + ImageKind(headers) +
                                          " cannot run in " + kThisProcess);
  if (headers.section_alignment < kPage)
    return refuse(kErrorBadExeFormat, "sections are not page-aligned, so they cannot be protected apart");
  if (!EnsureThreadTeb()) return refuse(ERROR_NOT_ENOUGH_MEMORY, "no thread environment block for this thread");

  // The preferred base if it is free (no relocation then), else anywhere.
  const std::size_t mapped = RoundUp(headers.size_of_image);
  void* preferred = reinterpret_cast<void*>(static_cast<std::uintptr_t>(headers.image_base));
  void* image =
      headers.image_base <= UINTPTR_MAX - mapped
          ? mmap(preferred, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0)
          : MAP_FAILED;
  if (image != MAP_FAILED && image != preferred) {
    munmap(image, mapped);  // an old kernel took the address as a hint
    image = MAP_FAILED;
  }
  if (image == MAP_FAILED) image = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (image == MAP_FAILED) return refuse(ERROR_NOT_ENOUGH_MEMORY, "no address space for the image");
  module->image = static_cast<std::uint8_t*>(image);
  pe::LayOut(file.data(), headers, module->image);

  const ImageView view(module->image, headers);
  const std::uint64_t delta = module->base() - headers.image_base;
  if (delta != 0) {
    constexpr std::uint16_t kRelocationsStripped = 0x0001;
    if (headers.Directory(pe::kDirectoryBaseRelocation).rva == 0 &&
        (headers.characteristics & kRelocationsStripped) != 0)
      return refuse(kErrorBadExeFormat, "the preferred base is taken and the image has no relocations");
    if (const PeError error = view.ApplyRelocations(delta); error != PeError::kNone)
      return refuse(kErrorBadExeFormat, pe::PeErrorText(error));
  }
  if (!BindImports(module, view)) {
    const std::string why = LastModuleLoadError();
    const DWORD code = GetLastError();
    Unmap(module);
    SetLastModuleLoadError(why);
    SetLastError(code);
    return nullptr;
  }

  pe::TlsDirectory tls;
  if (const PeError error = view.ReadTls(module->base(), &tls); error != PeError::kNone)
    return refuse(kErrorBadExeFormat, pe::PeErrorText(error));
  if (tls.present) {
    try {
      for (std::uint32_t rva : tls.callback_rvas)
        module->tls_callbacks.push_back(reinterpret_cast<TlsCallback>(module->base() + rva));
    } catch (const std::bad_alloc&) {
      return refuse(ERROR_NOT_ENOUGH_MEMORY, "out of memory");
    }
    module->tls_slot = RegisterStaticTls({module->image + tls.template_rva, tls.template_size, tls.zero_fill});
    if (module->tls_slot < 0) return refuse(ERROR_NOT_ENOUGH_MEMORY, "no static TLS slot left");
    if (tls.index_rva != 0) {
      const auto index = static_cast<std::uint32_t>(module->tls_slot);
      std::memcpy(module->image + tls.index_rva, &index, 4);
    }
  }
  if (headers.entry_point != 0) module->entry = reinterpret_cast<EntryPoint>(module->base() + headers.entry_point);

  // Protections last: imports and relocations have written where they must.
  mprotect(module->image, RoundUp(headers.size_of_headers), PROT_READ);
  for (const pe::Section& section : headers.sections) {
    if (section.virtual_size == 0) continue;
    const std::size_t start = section.virtual_address & ~(kPage - 1);
    const std::size_t end = RoundUp(std::size_t{section.virtual_address} + section.virtual_size);
    mprotect(module->image + start, end - start, Protection(section.characteristics));
  }
  return module;
}

}  // namespace

void SetLastModuleLoadError(std::string_view text) {
  const std::size_t length = std::min(text.size(), kLoadErrorSize - 1);
  // An empty view may have no data at all, which memcpy must not be given.
  if (length != 0) std::memcpy(t_load_error, text.data(), length);
  t_load_error[length] = '\0';
}
const char* LastModuleLoadError() { return t_load_error; }

bool IsPeFile(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[2] = {};
  const bool pe = read(fd, magic, 2) == 2 && magic[0] == 'M' && magic[1] == 'Z';
  close(fd);
  return pe;
}

HMODULE LoadPeModule(const char* path) {
  std::lock_guard<std::recursive_mutex> loader(LoaderLock());
  SetLastModuleLoadError({});
  char* resolved = realpath(path, nullptr);
  if (resolved == nullptr) return Fail(ERROR_MOD_NOT_FOUND, std::string(path) + ": no such file");
  const std::string full = resolved;
  std::free(resolved);
  for (PeModule* module : Modules()) {
    if (module->path == full) {
      ++module->loads;
      return reinterpret_cast<HMODULE>(module->image);
    }
  }
  PeModule* module = Map(full.c_str());
  if (module == nullptr) return nullptr;
  try {
    Modules().push_back(module);
    g_module_count.store(Modules().size());
  } catch (const std::bad_alloc&) {
    Unmap(module);
    return Fail(ERROR_NOT_ENOUGH_MEMORY, full + ": out of memory");
  }
  module->loads = 1;
  const auto handle = reinterpret_cast<HINSTANCE>(module->image);
  CallTls(*module, DLL_PROCESS_ATTACH);
  if (module->entry != nullptr && !module->entry(handle, DLL_PROCESS_ATTACH, nullptr)) {
    // A refused attach is followed at once by the detach, then the unload.
    module->entry(handle, DLL_PROCESS_DETACH, nullptr);
    CallTls(*module, DLL_PROCESS_DETACH);
    std::erase(Modules(), module);
    g_module_count.store(Modules().size());
    Unmap(module);
    return Fail(kErrorDllInitFailed, full + ": its entry point refused DLL_PROCESS_ATTACH");
  }
  return handle;
}

bool FreePeModule(HMODULE handle) {
  std::lock_guard<std::recursive_mutex> loader(LoaderLock());
  PeModule* module = Find(handle);
  if (module == nullptr) return false;
  if (--module->loads > 0) return true;
  if (module->entry != nullptr) module->entry(handle, DLL_PROCESS_DETACH, nullptr);
  CallTls(*module, DLL_PROCESS_DETACH);
  std::erase(Modules(), module);
  g_module_count.store(Modules().size());
  Unmap(module);
  return true;
}

bool FindPeExport(HMODULE handle, const char* name, void** address) {
  std::lock_guard<std::recursive_mutex> loader(LoaderLock());
  PeModule* module = Find(handle);
  if (module == nullptr) return false;
  std::uint32_t rva = 0;
  const ImageView view(module->image, module->headers);
  *address = view.FindExport(name, &rva) == PeError::kNone && rva != 0 ? reinterpret_cast<void*>(module->base() + rva)
                                                                       : nullptr;
  return true;
}

bool PeModulePath(HMODULE handle, std::string* path) {
  std::lock_guard<std::recursive_mutex> loader(LoaderLock());
  PeModule* module = Find(handle);
  if (module == nullptr) return false;
  *path = module->path;
  return true;
}

bool DisablePeThreadCalls(HMODULE handle) {
  std::lock_guard<std::recursive_mutex> loader(LoaderLock());
  PeModule* module = Find(handle);
  if (module == nullptr) return false;
  module->thread_calls = false;
  return true;
}

HMODULE FindPeModuleByName(std::string_view name) {
  std::lock_guard<std::recursive_mutex> loader(LoaderLock());
  const std::string wanted = Lower(name);
  for (PeModule* module : Modules()) {
    if (Lower(module->file_name) == wanted) return reinterpret_cast<HMODULE>(module->image);
  }
  return nullptr;
}

bool PeModulesLoaded() { return g_module_count.load() != 0; }

// The TLS callbacks always run (they set up the module's static TLS for the
// thread); the entry point hears of threads unless the module said
// DisableThreadLibraryCalls. Each notification runs on the thread's own TEB,
// made here under the loader lock if the thread has none: it may have
// started before the first PE module was loaded, or while one was being
// loaded. A thread that cannot have one is not announced: no Windows code
// can run on it.
void NotifyPeThreadAttach() {
  if (!PeModulesLoaded()) return;
  std::lock_guard<std::recursive_mutex> loader(LoaderLock());
  if (Modules().empty() || !EnsureThreadTeb()) return;
  for (PeModule* module : Modules()) {
    CallTls(*module, DLL_THREAD_ATTACH);
    if (module->entry != nullptr && module->thread_calls)
      module->entry(reinterpret_cast<HINSTANCE>(module->image), DLL_THREAD_ATTACH, nullptr);
  }
}

void NotifyPeThreadDetach() {
  if (!PeModulesLoaded()) return;
  std::lock_guard<std::recursive_mutex> loader(LoaderLock());
  if (Modules().empty() || !EnsureThreadTeb()) return;
  for (auto it = Modules().rbegin(); it != Modules().rend(); ++it) {
    PeModule* module = *it;
    if (module->entry != nullptr && module->thread_calls)
      module->entry(reinterpret_cast<HINSTANCE>(module->image), DLL_THREAD_DETACH, nullptr);
    CallTls(*module, DLL_THREAD_DETACH);
  }
}

}  // namespace tacitune::platform
