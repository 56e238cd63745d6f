// PE modules in the platform library: the real Windows module of this
// process's word size (PE32 on i386, PE32+ on x86_64), copies
// of it corrupted one field at a time, and a probe DLL of the test's own
// that records its TLS callback's and entry point's notifications and shows
// what Windows code sees of its thread.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/kernel/pe_image.h"
#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"
#include "silence/tacitune.h"
#include "tests/platform/activation_server.h"
#include "tests/support/polling.h"
#include "tests/support/server_gate.h"

namespace {

using tacitune::platform::pe::ImageHeaders;
using tacitune::platform::pe::ParseHeaders;
using tacitune::platform::pe::PeError;

const std::string kModulePath = TACITUNE_PE_MODULE_PATH;
const std::string kOtherModulePath = TACITUNE_OTHER_PE_MODULE_PATH;  // of the other word size
const std::string kProbePath = TACITUNE_PE_PROBE_PATH;
#if defined(__i386__) || defined(__x86_64__)
constexpr bool kRunsPe = true;
#else
constexpr bool kRunsPe = false;
#endif

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t Get32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t value;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}
void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  std::memcpy(bytes.data() + at, &value, 4);
}
void PutPointer(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value, bool pe32_plus) {
  std::memcpy(bytes.data() + at, &value, pe32_plus ? 8 : 4);
}
void Put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
  std::memcpy(bytes.data() + at, &value, 2);
}

// Where the header fields are in the file.
struct Layout {
  std::size_t coff;      // the COFF file header
  std::size_t optional;  // the optional header
  std::size_t optional_size;
  ImageHeaders headers;

  explicit Layout(const std::vector<std::uint8_t>& bytes) {
    coff = Get32(bytes, 0x3C) + 4;
    optional = coff + 20;
    optional_size = static_cast<std::size_t>(bytes[coff + 16] | (bytes[coff + 17] << 8));
    EXPECT_EQ(ParseHeaders(bytes.data(), bytes.size(), &headers), PeError::kNone);
  }
  std::size_t Directory(unsigned index) const { return optional + (headers.pe32_plus ? 112 : 96) + 8 * index; }
  std::size_t SectionTable() const { return optional + optional_size; }
  std::size_t FileOffset(std::uint32_t rva) const {
    for (const auto& section : headers.sections) {
      if (rva >= section.virtual_address && rva < section.virtual_address + section.raw_size)
        return section.raw_offset + (rva - section.virtual_address);
    }
    ADD_FAILURE() << "rva " << rva << " is in no section's data";
    return 0;
  }
};

// A file of the test's own, removed at the end.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::vector<std::uint8_t>& bytes, const std::string& name = "module.ax") {
    directory_ = std::filesystem::temp_directory_path() / ("tacitune-pe-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory_);
    path_ = (directory_ / name).string();
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  ~TemporaryFile() { std::filesystem::remove_all(directory_); }
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path directory_;
  std::string path_;
};

// Holds the module's preferred base, so a load must relocate it.
class PreferredBaseTaken {
 public:
  explicit PreferredBaseTaken(const ImageHeaders& headers) : size_(headers.size_of_image) {
    void* wanted = reinterpret_cast<void*>(static_cast<std::uintptr_t>(headers.image_base));
    address_ = mmap(wanted, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    EXPECT_EQ(address_, wanted);
  }
  ~PreferredBaseTaken() {
    if (address_ != MAP_FAILED) munmap(address_, size_);
  }

 private:
  std::size_t size_;
  void* address_;
};

bool PreferredBaseIsFree(const ImageHeaders& headers) {
  void* wanted = reinterpret_cast<void*>(static_cast<std::uintptr_t>(headers.image_base));
  void* got = mmap(wanted, headers.size_of_image, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (got == MAP_FAILED) return false;
  munmap(got, headers.size_of_image);
  return got == wanted;
}

template <typename Function>
Function Export(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

class PeLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kModulePath.empty()) GTEST_SKIP() << "no Windows module in this build";
    module_ = ReadBytes(kModulePath);
    ASSERT_FALSE(module_.empty()) << kModulePath << " was not built";
  }
  std::vector<std::uint8_t> module_;
};

