#include "platform/linux/dshow/memory_allocator.h"

#include <cstdint>
#include <new>

#include "platform/linux/public/memory_allocator_hooks.h"

namespace tacitune::platform {
namespace {

std::atomic<LONG> allocators_alive{0};
std::atomic<LONG> buffer_sets_live{0};

bool IsPowerOfTwo(LONG value) { return value > 0 && (value & (value - 1)) == 0; }

// The most memory one buffer set may take, samples and padding included, on
// every word size: what a LONG can count, which is also all that a 32-bit
// process could ever be given. Beyond it SetProperties refuses, so that the
// same request gets the same answer on either word size.
constexpr std::size_t kMaxBufferSetBytes = 0x7FFFFFFF;

// A buffer set starts on a cache line and fills whole ones, so that no
// other allocation shares a line with its samples or its data: both are
// written on every buffer, and a neighbour on the same line (another
// filter's buffer set, streaming on another CPU) would take the line away
// each time. The allocation has a line's room more than that for it.
constexpr std::size_t kCacheLine = 64;

// Where Commit puts everything, in one allocation of `total` bytes: the
// sample objects, then room for the first prefix and the alignment, then
// one slot per buffer, each holding its prefix and its aligned data.
struct Layout {
  std::size_t samples_bytes = 0;
  std::size_t slot = 0;  // prefix and buffer, rounded up to the alignment
  std::size_t total = 0;
};

// The layout of `properties` (a count of at least one, sizes not negative,
// a power-of-two alignment), every product and sum checked. False when it
// overflows or exceeds kMaxBufferSetBytes.
bool PlanLayout(const ALLOCATOR_PROPERTIES& properties, Layout* layout) {
  const auto count = static_cast<std::size_t>(properties.cBuffers);
  const auto align = static_cast<std::size_t>(properties.cbAlign);
  const auto prefix = static_cast<std::size_t>(properties.cbPrefix);
  std::size_t used = 0;
  std::size_t slots = 0;
  std::size_t total = 0;
  if (__builtin_mul_overflow(count, sizeof(MediaSample), &layout->samples_bytes) ||
      __builtin_add_overflow(prefix, static_cast<std::size_t>(properties.cbBuffer), &used) ||
      __builtin_add_overflow(used, align - 1, &used)) {
    return false;
  }
  layout->slot = used & ~(align - 1);
  if (__builtin_mul_overflow(count, layout->slot, &slots) ||
      __builtin_add_overflow(layout->samples_bytes, prefix, &total) || __builtin_add_overflow(total, align, &total) ||
      __builtin_add_overflow(total, slots, &total) || total > kMaxBufferSetBytes) {
    return false;
  }
  layout->total = total;
  return true;
}

}  // namespace

HRESULT MemoryAllocator::Create(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  auto* allocator = new (std::nothrow) MemoryAllocator();
  if (allocator == nullptr) return E_OUTOFMEMORY;
  allocator->AddRef();
  const HRESULT hr = allocator->QueryInterface(riid, ppv);
  allocator->Release();  // destroys it when the interface was refused
  return hr;
}

MemoryAllocator::MemoryAllocator() { allocators_alive.fetch_add(1, std::memory_order_relaxed); }

MemoryAllocator::~MemoryAllocator() {
  // Destroyed only once its client has let go and no sample is out.
  if (memory_ != nullptr) FreeBuffers();
  allocators_alive.fetch_sub(1, std::memory_order_relaxed);
}

void MemoryAllocator::OnLastRelease() {
  // The flag and the count of samples out share one word, so exactly one
  // side sees that none is left.
  const std::uint64_t before = state_.fetch_or(kReleased, std::memory_order_acq_rel);
  if (SamplesOut(before) == 0) {
    // A sample that counted itself back under the lock may still be in it.
    { MutexLock lock(&mutex_); }
    delete this;
  }
}

HRESULT MemoryAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (request == nullptr || actual == nullptr) return E_POINTER;
  const ALLOCATOR_PROPERTIES asked = *request;
  if (!IsPowerOfTwo(asked.cbAlign)) return VFW_E_BADALIGN;
  if (asked.cBuffers < 0 || asked.cbBuffer < 0 || asked.cbPrefix < 0) return E_INVALIDARG;
  ALLOCATOR_PROPERTIES granted = asked;
  if (granted.cBuffers < 1) granted.cBuffers = 1;
  // Refused here, not at Commit, so that what was granted can be made.
  Layout layout;
  if (!PlanLayout(granted, &layout)) return E_OUTOFMEMORY;

