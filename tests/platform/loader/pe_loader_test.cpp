// PE modules in the platform library: the real Windows module of this
// process's word size (PE32 on i386, PE32+ on x86_64), copies
// of it corrupted one field at a time, and a probe DLL of the test's own
// that records its TLS callback's and entry point's notifications and shows
// what Windows code sees of its thread.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/loader/pe_image.h"
#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"
#include "silence/tacitune.h"
#include "tests/platform/com/activation_server.h"
#include "tests/support/polling.h"
#include "tests/support/server_gate.h"

namespace {

using tacitune::platform::pe::ImageHeaders;
using tacitune::platform::pe::ImageView;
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
  std::size_t SectionHeader(std::size_t index) const { return SectionTable() + 40 * index; }
  // The index of the section named `name`, or of the one that holds `rva`.
  std::size_t SectionNamed(const char* name) const {
    for (std::size_t i = 0; i < headers.sections.size(); ++i) {
      if (std::string(headers.sections[i].name) == name) return i;
    }
    ADD_FAILURE() << "no section " << name;
    return 0;
  }
  std::size_t SectionHolding(std::uint32_t rva) const {
    for (std::size_t i = 0; i < headers.sections.size(); ++i) {
      const auto& section = headers.sections[i];
      if (rva >= section.virtual_address && rva < section.virtual_address + section.virtual_size) return i;
    }
    ADD_FAILURE() << "rva " << rva << " is in no section";
    return 0;
  }
  std::uint64_t ReadPointer(const std::vector<std::uint8_t>& bytes, std::uint32_t rva) const {
    std::uint64_t value = 0;
    std::memcpy(&value, bytes.data() + FileOffset(rva), headers.pe32_plus ? 8 : 4);
    return value;
  }
  std::string StringAt(const std::vector<std::uint8_t>& bytes, std::uint32_t rva) const {
    return reinterpret_cast<const char*>(bytes.data() + FileOffset(rva));
  }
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
  explicit PreferredBaseTaken(const ImageHeaders& headers) : size_(headers.size_of_image), wanted_(headers.image_base) {
    void* wanted = reinterpret_cast<void*>(static_cast<std::uintptr_t>(headers.image_base));
    address_ = mmap(wanted, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // Failing with EEXIST, it is taken already (under AddressSanitizer the
    // 64-bit module's base lies in the shadow's reserved gap).
    EXPECT_TRUE(address_ == wanted || (address_ == MAP_FAILED && errno == EEXIST));
  }
  ~PreferredBaseTaken() {
    if (address_ == reinterpret_cast<void*>(static_cast<std::uintptr_t>(wanted_))) munmap(address_, size_);
  }

 private:
  std::size_t size_;
  std::uint64_t wanted_;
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
    std::string reason;
  };
  const std::uint32_t import_table = headers.Directory(1).rva;
  const std::uint32_t first_relocations = headers.Directory(5).rva;
  const std::uint32_t tls = headers.Directory(9).rva;
  const unsigned address_size = headers.pe32_plus ? 8 : 4;
  const std::uint16_t other_machine = headers.machine == 0x014C ? 0x8664 : 0x014C;
  // Where the image's code and data are, and what points at them.
  constexpr std::uint32_t kAnyAccess = 0xE0000000;  // read, write, execute
  const std::size_t text = layout.SectionNamed(".text");
  const std::size_t data = layout.SectionNamed(".data");
  const std::uint32_t text_rva = headers.sections[text].virtual_address;
  const std::uint32_t data_rva = headers.sections[data].virtual_address;
  const std::uint32_t alignment = headers.section_alignment;
  // .text cut to one page leaves a gap before .data.
  ASSERT_LT(text_rva + 2 * alignment, data_rva);
  const std::uint32_t gap_rva = text_rva + alignment + 0x10;
  const auto cut_text = [&](auto& b) { Put32(b, layout.SectionHeader(text) + 8, alignment); };
  const auto take_access = [&](auto& b, std::size_t section) {
    const std::size_t at = layout.SectionHeader(section) + 36;
    Put32(b, at, Get32(b, at) & ~kAnyAccess);
  };
  const std::uint32_t export_directory = headers.Directory(0).rva;
  const std::uint32_t first_export_name = Get32(module_, layout.FileOffset(export_directory + 32));
  const std::size_t first_callback = layout.FileOffset(
      static_cast<std::uint32_t>(layout.ReadPointer(module_, tls + 3 * address_size) - headers.image_base));
  const auto set_callback = [&](auto& b, std::uint32_t rva) {
    PutPointer(b, first_callback, headers.image_base + rva, headers.pe32_plus);
  };
  const std::size_t zero_fill = layout.FileOffset(tls + 4 * address_size);
  const auto template_size =
      static_cast<std::uint32_t>(layout.ReadPointer(module_, tls + address_size) - layout.ReadPointer(module_, tls));
  const std::uint32_t tls_bound = std::min<std::uint32_t>(headers.size_of_image, 1u << 20);
  const std::uint32_t first_lookup = Get32(module_, layout.FileOffset(import_table));
  const std::string first_dll = layout.StringAt(module_, Get32(module_, layout.FileOffset(import_table + 12)));
  const auto place = [](const char* what, std::uint32_t rva) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", rva);
    return std::string(what) + ": RVA 0x" + hex + " lies ";
  };
  const std::string data_name = headers.sections[data].name;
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
      {"a function nothing provides",
       [](auto& b) {
         const std::string name = "DisableThreadLibraryCalls";
         auto at = std::search(b.begin(), b.end(), name.begin(), name.end());
         ASSERT_NE(at, b.end());
         at[name.size() - 1] = 'z';
       },
       false, ERROR_PROC_NOT_FOUND,
       "imports KERNEL32.dll!DisableThreadLibraryCallz, which this platform does not provide"},
      {"a function by an ordinal nothing provides",
       [&](auto& b) {
         PutPointer(b, layout.FileOffset(first_lookup), (std::uint64_t{1} << (address_size * 8 - 1)) | 7,
                    headers.pe32_plus);
       },
       false, ERROR_PROC_NOT_FOUND, first_dll + "!#7 (by ordinal), which this platform does not provide"},
      {"the entry point in the headers", [&](auto& b) { Put32(b, layout.optional + 16, 0x10); }, false,
       ERROR_BAD_EXE_FORMAT, place("the entry point is not inside an executable section", 0x10) + "in the headers"},
      {"the entry point in a data section", [&](auto& b) { Put32(b, layout.optional + 16, data_rva + 4); }, false,
       ERROR_BAD_EXE_FORMAT,
       place("the entry point is not inside an executable section", data_rva + 4) + "in section " + data_name +
           ", which is not executable"},
      {"the entry point in a gap between sections",
       [&](auto& b) {
         cut_text(b);
         Put32(b, layout.optional + 16, gap_rva);
       },
       false, ERROR_BAD_EXE_FORMAT,
       place("the entry point is not inside an executable section", gap_rva) + "in no section"},
      {"a TLS callback in the headers", [&](auto& b) { set_callback(b, 0x10); }, false, ERROR_BAD_EXE_FORMAT,
       place("a TLS callback is not inside an executable section", 0x10) + "in the headers"},
      {"a TLS callback in a data section", [&](auto& b) { set_callback(b, data_rva); }, true, ERROR_BAD_EXE_FORMAT,
       place("a TLS callback is not inside an executable section", data_rva) + "in section " + data_name +
           ", which is not executable"},
      {"a TLS callback in a gap between sections",
       [&](auto& b) {
         cut_text(b);
         set_callback(b, gap_rva);
       },
       false, ERROR_BAD_EXE_FORMAT,
       place("a TLS callback is not inside an executable section", gap_rva) + "in no section"},
      {"the TLS template in a section with no access", [&](auto& b) { take_access(b, layout.SectionNamed(".tls")); },
       false, ERROR_BAD_EXE_FORMAT,
       place("the TLS template is not inside readable memory",
             headers.sections[layout.SectionNamed(".tls")].virtual_address) +
           "in section .tls, which is not readable"},
      {"the export directory in a section with no access",
       [&](auto& b) { take_access(b, layout.SectionHolding(export_directory)); }, false, ERROR_BAD_EXE_FORMAT,
       place("the export table is not inside readable memory", export_directory) + "in section " +
           headers.sections[layout.SectionHolding(export_directory)].name + ", which is not readable"},
      {"an export name in a section with no access",
       [&](auto& b) {
         const std::size_t resources = layout.SectionNamed(".rsrc");
         take_access(b, resources);
         Put32(b, layout.FileOffset(first_export_name), headers.sections[resources].virtual_address);
       },
       false, ERROR_BAD_EXE_FORMAT, "the export table is not inside readable memory"},
      {"a section off its alignment",
       [&](auto& b) { Put32(b, layout.SectionHeader(data) + 12, data_rva + alignment / 2); }, false,
       ERROR_BAD_EXE_FORMAT, "a section's address is not a multiple of SectionAlignment"},
      {"a TLS zero fill of 256 MiB", [&](auto& b) { Put32(b, zero_fill, 256u << 20); }, false, ERROR_BAD_EXE_FORMAT,
       "the TLS template with its zero fill is larger than the bound"},
      {"a TLS zero fill one byte past its bound", [&](auto& b) { Put32(b, zero_fill, tls_bound - template_size + 1); },
       false, ERROR_BAD_EXE_FORMAT, "the TLS template with its zero fill is larger than the bound"},
      // Refused also where the image keeps its base and nothing is moved.
      {"a relocation block far past the directory, at the preferred base",
       [&](auto& b) { Put32(b, layout.FileOffset(first_relocations) + 4, 0x00FFFFF0); }, false, ERROR_BAD_EXE_FORMAT,
       "a base relocation block runs past the end of the relocation directory"},
      {"a relocation block far past the directory, relocated",
       [&](auto& b) { Put32(b, layout.FileOffset(first_relocations) + 4, 0x00FFFFF0); }, true, ERROR_BAD_EXE_FORMAT,
       "a base relocation block runs past the end of the relocation directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes = module_;
    c.corrupt(bytes);
    const TemporaryFile file(bytes);
    const LONG handles = TacitunePlatformHandlesOutstanding();
    // Where something else holds the base, the refused image went elsewhere.
    const bool base_was_free = PreferredBaseIsFree(headers);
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
    if (base_was_free) {
      EXPECT_TRUE(PreferredBaseIsFree(headers)) << "the refused image is unmapped";
    }
  }
}

