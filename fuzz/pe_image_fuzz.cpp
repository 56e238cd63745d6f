// The PE image reader on arbitrary bytes: headers and section table, the
// image laid out, then its base relocations, imports, exports and TLS
// directory read as a loader reads them. Every answer is an error code or
// offsets that lie inside the image; nothing may read or write outside it.
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/linux/kernel/pe_image.h"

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
    FUZZ_CHECK(std::uint64_t{section.virtual_address} + section.virtual_size <= headers.size_of_image);
    previous_end = std::uint64_t{section.virtual_address} + section.virtual_size;
  }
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
  view.ApplyRelocations(delta);

  const unsigned width = headers.pe32_plus ? 8 : 4;
  std::size_t imports = 0;
  view.ForEachImport([&](const pe::Import& import) {
    FUZZ_CHECK(!import.dll.empty());
    FUZZ_CHECK(view.Contains(import.slot_rva, width));
    view.WritePointer(import.slot_rva, 0x1234);  // as binding does
    return ++imports < 100000;
  });

  view.ForEachExport([&](std::string_view name, std::uint32_t rva) {
    FUZZ_CHECK(rva < headers.size_of_image);
    std::uint32_t found = 0;
    FUZZ_CHECK(view.FindExport(name, &found) == pe::PeError::kNone);
    return true;
  });

  pe::TlsDirectory tls;
  if (view.ReadTls(headers.image_base + delta, &tls) == pe::PeError::kNone && tls.present) {
    FUZZ_CHECK(view.Contains(tls.template_rva, tls.template_size));
    FUZZ_CHECK(tls.index_rva == 0 || view.Contains(tls.index_rva, 4));
    FUZZ_CHECK(tls.callback_rvas.size() <= pe::ImageView::kMaxTlsCallbacks);
    for (std::uint32_t rva : tls.callback_rvas) FUZZ_CHECK(rva < headers.size_of_image);
  }
  return 0;
}
