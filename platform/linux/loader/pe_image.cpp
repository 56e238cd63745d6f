/*
 * Turns the bytes of a PE file into checked headers, then works on the image laid out from them.
 * ParseHeaders fills an ImageHeaders in steps that rely on the checks before them, LayOut copies
 * the file's bytes to their section addresses, and an ImageView over that memory relocates, binds
 * imports and reads the export and TLS tables. The later steps share those headers and treat table
 * positions as RVAs measured against size_of_image. Relocation has to come before ReadTls, because
 * the TLS directory holds virtual addresses that must already match the loaded base. The first
 * problem found is returned as a PeError, so a relocation or import walk that fails can leave the
 * image partly changed.
 */
#include "platform/linux/loader/pe_image.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

namespace tacitune::platform::pe {
namespace {

// Little-endian reads from bounds-checked offsets.
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned before its shift, since a byte of 0x80 or more shifted left by
// 24 as an int would reach the sign bit. Reading bytes singly also works at any alignment: 78 56
// 34 12 gives 0x12345678.
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t Get64(const std::uint8_t* p) { return Get32(p) | (static_cast<std::uint64_t>(Get32(p + 4)) << 32); }

// Compares by subtraction because offset + length could wrap around. With size 100, offset 90
// takes a length of 10 but not 11, and offset 100 takes only length 0.
bool Fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

// Just long enough for the four-byte offset of the PE signature at 0x3C: 60 + 4 = 64.
constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kCoffHeaderSize = 20;
constexpr std::size_t kSectionHeaderSize = 40;
// The optional header up to its data directories, by form.
constexpr std::size_t kOptionalFixedPe32 = 96;
// Sixteen bytes more than PE32: the four stack and heap sizes grow from 4 to 8 bytes each, while
// the wider image base takes up the place of the BaseOfData field that PE32+ lacks.
constexpr std::size_t kOptionalFixedPe32Plus = 112;
constexpr std::uint32_t kImportDescriptorSize = 20;
constexpr std::uint32_t kExportDirectorySize = 40;
// Padding that fills out a block; it patches nothing.
constexpr std::uint16_t kRelocationAbsolute = 0;
constexpr std::uint16_t kRelocationHighLow = 3;
constexpr std::uint16_t kRelocationDir64 = 10;

}  // namespace

const char* PeErrorText(PeError error) {
  switch (error) {
    case PeError::kNone:
      return "no error";
    case PeError::kTruncated:
      return "the file ends inside a header or table";
    case PeError::kNotPe:
      return "not a PE image";
    case PeError::kBadHeader:
      return "a header field is out of range";
    case PeError::kWrongMachine:
      return "the image is for another processor or word size";
    case PeError::kSectionOutsideFile:
      return "a section's data lies outside the file";
    case PeError::kSectionOutsideImage:
      return "a section lies outside the image or overlaps another";
    case PeError::kBadDirectory:
      return "a data directory lies outside the image";
    case PeError::kBadRelocation:
      return "a base relocation is malformed or points outside the image";
    case PeError::kRelocationPastEnd:
      return "a base relocation block runs past the end of the relocation directory";
    case PeError::kBadImport:
      return "an import lies outside the image";
    case PeError::kBadExport:
      return "the export table lies outside the image";
    case PeError::kBadTls:
      return "the TLS directory lies outside the image";
    case PeError::kTooLarge:
      return "the image is too large";
    case PeError::kMisalignedSection:
      return "a section's address is not a multiple of SectionAlignment";
    case PeError::kBadEntryPoint:
      return "the entry point is not inside an executable section";
    case PeError::kBadTlsCallback:
      return "a TLS callback is not inside an executable section";
    case PeError::kUnreadableTls:
      return "the TLS template is not inside readable memory";
    case PeError::kTlsTooLarge:
      return "the TLS template with its zero fill is larger than the bound (the image's size, at most 1 MiB)";
    case PeError::kUnreadableExports:
      return "the export table is not inside readable memory";
    case PeError::kTooManyExports:
      return "the export table has more entries (65,536) or more name bytes (the image's size) than the bound";
    case PeError::kTooManyImports:
      return "the import tables ask for more bindings than the bound (one per 16 bytes of the image)";
    case PeError::kUnresolvedImport:
      return "an import is not provided";
  }
  // Reached only by a value that is not an enumerator. The switch has no default case, so a
  // compiler can warn when a new PeError has no text here.
  return "unknown error";
}

namespace {

// Where the COFF file header starts: after the PE signature that the DOS
// header points to.
PeError FindCoffHeader(const std::uint8_t* file, std::size_t size, std::uint64_t* coff) {
  // A short file is called truncated only if it starts like a DOS header. The size test comes
  // first so that an empty or one-byte file is not read.
  if (size < kDosHeaderSize)
    return size >= 2 && file[0] == 'M' && file[1] == 'Z' ? PeError::kTruncated : PeError::kNotPe;
  if (file[0] != 'M' || file[1] != 'Z') return PeError::kNotPe;
  const std::uint32_t pe_offset = Get32(file + 0x3C);
  // Covers the signature and the whole COFF header at once, which is why ParseHeaders can read the
  // COFF fields without another check.
  if (!Fits(pe_offset, 4 + kCoffHeaderSize, size)) return PeError::kTruncated;
  // Compared as four raw bytes because the signature itself contains two NULs, at which a string
  // comparison would stop.
  if (std::memcmp(file + pe_offset, "PE\0\0", 4) != 0) return PeError::kNotPe;
  *coff = std::uint64_t{pe_offset} + 4;
  return PeError::kNone;
}

// The fields of the optional header at `opt` (`optional_size` bytes, at
// least 2, inside the file), of either form, and its data directories.
PeError ReadOptionalHeader(const std::uint8_t* opt, std::uint16_t optional_size, ImageHeaders* h) {
  const std::uint16_t magic = Get16(opt);
  if (magic != kMagicPe32 && magic != kMagicPe32Plus) return PeError::kBadHeader;
  h->pe32_plus = magic == kMagicPe32Plus;
  const std::size_t fixed = h->pe32_plus ? kOptionalFixedPe32Plus : kOptionalFixedPe32;
  // Makes every fixed offset read below valid; the furthest is the directory count, in the last
  // four bytes of the fixed part.
  if (optional_size < fixed) return PeError::kBadHeader;
  h->entry_point = Get32(opt + 16);
  // PE32+ has a 64-bit base at offset 24, PE32 a 32-bit one at 28. From offset 32 through the DLL
  // characteristics the two forms agree again, so those reads need no case.
  h->image_base = h->pe32_plus ? Get64(opt + 24) : Get32(opt + 28);
  h->section_alignment = Get32(opt + 32);
  h->file_alignment = Get32(opt + 36);
  h->size_of_image = Get32(opt + 56);
  h->size_of_headers = Get32(opt + 60);
  h->dll_characteristics = Get16(opt + 70);
  const std::uint32_t directory_count = Get32(opt + fixed - 4);
  // The first test keeps the loop inside the directories array, the second inside the optional
  // header: a PE32+ header with 16 directories needs 112 + 16 * 8 = 240 bytes. Directories beyond
  // the count keep RVA 0, which later code takes as absent.
  if (directory_count > kDirectoryCount || fixed + std::uint64_t{directory_count} * 8 > optional_size)
    return PeError::kBadHeader;
  for (std::uint32_t i = 0; i < directory_count; ++i) {
    h->directories[i].rva = Get32(opt + fixed + i * 8);
    h->directories[i].size = Get32(opt + fixed + i * 8 + 4);
  }
  return PeError::kNone;
}

// The optional header's sizes and addresses, against each other and the
// file's `size`.
PeError CheckImageFields(const ImageHeaders& h, std::size_t size) {
  if (h.size_of_image == 0 || h.size_of_headers == 0) return PeError::kBadHeader;
  // The cap also keeps 32-bit RVA arithmetic from wrapping: an RVA inside at most 256 MiB leaves
  // ample room for the header and table offsets added to it.
  if (h.size_of_image > kMaxImageSize) return PeError::kTooLarge;
  // A power of two shares no bit with the number below it: 0x1000 & 0x0FFF is 0, but 0x1800 &
  // 0x17FF is 0x1000. SectionEnd's mask depends on this. Zero would pass the bit test, so it is
  // refused separately; ReadSection divides by the alignment.
  if (h.section_alignment == 0 || (h.section_alignment & (h.section_alignment - 1)) != 0) return PeError::kBadHeader;
  // LayOut copies this many bytes from the file to the image, so the headers must fit in both.
  if (h.size_of_headers > size || h.size_of_headers > h.size_of_image) return PeError::kBadHeader;
  // Only the range is tested here; whether the address is inside executable code needs the
  // sections and is left to CheckEntryPoint.
  if (h.entry_point >= h.size_of_image) return PeError::kBadHeader;
  if ((h.image_base & 0xFFFF) != 0) return PeError::kBadHeader;  // 64 KiB granularity
  return PeError::kNone;
}

// The section-table entry at `entry`, for a file of `size` bytes; the
// section must start at or after `end_of_previous`.
PeError ReadSection(const std::uint8_t* entry, const ImageHeaders& h, std::size_t size, std::uint64_t end_of_previous,
                    Section* section) {
  // A name that uses all eight bytes has no terminator in the file; the ninth byte of
  // Section::name stays zero and ends it.
  std::memcpy(section->name, entry, 8);
  const std::uint32_t declared_virtual = Get32(entry + 8);
  section->virtual_address = Get32(entry + 12);
  const std::uint32_t declared_raw = Get32(entry + 16);
  section->raw_offset = Get32(entry + 20);
  section->characteristics = Get32(entry + 36);
  // One section's protection must not reach into its neighbour's page.
  if (section->virtual_address % h.section_alignment != 0) return PeError::kMisalignedSection;
  // A section that declares no virtual size takes up as much memory as its raw data.
  section->virtual_size = declared_virtual != 0 ? declared_virtual : declared_raw;
  // Raw data is usually padded to the file alignment, so it may be longer than the section: 0x600
  // raw bytes for a virtual size of 0x580 are cut to 0x580. This keeps LayOut's copy inside the
  // section. Uninitialized data takes nothing from the file, whatever raw size it declares.
  section->raw_size =
      (section->characteristics & kScnUninitializedData) != 0 ? 0 : std::min(declared_raw, section->virtual_size);
  // With nothing to copy the raw offset has no meaning and may hold any value.
  if (section->raw_size != 0 && !Fits(section->raw_offset, section->raw_size, size))
    return PeError::kSectionOutsideFile;
  // The previous end is not rounded up, yet whole aligned blocks stay separate, because this
  // address is itself a multiple of the alignment: after an end of 0x1234 with alignment 0x1000,
  // the next possible start is 0x2000. Rising order is also what SectionAt's binary search depends
  // on.
  if (section->virtual_address < end_of_previous ||
      !Fits(section->virtual_address, section->virtual_size, h.size_of_image))
    return PeError::kSectionOutsideImage;
  return PeError::kNone;
}

// The `count` entries of the section table at `table_offset`, which must
// lie inside the file and the headers.
PeError ReadSections(const std::uint8_t* file, std::size_t size, std::uint64_t table_offset, std::uint16_t count,
                     ImageHeaders* h) {
  if (!Fits(table_offset, std::uint64_t{count} * kSectionHeaderSize, size)) return PeError::kTruncated;
  if (table_offset + std::uint64_t{count} * kSectionHeaderSize > h->size_of_headers) return PeError::kBadHeader;
  // Reserving the full count puts the only allocation inside the try; the push_back calls below
  // stay within this capacity and cannot throw.
  try {
    h->sections.reserve(count);
  } catch (const std::bad_alloc&) {
    return PeError::kTooLarge;
  }
  // Starting from the end of the headers keeps the first section from overlapping them.
  std::uint64_t end_of_previous = h->size_of_headers;
  for (std::uint16_t i = 0; i < count; ++i) {
    Section section;
    const PeError error =
        ReadSection(file + table_offset + i * kSectionHeaderSize, *h, size, end_of_previous, &section);
    if (error != PeError::kNone) return error;
    end_of_previous = std::uint64_t{section.virtual_address} + section.virtual_size;
    h->sections.push_back(section);
  }
  return PeError::kNone;
}

// Every data directory but the security one (a file offset) inside the image.
PeError CheckDirectories(const ImageHeaders& h) {
  for (unsigned i = 0; i < kDirectoryCount; ++i) {
    // RVA 0 means the directory is absent, so its size is not looked at.
    if (i == kDirectorySecurity || h.directories[i].rva == 0) continue;
    if (!Fits(h.directories[i].rva, h.directories[i].size, h.size_of_image)) return PeError::kBadDirectory;
  }
  return PeError::kNone;
}

}  // namespace

// The order matters: CheckImageFields must accept the alignment and image size before ReadSections
// divides by one and measures against the other. For a signature at 0x80 the COFF header is at
// 0x84, the optional header at 0x98 and, if that is 0xF0 bytes long, the section table at 0x188.
PeError ParseHeaders(const std::uint8_t* file, std::size_t size, ImageHeaders* headers) {
  std::uint64_t coff_offset = 0;
  if (const PeError error = FindCoffHeader(file, size, &coff_offset); error != PeError::kNone) return error;
  const std::uint8_t* coff = file + coff_offset;
  // Filled locally and moved out at the very end, so an error leaves the caller's *headers as it
  // was.
  ImageHeaders h;
  // Recorded without being judged: a caller that can run only one processor's code has to compare
  // it itself.
  h.machine = Get16(coff);
  const std::uint16_t section_count = Get16(coff + 2);
  const std::uint16_t optional_size = Get16(coff + 16);
  h.characteristics = Get16(coff + 18);
  const std::uint64_t optional_offset = coff_offset + kCoffHeaderSize;
  // At least two bytes are required because ReadOptionalHeader reads the magic before it checks
  // any length.
  if (!Fits(optional_offset, optional_size, size) || optional_size < 2) return PeError::kTruncated;
  if (const PeError error = ReadOptionalHeader(file + optional_offset, optional_size, &h); error != PeError::kNone)
    return error;
  if (const PeError error = CheckImageFields(h, size); error != PeError::kNone) return error;
  const std::uint64_t table_offset = optional_offset + optional_size;
  if (const PeError error = ReadSections(file, size, table_offset, section_count, &h); error != PeError::kNone)
    return error;
  if (const PeError error = CheckDirectories(h); error != PeError::kNone) return error;
  *headers = std::move(h);
  return PeError::kNone;
}

PeError CheckEntryPoint(const ImageHeaders& headers) {
  return headers.entry_point == 0 || Executable(headers, headers.entry_point) ? PeError::kNone
                                                                              : PeError::kBadEntryPoint;
}

// For address 0x1000, virtual size 0x1234 and alignment 0x1000, the sum 0x2234 + 0xFFF = 0x3233 is
// masked down to 0x3000. An empty section ends where it starts and so holds no address.
std::uint64_t SectionEnd(const ImageHeaders& headers, const Section& section) {
  if (section.virtual_size == 0) return section.virtual_address;
  const std::uint64_t alignment = headers.section_alignment;
  const std::uint64_t end =
      (std::uint64_t{section.virtual_address} + section.virtual_size + alignment - 1) & ~(alignment - 1);
  // SizeOfImage is not required to be a multiple of the alignment, so rounding up could otherwise
  // pass the end of the image.
  return std::min<std::uint64_t>(end, headers.size_of_image);
}

const Section* SectionAt(const ImageHeaders& headers, std::uint64_t rva) {
  // Finds the first section that starts after `rva`; only the one before it can hold the address.
  // If an empty section shares its address with the next, the later one is chosen. With sections
  // at 0x1000 (size 0x800, alignment 0x1000) and 0x3000, RVA 0x2800 picks the first, which ends at
  // 0x2000, so the result is null.
  const auto after = std::upper_bound(headers.sections.begin(), headers.sections.end(), rva,
                                      [](std::uint64_t at, const Section& s) { return at < s.virtual_address; });
  if (after == headers.sections.begin()) return nullptr;
  const Section& section = *(after - 1);
  return rva < SectionEnd(headers, section) ? &section : nullptr;
}

// Does not check the range against the image: the caller must, so that rva + length cannot wrap.
// If the headers end at 0x400 and the first section starts at 0x1000, a range of 0x20 bytes from
// 0x3F0 skips to 0x400, finds no section there and returns 0x400.
std::uint64_t FirstUnreadable(const ImageHeaders& headers, std::uint64_t rva, std::uint64_t length) {
  const std::uint64_t end = rva + length;
  // Each step moves past the headers or past one section.
  while (rva < end) {
    if (rva < headers.size_of_headers) {
      rva = headers.size_of_headers;
      continue;
    }
    const Section* section = SectionAt(headers, rva);
    if (section == nullptr || (section->characteristics & (kScnMemRead | kScnMemWrite | kScnMemExecute)) == 0)
      return rva;
    // This moves forward each time, because SectionAt returns only a section whose end is beyond
    // `rva`; the loop therefore ends.
    rva = SectionEnd(headers, *section);
  }
  // `rva` may have jumped beyond the range, so the exact end is returned for callers to compare
  // with rva + length.
  return end;
}

// Fits runs first so that the sums after it cannot wrap. An empty range inside the image counts as
// readable even in a gap.
bool Readable(const ImageHeaders& headers, std::uint64_t rva, std::uint64_t length) {
  return Fits(rva, length, headers.size_of_image) && FirstUnreadable(headers, rva, length) == rva + length;
}

bool Executable(const ImageHeaders& headers, std::uint64_t rva) {
  const Section* section = SectionAt(headers, rva);
  return section != nullptr && (section->characteristics & kScnMemExecute) != 0;
}

// Tests no bounds itself and must be given headers that ParseHeaders accepted for this same file.
// Bytes between a section's raw_size and its virtual_size are not written and keep the caller's
// zeros.
void LayOut(const std::uint8_t* file, const ImageHeaders& headers, std::uint8_t* image) {
  std::memcpy(image, file, headers.size_of_headers);
  for (const Section& section : headers.sections) {
    if (section.raw_size != 0)
      std::memcpy(image + section.virtual_address, file + section.raw_offset, section.raw_size);
  }
}

// Does not check `rva`; the caller must have established that four bytes there are inside the
// image. ReadPointer and WritePointer ask the same for their width.
std::uint32_t ImageView::Read32(std::uint32_t rva) const { return Get32(base_ + rva); }

std::uint64_t ImageView::ReadPointer(std::uint32_t rva) const {
  return headers_.pe32_plus ? Get64(base_ + rva) : Get32(base_ + rva);
}

// For PE32 the upper half of `value` is dropped, so address sums wrap at 32 bits as the image
// expects. The method is const because it changes the bytes behind base_, not the view.
void ImageView::WritePointer(std::uint32_t rva, std::uint64_t value) const {
  const unsigned width = headers_.pe32_plus ? 8 : 4;
  for (unsigned i = 0; i < width; ++i) base_[rva + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The view points into the image and is valid only while that memory is. `ok` is what separates an
// empty string, which succeeds, from one with no terminator before the image ends.
std::string_view ImageView::String(std::uint32_t rva, bool* ok) const {
  *ok = false;
  if (rva >= headers_.size_of_image) return {};
  const void* end = std::memchr(base_ + rva, 0, headers_.size_of_image - rva);
  if (end == nullptr) return {};
  *ok = true;
  return std::string_view(reinterpret_cast<const char*>(base_ + rva),
                          static_cast<const std::uint8_t*>(end) - (base_ + rva));
}

// Each block has an 8-byte header, the page RVA and the block's size, followed by 16-bit entries
// with the type in the top 4 bits and the offset in the low 12. For page 0x2000, entry 0xA018 is
// type 10 at 0x2018. An error part way leaves the earlier addresses already moved.
PeError ImageView::ApplyRelocations(std::uint64_t delta) const {
  const DataDirectory& directory = headers_.Directory(kDirectoryBaseRelocation);
  std::uint32_t at = directory.rva;
  const std::uint64_t end = std::uint64_t{directory.rva} + directory.size;
  if (at == 0) return PeError::kNone;
  const unsigned width = headers_.pe32_plus ? 8 : 4;
  while (at + 8 <= end) {
    const std::uint32_t page = Read32(at);
    const std::uint32_t block_size = Read32(at + 4);
    // A size below 8 would not even cover the header, and 0 would keep the loop on the same block
    // forever. An odd size would cut the last entry in half.
    if (block_size < 8 || (block_size & 1) != 0) return PeError::kBadRelocation;
    if (at + std::uint64_t{block_size} > end) return PeError::kRelocationPastEnd;
    for (std::uint32_t entry = at + 8; entry < at + block_size; entry += 2) {
      const std::uint16_t value = Get16(base_ + entry);
      const std::uint16_t type = value >> 12;
      const std::uint64_t target = std::uint64_t{page} + (value & 0xFFF);
      // Skipped before the range test, since padding patches nothing and its target need not be
      // inside the image.
      if (type == kRelocationAbsolute) continue;
      if (type != (headers_.pe32_plus ? kRelocationDir64 : kRelocationHighLow)) return PeError::kBadRelocation;
      if (!Contains(target, width)) return PeError::kBadRelocation;
      const auto rva = static_cast<std::uint32_t>(target);
      // Unsigned addition wraps, so an image moved down works too: from base 0x10000000 to
      // 0x00400000, delta is 0xFFFFFFFFF0400000 and 0x10001234 becomes 0x00401234.
      if (delta != 0) WritePointer(rva, ReadPointer(rva) + delta);
    }
    at += block_size;
  }
  // The blocks must fill the directory exactly; one to seven bytes left over are too few for a
  // header and count as malformed.
  return at == end ? PeError::kNone : PeError::kBadRelocation;
}

PeError ImageView::BindImportsWith(ResolveImport resolve, void* context, Import* failed,
                                   std::uint64_t* resolved) const {
  // Counted locally so that `resolved` may be null, and passed on after a failed walk as well.
  std::uint64_t calls = 0;
  const PeError error = BindEach(resolve, context, failed, &calls);
  if (resolved != nullptr) *resolved = calls;
  return error;
}

namespace {

// One walk over an image's import descriptors, counting every descriptor
// and every slot it binds against the image's bound.
class ImportBinder {
 public:
  ImportBinder(const ImageView& view, bool pe32_plus, ResolveImport resolve, void* context, Import* failed,
               std::uint64_t* calls)
      : view_(view),
        width_(pe32_plus ? 8 : 4),
        ordinal_flag_(pe32_plus ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 31)),
        limit_(view.MaxImportBindings()),
        resolve_(resolve),
        context_(context),
        failed_(failed),
        calls_(calls) {}

  // From the descriptor at `descriptor` to the terminating one.
  PeError Walk(std::uint32_t descriptor) {
    // Covers the table cache's allocations further down in Descriptor too. A bad_alloc that leaves
    // the resolver would also be reported as kTooLarge.
    try {
      tables_.reserve(kCachedTables);
      // The import directory's size is not used: the walk ends at the terminating descriptor, when
      // a descriptor leaves the image, or at the binding limit.
      for (;; descriptor += kImportDescriptorSize) {
        bool last = false;
        // On the terminating descriptor the error is kNone, so one return serves both the normal
        // end and a failure.
        if (const PeError error = Descriptor(descriptor, &last); error != PeError::kNone || last) return error;
      }
    } catch (const std::bad_alloc&) {
      return PeError::kTooLarge;
    }
  }

 private:
  // Each lookup table read so far, by its RVA and its DLL name's RVA: the
  // address table it filled first, and its length. A later descriptor
  // copies those slots (which only binding writes, so they hold resolved
  // addresses) instead of keeping its own copy of every value. Only the
  // first kCachedTables tables are kept, more than any image imports from:
  // past those a table is walked again, and that is counted in the bound
  // like any other walk.
  static constexpr std::size_t kCachedTables = 256;
  struct BoundTable {
    std::uint32_t slots;
    std::uint64_t count;
  };

  PeError Descriptor(std::uint32_t descriptor, bool* last) {
    if (!view_.Contains(descriptor, kImportDescriptorSize)) return PeError::kBadImport;
    const std::uint32_t lookup = view_.Read32(descriptor);
    const std::uint32_t name_rva = view_.Read32(descriptor + 12);
    const std::uint32_t address_table = view_.Read32(descriptor + 16);
    *last = name_rva == 0 && address_table == 0;
    if (*last) return PeError::kNone;
    // Descriptors count as well as slots, so a long run of descriptors with empty tables still
    // reaches the limit. A 64 KiB image has 65,536 / 16 = 4,096 bindings in all.
    if (++bindings_ > limit_) return PeError::kTooManyImports;
    bool ok = false;
    const std::string_view dll = view_.String(name_rva, &ok);
    if (!ok || dll.empty()) return PeError::kBadImport;
    // Names come from the lookup table when there is one; the address
    // table holds the same entries until it is bound.
    const std::uint32_t names = lookup != 0 ? lookup : address_table;
    // The DLL name is part of the key because the same lookup table under another DLL can resolve
    // differently. Table 0x3000 with name 0x4000 gives 0x0000300000004000.
    const std::uint64_t key = (std::uint64_t{names} << 32) | name_rva;
    if (const auto seen = tables_.find(key); seen != tables_.end()) return Copy(seen->second, address_table);
    std::uint64_t count = 0;
    if (const PeError error = Bind(dll, names, address_table, &count); error != PeError::kNone) return error;
    if (tables_.size() < kCachedTables) tables_.emplace(key, BoundTable{address_table, count});
    return PeError::kNone;
  }

  // The slots that `run` bound, copied to `address_table`.
  PeError Copy(const BoundTable& run, std::uint32_t address_table) {
    // Checks only the destination; Bind already found the source slots inside the image when it
    // filled them.
    if (!view_.Contains(address_table, run.count * width_)) return PeError::kBadImport;
    // The subtraction cannot wrap, as Descriptor has just checked that bindings_ is not above
    // limit_. Copied slots use up the bound but add nothing to *calls_, because the resolver is
    // not run.
    if (run.count > limit_ - bindings_) return PeError::kTooManyImports;
    bindings_ += run.count;
    for (std::uint64_t i = 0; i < run.count; ++i) {
      view_.WritePointer(static_cast<std::uint32_t>(address_table + i * width_),
                         view_.ReadPointer(static_cast<std::uint32_t>(run.slots + i * width_)));
    }
    return PeError::kNone;
  }

  // Resolves every entry of the lookup table at `names` into the address
  // table at `address_table`; `*count` is how many there were.
  PeError Bind(std::string_view dll, std::uint32_t names, std::uint32_t address_table, std::uint64_t* count) {
    // `index` is the caller's count itself, which Descriptor starts at 0, so on success it already
    // holds the number of entries without the terminator.
    for (std::uint64_t& index = *count;; ++index) {
      const std::uint64_t entry = names + index * width_;
      const std::uint64_t slot = address_table + index * width_;
      // Checked before the terminator is recognised, so the address table needs room for one slot
      // more than it has imports.
      if (!view_.Contains(entry, width_) || !view_.Contains(slot, width_)) return PeError::kBadImport;
      // Must be read before the slot is written: without a lookup table, `entry` and `slot` are
      // the same address.
      const std::uint64_t value = view_.ReadPointer(static_cast<std::uint32_t>(entry));
      if (value == 0) return PeError::kNone;
      if (++bindings_ > limit_) return PeError::kTooManyImports;
      Import import;
      if (const PeError error = Entry(dll, value, &import); error != PeError::kNone) return error;
      // Counted before the result is known, so an import that fails to resolve is included.
      ++*calls_;
      const std::uint64_t address = resolve_(context_, import);
      if (address == 0) {
        *failed_ = import;
        return PeError::kUnresolvedImport;
      }
      view_.WritePointer(static_cast<std::uint32_t>(slot), address);
    }
  }

  // The lookup-table entry `value`: an ordinal, or the RVA of a hint and a name.
  PeError Entry(std::string_view dll, std::uint64_t value, Import* import) const {
    import->dll = dll;
    // The flag is the entry's top bit, 63 or 31 by form. In PE32, 0x80000007 is ordinal 7; the
    // name stays empty, which tells the resolver to go by ordinal.
    if ((value & ordinal_flag_) != 0) {
      import->ordinal = static_cast<std::uint16_t>(value & 0xFFFF);
      return PeError::kNone;
    }
    // Tested at full width, since the cast below would silently drop high bits of a PE32+ entry.
    // The two bytes are the hint, which is skipped: for 0x5000 the name starts at 0x5002.
    if (value > 0xFFFFFFFFu || !view_.Contains(value, 2)) return PeError::kBadImport;
    bool ok = false;
    import->name = view_.String(static_cast<std::uint32_t>(value) + 2, &ok);
    return ok && !import->name.empty() ? PeError::kNone : PeError::kBadImport;
  }

  const ImageView& view_;
  const unsigned width_;
  const std::uint64_t ordinal_flag_;
  const std::uint64_t limit_;
  const ResolveImport resolve_;
  void* const context_;
  Import* const failed_;
  std::uint64_t* const calls_;
  // Descriptors, resolved slots and copied slots together, over the whole walk.
  std::uint64_t bindings_ = 0;
  std::unordered_map<std::uint64_t, BoundTable> tables_;
};

}  // namespace

PeError ImageView::BindEach(ResolveImport resolve, void* context, Import* failed, std::uint64_t* calls) const {
  const std::uint32_t descriptor = headers_.Directory(kDirectoryImport).rva;
  if (descriptor == 0) return PeError::kNone;
  // The binder lives for this one call, so its table cache does not outlast the walk or carry over
  // to another resolver.
  return ImportBinder(*this, headers_.pe32_plus, resolve, context, failed, calls).Walk(descriptor);
}

// Gives the number of names, not of functions, so functions exported by ordinal alone are not
// visited. Its checks are what allow ExportAt to read the three tables without testing them again;
// on failure the count is 0.
PeError ImageView::ExportCount(std::uint32_t* count) const {
  const DataDirectory& directory = headers_.Directory(kDirectoryExport);
  *count = 0;
  if (directory.rva == 0) return PeError::kNone;
  if (!Contains(directory.rva, kExportDirectorySize)) return PeError::kBadExport;
  const std::uint32_t functions = Read32(directory.rva + 20);
  const std::uint32_t names = Read32(directory.rva + 24);
  const std::uint32_t function_table = Read32(directory.rva + 28);
  const std::uint32_t name_table = Read32(directory.rva + 32);
  const std::uint32_t ordinal_table = Read32(directory.rva + 36);
  if (functions > kMaxExports || names > kMaxExports) return PeError::kTooManyExports;
  if (!Contains(function_table, std::uint64_t{functions} * 4) || !Contains(name_table, std::uint64_t{names} * 4) ||
      !Contains(ordinal_table, std::uint64_t{names} * 2))
    return PeError::kBadExport;
  *count = names;
  return PeError::kNone;
}

PeError ImageView::CheckExports(std::uint32_t* unreadable) const {
  const DataDirectory& directory = headers_.Directory(kDirectoryExport);
  if (directory.rva == 0) return PeError::kNone;
  // Whether [rva, rva + length) (inside the image) is readable; if not,
  // where it stops being so.
  const auto readable = [&](std::uint64_t rva, std::uint64_t length) {
    const std::uint64_t stop = FirstUnreadable(headers_, rva, length);
    if (stop == rva + length) return true;
    if (unreadable != nullptr) *unreadable = static_cast<std::uint32_t>(stop);
    return false;
  };
  // Asked before any field is read. A directory that does not fit the image skips this test, which
  // needs a range inside the image, and is then refused by ExportCount as kBadExport.
  if (Contains(directory.rva, kExportDirectorySize) && !readable(directory.rva, kExportDirectorySize))
    return PeError::kUnreadableExports;
  std::uint32_t names = 0;
  if (const PeError error = ExportCount(&names); error != PeError::kNone) return error;
  const std::uint32_t functions = Read32(directory.rva + 20);
  const std::uint32_t function_table = Read32(directory.rva + 28);
  const std::uint32_t name_table = Read32(directory.rva + 32);
  const std::uint32_t ordinal_table = Read32(directory.rva + 36);
  if (!readable(function_table, std::uint64_t{functions} * 4) || !readable(name_table, std::uint64_t{names} * 4) ||
      !readable(ordinal_table, std::uint64_t{names} * 2))
    return PeError::kUnreadableExports;
  // Names may share bytes, so their lengths are summed: a lookup reads each.
  std::uint64_t name_bytes = 0;
  for (std::uint32_t i = 0; i < names; ++i) {
    const std::uint32_t name_rva = Read32(name_table + i * 4);
    bool ok = false;
    const std::string_view name = String(name_rva, &ok);
    if (!ok) return PeError::kBadExport;
    // The added one is the terminator. A thousand entries that share one 99-character name count
    // as 100,000 bytes, too many for an image of 65,536.
    name_bytes += name.size() + 1;
    if (name_bytes > headers_.size_of_image) return PeError::kTooManyExports;
    if (!readable(name_rva, name.size() + 1)) return PeError::kUnreadableExports;
  }
  return PeError::kNone;
}

// Call only after ExportCount has succeeded, with `index` below its count. The name's index
// selects a 16-bit entry in the ordinal table, which in turn selects the function: if name 2 has
// entry 5, the address is read at function_table + 20. That entry is a plain index, so the
// directory's ordinal base is not involved.
PeError ImageView::ExportAt(std::uint32_t index, std::string_view* name, std::uint32_t* rva) const {
  const DataDirectory& directory = headers_.Directory(kDirectoryExport);
  const std::uint32_t functions = Read32(directory.rva + 20);
  const std::uint32_t function_table = Read32(directory.rva + 28);
  const std::uint32_t name_table = Read32(directory.rva + 32);
  const std::uint32_t ordinal_table = Read32(directory.rva + 36);
  bool ok = false;
  *name = String(Read32(name_table + index * 4), &ok);
  if (!ok) return PeError::kBadExport;
  const std::uint16_t ordinal = Get16(base_ + ordinal_table + index * 2);
  // Nothing earlier limits the ordinal table's contents, so without this the read below could
  // leave the function table.
  if (ordinal >= functions) return PeError::kBadExport;
  *rva = Read32(function_table + ordinal * 4u);
  if (*rva >= headers_.size_of_image) return PeError::kBadExport;
  // An address inside the export directory is a forwarder string.
  if (*rva >= directory.rva && *rva < std::uint64_t{directory.rva} + directory.size) *rva = 0;
  return PeError::kNone;
}

// Scans names in table order and stops at the first match. A missing name gives kNone with *rva 0,
// so callers must look at both results; a malformed entry before the match ends the search with
// its error.
PeError ImageView::FindExport(std::string_view name, std::uint32_t* rva) const {
  *rva = 0;
  return ForEachExport([&](std::string_view exported, std::uint32_t address) {
    if (exported != name) return true;
    *rva = address;
    return false;
  });
}

namespace {

// The RVA of the virtual address `address` (0 stays 0) of an image loaded
// at `loaded_base`; false unless `length` bytes there are inside the image.
bool ToRva(const ImageView& view, std::uint64_t loaded_base, std::uint64_t address, std::uint64_t length,
           std::uint32_t* rva) {
  if (address == 0) {
    *rva = 0;
    return true;
  }
  // The order keeps the subtraction from wrapping for an address below the base. With base
  // 0x180000000, address 0x180003010 becomes RVA 0x3010.
  if (address < loaded_base || !view.Contains(address - loaded_base, length)) return false;
  *rva = static_cast<std::uint32_t>(address - loaded_base);
  return true;
}

// The null-terminated callback table at `table` (an RVA), each callback
// inside an executable section, at most `max` of them.
PeError ReadTlsCallbacks(const ImageView& view, const ImageHeaders& headers, std::uint64_t loaded_base,
                         std::uint32_t table, std::size_t max, TlsDirectory* tls) {
  const unsigned width = headers.pe32_plus ? 8 : 4;
  for (std::uint32_t at = table;; at += width) {
    // Repeated for each entry, because the table has no stored length and a missing terminator
    // would otherwise lead past the image.
    if (!view.Contains(at, width)) return PeError::kBadTls;
    const std::uint64_t callback = view.ReadPointer(at);
    if (callback == 0) return PeError::kNone;
    std::uint32_t callback_rva = 0;
    // The terminator is tested first, so exactly `max` callbacks followed by a null are accepted
    // and one more is refused.
    if (tls->callback_rvas.size() == max || !ToRva(view, loaded_base, callback, 1, &callback_rva))
      return PeError::kBadTls;
    if (!Executable(headers, callback_rva)) {
      tls->refused_rva = callback_rva;
      return PeError::kBadTlsCallback;
    }
    try {
      tls->callback_rvas.push_back(callback_rva);
    } catch (const std::bad_alloc&) {
      return PeError::kTooLarge;
    }
  }
}

}  // namespace

// `loaded_base` must be the base the image was relocated to, or the pointers read here will not
// convert to the right RVAs.
PeError ImageView::ReadTls(std::uint64_t loaded_base, TlsDirectory* tls) const {
  const DataDirectory& directory = headers_.Directory(kDirectoryTls);
  *tls = TlsDirectory{};
  if (directory.rva == 0) return PeError::kNone;
  const unsigned width = headers_.pe32_plus ? 8 : 4;
  // Four pointers and two 32-bit fields: 40 bytes for PE32+, 24 for PE32.
  if (!Contains(directory.rva, std::uint64_t{width} * 4 + 8)) return PeError::kBadTls;
  const std::uint64_t start = ReadPointer(directory.rva);
  const std::uint64_t end = ReadPointer(directory.rva + width);
  const std::uint64_t index = ReadPointer(directory.rva + 2 * width);
  const std::uint64_t callbacks = ReadPointer(directory.rva + 3 * width);
  tls->zero_fill = Read32(directory.rva + 4 * width);
  // `end` is exclusive, so equal addresses mean an empty template. Limiting the difference here
  // also keeps the sum below from wrapping and lets the size fit in 32 bits.
  if (end < start || end - start > headers_.size_of_image) return PeError::kBadTls;
  // Every thread gets its own copy of both.
  if (end - start + tls->zero_fill > MaxTlsBytes()) return PeError::kTlsTooLarge;
  tls->template_size = static_cast<std::uint32_t>(end - start);
  std::uint32_t callback_table = 0;
  // Each address is checked for the bytes used there: the whole template, a four-byte index, and
  // at least the first callback entry. A null address becomes RVA 0 and passes.
  if (!ToRva(*this, loaded_base, start, tls->template_size, &tls->template_rva) ||
      !ToRva(*this, loaded_base, index, 4, &tls->index_rva) ||
      !ToRva(*this, loaded_base, callbacks, width, &callback_table))
    return PeError::kBadTls;
  // Threads made later copy the template from the protected image.
  if (tls->template_size != 0 && !Readable(headers_, tls->template_rva, tls->template_size)) {
    // Readable gives only yes or no, so the range is walked again to find the address to report.
    tls->refused_rva = static_cast<std::uint32_t>(FirstUnreadable(headers_, tls->template_rva, tls->template_size));
    return PeError::kUnreadableTls;
  }
  if (callback_table != 0) {
    const PeError error = ReadTlsCallbacks(*this, headers_, loaded_base, callback_table, kMaxTlsCallbacks, tls);
    if (error != PeError::kNone) return error;
  }
  // Set last, so after any failure `present` is false even though other fields may already be
  // filled. An image without a TLS directory returns kNone with it false as well.
  tls->present = true;
  return PeError::kNone;
}

}  // namespace tacitune::platform::pe