DWORD TT_STDCALL DoNothing(LPVOID);
void RunThread(LPTHREAD_START_ROUTINE routine, void* parameter);

std::uint32_t RoundUp(std::uint64_t value, std::uint32_t alignment) {
  return static_cast<std::uint32_t>((value + alignment - 1) / alignment * alignment);
}

// Where AppendSection puts the next section.
std::uint32_t NextSectionRva(const std::vector<std::uint8_t>& bytes) {
  const Layout layout(bytes);
  return RoundUp(layout.headers.size_of_image, layout.headers.section_alignment);
}

// Adds a section of initialised, readable and writable data at
// NextSectionRva, its bytes at the end of the file, and grows the image.
void AppendSection(std::vector<std::uint8_t>& bytes, const char* name, const std::vector<std::uint8_t>& data) {
  const Layout layout(bytes);
  const ImageHeaders& headers = layout.headers;
  const std::size_t header = layout.SectionHeader(headers.sections.size());
  ASSERT_LE(header + 40, headers.size_of_headers) << "no room for another section header";
  const std::uint32_t rva = NextSectionRva(bytes);
  bytes.resize(RoundUp(bytes.size(), headers.file_alignment));
  const auto raw = static_cast<std::uint32_t>(bytes.size());
  bytes.insert(bytes.end(), data.begin(), data.end());
  bytes.resize(RoundUp(bytes.size(), headers.file_alignment));
  std::memset(bytes.data() + header, 0, 40);
  std::memcpy(bytes.data() + header, name, std::min<std::size_t>(std::strlen(name), 8));
  Put32(bytes, header + 8, static_cast<std::uint32_t>(data.size()));
  Put32(bytes, header + 12, rva);
  Put32(bytes, header + 16, RoundUp(data.size(), headers.file_alignment));
  Put32(bytes, header + 20, raw);
  Put32(bytes, header + 36, 0xC0000040);  // initialised data, read, write
  Put16(bytes, layout.coff + 2, static_cast<std::uint16_t>(headers.sections.size() + 1));
  Put32(bytes, layout.optional + 56, RoundUp(rva + data.size(), headers.section_alignment));
}

