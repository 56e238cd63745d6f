// Loading PE modules. The steps follow the image format: map SizeOfImage
// bytes (at the preferred base when it is free), copy headers and sections,
// check the base relocations and apply them if the image moved, bind each
// import by name, give each section its protection, set up static TLS,
// then run the TLS callbacks and the entry point. An image is hostile input:
// pe_image.cpp checks every field and bounds every walk before anything is
// run, and an image that fails a check is unmapped with the reason kept for
// LastModuleLoadError (the rules: platform/linux/README.md). Everything that
// depends on the processor (which images this process can run) is in the
// "host machine" part below; the TEB is in teb.cpp.
#include "platform/linux/kernel/pe_loader.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/linux/crt/msvcrt.h"
#include "platform/linux/kernel/elf_modules.h"
#include "platform/linux/kernel/leak_roots.h"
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

constexpr const char* kThisProcess = "this 32-bit (i386) process";
#elif defined(__x86_64__)
bool RunsOnThisMachine(const ImageHeaders& headers) {
  return headers.machine == pe::kMachineAmd64 && headers.pe32_plus;
}

constexpr const char* kThisProcess = "this 64-bit (x86-64) process";
#else
bool RunsOnThisMachine(const ImageHeaders&) { return false; }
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
};

// Every loaded PE module by handle, in load order.
std::vector<PeModule*>& Modules() TT_REQUIRES(LoaderLock()) {
  static auto* modules = new std::vector<PeModule*>;  // never destroyed
  return *modules;
}

// Modules().size(), readable without the lock: thread starts skip the
// lock while no PE module is loaded.
std::atomic<std::size_t> g_module_count{0};

PeModule* Find(HMODULE handle) TT_REQUIRES(LoaderLock()) {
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

// A file larger than this is refused unread: its image is at most
// pe::kMaxImageSize, and as much again leaves room for what may follow the
// sections (a signature, debug data).
constexpr std::uint64_t kMaxFileSize = std::uint64_t{2} * pe::kMaxImageSize;

// Reads the whole of the regular file open at `fd` (its type already
// checked): ERROR_SUCCESS, or an error with *why.
LONG ReadWholeFile(int fd, std::vector<std::uint8_t>* bytes, const char** why) {
  struct stat info;
  *why = "cannot read the file";
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return ERROR_MOD_NOT_FOUND;
  if (static_cast<std::uint64_t>(info.st_size) > kMaxFileSize) {
    *why = "the file is larger than 512 MiB";
    return kErrorBadExeFormat;
  }
  try {
    bytes->resize(static_cast<std::size_t>(info.st_size));
  } catch (const std::bad_alloc&) {
    *why = "out of memory for the file";
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  std::size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t n = pread(fd, bytes->data() + done, bytes->size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ERROR_MOD_NOT_FOUND;
    done += static_cast<std::size_t>(n);
  }
  return ERROR_SUCCESS;
}

// Where the platform library's own segments lie, lowest to highest byte.
struct Span {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};
Span OwnSpan();

// The platform library's own export `name`, never one of the host
// libraries it links. (Its address is checked against the library's own
// span, which costs nothing; dladdr would cost most of a binding.)
void* PlatformExport(const char* name) {
  static void* self = [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&PlatformExport), &info) == 0) return static_cast<void*>(nullptr);
    return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  }();
  static const Span own = OwnSpan();
  if (self == nullptr) return nullptr;
  void* symbol = dlsym(self, name);
  const auto address = reinterpret_cast<std::uintptr_t>(symbol);
  if (symbol == nullptr || address < own.begin || address >= own.end) return nullptr;
  return symbol;
}

Span OwnSpan() {
  struct Search {
    std::uintptr_t inside = reinterpret_cast<std::uintptr_t>(&PlatformExport);
    Span span;
  } search;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* search = static_cast<Search*>(data);
        Span span{UINTPTR_MAX, 0};
        bool ours = false;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD) continue;
          const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
          const std::uintptr_t end = begin + segment.p_memsz;
          span.begin = std::min(span.begin, begin);
          span.end = std::max(span.end, end);
          ours = ours || (search->inside >= begin && search->inside < end);
        }
        if (!ours) return 0;
        search->span = span;
        return 1;
      },
      &search);
  return search.span;
}

enum class Provider { kNone, kPlatform, kCrt };

// Whether `text` is `lower` (all lower case) but for ASCII case.
bool SameIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

Provider ProviderOf(std::string_view dll) {
  for (const char* platform : {"kernel32.dll", "advapi32.dll", "ole32.dll", "oleaut32.dll", "user32.dll"}) {
    if (SameIgnoringCase(dll, platform)) return Provider::kPlatform;
  }
  return SameIgnoringCase(dll, "msvcrt.dll") ? Provider::kCrt : Provider::kNone;
}

