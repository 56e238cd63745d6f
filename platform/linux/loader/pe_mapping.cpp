#include "platform/linux/loader/pe_mapping.h"

#include <sys/mman.h>

#include <utility>

#include "platform/linux/kernel/leak_roots.h"
#include "platform/linux/loader/pe_refusal.h"
#include "platform/platform.h"

namespace tacitune::platform {
namespace {

constexpr std::size_t kPage = 4096;

std::size_t RoundUp(std::size_t value) { return (value + kPage - 1) & ~(kPage - 1); }

int Protection(std::uint32_t characteristics) {
  int protection = 0;
  if (characteristics & pe::kScnMemRead) protection |= PROT_READ;
  if (characteristics & pe::kScnMemWrite) protection |= PROT_READ | PROT_WRITE;
  if (characteristics & pe::kScnMemExecute) protection |= PROT_READ | PROT_EXEC;
  return protection;
}

// `size` bytes at `preferred` if that address is free, else anywhere; null
// if there is no room.
void* MapAnonymous(std::uint64_t preferred, std::size_t size) {
  void* wanted = reinterpret_cast<void*>(static_cast<std::uintptr_t>(preferred));
  void* memory = preferred <= UINTPTR_MAX - size ? mmap(wanted, size, PROT_READ | PROT_WRITE,
                                                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0)
                                                 : MAP_FAILED;
  if (memory != MAP_FAILED && memory != wanted) {
    munmap(memory, size);  // an old kernel took the address as a hint
    memory = MAP_FAILED;
  }
  if (memory == MAP_FAILED) memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

}  // namespace

ImageMapping::~ImageMapping() {
  if (base_ == nullptr) return;
  WatchForLeakRoots(base_, size_, false);
  munmap(base_, size_);
}

Result<void> ImageMapping::CheckPageAligned(const pe::ImageHeaders& headers) {
  if (headers.section_alignment >= kPage) return Success();
  return Failure{ERROR_BAD_EXE_FORMAT, "sections are not page-aligned, so they cannot be protected apart"};
}

Result<void> ImageMapping::Map(const std::vector<std::uint8_t>& file, pe::ImageHeaders headers) {
  headers_ = std::move(headers);
  const std::size_t size = RoundUp(headers_.size_of_image);
  void* memory = MapAnonymous(headers_.image_base, size);
  if (memory == nullptr) return Failure{ERROR_NOT_ENOUGH_MEMORY, "no address space for the image"};
  base_ = static_cast<std::uint8_t*>(memory);
  size_ = size;
  WatchForLeakRoots(base_, size_, true);
  pe::LayOut(file.data(), headers_, base_);
  return Success();
}

Result<void> ImageMapping::Relocate() const {
  const std::uint64_t delta = address() - headers_.image_base;
  constexpr std::uint16_t kRelocationsStripped = 0x0001;
  if (delta != 0 && headers_.Directory(pe::kDirectoryBaseRelocation).rva == 0 &&
      (headers_.characteristics & kRelocationsStripped) != 0)
    return Failure{ERROR_BAD_EXE_FORMAT, "the preferred base is taken and the image has no relocations"};
  // Checked also where the image did not move (delta 0 writes nothing), so
  // whether an image loads does not depend on what else holds its base.
  if (const pe::PeError error = View().ApplyRelocations(delta); error != pe::PeError::kNone) return Malformed(error);
  return Success();
}

void ImageMapping::Protect() const {
  const std::size_t headers_end = RoundUp(headers_.size_of_headers);
  mprotect(base_, headers_end, PROT_READ);
  mprotect(base_ + headers_end, size_ - headers_end, PROT_NONE);
  for (const pe::Section& section : headers_.sections) {
    if (section.virtual_size == 0) continue;
    // Both page-aligned: sections are SectionAlignment-aligned, and that
    // is at least a page.
    const std::size_t start = section.virtual_address;
    const std::size_t end = RoundUp(static_cast<std::size_t>(pe::SectionEnd(headers_, section)));
    mprotect(base_ + start, end - start, Protection(section.characteristics));
  }
}

}  // namespace tacitune::platform
