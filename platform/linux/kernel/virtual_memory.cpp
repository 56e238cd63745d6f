// VirtualQuery and VirtualProtect over the process's mappings, as the
// kernel lists them in /proc/self/maps (one line per run of pages that
// share a protection).
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

// A half-open address range: `end` is the first address past it. It describes either one line of
// the maps list or a gap between lines.
struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  DWORD protect = PAGE_NOACCESS;
  bool file_backed = false;
};

// Write without read has no protection constant of its own, so "-w-p" reports PAGE_READWRITE just
// as "rw-p" does. The fourth letter (private or shared) is ignored.
DWORD ProtectFromPermissions(const char* permissions) {
  const bool r = permissions[0] == 'r', w = permissions[1] == 'w', x = permissions[2] == 'x';
  if (x) return w ? PAGE_EXECUTE_READWRITE : r ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
  if (w) return PAGE_READWRITE;
  return r ? PAGE_READONLY : PAGE_NOACCESS;
}

// The mapping that holds `address`; else *mapping is the gap around it
// (protect PAGE_NOACCESS, start/end the neighbours' edges) and the result
// is false.
bool FindMapping(std::uintptr_t address, Mapping* mapping) {
  *mapping = Mapping{0, UINTPTR_MAX, PAGE_NOACCESS, false};
  FILE* maps = std::fopen("/proc/self/maps", "re");
  // Without the list the whole address space counts as one gap, so VirtualQuery reports free
  // memory and VirtualProtect fails.
  if (maps == nullptr) return false;
  char line[512];
  bool found = false;
  std::uintptr_t previous_end = 0;
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    std::uintptr_t start = 0, end = 0;
    char permissions[5] = {};
    unsigned long long offset = 0;
    unsigned inode_major = 0, inode_minor = 0;
    unsigned long long inode = 0;
    // The path at the end of the line is left unread. `%4s` plus its NUL exactly fills
    // `permissions`.
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s %llx %x:%x %llu", &start, &end, permissions, &offset,
                    &inode_major, &inode_minor, &inode) < 7)
      continue;
    // This relies on the kernel listing mappings in ascending order. With 0x1000-0x3000 and
    // 0x5000-0x6000 mapped, address 0x4000 passes the first line and stops at the second, giving
    // the gap 0x3000-0x5000.
    if (address < start) {
      *mapping = Mapping{previous_end, start, PAGE_NOACCESS, false};
      break;
    }
    if (address < end) {
      *mapping = Mapping{start, end, ProtectFromPermissions(permissions), inode != 0};
      found = true;
      break;
    }
    previous_end = end;
    // If no later line follows, the gap runs from the last mapping's end to UINTPTR_MAX.
    mapping->start = end;
  }
  std::fclose(maps);
  return found;
}

std::uintptr_t PageSize() { return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)); }

bool ProtectionBits(DWORD protect, int* bits) {
  switch (protect) {
    case PAGE_NOACCESS:
      *bits = PROT_NONE;
      return true;
    case PAGE_READONLY:
      *bits = PROT_READ;
      return true;
    case PAGE_READWRITE:
    // mprotect has no copy-on-write flag; that behaviour belongs to a private mapping, so plain
    // read and write access is requested.
    case PAGE_WRITECOPY:
      *bits = PROT_READ | PROT_WRITE;
      return true;
    case PAGE_EXECUTE:
      *bits = PROT_EXEC;
      return true;
    case PAGE_EXECUTE_READ:
      *bits = PROT_READ | PROT_EXEC;
      return true;
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY:
      *bits = PROT_READ | PROT_WRITE | PROT_EXEC;
      return true;
    default:
      return false;  // modifiers (guard pages, caching) are not offered
  }
}

}  // namespace

TT_PLATFORM_API SIZE_T TT_STDCALL VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength) {
  if (lpBuffer == nullptr || dwLength < sizeof(MEMORY_BASIC_INFORMATION)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::uintptr_t page = reinterpret_cast<std::uintptr_t>(lpAddress) & ~(PageSize() - 1);
  Mapping mapping;
  const bool mapped = FindMapping(page, &mapping);
  MEMORY_BASIC_INFORMATION info{};
  info.BaseAddress = reinterpret_cast<LPVOID>(page);
  // Counted from the queried page, not from the mapping's start: 0x3000 inside 0x1000-0x5000 gives
  // 0x2000.
  info.RegionSize = mapping.end - page;
  if (mapped) {
    info.AllocationBase = reinterpret_cast<LPVOID>(mapping.start);
    info.AllocationProtect = mapping.protect;
    info.State = MEM_COMMIT;
    info.Protect = mapping.protect;
    info.Type = mapping.file_backed ? MEM_MAPPED : MEM_PRIVATE;
  } else {
    info.State = MEM_FREE;
    info.Protect = PAGE_NOACCESS;
  }
  *lpBuffer = info;
  return sizeof info;
}

// Every page of the range must be mapped, otherwise nothing changes.
TT_PLATFORM_API BOOL TT_STDCALL VirtualProtect(LPVOID lpAddress, SIZE_T dwSize, DWORD flNewProtect,
                                               LPDWORD lpflOldProtect) {
  int bits = 0;
  if (lpflOldProtect == nullptr || dwSize == 0 || !ProtectionBits(flNewProtect, &bits)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(lpAddress) & ~(PageSize() - 1);
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(lpAddress) + dwSize;
  // The sum wraps when the range runs past the top of the address space.
  if (last < first) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD old = 0;
  // Each step jumps to the end of the mapping found, so a range may span several adjacent mappings
  // with different protections, but the first gap fails the call before mprotect runs.
  for (std::uintptr_t at = first; at < last;) {
    Mapping mapping;
    if (!FindMapping(at, &mapping)) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    // Only the first page's protection is reported, even when later pages differ.
    if (at == first) old = mapping.protect;
    at = mapping.end;
  }
  // Any page touched changes whole. With 4096-byte pages, address 0x1ff0 and size 0x20 give
  // `first` 0x1000, `last` 0x2010 and `end` 0x3000: two pages.
  const std::uintptr_t end = (last + PageSize() - 1) & ~(PageSize() - 1);
  if (mprotect(reinterpret_cast<void*>(first), end - first, bits) != 0) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  *lpflOldProtect = old;
  return TRUE;
}
