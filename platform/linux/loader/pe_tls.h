// A PE image's thread-local storage: its static TLS, a slot of every TEB's
// TLS array holding each thread's copy of the image's template (kernel/
// teb.h keeps the arrays), and its TLS callbacks, which hear of the
// process and of every thread before the entry point does.
#pragma once

#include <vector>

#include "kit/result.h"
#include "platform/linux/loader/pe_mapping.h"
#include "platform/types.h"

namespace tacitune::platform {

class ImageTls {
 public:
  ImageTls() = default;
  ImageTls(const ImageTls&) = delete;
  ImageTls& operator=(const ImageTls&) = delete;
  ~ImageTls();  // gives the slot back

  // Reads the TLS directory of the relocated `image` and, if it has one,
  // takes a static TLS slot for it, written to its AddressOfIndex. A
  // callback outside an executable section, or a template outside
  // readable memory, is refused. Once.
  Result<void> SetUp(const ImageMapping& image);

  // Calls every callback with `reason`, in the image's order.
  void Notify(HINSTANCE image, DWORD reason) const;

 private:
  using Callback = void(TT_STDCALL*)(LPVOID, DWORD, LPVOID);

  std::vector<Callback> callbacks_;
  int slot_ = -1;
};

}  // namespace tacitune::platform
