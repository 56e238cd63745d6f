// HostileAllocator: an allocator a downstream pin may legally propose that
// fails where the check says: Commit, GetBuffer or Decommit, grants smaller
// buffers than asked, or hands out samples whose GetPointer fails. It
// delegates everything else to one of the platform's memory allocators.
//
// Threads: any; the settings are fixed before the allocator is proposed.
#pragma once

#include <atomic>

#include "kit/com_implements.h"
#include "kit/ref_ptr.h"
#include "platform/interfaces.h"

namespace tacitune::host::check {

struct AllocatorFaults {
  bool commit_fails = false;
  bool get_buffer_fails = false;
  bool decommit_fails = false;
  bool grants_less = false;    // half the buffer size asked for
  bool pointer_fails = false;  // samples whose GetPointer fails
};

class HostileAllocator final : public ComImplements<HostileAllocator, IMemAllocator> {
 public:
  // Empty when the platform's allocator cannot be created.
  static RefPtr<HostileAllocator> Create(const AllocatorFaults& faults);

  HRESULT TT_STDCALL SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT TT_STDCALL GetProperties(ALLOCATOR_PROPERTIES* props) override { return inner_->GetProperties(props); }
  HRESULT TT_STDCALL Commit() override;
  HRESULT TT_STDCALL Decommit() override;
  HRESULT TT_STDCALL GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override;
  HRESULT TT_STDCALL ReleaseBuffer(IMediaSample* sample) override { return inner_->ReleaseBuffer(sample); }

  HostileAllocator(const AllocatorFaults& faults, RefPtr<IMemAllocator> inner)
      : faults_(faults), inner_(std::move(inner)) {}

  // From now on the samples handed out have no data pointer: a failure the
  // source meets mid-stream, which it reports to its graph.
  void FailPointersFromNow() { pointers_fail_.store(true); }

 private:
  const AllocatorFaults faults_;
  std::atomic<bool> pointers_fail_{false};
  RefPtr<IMemAllocator> inner_;
};

}  // namespace tacitune::host::check
