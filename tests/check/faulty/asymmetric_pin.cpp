// Fault: the pin's IQualityControl is a separate object (a tear-off) that
// leads back to the pin's identity but not to its IPin, so IPin ->
// IQualityControl works and the way back does not. Fails objects.symmetric.
#include "kit/com_implements.h"
#include "tests/check/faulty/faulty_module.h"

namespace tacitune::faulty {
namespace {

constexpr CLSID kClass{0x9b0c6f10, 0x5a1e, 0x4c2d, {0x8e, 0x7f, 0x10, 0x32, 0x54, 0x76, 0x98, 0x01}};

class QualityTearOff final : public ComImplements<QualityTearOff, IQualityControl> {
 public:
  explicit QualityTearOff(IPin* pin) : pin_(RefPtr<IPin>::CopyOf(pin)) {}
  HRESULT TT_STDCALL QueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IUnknown) return pin_->QueryInterface(riid, ppv);
    return ComImplements::QueryInterface(riid, ppv);  // IQualityControl only: the fault
  }
  HRESULT TT_STDCALL Notify(IBaseFilter*, Quality) override { return S_OK; }
  HRESULT TT_STDCALL SetSink(IQualityControl*) override { return S_OK; }

 private:
  RefPtr<IPin> pin_;
};

class AsymmetricPin : public SilencePin {
 public:
  using SilencePin::SilencePin;
  HRESULT InnerQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IQualityControl) {
      RefPtr<QualityTearOff> tear_off = MakeCom<QualityTearOff>(AsPin());
      if (!tear_off) return E_OUTOFMEMORY;
      *ppv = static_cast<IQualityControl*>(tear_off.Detach());
      return S_OK;
    }
    return SilencePin::InnerQueryInterface(riid, ppv);
  }
};

}  // namespace

}  // namespace tacitune::faulty

TT_FAULTY_MODULE(kClass, u"Faulty: asymmetric pin", AsymmetricPin)