  MutexLock lock(&mutex_);
  const std::uint64_t state = state_.load(std::memory_order_acquire);
  if ((state & kCommitted) != 0) return VFW_E_ALREADY_COMMITTED;
  // The outstanding samples' buffers keep the old layout until they are back.
  if (SamplesOut(state) > 0) return VFW_E_BUFFERS_OUTSTANDING;
  properties_ = granted;
  properties_set_ = true;
  *actual = properties_;
  return S_OK;
}

HRESULT MemoryAllocator::GetProperties(ALLOCATOR_PROPERTIES* properties) {
  if (properties == nullptr) return E_POINTER;
  MutexLock lock(&mutex_);
  *properties = properties_;
  return S_OK;
}

HRESULT MemoryAllocator::Commit() {
  MutexLock lock(&mutex_);
  if (!properties_set_) return VFW_E_SIZENOTSET;
  if ((state_.load(std::memory_order_relaxed) & kCommitted) != 0) return S_OK;
  // Decommitted with samples still out: their buffers still exist and serve
  // again (the properties cannot have changed meanwhile).
  if (memory_ == nullptr) {
    const HRESULT hr = AllocateBuffers();
    if (FAILED(hr)) return hr;
  }
  state_.fetch_or(kCommitted, std::memory_order_acq_rel);
  return S_OK;
}

HRESULT MemoryAllocator::Decommit() {
  MutexLock lock(&mutex_);
  // One atomic step: a lock-free GetBuffer either counted its sample out
  // before it (and the buffers stay) or sees the allocator decommitted.
  const std::uint64_t before = state_.fetch_and(~kCommitted, std::memory_order_acq_rel);
  if ((before & kCommitted) == 0) return S_OK;
  ++decommit_generation_;
  if (SamplesOut(before) == 0) FreeBuffers();
  if (waiters_ > 0) buffer_free_.notify_all();
  return S_OK;
}

MediaSample* MemoryAllocator::TakeSpare(std::uint64_t require) {
  std::uint64_t state = state_.load(std::memory_order_acquire);
  while ((state & require) == require && (state & kSpareMask) != 0) {
    const std::uint64_t taken = (state & ~kSpareMask) + kOneOut;
    if (state_.compare_exchange_weak(state, taken, std::memory_order_acq_rel, std::memory_order_acquire)) {
      const auto index = static_cast<std::ptrdiff_t>((state & kSpareMask) >> kSpareShift) - 1;
      return samples_.load(std::memory_order_relaxed) + index;
    }
  }
  return nullptr;
}

MediaSample* MemoryAllocator::TakeRestingLocked() {
  if (free_head_ != nullptr) {
    MediaSample* taken = free_head_;
    free_head_ = taken->next_free_;
    taken->next_free_ = nullptr;
    state_.fetch_add(kOneOut, std::memory_order_acq_rel);
    return taken;
  }
  return TakeSpare(0);
}

HRESULT MemoryAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) {
  if (sample == nullptr) return E_POINTER;
  *sample = nullptr;
  // The common case, without the lock: a committed allocator's spare.
  MediaSample* taken = TakeSpare(kCommitted);
  if (taken == nullptr) return GetBufferLocked(sample, start, end, flags);
  taken->PrepareForHandOut(start, end);
  *sample = taken;
  return S_OK;
}