// What ends the import directory of WithSharedLookupTables.
enum class Last {
  kShared,  // the last extra descriptor, which shares KERNEL32's table
  kWalked,  // one more on KERNEL32's table, under another copy of its name, so walked again
  kEmpty,   // one more whose lookup table is empty
};

// The module with `extra` import descriptors after its own, each with the
// DLL name and lookup table of its KERNEL32.dll descriptor and an address
// table of its own, then `last`, all in a new section. The addresses of the
// extra tables come back in *extra_tables, that of KERNEL32's own in
// *kernel32_table, the length of its lookup table in *entries.
std::vector<std::uint8_t> WithSharedLookupTables(const std::vector<std::uint8_t>& module, std::size_t extra,
                                                 std::vector<std::uint32_t>* extra_tables,
                                                 std::uint32_t* kernel32_table, std::size_t* entries,
                                                 Last last = Last::kShared) {
  const Layout layout(module);
  const unsigned width = layout.headers.pe32_plus ? 8 : 4;
  std::vector<std::vector<std::uint8_t>> descriptors;
  std::vector<std::uint8_t> kernel32;
  for (std::uint32_t at = layout.headers.Directory(1).rva;; at += 20) {
    std::vector<std::uint8_t> descriptor(module.begin() + layout.FileOffset(at),
                                         module.begin() + layout.FileOffset(at) + 20);
    if (Get32(descriptor, 12) == 0) break;
    if (layout.StringAt(module, Get32(descriptor, 12)) == "KERNEL32.dll") kernel32 = descriptor;
    descriptors.push_back(descriptor);
  }
  EXPECT_FALSE(kernel32.empty());
  *kernel32_table = Get32(kernel32, 16);
  *entries = 0;
  while (layout.ReadPointer(module, Get32(kernel32, 0) + static_cast<std::uint32_t>(*entries * width)) != 0) ++*entries;
  std::vector<std::uint8_t> bytes = module;
  const std::uint32_t rva = NextSectionRva(bytes);
  const std::size_t tail = last == Last::kShared ? 0 : 1;
  const std::size_t count = descriptors.size() + extra + tail;
  const std::size_t tables_at = (count + 1) * 20;
  const std::size_t table_size = (*entries + 1) * width;
  const std::size_t name_at = tables_at + (extra + tail) * table_size;
  std::vector<std::uint8_t> section(name_at + 16);
  std::memcpy(section.data() + name_at, "KERNEL32.dll", 13);
  extra_tables->clear();
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<std::uint8_t> descriptor = i < descriptors.size() ? descriptors[i] : kernel32;
    if (i >= descriptors.size()) {
      const auto table = static_cast<std::uint32_t>(rva + tables_at + (i - descriptors.size()) * table_size);
      Put32(descriptor, 16, table);
      if (i < descriptors.size() + extra) extra_tables->push_back(table);
    }
    if (i == count - 1 && last == Last::kWalked) Put32(descriptor, 12, static_cast<std::uint32_t>(rva + name_at));
    if (i == count - 1 && last == Last::kEmpty) Put32(descriptor, 0, Get32(descriptor, 16));  // all zero
    std::memcpy(section.data() + i * 20, descriptor.data(), 20);
  }
  AppendSection(bytes, ".shared", section);
  Put32(bytes, layout.Directory(1), rva);
  Put32(bytes, layout.Directory(1) + 4, static_cast<std::uint32_t>(tables_at));
  return bytes;
}

