/*
 * Wraps the platform's memory allocator and makes chosen calls go wrong. Create obtains the inner
 * allocator and hands it over with the fault settings; after that a call either fails, is altered
 * or goes through to the inner allocator. GetBuffer can refuse outright, or wrap the inner sample
 * in one that forwards the sample methods except GetPointer. The wrapper holds the inner sample's
 * reference, so the buffer stays in use until the wrapper itself is released.
 */
#include "tools/check/hostile_allocator.h"

#include "platform/platform.h"

namespace tacitune::host::check {
namespace {

// A sample that is the platform's in everything but its data pointer.
class PointerlessSample final : public ComImplements<PointerlessSample, IMediaSample> {
 public:
  // Takes over the caller's reference without adding one, so the caller must not release inner
  // afterwards.
  explicit PointerlessSample(IMediaSample* inner) { inner_.Attach(inner); }
  HRESULT TT_STDCALL GetPointer(BYTE** buffer) override {
    if (buffer) *buffer = nullptr;
    return E_FAIL;
  }
  LONG TT_STDCALL GetSize() override { return inner_->GetSize(); }
  HRESULT TT_STDCALL GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override {
    return inner_->GetTime(start, end);
  }
  HRESULT TT_STDCALL SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override {
    return inner_->SetTime(start, end);
  }
  HRESULT TT_STDCALL IsSyncPoint() override { return inner_->IsSyncPoint(); }
  HRESULT TT_STDCALL SetSyncPoint(BOOL sync) override { return inner_->SetSyncPoint(sync); }
  HRESULT TT_STDCALL IsPreroll() override { return inner_->IsPreroll(); }
  HRESULT TT_STDCALL SetPreroll(BOOL preroll) override { return inner_->SetPreroll(preroll); }
  LONG TT_STDCALL GetActualDataLength() override { return inner_->GetActualDataLength(); }
  HRESULT TT_STDCALL SetActualDataLength(LONG length) override { return inner_->SetActualDataLength(length); }
  HRESULT TT_STDCALL GetMediaType(AM_MEDIA_TYPE** type) override { return inner_->GetMediaType(type); }
  HRESULT TT_STDCALL SetMediaType(AM_MEDIA_TYPE* type) override { return inner_->SetMediaType(type); }
  HRESULT TT_STDCALL IsDiscontinuity() override { return inner_->IsDiscontinuity(); }
  HRESULT TT_STDCALL SetDiscontinuity(BOOL discontinuity) override { return inner_->SetDiscontinuity(discontinuity); }
  HRESULT TT_STDCALL GetMediaTime(LONGLONG* start, LONGLONG* end) override { return inner_->GetMediaTime(start, end); }
  HRESULT TT_STDCALL SetMediaTime(LONGLONG* start, LONGLONG* end) override { return inner_->SetMediaTime(start, end); }

 private:
  RefPtr<IMediaSample> inner_;
};

}  // namespace

RefPtr<HostileAllocator> HostileAllocator::Create(const AllocatorFaults& faults) {
  RefPtr<IMemAllocator> inner;
  if (FAILED(
          CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator, inner.PutVoid())) ||
      !inner) {
    return {};
  }
  return MakeCom<HostileAllocator>(faults, std::move(inner));
}

HRESULT TT_STDCALL HostileAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  // A null request goes through untouched, so the inner allocator gives its own answer to it.
  if (!faults_.grants_less || !request) return inner_->SetProperties(request, actual);
  // Halving a copy leaves the caller's structure as it was. The division drops the remainder: a
  // request for 4097 bytes becomes 2048.
  ALLOCATOR_PROPERTIES less = *request;
  less.cbBuffer = request->cbBuffer / 2;
  return inner_->SetProperties(&less, actual);
}

// A Commit that is to fail does not reach the inner allocator, whose state stays as it was.
HRESULT TT_STDCALL HostileAllocator::Commit() { return faults_.commit_fails ? E_OUTOFMEMORY : inner_->Commit(); }

HRESULT TT_STDCALL HostileAllocator::Decommit() {
  // The real one decommits all the same, so a worker waiting in GetBuffer
  // is freed: the failure is only what the source is told.
  const HRESULT hr = inner_->Decommit();
  return faults_.decommit_fails ? E_FAIL : hr;
}

HRESULT TT_STDCALL HostileAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                               DWORD flags) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  if (faults_.get_buffer_fails) return E_OUTOFMEMORY;
  IMediaSample* inner = nullptr;
  const HRESULT hr = inner_->GetBuffer(&inner, start, end, flags);
  // The atomic flag is read for each sample, so FailPointersFromNow affects samples taken after it
  // and not those already handed out.
  if (FAILED(hr) || !inner || !(faults_.pointer_fails || pointers_fail_.load())) {
    *sample = inner;
    return hr;
  }
  RefPtr<PointerlessSample> wrapped = MakeCom<PointerlessSample>(inner);
  if (!wrapped) {
    // No wrapper took over the reference, so it is dropped here; otherwise the buffer would stay
    // out of the allocator.
    inner->Release();
    return E_OUTOFMEMORY;
  }
  *sample = wrapped.Detach();
  return S_OK;
}

}  // namespace tacitune::host::check