HRESULT MemoryAllocator::GetBufferLocked(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                         DWORD flags) {
  MediaSample* taken = nullptr;
  {
    MutexLock lock(&mutex_);
    if ((state_.load(std::memory_order_relaxed) & kCommitted) == 0) return VFW_E_NOT_COMMITTED;
    const ULONG generation = decommit_generation_;
    while ((taken = TakeRestingLocked()) == nullptr) {
      if ((flags & AM_GBF_NOWAIT) != 0) return VFW_E_TIMEOUT;
      // Announced before the last look: a sample that comes back from here
      // on sees the flag and takes the lock to wake this waiter; one that
      // came back before is found by the look.
      if (waiters_++ == 0) state_.fetch_or(kWaiting, std::memory_order_acq_rel);
      taken = TakeRestingLocked();
      if (taken == nullptr) lock.Wait(buffer_free_);
      if (--waiters_ == 0) state_.fetch_and(~kWaiting, std::memory_order_acq_rel);
      if (taken != nullptr) break;
      if ((state_.load(std::memory_order_relaxed) & kCommitted) == 0 || decommit_generation_ != generation) {
        return VFW_E_NOT_COMMITTED;
      }
    }
  }
  taken->PrepareForHandOut(start, end);
  *sample = taken;
  return S_OK;
}

void MemoryAllocator::TakeBackSample(MediaSample* sample) {
  // Out, so the sample array cannot change meanwhile.
  const std::ptrdiff_t index = sample - samples_.load(std::memory_order_relaxed);
  const std::uint64_t spare = index < kSpareSlots ? static_cast<std::uint64_t>(index + 1) << kSpareShift : 0;
  if (spare != 0) {
    // Without the lock only when there is nothing else to do: committed,
    // nobody waiting, the spare free, and the client still holding on.
    std::uint64_t state = state_.load(std::memory_order_relaxed);
    while ((state & (kCommitted | kWaiting | kSpareMask | kReleased)) == kCommitted) {
      if (state_.compare_exchange_weak(state, (state | spare) - kOneOut, std::memory_order_acq_rel,
                                       std::memory_order_relaxed)) {
        return;
      }
    }
  }
  TakeBackLocked(sample, spare);
}

void MemoryAllocator::TakeBackLocked(MediaSample* sample, std::uint64_t spare) {
  std::uint64_t before = 0;
  bool back = false;
  {
    MutexLock lock(&mutex_);
    std::uint64_t state = state_.load(std::memory_order_relaxed);
    while (!back && spare != 0 && (state & kSpareMask) == 0) {
      if (state_.compare_exchange_weak(state, (state | spare) - kOneOut, std::memory_order_acq_rel,
                                       std::memory_order_relaxed)) {
        before = state;
        back = true;
      }
    }
    if (!back) {
      sample->next_free_ = free_head_;
      free_head_ = sample;
      before = state_.fetch_sub(kOneOut, std::memory_order_acq_rel);
    }
    AfterReturnLocked();
  }
  // The last sample of an allocator whose client has let go.
  if ((before & kReleased) != 0 && SamplesOut(before) == 1) delete this;
}

void MemoryAllocator::AfterReturnLocked() {
  const std::uint64_t state = state_.load(std::memory_order_acquire);
  if ((state & kCommitted) == 0) {
    if (SamplesOut(state) == 0 && memory_ != nullptr) FreeBuffers();
  } else if (waiters_ > 0) {
    buffer_free_.notify_one();
  }
}

LONG MemoryAllocator::BlockedGetBuffers() {
  MutexLock lock(&mutex_);
  return waiters_;
}

HRESULT MemoryAllocator::ReleaseBuffer(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  MutexLock lock(&mutex_);
  if (!IsOwnSample(sample)) return E_INVALIDARG;
  // Still held by someone: its last Release gives it back, not this call.
  if (static_cast<MediaSample*>(sample)->IsReferenced()) return E_INVALIDARG;
  return S_OK;
}