// A descriptor that shares another's lookup table costs no second walk of
// it: each table is resolved once, and its addresses fill every address
// table that uses it.
TEST_F(PeLoaderTest, DescriptorsSharingALookupTableResolveItOnce) {
  std::vector<std::uint32_t> extra_tables;
  std::uint32_t kernel32_table = 0;
  std::size_t entries = 0;
  const std::vector<std::uint8_t> bytes = WithSharedLookupTables(module_, 8, &extra_tables, &kernel32_table, &entries);
  const unsigned width = Layout(module_).headers.pe32_plus ? 8 : 4;
  // What binding the module itself costs, and what the copy with the
  // extra descriptors costs.
  const auto bind = [](const std::vector<std::uint8_t>& file, std::vector<std::uint8_t>* image,
                       std::uint64_t* resolved) {
    ImageHeaders headers;
    ASSERT_EQ(ParseHeaders(file.data(), file.size(), &headers), PeError::kNone);
    image->assign(headers.size_of_image, 0);
    tacitune::platform::pe::LayOut(file.data(), headers, image->data());
    const ImageView view(image->data(), headers);
    std::uint64_t next = 0x10000;
    tacitune::platform::pe::Import failed;
    EXPECT_EQ(view.BindImports([&](const tacitune::platform::pe::Import&) { return next += 0x10; }, &failed, resolved),
              PeError::kNone);
  };
  std::vector<std::uint8_t> own_image;
  std::vector<std::uint8_t> shared_image;
  std::uint64_t own = 0;
  std::uint64_t shared = 0;
  bind(module_, &own_image, &own);
  bind(bytes, &shared_image, &shared);
  EXPECT_GT(own, entries);
  EXPECT_EQ(shared, own) << "8 more descriptors on KERNEL32's table resolve nothing more";
  for (std::uint32_t table : extra_tables) {
    for (std::size_t i = 0; i < entries; ++i) {
      EXPECT_EQ(
          std::memcmp(shared_image.data() + table + i * width, shared_image.data() + kernel32_table + i * width, width),
          0)
          << "entry " << i;
    }
  }

  // Loaded, the shared table binds every address table to the same
  // functions, and the module still works.
  if (!kRunsPe) return;
  const TemporaryFile file(bytes);
  HMODULE module = LoadLibraryA(file.path().c_str());
  ASSERT_NE(module, nullptr) << TacitunePlatformLastLoadError();
  const auto base = reinterpret_cast<const std::uint8_t*>(module);
  for (std::uint32_t table : extra_tables)
    EXPECT_EQ(std::memcmp(base + table, base + kernel32_table, entries * width), 0);
  using CanUnloadNowFn = HRESULT(TT_STDCALL*)();
  auto can_unload_now = Export<CanUnloadNowFn>(module, "DllCanUnloadNow");
  ASSERT_NE(can_unload_now, nullptr);
  EXPECT_EQ(can_unload_now(), S_OK);
  EXPECT_EQ(FreeLibrary(module), TRUE);
}