// Each corruption is refused with an error code and a reason, leaves no
// handle and no mapping behind, and does not crash.
TEST_F(PeLoaderTest, RefusesEachCorruptionWithItsReason) {
  const Layout layout(module_);
  const ImageHeaders& headers = layout.headers;
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> corrupt;
    bool relocate;  // the preferred base is taken, so the relocations are read
    LONG error;
    const char* reason;
  };
  const std::uint32_t import_table = headers.Directory(1).rva;
  const std::uint32_t first_relocations = headers.Directory(5).rva;
  const std::uint32_t tls = headers.Directory(9).rva;
  const unsigned address_size = headers.pe32_plus ? 8 : 4;
  const std::uint16_t other_machine = headers.machine == 0x014C ? 0x8664 : 0x014C;
  const Case cases[] = {
      {"truncated inside the headers", [](auto& b) { b.resize(0x90); }, false, ERROR_BAD_EXE_FORMAT, "ends inside"},
      {"truncated inside the sections", [](auto& b) { b.resize(b.size() / 2); }, false, ERROR_BAD_EXE_FORMAT,
       "outside the file"},
      {"no PE signature", [&](auto& b) { b[layout.coff - 4] = 'X'; }, false, ERROR_BAD_EXE_FORMAT, "not a PE"},
      {"another processor", [&](auto& b) { Put16(b, layout.coff, other_machine); }, false, ERROR_BAD_EXE_FORMAT,
       "another processor"},
      {"unknown optional header", [&](auto& b) { Put16(b, layout.optional, 0x0107); }, false, ERROR_BAD_EXE_FORMAT,
       "header field"},
      {"image smaller than its sections",
       [&](auto& b) { Put32(b, layout.optional + 56, headers.sections[0].virtual_address + 0x1000); }, false,
       ERROR_BAD_EXE_FORMAT, "outside the image"},
      {"section data beyond the file", [&](auto& b) { Put32(b, layout.SectionTable() + 20, 0x7FFFFFF0); }, false,
       ERROR_BAD_EXE_FORMAT, "outside the file"},
      {"import directory beyond the image", [&](auto& b) { Put32(b, layout.Directory(1), headers.size_of_image); },
       false, ERROR_BAD_EXE_FORMAT, "data directory"},
      {"import name beyond the image", [&](auto& b) { Put32(b, layout.FileOffset(import_table) + 12, 0x7FFFFFF0); },
       false, ERROR_BAD_EXE_FORMAT, "import"},
      {"relocation beyond the image", [&](auto& b) { Put32(b, layout.FileOffset(first_relocations), 0x00FFF000); },
       true, ERROR_BAD_EXE_FORMAT, "relocation"},
      {"TLS callbacks outside the image",
       [&](auto& b) { PutPointer(b, layout.FileOffset(tls) + 3 * address_size, 0x10, headers.pe32_plus); }, false,
       ERROR_BAD_EXE_FORMAT, "TLS"},
      {"a DLL nothing provides",
       [&](auto& b) {
         const std::string user32 = "USER32.dll";
         auto at = std::search(b.begin(), b.end(), user32.begin(), user32.end());
         ASSERT_NE(at, b.end());
         std::memcpy(&*at, "USERXX.dll", 10);
       },
       false, ERROR_MOD_NOT_FOUND, "imports USERXX.dll, which this platform does not provide"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes = module_;
    c.corrupt(bytes);
    const TemporaryFile file(bytes);
    const LONG handles = TacitunePlatformHandlesOutstanding();
    HMODULE module;
    {
      std::unique_ptr<PreferredBaseTaken> taken;
      if (c.relocate) taken = std::make_unique<PreferredBaseTaken>(headers);
      module = LoadLibraryA(file.path().c_str());
    }
    EXPECT_EQ(module, nullptr);
    if (module != nullptr) {
      FreeLibrary(module);
      continue;
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error));
    EXPECT_NE(std::string(TacitunePlatformLastLoadError()).find(c.reason), std::string::npos)
        << TacitunePlatformLastLoadError();
    EXPECT_EQ(TacitunePlatformHandlesOutstanding(), handles);
    EXPECT_TRUE(PreferredBaseIsFree(headers)) << "the refused image is unmapped";
  }
}

