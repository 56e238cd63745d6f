// The PE/COFF image format, read from untrusted bytes: the headers of a
// file (both optional-header forms, PE32 and PE32+), and the tables of an
// image laid out at its section addresses (base relocations, imports,
// exports, the TLS directory). Nothing here maps memory or runs code, so
// the loader and the fuzz target share every check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tacitune::platform::pe {

enum class PeError {
  kNone,
  kTruncated,            // the file ends inside a header or table
  kNotPe,                // no MZ / PE signature
  kBadHeader,            // a header field is out of range
  kWrongMachine,         // a valid image for another processor or word size
  kSectionOutsideFile,   // a section's raw data is not inside the file
  kSectionOutsideImage,  // a section does not fit SizeOfImage, or sections overlap
  kBadDirectory,         // a data directory is not inside the image
  kBadRelocation,        // a base relocation is malformed or points outside the image
  kRelocationPastEnd,    // a base relocation block runs past the relocation directory
  kBadImport,            // an import descriptor, thunk or name is outside the image
  kBadExport,            // the export directory or one of its tables is outside the image
  kBadTls,               // the TLS directory or its callbacks are outside the image
  kTooLarge,             // the image is larger than a module can sensibly be
  kMisalignedSection,    // a section's address is not a multiple of SectionAlignment
  kBadEntryPoint,        // the entry point is not inside an executable section
  kBadTlsCallback,       // a TLS callback is not inside an executable section
  kUnreadableTls,        // the TLS template is not inside readable memory
  kTlsTooLarge,          // the TLS template and zero fill exceed their bound
  kUnreadableExports,    // the export directory, a table or a name is not in readable memory
  kTooManyExports,       // more exports, or more export name bytes, than the bound
  kTooManyImports,       // more import bindings than the bound
  kUnresolvedImport,     // an import that the resolver does not provide
};

const char* PeErrorText(PeError error);

constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kMagicPe32 = 0x010B;
constexpr std::uint16_t kMagicPe32Plus = 0x020B;

constexpr std::uint16_t kImageFileDll = 0x2000;

constexpr std::uint32_t kScnMemExecute = 0x20000000;
constexpr std::uint32_t kScnMemRead = 0x40000000;
constexpr std::uint32_t kScnMemWrite = 0x80000000;
constexpr std::uint32_t kScnUninitializedData = 0x00000080;

enum DirectoryIndex : unsigned {
  kDirectoryExport = 0,
  kDirectoryImport = 1,
  kDirectoryResource = 2,
  kDirectorySecurity = 4,  // a file offset, not an RVA
  kDirectoryBaseRelocation = 5,
  kDirectoryTls = 9,
  kDirectoryCount = 16,
};

// Bounds on what an image may ask of its loader, each refused beyond (the
// loader's notes, platform/linux/README.md, say why each is what it is).
// An image larger than this is refused before anything is allocated.
constexpr std::uint32_t kMaxImageSize = 256u << 20;
// A thread's copy of the TLS template with its zero fill: at most this, and
// at most SizeOfImage.
constexpr std::uint32_t kMaxTlsBytes = 1u << 20;
// Export directory entries (functions, and names): ordinals are 16 bits.
constexpr std::uint32_t kMaxExports = 1u << 16;
// One import binding (or import descriptor) per this many bytes of
// SizeOfImage at most.
constexpr std::uint32_t kImageBytesPerImport = 16;

struct DataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

struct Section {
  char name[9] = {};
  std::uint32_t virtual_address = 0;
  std::uint32_t virtual_size = 0;  // the larger of the declared virtual and raw sizes if the first is 0
  std::uint32_t raw_offset = 0;
  std::uint32_t raw_size = 0;  // bytes copied from the file: never more than virtual_size
  std::uint32_t characteristics = 0;
};

struct ImageHeaders {
  std::uint16_t machine = 0;
  std::uint16_t characteristics = 0;
  bool pe32_plus = false;
  std::uint64_t image_base = 0;
  std::uint32_t section_alignment = 0;
  std::uint32_t file_alignment = 0;
  std::uint32_t size_of_image = 0;
  std::uint32_t size_of_headers = 0;
  std::uint32_t entry_point = 0;  // RVA; 0 for none
  std::uint16_t dll_characteristics = 0;
  DataDirectory directories[kDirectoryCount] = {};
  std::vector<Section> sections;

  const DataDirectory& Directory(unsigned index) const { return directories[index]; }
};

// Reads and checks the headers and the section table of the `size` bytes at
// `file`. On success every section lies inside the file and the image, in
// ascending order without overlap, at a multiple of SectionAlignment, and
// every data directory but the security one lies inside the image.
// Allocation failure is kTooLarge.
PeError ParseHeaders(const std::uint8_t* file, std::size_t size, ImageHeaders* headers);
// kBadEntryPoint unless the entry point (if any) lies inside an executable
// section: not in the headers, a gap or a section that holds only data.
PeError CheckEntryPoint(const ImageHeaders& headers);

// Where a section's memory ends: its virtual size rounded up to
// SectionAlignment (as the loader maps it), at most SizeOfImage.
std::uint64_t SectionEnd(const ImageHeaders& headers, const Section& section);
// The section whose memory holds `rva`, or null (the headers, a gap
// between sections, past the last one). Sections are in ascending order, so
// this is a binary search.
const Section* SectionAt(const ImageHeaders& headers, std::uint64_t rva);
// Whether every byte of [rva, rva + length) is readable once the image is
// loaded: in the headers or in sections that ask for some access (read,
// write or execute, each of which the loader maps readable).
bool Readable(const ImageHeaders& headers, std::uint64_t rva, std::uint64_t length);
// The first RVA of [rva, rva + length) that is not readable, or rva + length.
std::uint64_t FirstUnreadable(const ImageHeaders& headers, std::uint64_t rva, std::uint64_t length);
// Whether `rva` lies inside a section that asks to be executable.
bool Executable(const ImageHeaders& headers, std::uint64_t rva);

