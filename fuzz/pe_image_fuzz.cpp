// The PE image reader on arbitrary bytes: headers and section table, the
// image laid out, then its base relocations, imports, exports and TLS
// directory read as a loader reads them. Every answer is an error code or
// offsets that lie inside the image; nothing may read or write outside it,
// and every walk stays within the reader's own bounds (the harness adds
// none of its own to the import walk, so it sees where those bounds are).
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/linux/loader/pe_image.h"

namespace pe = tacitune::platform::pe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pe::ImageHeaders headers;
  if (pe::ParseHeaders(data, size, &headers) != pe::PeError::kNone) return 0;
  FUZZ_CHECK(headers.size_of_image > 0 && headers.size_of_image <= pe::kMaxImageSize);
  FUZZ_CHECK(headers.size_of_headers <= size && headers.size_of_headers <= headers.size_of_image);
  std::uint64_t previous_end = headers.size_of_headers;
  for (const pe::Section& section : headers.sections) {
    FUZZ_CHECK(section.raw_size <= section.virtual_size);
    FUZZ_CHECK(section.raw_size == 0 || std::uint64_t{section.raw_offset} + section.raw_size <= size);
    FUZZ_CHECK(section.virtual_address >= previous_end);
    FUZZ_CHECK(section.virtual_address % headers.section_alignment == 0);
    FUZZ_CHECK(std::uint64_t{section.virtual_address} + section.virtual_size <= headers.size_of_image);
    previous_end = std::uint64_t{section.virtual_address} + section.virtual_size;
  }
  if (pe::CheckEntryPoint(headers) == pe::PeError::kNone && headers.entry_point != 0)
    FUZZ_CHECK(pe::Executable(headers, headers.entry_point));
  // Large images are valid but slow to lay out; the checks above are what
  // they add.
  if (headers.size_of_image > (16u << 20)) return 0;

  std::vector<std::uint8_t> image;
  try {
    image.assign(headers.size_of_image, 0);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  pe::LayOut(data, headers, image.data());
  const pe::ImageView view(image.data(), headers);

  const std::uint64_t delta = 0x10000;
  const pe::PeError relocations = view.ApplyRelocations(0);
  FUZZ_CHECK(view.ApplyRelocations(delta) == relocations);

  // Every import bound, as the loader binds them; then again with the
  // resolver providing nothing from some point on, which stops the walk.
  std::uint64_t calls = 0;
  std::uint64_t resolved = 0;
  pe::Import failed;
  const pe::PeError bound = view.BindImports(
      [&](const pe::Import& import) {
        FUZZ_CHECK(!import.dll.empty());
        ++calls;
        return std::uint64_t{0x1234};
      },
      &failed, &resolved);
  FUZZ_CHECK(bound != pe::PeError::kUnresolvedImport);
  FUZZ_CHECK(resolved == calls && calls <= view.MaxImportBindings());
  const std::uint64_t provided = size % 5;
  calls = 0;
  const pe::PeError stopped = view.BindImports(
      [&](const pe::Import&) { return ++calls <= provided ? std::uint64_t{0x1234} : std::uint64_t{0}; }, &failed);
  FUZZ_CHECK(stopped != pe::PeError::kUnresolvedImport || (calls == provided + 1 && !failed.dll.empty()));

  std::uint32_t unreadable = 0;
  const pe::PeError exports = view.CheckExports(&unreadable);
  if (exports == pe::PeError::kUnreadableExports) FUZZ_CHECK(!pe::Readable(headers, unreadable, 1));
  // A lookup walks every name; the first few are enough to check that it
  // finds what the walk reports.
  std::size_t looked_up = 0;
  view.ForEachExport([&](std::string_view name, std::uint32_t rva) {
    FUZZ_CHECK(rva < headers.size_of_image);
    if (exports == pe::PeError::kNone)
      FUZZ_CHECK(pe::Readable(headers, name.data() - reinterpret_cast<const char*>(image.data()), name.size() + 1));
    std::uint32_t found = 0;
    FUZZ_CHECK(view.FindExport(name, &found) == pe::PeError::kNone);
    return ++looked_up < 16;
  });

  pe::TlsDirectory tls;
  if (view.ReadTls(headers.image_base + delta, &tls) == pe::PeError::kNone && tls.present) {
    FUZZ_CHECK(view.Contains(tls.template_rva, tls.template_size));
    FUZZ_CHECK(tls.index_rva == 0 || view.Contains(tls.index_rva, 4));
    FUZZ_CHECK(std::uint64_t{tls.template_size} + tls.zero_fill <= view.MaxTlsBytes());
    FUZZ_CHECK(tls.template_size == 0 || pe::Readable(headers, tls.template_rva, tls.template_size));
    FUZZ_CHECK(tls.callback_rvas.size() <= pe::ImageView::kMaxTlsCallbacks);
    for (std::uint32_t rva : tls.callback_rvas) FUZZ_CHECK(pe::Executable(headers, rva));
  }
  return 0;
}