// The real module of the other word size: a 64-bit image in a 32-bit
// process, a 32-bit one in a 64-bit process, each refused saying so.
TEST_F(PeLoaderTest, RefusesTheModuleOfTheOtherWordSize) {
  if (kOtherModulePath.empty() || !std::filesystem::exists(kOtherModulePath))
    GTEST_SKIP() << "the Windows module of the other word size is not built";
  EXPECT_EQ(LoadLibraryA(kOtherModulePath.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  const std::string why = TacitunePlatformLastLoadError();
  EXPECT_NE(why.find("another processor"), std::string::npos) << why;
  EXPECT_NE(why.find(sizeof(void*) == 4 ? "a 64-bit image (PE32+) for x86-64 cannot run in this 32-bit (i386) process"
                                        : "a 32-bit image (PE32) for i386 cannot run in this 64-bit (x86-64) process"),
            std::string::npos)
      << why;
}

// Where the preferred base is taken the image is relocated, and still works.
TEST_F(PeLoaderTest, ARelocatedModuleServesItsFilter) {
  if (!kRunsPe) GTEST_SKIP() << "no PE modules on this processor";
  const Layout layout(module_);
  const PreferredBaseTaken taken(layout.headers);
  HMODULE module = LoadLibraryA(kModulePath.c_str());
  ASSERT_NE(module, nullptr) << TacitunePlatformLastLoadError();
  EXPECT_NE(reinterpret_cast<std::uintptr_t>(module), layout.headers.image_base);
  using GetClassObjectFn = HRESULT(TT_STDCALL*)(REFCLSID, REFIID, LPVOID*);
  auto get_class_object = Export<GetClassObjectFn>(module, "DllGetClassObject");
  ASSERT_NE(get_class_object, nullptr);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(get_class_object(CLSID_Tacitune, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  IPin* pin = nullptr;
  EXPECT_EQ(filter->FindPin(u"1", &pin), S_OK);
  if (pin) pin->Release();
  filter->Release();
  factory->Release();
  EXPECT_EQ(FreeLibrary(module), TRUE);
}

// Each section gets the protection its characteristics ask for; the
// headers are read-only.
TEST_F(PeLoaderTest, SectionsAreProtectedAsTheyAsk) {
  if (!kRunsPe) GTEST_SKIP() << "PE32 modules run in 32-bit processes";
  const Layout layout(module_);
  HMODULE module = LoadLibraryA(kModulePath.c_str());
  ASSERT_NE(module, nullptr) << TacitunePlatformLastLoadError();
  const auto base = reinterpret_cast<const char*>(module);
  const auto protection_at = [](const void* address) {
    MEMORY_BASIC_INFORMATION info{};
    EXPECT_EQ(VirtualQuery(address, &info, sizeof info), sizeof info);
    return info.Protect;
  };
  EXPECT_EQ(protection_at(base), PAGE_READONLY) << "headers";
  int checked = 0;
  for (const auto& section : layout.headers.sections) {
    if (section.virtual_size == 0) continue;
    const bool execute = (section.characteristics & 0x20000000) != 0;
    const bool write = (section.characteristics & 0x80000000) != 0;
    const DWORD expected =
        execute ? (write ? PAGE_EXECUTE_READWRITE : PAGE_EXECUTE_READ) : (write ? PAGE_READWRITE : PAGE_READONLY);
    EXPECT_EQ(protection_at(base + section.virtual_address), expected) << section.name;
    ++checked;
  }
  EXPECT_GE(checked, 5) << "text, data, rdata, bss, idata at least";
  EXPECT_EQ(FreeLibrary(module), TRUE);
}

TEST_F(PeLoaderTest, ModuleFunctionsKnowTheModule) {
  if (!kRunsPe) GTEST_SKIP() << "no PE modules on this processor";
  HMODULE module = LoadLibraryA(kModulePath.c_str());
  ASSERT_NE(module, nullptr) << TacitunePlatformLastLoadError();
  EXPECT_EQ(LoadLibraryExA(kModulePath.c_str(), nullptr, 0), module) << "a second load is the same module";
  char name[4096];
  const DWORD length = GetModuleFileNameA(module, name, sizeof name);
  EXPECT_EQ(std::string(name, length), std::filesystem::canonical(kModulePath).string());
  EXPECT_EQ(GetModuleHandleA("tacitune.ax"), module);
  EXPECT_EQ(GetModuleHandleA("C:\\anywhere\\TACITUNE.AX"), module) << "directories and case do not matter";
  EXPECT_EQ(GetModuleHandleW(u"Tacitune.ax"), module);
  EXPECT_EQ(GetModuleHandleA("tacitune"), nullptr) << "no extension means .dll";
  EXPECT_EQ(GetProcAddress(module, "DllMain"), nullptr) << "only exports are found";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_NE(GetProcAddress(module, "DllCanUnloadNow"), nullptr);
  EXPECT_EQ(FreeLibrary(module), TRUE);
  EXPECT_EQ(GetModuleHandleA("tacitune.ax"), module) << "one load is left";
  EXPECT_EQ(FreeLibrary(module), TRUE);
  EXPECT_EQ(GetModuleHandleA("tacitune.ax"), nullptr);
  EXPECT_EQ(FreeLibrary(module), FALSE);
}

// --- The probe DLL ------------------------------------------------------

// As the probe lays it out: addresses pointer-sized.
struct ThreadView {
  std::uintptr_t self;
  std::uintptr_t stack_base;
  std::uintptr_t stack_limit;
  std::uintptr_t local;
  DWORD tls_word;
  std::uint16_t x87_control;
};
using ThreadViewFn = void(TT_STDCALL*)(ThreadView*);
using LogFn = const char*(TT_CDECL*)();
using SinkFn = void(TT_CDECL*)(char*);
using DisableFn = BOOL(TT_CDECL*)();
using WatchDetachFn = void(TT_CDECL*)(ThreadView*);

constexpr DWORD kTlsWord = 0x7715AB1E;
constexpr DWORD kDetachMark = 0x0DE7AC4E;  // what the probe's entry point writes at a thread's detach

DWORD TT_STDCALL DoNothing(LPVOID) { return 0; }

void RunThread(LPTHREAD_START_ROUTINE routine, void* parameter) {
  HANDLE thread = CreateThread(nullptr, 0, routine, parameter, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  CloseHandle(thread);
}

class PeProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kRunsPe || kProbePath.empty()) GTEST_SKIP() << "no PE modules on this processor";
    probe_ = LoadLibraryA(kProbePath.c_str());
    ASSERT_NE(probe_, nullptr) << TacitunePlatformLastLoadError();
    log_ = reinterpret_cast<LogFn>(reinterpret_cast<void (*)()>(GetProcAddress(probe_, "ProbeLog")));
    ASSERT_NE(log_, nullptr);
  }
  void TearDown() override {
    if (probe_ != nullptr) FreeLibrary(probe_);
  }
  std::string Log() const { return log_(); }

  HMODULE probe_ = nullptr;
  LogFn log_ = nullptr;
};

// The TLS callback runs before the entry point at attach and after it at
// detach; threads made by CreateThread are announced until the module asks
// not to be told, after which only its TLS callback hears of them.
TEST_F(PeProbeTest, NotificationsComeInWindowsOrder) {
  EXPECT_EQ(Log(), "T1 E1 ");
  RunThread(&DoNothing, nullptr);
  EXPECT_EQ(Log(), "T1 E1 T2 E2 E3 T3 ");
  ASSERT_EQ(Export<DisableFn>(probe_, "ProbeDisableThreadCalls")(), TRUE);
  RunThread(&DoNothing, nullptr);
  EXPECT_EQ(Log(), "T1 E1 T2 E2 E3 T3 T2 T3 ");

  char sink[256] = {};
  Export<SinkFn>(probe_, "ProbeSetSink")(sink);
  ASSERT_EQ(FreeLibrary(probe_), TRUE);
  probe_ = nullptr;
  EXPECT_EQ(std::string(sink), "T1 E1 T2 E2 E3 T3 T2 T3 E0 T0 ");
}

// Windows code finds its TEB through %fs (i386) or %gs (x86_64) on the
// loading thread and on threads made by CreateThread: its own address at
// 0x18 / 0x30, the thread's stack bounds, the module's TLS copy through the
// array at 0x2C / 0x58; and a new thread starts with the Windows x87
// control word.
TEST_F(PeProbeTest, WindowsCodeSeesItsThreadEnvironment) {
  auto view_of_this_thread = Export<ThreadViewFn>(probe_, "ProbeThreadView");
  auto probe_thread = Export<LPTHREAD_START_ROUTINE>(probe_, "ProbeThread");
  ASSERT_NE(view_of_this_thread, nullptr);
  ASSERT_NE(probe_thread, nullptr);
  ThreadView here{};
  view_of_this_thread(&here);
  ThreadView there{};
  RunThread(probe_thread, &there);
  for (const ThreadView* view : {&here, &there}) {
    EXPECT_NE(view->self, 0u);
    EXPECT_LT(view->stack_limit, view->local);
    EXPECT_LT(view->local, view->stack_base);
    EXPECT_EQ(view->tls_word, kTlsWord);
  }
  EXPECT_NE(here.self, there.self) << "each thread has its own";
  // A signal's delivery and return leave the segment base as it was.
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = [](int) {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  raise(SIGUSR1);
  sigaction(SIGUSR1, &previous, nullptr);
  ThreadView after_signal{};
  view_of_this_thread(&after_signal);
  EXPECT_EQ(after_signal.self, here.self);
  EXPECT_EQ(after_signal.tls_word, kTlsWord);
  EXPECT_EQ(there.x87_control, 0x27F);
  // glibc's thread pointer (%gs on i386, %fs on x86_64) is untouched:
  // thread-locals still work.
  thread_local int local = 5;
  EXPECT_EQ(local, 5);
}

// Whether the page at `address` is mapped.
bool Mapped(std::uintptr_t address) {
  unsigned char resident;
  return mincore(reinterpret_cast<void*>(address & ~std::uintptr_t{4095}), 1, &resident) == 0;
}

// A thread routine that says it has started, then waits (at most 10 s) to
// be told to end.
struct Waiting {
  HANDLE started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ~Waiting() {
    CloseHandle(started);
    CloseHandle(go);
  }
};

DWORD TT_STDCALL StartThenWait(LPVOID parameter) {
  auto* waiting = static_cast<Waiting*>(parameter);
  SetEvent(waiting->started);
  return WaitForSingleObject(waiting->go, 10000) == WAIT_OBJECT_0 ? 0 : 1;
}

// A thread made by CreateThread before any PE module was loaded, which
// ends once one is: the module hears of its end (entry point, then TLS
// callback) on the thread's own TEB, with its own address, the thread's
// own stack and a TLS copy of its own, which the entry point's write
// changes for this thread alone. Its creator either has a TEB, whose
// segment base a new thread starts with, or has never had one.
TEST(PeProbeThreadTest, AThreadMadeBeforeTheLoadHearsOfItsEndOnItsOwnTeb) {
  if (!kRunsPe || kProbePath.empty()) GTEST_SKIP() << "no PE modules on this processor";
  for (const bool creator_has_teb : {true, false}) {
    SCOPED_TRACE(creator_has_teb ? "the creator has a TEB" : "the creator never had one");
    // A fresh creator, so that only this case decides whether it has a TEB.
    std::thread creator([creator_has_teb] {
      if (creator_has_teb) {
        HMODULE once = LoadLibraryA(kProbePath.c_str());
        ASSERT_NE(once, nullptr) << TacitunePlatformLastLoadError();
        FreeLibrary(once);
      }
      Waiting waiting;
      HANDLE thread = CreateThread(nullptr, 0, &StartThenWait, &waiting, 0, nullptr);
      ASSERT_NE(thread, nullptr);
      EXPECT_EQ(WaitForSingleObject(waiting.started, 10000), WAIT_OBJECT_0);

      HMODULE probe = LoadLibraryA(kProbePath.c_str());
      if (probe == nullptr) {
        ADD_FAILURE() << TacitunePlatformLastLoadError();
        SetEvent(waiting.go);
        WaitForSingleObject(thread, 10000);
        CloseHandle(thread);
        return;
      }
      ThreadView views[2] = {};
      Export<WatchDetachFn>(probe, "ProbeWatchDetach")(views);
      ThreadView creator_view{};
      Export<ThreadViewFn>(probe, "ProbeThreadView")(&creator_view);
      SetEvent(waiting.go);
      EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
      CloseHandle(thread);
      Export<WatchDetachFn>(probe, "ProbeWatchDetach")(nullptr);
      EXPECT_TRUE(tacitune::testing::EventuallyTrue([&] { return !Mapped(views[0].self); }))
          << "the TEB outlived its thread";

      EXPECT_EQ(Export<LogFn>(probe, "ProbeLog")(), std::string("T1 E1 E3 T3 "))
          << "told of its end, not of its start, which was before the load";
      const char* who[] = {"entry point", "TLS callback"};
      for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(who[i]);
        EXPECT_NE(views[i].self, 0u);
        EXPECT_NE(views[i].self, creator_view.self) << "the creator's TEB";
        EXPECT_LT(views[i].stack_limit, views[i].local) << "not the stack it runs on";
        EXPECT_LT(views[i].local, views[i].stack_base) << "not the stack it runs on";
      }
      EXPECT_EQ(views[0].tls_word, kTlsWord) << "a fresh copy of the module's TLS";
      EXPECT_EQ(views[1].tls_word, kDetachMark) << "the copy the entry point wrote";
      ThreadView after{};
      Export<ThreadViewFn>(probe, "ProbeThreadView")(&after);
      EXPECT_EQ(after.tls_word, kTlsWord) << "the detaching thread wrote the creator's TLS";
      FreeLibrary(probe);
    });
    creator.join();
  }
}

// A thread's TEB is set up without the dynamic loader's lock: while
// another thread's dlopen is inside a library's constructor (holding that
// lock), a thread made while a PE module is loaded gets its TEB, hears
// the attach notifications and starts.
TEST(PeProbeThreadTest, AThreadStartsWhileADlopenIsInAConstructor) {
  if (!kRunsPe || kProbePath.empty()) GTEST_SKIP() << "no PE modules on this processor";
  HMODULE probe = LoadLibraryA(kProbePath.c_str());
  ASSERT_NE(probe, nullptr) << TacitunePlatformLastLoadError();
  Waiting waiting;
  HANDLE thread = nullptr;
  {
    tacitune::testing::LoadHeldInConstructor load(ACTIVATION_SERVER_PATH, tacitune::testing::kGateAtLoad);
    EXPECT_TRUE(load.held()) << "the dlopen never reached the constructor";
    thread = CreateThread(nullptr, 0, &StartThenWait, &waiting, 0, nullptr);
    EXPECT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(waiting.started, 10000), WAIT_OBJECT_0)
        << "the thread waited for the dynamic loader's lock";
  }
  SetEvent(waiting.go);
  if (thread != nullptr) {
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
  }
  EXPECT_EQ(std::string(Export<LogFn>(probe, "ProbeLog")()), "T1 E1 T2 E2 E3 T3 ");
  FreeLibrary(probe);
}

// An import that nothing provides is bound to a stub that names it and
// aborts when called.
TEST(PeProbeDeathTest, AnUnboundImportNamesItselfAndAborts) {
  if (!kRunsPe || kProbePath.empty()) GTEST_SKIP() << "no PE modules on this processor";
  std::vector<std::uint8_t> bytes = ReadBytes(kProbePath);
  const std::string name = "DisableThreadLibraryCalls";
  auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
  ASSERT_NE(at, bytes.end());
  at[name.size() - 1] = 'z';
  const TemporaryFile file(bytes, "probe.dll");
  HMODULE probe = LoadLibraryA(file.path().c_str());
  ASSERT_NE(probe, nullptr) << "an unbound import does not stop the load";
  auto disable = Export<DisableFn>(probe, "ProbeDisableThreadCalls");
  ASSERT_NE(disable, nullptr);
  EXPECT_DEATH(disable(), "KERNEL32.dll!DisableThreadLibraryCallz");
  FreeLibrary(probe);
}

// What a thread made before the load sees when it calls Windows code
// itself, once the creator has loaded the module: no module heard of it, so
// it has no TEB.
struct LateCall {
  Waiting waiting;
  ThreadViewFn view = nullptr;  // set before `go`
  ThreadView seen{};
};

DWORD TT_STDCALL CallWindowsCodeWhenTold(LPVOID parameter) {
  auto* call = static_cast<LateCall*>(parameter);
  SetEvent(call->waiting.started);
  if (WaitForSingleObject(call->waiting.go, 10000) != WAIT_OBJECT_0) return 1;
  call->view(&call->seen);
  return 0;
}

// A thread without a TEB whose creator has one does not reach the
// creator's: Windows code on it faults rather than reading and writing
// another thread's TEB.
TEST(PeProbeDeathTest, WindowsCodeOnAThreadWithoutATebFaultsInsteadOfUsingItsCreators) {
  if (!kRunsPe || kProbePath.empty()) GTEST_SKIP() << "no PE modules on this processor";
  EXPECT_DEATH(
      {
        HMODULE once = LoadLibraryA(kProbePath.c_str());  // this thread now has a TEB
        if (once != nullptr) FreeLibrary(once);
        LateCall call;
        HANDLE thread = CreateThread(nullptr, 0, &CallWindowsCodeWhenTold, &call, 0, nullptr);
        WaitForSingleObject(call.waiting.started, 10000);
        HMODULE probe = LoadLibraryA(kProbePath.c_str());
        call.view = Export<ThreadViewFn>(probe, "ProbeThreadView");
        SetEvent(call.waiting.go);
        WaitForSingleObject(thread, 10000);
        std::fprintf(stderr, "the thread ran Windows code on the TEB at %#zx\n", std::size_t{call.seen.self});
        std::exit(0);
      },
      "");
}

}  // namespace