int Protection(std::uint32_t characteristics) {
  int protection = 0;
  if (characteristics & pe::kScnMemRead) protection |= PROT_READ;
  if (characteristics & pe::kScnMemWrite) protection |= PROT_READ | PROT_WRITE;
  if (characteristics & pe::kScnMemExecute) protection |= PROT_READ | PROT_EXEC;
  return protection;
}

std::size_t RoundUp(std::size_t value) { return (value + kPage - 1) & ~(kPage - 1); }

// A module's globals hold pointers to what its C runtime allocated, as an
// ELF module's do: LeakSanitizer scans the image for them (its readable
// pages), as it scans the ELF modules' data.
void WatchImageForLeakRoots(const PeModule& module, bool watch) {
  WatchForLeakRoots(module.image, RoundUp(module.headers.size_of_image), watch);
}

void Unmap(PeModule* module) {
  if (module->tls_slot >= 0) UnregisterStaticTls(module->tls_slot);
  if (module->image != nullptr) {
    WatchImageForLeakRoots(*module, false);
    munmap(module->image, RoundUp(module->headers.size_of_image));
  }
  delete module;
}

void CallTls(const PeModule& module, DWORD reason) {
  for (TlsCallback callback : module.tls_callbacks) callback(module.image, reason, nullptr);
}

// Where `rva` lies, for a refusal that names it.
std::string Place(const ImageHeaders& headers, std::uint32_t rva, const char* lacking) {
  char text[96];
  std::snprintf(text, sizeof text, "RVA 0x%X", rva);
  std::string place = text;
  if (rva < headers.size_of_headers) return place + " lies in the headers";
  if (const pe::Section* section = pe::SectionAt(headers, rva))
    return place + " lies in section " + section->name + ", which is not " + lacking;
  return place + " lies in no section";
}