bool MemoryAllocator::IsOwnSample(const IMediaSample* sample) const {
  const MediaSample* samples = samples_.load(std::memory_order_relaxed);
  if (samples == nullptr) return false;
  const auto address = reinterpret_cast<std::uintptr_t>(sample);
  const auto first = reinterpret_cast<std::uintptr_t>(samples);
  const auto past_last = reinterpret_cast<std::uintptr_t>(samples + sample_count_);
  if (address < first || address >= past_last) return false;
  // The address of a sample, not a pointer into one.
  return (address - first) % sizeof(MediaSample) == 0;
}

HRESULT MemoryAllocator::AllocateBuffers() {
  Layout layout;
  if (!PlanLayout(properties_, &layout)) return E_OUTOFMEMORY;  // SetProperties refused it already
  const auto count = static_cast<std::size_t>(properties_.cBuffers);
  const auto align = static_cast<std::size_t>(properties_.cbAlign);
  const auto prefix = static_cast<std::size_t>(properties_.cbPrefix);

  // At most kMaxBufferSetBytes and two lines: no sum here can wrap.
  const std::size_t lines = (layout.total + kCacheLine - 1) & ~(kCacheLine - 1);
  BYTE* memory = new (std::nothrow) BYTE[lines + kCacheLine - 1];
  if (memory == nullptr) return E_OUTOFMEMORY;
  const auto base = (reinterpret_cast<std::uintptr_t>(memory) + kCacheLine - 1) & ~(kCacheLine - 1);

  auto* samples = reinterpret_cast<MediaSample*>(base);
  const auto after_samples = base + layout.samples_bytes + prefix;
  auto* first_data = reinterpret_cast<BYTE*>((after_samples + align - 1) & ~(align - 1));
  for (std::size_t i = 0; i < count; ++i) {
    MediaSample* sample = new (samples + i) MediaSample();
    sample->Bind(this, first_data + i * layout.slot, properties_.cbBuffer);
    // The first is the spare; the others rest on the free list.
    sample->next_free_ = i + 1 < count ? samples + i + 1 : nullptr;
  }
  memory_ = memory;
  samples_.store(samples, std::memory_order_relaxed);
  sample_count_ = static_cast<LONG>(count);
  free_head_ = count > 1 ? samples + 1 : nullptr;
  // Published by the same step as the spare, ahead of the committed flag.
  state_.fetch_or(std::uint64_t{1} << kSpareShift, std::memory_order_acq_rel);
  buffer_sets_live.fetch_add(1, std::memory_order_relaxed);
  return S_OK;
}

void MemoryAllocator::FreeBuffers() {
  state_.fetch_and(~kSpareMask, std::memory_order_acq_rel);
  MediaSample* samples = samples_.load(std::memory_order_relaxed);
  for (LONG i = 0; i < sample_count_; ++i) samples[i].~MediaSample();
  delete[] memory_;
  memory_ = nullptr;
  samples_.store(nullptr, std::memory_order_relaxed);
  sample_count_ = 0;
  free_head_ = nullptr;
  buffer_sets_live.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace tacitune::platform

TT_PLATFORM_API LONG TacitunePlatformMemoryAllocatorsAlive() {
  return tacitune::platform::allocators_alive.load(std::memory_order_relaxed);
}

TT_PLATFORM_API LONG TacitunePlatformAllocatorBufferSetsLive() {
  return tacitune::platform::buffer_sets_live.load(std::memory_order_relaxed);
}

TT_PLATFORM_API LONG TacitunePlatformAllocatorBlockedGetBuffers(IMemAllocator* allocator) {
  return static_cast<tacitune::platform::MemoryAllocator*>(allocator)->BlockedGetBuffers();
}