// Copies the headers and each section's raw data of `file` to `image`
// (headers.size_of_image bytes, zero-filled by the caller): the image as a
// loader lays it out.
void LayOut(const std::uint8_t* file, const ImageHeaders& headers, std::uint8_t* image);

// One entry of an import lookup table.
struct Import {
  std::string_view dll;   // as written in the image
  std::string_view name;  // empty when imported by ordinal
  std::uint16_t ordinal = 0;
};

// What an import resolves to: an address, or 0 if nothing provides it.
using ResolveImport = std::uint64_t (*)(void* context, const Import& import);

struct TlsDirectory {
  bool present = false;
  std::uint32_t template_rva = 0;  // StartAddressOfRawData
  std::uint32_t template_size = 0;
  std::uint32_t zero_fill = 0;  // template_size + zero_fill <= MaxTlsBytes()
  std::uint32_t index_rva = 0;  // AddressOfIndex; 0 for none
  std::vector<std::uint32_t> callback_rvas;
  std::uint32_t refused_rva = 0;  // on kBadTlsCallback or kUnreadableTls: where
};

// A laid-out image, read with every offset checked against its size.
class ImageView {
 public:
  ImageView(std::uint8_t* base, const ImageHeaders& headers) : base_(base), headers_(headers) {}

  // Adds `delta` to every address the base relocations name (the image
  // moved by `delta` from its preferred base); with `delta` 0 only checks
  // them. A block that runs past the directory is kRelocationPastEnd; a
  // relocation of a kind the image's form does not have, or one outside the
  // image, is kBadRelocation.
  PeError ApplyRelocations(std::uint64_t delta) const;

  // Fills every import slot (IAT entry) with what `resolve` gives for its
  // lookup-table entry, descriptor by descriptor. A lookup table that
  // several descriptors share (with the same DLL name) is read and resolved
  // once (for the first 256 tables; the others again for each descriptor).
  // At most MaxImportBindings() descriptors and slots in all, beyond
  // which kTooManyImports. An import that resolves to 0 stops the walk with
  // kUnresolvedImport and is given in *failed. `*resolved` counts the calls
  // of `resolve` (never more than the bindings).
  template <typename Resolve>
  PeError BindImports(Resolve resolve, Import* failed, std::uint64_t* resolved = nullptr) const {
    return BindImportsWith(
        [](void* context, const Import& import) { return (*static_cast<Resolve*>(context))(import); }, &resolve, failed,
        resolved);
  }
  PeError BindImportsWith(ResolveImport resolve, void* context, Import* failed, std::uint64_t* resolved) const;
  std::uint64_t MaxImportBindings() const { return headers_.size_of_image / kImageBytesPerImport; }

  // Checks that the export directory, its tables and every exported name
  // lie in readable memory (so lookups after the sections are protected
  // cannot fault), within kMaxExports entries and with no more name bytes in
  // all than SizeOfImage. On kUnreadableExports `*unreadable` (if given) is
  // the first RVA that a lookup would read and may not.
  PeError CheckExports(std::uint32_t* unreadable = nullptr) const;
  // The RVA of the export named `name` (forwarded exports are not
  // supported: they are reported as missing, *rva = 0).
  PeError FindExport(std::string_view name, std::uint32_t* rva) const;
  // Every exported name with its RVA; `visit` returns false to stop.
  template <typename Visit>
  PeError ForEachExport(Visit visit) const;

  // The TLS directory, with its virtual addresses turned into RVAs for the
  // image's current base `loaded_base` (after relocation). At most
  // kMaxTlsCallbacks callbacks are accepted, each inside an executable
  // section; the template must be readable and, with its zero fill, within
  // MaxTlsBytes().
  PeError ReadTls(std::uint64_t loaded_base, TlsDirectory* tls) const;
  static constexpr std::size_t kMaxTlsCallbacks = 64;
  std::uint32_t MaxTlsBytes() const {
    return headers_.size_of_image < kMaxTlsBytes ? headers_.size_of_image : kMaxTlsBytes;
  }

  bool Contains(std::uint64_t rva, std::uint64_t length) const {
    return rva <= headers_.size_of_image && length <= headers_.size_of_image - rva;
  }
  std::uint32_t Read32(std::uint32_t rva) const;
  std::uint64_t ReadPointer(std::uint32_t rva) const;  // 4 or 8 bytes by the image's form
  void WritePointer(std::uint32_t rva, std::uint64_t value) const;
  // The NUL-terminated string at `rva`, or empty with *ok false if it runs
  // past the image.
  std::string_view String(std::uint32_t rva, bool* ok) const;

 private:
  PeError BindEach(ResolveImport resolve, void* context, Import* failed, std::uint64_t* calls) const;
  PeError ExportAt(std::uint32_t index, std::string_view* name, std::uint32_t* rva) const;
  PeError ExportCount(std::uint32_t* count) const;

  std::uint8_t* base_;
  const ImageHeaders& headers_;
};

template <typename Visit>
PeError ImageView::ForEachExport(Visit visit) const {
  std::uint32_t count = 0;
  if (const PeError error = ExportCount(&count); error != PeError::kNone) return error;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view name;
    std::uint32_t rva = 0;
    if (const PeError error = ExportAt(i, &name, &rva); error != PeError::kNone) return error;
    if (!visit(name, rva)) break;
  }
  return PeError::kNone;
}

}  // namespace tacitune::platform::pe
