#include "platform/linux/loader/pe_refusal.h"

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace tacitune::platform {

Failure Malformed(pe::PeError error) { return Failure{ERROR_BAD_EXE_FORMAT, pe::PeErrorText(error)}; }

Failure Misplaced(pe::PeError error, const pe::ImageHeaders& headers, std::uint32_t rva, const char* required) {
  char place[48];
  std::snprintf(place, sizeof place, ": RVA 0x%X", rva);
  std::string why = std::string(pe::PeErrorText(error)) + place;
  if (rva < headers.size_of_headers)
    why += " lies in the headers";
  else if (const pe::Section* section = pe::SectionAt(headers, rva))
    why.append(" lies in section ").append(section->name).append(", which is not ").append(required);
  else
    why += " lies in no section";
  return Failure{ERROR_BAD_EXE_FORMAT, std::move(why)};
}

}  // namespace tacitune::platform
