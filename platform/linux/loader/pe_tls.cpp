#include "platform/linux/loader/pe_tls.h"

#include <cstring>

#include "platform/linux/kernel/teb.h"
#include "platform/linux/loader/pe_refusal.h"
#include "platform/platform.h"

namespace tacitune::platform {

ImageTls::~ImageTls() {
  if (slot_ >= 0) UnregisterStaticTls(slot_);
}

Result<void> ImageTls::SetUp(const ImageMapping& image) {
  pe::TlsDirectory tls;
  if (const pe::PeError error = image.View().ReadTls(image.address(), &tls); error != pe::PeError::kNone) {
    if (error == pe::PeError::kBadTlsCallback) return Misplaced(error, image.headers(), tls.refused_rva, "executable");
    if (error == pe::PeError::kUnreadableTls) return Misplaced(error, image.headers(), tls.refused_rva, "readable");
    return Malformed(error);
  }
  if (!tls.present) return Success();
  callbacks_.reserve(tls.callback_rvas.size());
  for (std::uint32_t rva : tls.callback_rvas) callbacks_.push_back(reinterpret_cast<Callback>(image.address() + rva));
  slot_ = RegisterStaticTls({image.base() + tls.template_rva, tls.template_size, tls.zero_fill});
  if (slot_ < 0) return Failure{ERROR_NOT_ENOUGH_MEMORY, "no static TLS slot left"};
  if (tls.index_rva != 0) {
    const auto index = static_cast<std::uint32_t>(slot_);
    std::memcpy(image.base() + tls.index_rva, &index, 4);
  }
  return Success();
}

void ImageTls::Notify(HINSTANCE image, DWORD reason) const {
  for (Callback callback : callbacks_) callback(image, reason, nullptr);
}

}  // namespace tacitune::platform