// Binds every import to the platform library or the C runtime layer. False
// (with the load error set) for an import table that is malformed or too
// large, or an import that nothing provides: as on Windows the load then
// fails, before any of the module's code has run.
bool BindImports(PeModule* module, const ImageView& view) {
  pe::Import failed;
  const PeError error = view.BindImports(
      [&](const pe::Import& import) -> std::uint64_t {
        const Provider provider = ProviderOf(import.dll);
        if (provider == Provider::kNone || import.name.empty()) return 0;  // nothing is exported by ordinal
        if (provider == Provider::kCrt) return reinterpret_cast<std::uintptr_t>(crt::FindExport(import.name));
        // dlsym wants a terminated name; no export is longer than this.
        char name[256];
        if (import.name.size() >= sizeof name) return 0;
        std::memcpy(name, import.name.data(), import.name.size());
        name[import.name.size()] = '\0';
        return reinterpret_cast<std::uintptr_t>(PlatformExport(name));
      },
      &failed);
  if (error == PeError::kNone) return true;
  try {
    if (error == PeError::kTooLarge) {
      Fail(ERROR_NOT_ENOUGH_MEMORY, module->path + ": out of memory while binding imports");
    } else if (error == PeError::kUnresolvedImport && ProviderOf(failed.dll) == Provider::kNone) {
      Fail(ERROR_MOD_NOT_FOUND,
           module->path + " imports " + std::string(failed.dll) + ", which this platform does not provide");
    } else if (error == PeError::kUnresolvedImport) {
      // Appended piece by piece: GCC 12 at -O3 reports a false overlap in
      // the one-expression form.
      std::string what(failed.dll);
      what += '!';
      if (failed.name.empty())
        what.append("#").append(std::to_string(failed.ordinal)).append(" (by ordinal)");
      else
        what.append(failed.name);
      Fail(ERROR_PROC_NOT_FOUND, module->path + " imports " + what + ", which this platform does not provide");
    } else if (error == PeError::kTooManyImports) {
      Fail(kErrorBadExeFormat, module->path + ": " + pe::PeErrorText(error) + ": at most " +
                                   std::to_string(view.MaxImportBindings()) + " for this image");
    } else {
      Fail(kErrorBadExeFormat, module->path + ": " + pe::PeErrorText(error));
    }
  } catch (const std::bad_alloc&) {
    SetLastModuleLoadError("out of memory while refusing a module");
    SetLastError(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  }
  return false;
}

// Maps and prepares the image; the module is not yet registered or
// initialised. Null with the load error set on failure.
PeModule* Map(const char* path, int fd) {
  std::vector<std::uint8_t> file;
  const char* why = nullptr;
  if (const LONG error = ReadWholeFile(fd, &file, &why); error != ERROR_SUCCESS) {
    Fail(error, std::string(path) + ": " + why);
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
  if (const PeError error = pe::CheckEntryPoint(headers); error != PeError::kNone)
    return refuse(kErrorBadExeFormat,
                  std::string(pe::PeErrorText(error)) + ": " + Place(headers, headers.entry_point, "executable"));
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
  WatchImageForLeakRoots(*module, true);
  pe::LayOut(file.data(), headers, module->image);

  const ImageView view(module->image, headers);
  const std::uint64_t delta = module->base() - headers.image_base;
  constexpr std::uint16_t kRelocationsStripped = 0x0001;
  if (delta != 0 && headers.Directory(pe::kDirectoryBaseRelocation).rva == 0 &&
      (headers.characteristics & kRelocationsStripped) != 0)
    return refuse(kErrorBadExeFormat, "the preferred base is taken and the image has no relocations");
  // Checked also where the image did not move (delta 0 writes nothing), so
  // whether an image loads does not depend on what else holds its base.
  if (const PeError error = view.ApplyRelocations(delta); error != PeError::kNone)
    return refuse(kErrorBadExeFormat, pe::PeErrorText(error));
  // GetProcAddress reads the export table once the sections are protected.
  std::uint32_t unreadable = 0;
  if (const PeError error = view.CheckExports(&unreadable); error != PeError::kNone)
    return refuse(kErrorBadExeFormat,
                  error == PeError::kUnreadableExports
                      ? std::string(pe::PeErrorText(error)) + ": " + Place(headers, unreadable, "readable")
                      : std::string(pe::PeErrorText(error)));
  if (!BindImports(module, view)) {
    const std::string why = LastModuleLoadError();
    const DWORD code = GetLastError();
    Unmap(module);
    SetLastModuleLoadError(why);
    SetLastError(code);
    return nullptr;
  }

  pe::TlsDirectory tls;
  if (const PeError error = view.ReadTls(module->base(), &tls); error != PeError::kNone) {
    std::string why = pe::PeErrorText(error);
    if (error == PeError::kBadTlsCallback) why += ": " + Place(headers, tls.refused_rva, "executable");
    if (error == PeError::kUnreadableTls) why += ": " + Place(headers, tls.refused_rva, "readable");
    return refuse(kErrorBadExeFormat, why);
  }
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
  // What no section covers is reserved, as on Windows: touching it faults.
  mprotect(module->image, RoundUp(headers.size_of_headers), PROT_READ);
  mprotect(module->image + RoundUp(headers.size_of_headers), mapped - RoundUp(headers.size_of_headers), PROT_NONE);
  for (const pe::Section& section : headers.sections) {
    if (section.virtual_size == 0) continue;
    // Both page-aligned: sections are SectionAlignment-aligned, and that
    // is at least a page.
    const std::size_t start = section.virtual_address;
    const std::size_t end = RoundUp(static_cast<std::size_t>(pe::SectionEnd(headers, section)));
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

HMODULE LoadPeModule(const char* path, int fd) {
  RecursiveMutexLock loader(&LoaderLock());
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
  PeModule* module = Map(full.c_str(), fd);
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
  RecursiveMutexLock loader(&LoaderLock());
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
  RecursiveMutexLock loader(&LoaderLock());
  PeModule* module = Find(handle);
  if (module == nullptr) return false;
  std::uint32_t rva = 0;
  const ImageView view(module->image, module->headers);
  *address = view.FindExport(name, &rva) == PeError::kNone && rva != 0 ? reinterpret_cast<void*>(module->base() + rva)
                                                                       : nullptr;
  return true;
}

bool PeModulePath(HMODULE handle, std::string* path) {
  RecursiveMutexLock loader(&LoaderLock());
  PeModule* module = Find(handle);
  if (module == nullptr) return false;
  *path = module->path;
  return true;
}

bool DisablePeThreadCalls(HMODULE handle) {
  RecursiveMutexLock loader(&LoaderLock());
  PeModule* module = Find(handle);
  if (module == nullptr) return false;
  module->thread_calls = false;
  return true;
}

HMODULE FindPeModuleByName(std::string_view name) {
  RecursiveMutexLock loader(&LoaderLock());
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
  RecursiveMutexLock loader(&LoaderLock());
  if (Modules().empty() || !EnsureThreadTeb()) return;
  for (PeModule* module : Modules()) {
    CallTls(*module, DLL_THREAD_ATTACH);
    if (module->entry != nullptr && module->thread_calls)
      module->entry(reinterpret_cast<HINSTANCE>(module->image), DLL_THREAD_ATTACH, nullptr);
  }
}

void NotifyPeThreadDetach() {
  if (!PeModulesLoaded()) return;
  RecursiveMutexLock loader(&LoaderLock());
  if (Modules().empty() || !EnsureThreadTeb()) return;
  for (auto it = Modules().rbegin(); it != Modules().rend(); ++it) {
    PeModule* module = *it;
    if (module->entry != nullptr && module->thread_calls)
      module->entry(reinterpret_cast<HINSTANCE>(module->image), DLL_THREAD_DETACH, nullptr);
    CallTls(*module, DLL_THREAD_DETACH);
  }
}

}  // namespace tacitune::platform