// The bound on import bindings, one per 16 bytes of the image, counted over
// descriptors and slots: met exactly it is allowed, one short it refuses,
// whether the last to count is a slot of a table walked, slots copied from
// a shared table, or a descriptor.
TEST_F(PeLoaderTest, ImportBindingsAreBoundedByTheImageSize) {
  // Enough that the bindings, not the sections, decide the image's size.
  constexpr std::size_t kExtra = 2000;
  // What the module's own imports count: a descriptor each, and a slot per
  // resolution.
  std::uint64_t own = 0;
  std::uint64_t own_descriptors = 0;
  {
    const Layout original(module_);
    std::vector<std::uint8_t> image(original.headers.size_of_image);
    tacitune::platform::pe::LayOut(module_.data(), original.headers, image.data());
    tacitune::platform::pe::Import failed;
    ASSERT_EQ(ImageView(image.data(), original.headers)
                  .BindImports([](const tacitune::platform::pe::Import&) { return std::uint64_t{1}; }, &failed, &own),
              PeError::kNone);
    for (std::uint32_t at = original.headers.Directory(1).rva; Get32(module_, original.FileOffset(at + 12)) != 0;
         at += 20)
      ++own_descriptors;
  }
  for (const Last last : {Last::kShared, Last::kWalked, Last::kEmpty}) {
    SCOPED_TRACE(last == Last::kShared ? "shared last" : last == Last::kWalked ? "walked last" : "empty last");
    std::vector<std::uint32_t> extra_tables;
    std::uint32_t kernel32_table = 0;
    std::size_t entries = 0;
    const std::vector<std::uint8_t> bytes =
        WithSharedLookupTables(module_, kExtra, &extra_tables, &kernel32_table, &entries, last);
    const Layout layout(bytes);
    const std::uint64_t tail = last == Last::kShared ? 0 : last == Last::kWalked ? 1 + entries : 1;
    const std::uint64_t needed = own_descriptors + own + kExtra * (1 + entries) + tail;
    for (const bool enough : {true, false}) {
      SCOPED_TRACE(enough ? "at the bound" : "one past the bound");
      std::vector<std::uint8_t> sized = bytes;
      // A larger image, by what no section covers.
      const std::uint64_t size = 16 * needed - (enough ? 0 : 1);
      ASSERT_GE(size, layout.headers.size_of_image);
      Put32(sized, layout.optional + 56, static_cast<std::uint32_t>(size));
      ImageHeaders headers;
      ASSERT_EQ(ParseHeaders(sized.data(), sized.size(), &headers), PeError::kNone);
      std::vector<std::uint8_t> image(headers.size_of_image);
      tacitune::platform::pe::LayOut(sized.data(), headers, image.data());
      const ImageView view(image.data(), headers);
      tacitune::platform::pe::Import failed;
      std::uint64_t resolved = 0;
      EXPECT_EQ(view.MaxImportBindings(), needed - (enough ? 0 : 1));
      EXPECT_EQ(
          view.BindImports([](const tacitune::platform::pe::Import&) { return std::uint64_t{1}; }, &failed, &resolved),
          enough ? PeError::kNone : PeError::kTooManyImports);
      if (enough) {
        EXPECT_EQ(resolved, own + (last == Last::kWalked ? entries : 0));
      }
    }
  }
}

