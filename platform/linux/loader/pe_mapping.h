// A PE image in memory: SizeOfImage bytes mapped at the preferred base when
// it is free (no relocation then), else anywhere; the headers and sections
// copied to their addresses, the base relocations checked and applied, and
// last each part given its protection. The mapping is owned here, and is
// registered with LeakSanitizer while it lasts (its globals hold heap
// pointers, as an ELF module's data does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kit/result.h"
#include "platform/linux/loader/pe_image.h"

namespace tacitune::platform {

class ImageMapping {
 public:
  ImageMapping() = default;
  ImageMapping(const ImageMapping&) = delete;
  ImageMapping& operator=(const ImageMapping&) = delete;
  ~ImageMapping();  // unmaps

  // ERROR_BAD_EXE_FORMAT unless the sections are at least page-aligned, so
  // that each can be protected apart from its neighbours.
  static Result<void> CheckPageAligned(const pe::ImageHeaders& headers);

  // Maps the image that `headers` (parsed from `file`) describe and lays
  // `file` out in it. Once.
  Result<void> Map(const std::vector<std::uint8_t>& file, pe::ImageHeaders headers);
  // Checks the base relocations, and applies them if the image moved.
  Result<void> Relocate() const;
  // The headers read-only, each section as it asks, and what no section
  // covers reserved (touching it faults, as on Windows). Last: imports and
  // relocations have written where they must.
  void Protect() const;

  std::uint8_t* base() const { return base_; }
  std::uintptr_t address() const { return reinterpret_cast<std::uintptr_t>(base_); }
  const pe::ImageHeaders& headers() const { return headers_; }
  // Valid while this mapping is.
  pe::ImageView View() const { return pe::ImageView(base_, headers_); }

 private:
  std::uint8_t* base_ = nullptr;
  std::size_t size_ = 0;  // SizeOfImage rounded up to a page
  pe::ImageHeaders headers_;
};

}  // namespace tacitune::platform