// What a load on another thread gave: the module, and that thread's last
// error and load error.
struct LoadResult {
  HMODULE module = nullptr;
  DWORD error = 0;
  std::string why;
};

// Loads `path` on a thread of its own and fails (ending the test process,
// whose other cases run in processes of their own) if that takes longer
// than `seconds`: a loader that runs away must not hang the suite.
LoadResult LoadWithin(int seconds, const std::string& path) {
  struct Shared {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    LoadResult result;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, path] {
    LoadResult result;
    result.module = LoadLibraryA(path.c_str());
    result.error = GetLastError();
    result.why = TacitunePlatformLastLoadError();
    std::lock_guard<std::mutex> guard(shared->lock);
    shared->result = result;
    shared->finished = true;
    shared->done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> guard(shared->lock);
  if (!shared->done.wait_for(guard, std::chrono::seconds(seconds), [&] { return shared->finished; })) {
    std::fprintf(stderr, "FAILED: loading %s still runs after %d s\n", path.c_str(), seconds);
    std::fflush(stderr);
    std::_Exit(1);
  }
  return shared->result;
}

// Ten thousand descriptors on one lookup table of ten thousand entries (a
// hundred million bindings, from a file of half a megabyte): refused at
// the bound, at once, and what was mapped is gone.
TEST_F(PeLoaderTest, ManyDescriptorsOnOneLongTableAreRefusedAtTheBound) {
  const Layout layout(module_);
  const unsigned width = layout.headers.pe32_plus ? 8 : 4;
  constexpr std::size_t kDescriptors = 10000;
  constexpr std::size_t kEntries = 10000;
  std::vector<std::uint8_t> bytes = module_;
  const std::uint32_t rva = NextSectionRva(bytes);
  const std::size_t table_at = (kDescriptors + 1) * 20;
  const std::size_t slots_at = table_at + (kEntries + 1) * width;
  const std::size_t names_at = slots_at + (kEntries + 1) * width;
  std::vector<std::uint8_t> section(names_at + 32);
  std::memcpy(section.data() + names_at, "KERNEL32.dll", 13);
  std::memcpy(section.data() + names_at + 16 + 2, "GetLastError", 13);  // after a 2-byte hint
  for (std::size_t i = 0; i < kEntries; ++i)
    PutPointer(section, table_at + i * width, rva + names_at + 16, layout.headers.pe32_plus);
  for (std::size_t i = 0; i < kDescriptors; ++i) {
    Put32(section, i * 20, static_cast<std::uint32_t>(rva + table_at));
    Put32(section, i * 20 + 12, static_cast<std::uint32_t>(rva + names_at));
    Put32(section, i * 20 + 16, static_cast<std::uint32_t>(rva + slots_at));
  }
  AppendSection(bytes, ".many", section);
  Put32(bytes, layout.Directory(1), rva);
  Put32(bytes, layout.Directory(1) + 4, static_cast<std::uint32_t>(table_at));
  const std::uint64_t bound = Layout(bytes).headers.size_of_image / 16;
  ASSERT_LT(bound, std::uint64_t{kDescriptors} * kEntries / 1000);

  const TemporaryFile file(bytes);
  const bool base_was_free = PreferredBaseIsFree(layout.headers);
  const LoadResult load = LoadWithin(60, file.path());
  EXPECT_EQ(load.module, nullptr);
  EXPECT_EQ(load.error, static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  const std::string& why = load.why;
  EXPECT_NE(
      why.find("the import tables ask for more bindings than the bound (one per 16 bytes of the image): at most " +
               std::to_string(bound) + " for this image"),
      std::string::npos)
      << why;
  if (base_was_free) {
    EXPECT_TRUE(PreferredBaseIsFree(layout.headers)) << "the refused image is unmapped";
  }
}

// A file larger than its bound (twice the largest image) is refused before
// anything reads it: a sparse file of 513 MiB that starts like an image.
TEST_F(PeLoaderTest, AFileLargerThanItsBoundIsRefusedUnread) {
  std::vector<std::uint8_t> head(module_.begin(), module_.begin() + 4096);
  const TemporaryFile file(head);
  ASSERT_EQ(truncate(file.path().c_str(), off_t{513} << 20), 0);
  EXPECT_EQ(LoadLibraryA(file.path().c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  EXPECT_EQ(std::string(TacitunePlatformLastLoadError()),
            std::filesystem::canonical(file.path()).string() + ": the file is larger than 512 MiB");
}

// A TLS template and zero fill of exactly their bound (the image's size,
// at most 1 MiB) load, and every thread gets its copy.
TEST_F(PeLoaderTest, TlsUpToItsBoundLoads) {
  if (!kRunsPe) GTEST_SKIP() << "no PE modules on this processor";
  const Layout layout(module_);
  const unsigned width = layout.headers.pe32_plus ? 8 : 4;
  const std::uint32_t tls = layout.headers.Directory(9).rva;
  const auto template_size =
      static_cast<std::uint32_t>(layout.ReadPointer(module_, tls + width) - layout.ReadPointer(module_, tls));
  std::vector<std::uint8_t> bytes = module_;
  Put32(bytes, layout.FileOffset(tls + 4 * width),
        std::min<std::uint32_t>(layout.headers.size_of_image, 1u << 20) - template_size);
  const TemporaryFile file(bytes);
  HMODULE module = LoadLibraryA(file.path().c_str());
  ASSERT_NE(module, nullptr) << TacitunePlatformLastLoadError();
  RunThread(&DoNothing, nullptr);
  EXPECT_EQ(FreeLibrary(module), TRUE);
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

// An entry point that refuses DLL_PROCESS_ATTACH hears DLL_PROCESS_DETACH
// at once, and the load then fails with ERROR_DLL_INIT_FAILED, whatever last
// error the module's own code left on the way; nothing stays loaded. (A
// copy of the probe, rewritten to refuse and to record into a host buffer.)
TEST(PeProbeRefusalTest, ARefusedAttachIsDetachedAndFailsTheLoad) {
  if (!kRunsPe || kProbePath.empty()) GTEST_SKIP() << "no PE modules on this processor";
  std::vector<std::uint8_t> bytes = ReadBytes(kProbePath);
  const char mark[8] = "attach";
  const auto at = std::search(bytes.begin(), bytes.end(), mark, mark + sizeof mark);
  ASSERT_NE(at, bytes.end()) << "the probe's patch mark";
  ASSERT_EQ(std::search(at + 1, bytes.end(), mark, mark + sizeof mark), bytes.end()) << "the mark is not unique";
  static char sink[256];
  const auto sink_address = reinterpret_cast<std::uintptr_t>(sink);
  std::memcpy(&*at, "refuse", 7);
  std::memcpy(&*at + sizeof mark, &sink_address, sizeof sink_address);
  const TemporaryFile file(bytes, "refusing.dll");

  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    std::memset(sink, 0, sizeof sink);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(LoadLibraryA(file.path().c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED)) << "not the module's own last error";
    EXPECT_EQ(std::string(TacitunePlatformLastLoadError()),
              std::filesystem::canonical(file.path()).string() + ": its entry point refused DLL_PROCESS_ATTACH");
    EXPECT_EQ(std::string(sink), "T1 E1 E0 T0 ");
    EXPECT_EQ(GetModuleHandleA("refusing.dll"), nullptr) << "nothing stays loaded";
  }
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
