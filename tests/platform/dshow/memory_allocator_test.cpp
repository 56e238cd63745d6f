// The platform memory allocator: properties, commit lifecycle, blocking
// GetBuffer, buffer memory lifetime, and its life while samples are out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kit/ref_ptr.h"
#include "platform/linux/public/memory_allocator_hooks.h"
#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"
#include "tests/support/com_apartment.h"
#include "tests/support/fault_injection.h"
#include "tests/support/polling.h"

namespace {

using tacitune::RefPtr;
using tacitune::testing::EventuallyTrue;
using tacitune::testing::FailNthNothrowNew;

constexpr auto kBound = std::chrono::seconds(10);

RefPtr<IMemAllocator> NewAllocator() {
  RefPtr<IMemAllocator> allocator;
  EXPECT_EQ(
      CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator, allocator.PutVoid()),
      S_OK);
  return allocator;
}

// Decommits when a test leaves, so that a failed check cannot leave a
// GetBuffer blocked while its future waits to be joined. Declared after the
// futures, so that it runs before they are destroyed.
class DecommitOnExit {
 public:
  explicit DecommitOnExit(IMemAllocator* allocator) : allocator_(allocator) {}
  ~DecommitOnExit() { allocator_->Decommit(); }
  DecommitOnExit(const DecommitOnExit&) = delete;
  DecommitOnExit& operator=(const DecommitOnExit&) = delete;

 private:
  IMemAllocator* allocator_;
};

class MemoryAllocatorTest : public ::testing::Test {
  // COM initialised on the test's thread, as a client's thread must be.
  tacitune::testing::ComApartment com_;

 protected:
  void SetUp() override {
    allocators_before_ = TacitunePlatformMemoryAllocatorsAlive();
    buffer_sets_before_ = TacitunePlatformAllocatorBufferSetsLive();
    allocator_ = NewAllocator();
    ASSERT_TRUE(allocator_);
  }
  void TearDown() override {
    FailNthNothrowNew(0);
    allocator_.Reset();
    EXPECT_EQ(TacitunePlatformMemoryAllocatorsAlive(), allocators_before_);
    EXPECT_EQ(TacitunePlatformAllocatorBufferSetsLive(), buffer_sets_before_);
  }

  HRESULT Size(LONG count, LONG size, LONG align = 1, LONG prefix = 0) {
    ALLOCATOR_PROPERTIES request{count, size, align, prefix};
    ALLOCATOR_PROPERTIES actual{};
    return allocator_->SetProperties(&request, &actual);
  }
  void SizeAndCommit(LONG count, LONG size, LONG align = 1, LONG prefix = 0) {
    ASSERT_EQ(Size(count, size, align, prefix), S_OK);
    ASSERT_EQ(allocator_->Commit(), S_OK);
  }
  RefPtr<IMediaSample> Take(DWORD flags = 0) {
    RefPtr<IMediaSample> sample;
    EXPECT_EQ(allocator_->GetBuffer(sample.Put(), nullptr, nullptr, flags), S_OK);
    return sample;
  }
  LONG BufferSetsAdded() const { return TacitunePlatformAllocatorBufferSetsLive() - buffer_sets_before_; }
  LONG Blocked() { return TacitunePlatformAllocatorBlockedGetBuffers(allocator_.Get()); }

  // A GetBuffer on another thread; the result and the sample come back
  // through the future.
  struct Taken {
    HRESULT hr;
    IMediaSample* sample;
  };
  std::future<Taken> TakeOnAnotherThread() {
    return std::async(std::launch::async, [allocator = allocator_.Get()] {
      Taken taken{E_FAIL, nullptr};
      taken.hr = allocator->GetBuffer(&taken.sample, nullptr, nullptr, 0);
      return taken;
    });
  }

  LONG allocators_before_ = 0;
  LONG buffer_sets_before_ = 0;
  RefPtr<IMemAllocator> allocator_;
};

TEST_F(MemoryAllocatorTest, AnswersOnlyItsOwnInterfaces) {
  RefPtr<IUnknown> unknown;
  ASSERT_EQ(allocator_->QueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
  RefPtr<IMemAllocator> again;
  ASSERT_EQ(unknown->QueryInterface(IID_IMemAllocator, again.PutVoid()), S_OK);
  EXPECT_EQ(again.Get(), allocator_.Get());
  EXPECT_EQ(static_cast<void*>(unknown.Get()), static_cast<void*>(allocator_.Get()));

  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(allocator_->QueryInterface(IID_IMediaSample, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(allocator_->QueryInterface(IID_IMemInputPin, &other), E_NOINTERFACE);
  EXPECT_EQ(allocator_->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  // Our references plus the fixture's.
  EXPECT_EQ(allocator_->AddRef(), 4u);
  EXPECT_EQ(allocator_->Release(), 3u);
}

TEST_F(MemoryAllocatorTest, CreationFailuresLeaveNothingBehind) {
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaSample, &object),
            E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);

  object = reinterpret_cast<void*>(1);
  FailNthNothrowNew(1);
  EXPECT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator, &object),
            E_OUTOFMEMORY);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(TacitunePlatformMemoryAllocatorsAlive(), allocators_before_ + 1);  // only the fixture's
}

struct PropertiesCase {
  const char* name;
  ALLOCATOR_PROPERTIES request;
  HRESULT expected;
  ALLOCATOR_PROPERTIES granted;  // when expected is S_OK
};

void PrintTo(const PropertiesCase& c, std::ostream* os) { *os << c.name; }

class AllocatorPropertiesTest : public MemoryAllocatorTest, public ::testing::WithParamInterface<PropertiesCase> {};

TEST_P(AllocatorPropertiesTest, GrantsAndReportsOrRefuses) {
  const PropertiesCase& c = GetParam();
  // Settings that a refusal must leave in place.
  ASSERT_EQ(Size(2, 10, 4, 2), S_OK);

  ALLOCATOR_PROPERTIES request = c.request;
  ALLOCATOR_PROPERTIES actual{-7, -7, -7, -7};
  EXPECT_EQ(allocator_->SetProperties(&request, &actual), c.expected);

  const ALLOCATOR_PROPERTIES expected = c.expected == S_OK ? c.granted : ALLOCATOR_PROPERTIES{2, 10, 4, 2};
  if (c.expected == S_OK) {
    EXPECT_EQ(actual.cBuffers, expected.cBuffers);
    EXPECT_EQ(actual.cbBuffer, expected.cbBuffer);
    EXPECT_EQ(actual.cbAlign, expected.cbAlign);
    EXPECT_EQ(actual.cbPrefix, expected.cbPrefix);
  }
  ALLOCATOR_PROPERTIES current{};
  ASSERT_EQ(allocator_->GetProperties(&current), S_OK);
  EXPECT_EQ(current.cBuffers, expected.cBuffers);
  EXPECT_EQ(current.cbBuffer, expected.cbBuffer);
  EXPECT_EQ(current.cbAlign, expected.cbAlign);
  EXPECT_EQ(current.cbPrefix, expected.cbPrefix);

  // What is in force is what Commit makes: that many buffers of that size,
  // and no more. (The rows granted gigabytes are not made.)
  if (std::int64_t{expected.cBuffers} * (std::int64_t{expected.cbBuffer} + expected.cbPrefix) > (1 << 20)) return;
  ASSERT_EQ(allocator_->Commit(), S_OK);
  std::vector<RefPtr<IMediaSample>> held;
  for (LONG i = 0; i < expected.cBuffers; ++i) {
    held.push_back(Take(AM_GBF_NOWAIT));
    ASSERT_TRUE(held.back()) << "buffer " << i;
    EXPECT_EQ(held.back()->GetSize(), expected.cbBuffer);
  }
  IMediaSample* extra = nullptr;
  EXPECT_EQ(allocator_->GetBuffer(&extra, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  held.clear();
  allocator_->Decommit();
}

constexpr LONG kLongMax = 0x7FFFFFFF;

// Sizes that cannot be met are refused alike on every word size (the
// linux32 build runs the same rows): each product and sum of the buffer
// set's layout is checked, and a set beyond 2^31 - 1 bytes is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, AllocatorPropertiesTest,
    ::testing::Values(
        PropertiesCase{"as_asked", {3, 8820, 16, 8}, S_OK, {3, 8820, 16, 8}},
        PropertiesCase{"no_count_gets_one", {0, 64, 1, 0}, S_OK, {1, 64, 1, 0}},
        PropertiesCase{"empty_buffers", {2, 0, 1, 0}, S_OK, {2, 0, 1, 0}},
        PropertiesCase{"page_alignment", {1, 100, 4096, 0}, S_OK, {1, 100, 4096, 0}},
        PropertiesCase{"alignment_zero", {1, 100, 0, 0}, VFW_E_BADALIGN, {}},
        PropertiesCase{"alignment_three", {1, 100, 3, 0}, VFW_E_BADALIGN, {}},
        PropertiesCase{"alignment_negative", {1, 100, -4, 0}, VFW_E_BADALIGN, {}},
        PropertiesCase{"count_negative", {-1, 100, 1, 0}, E_INVALIDARG, {}},
        PropertiesCase{"size_negative", {1, -1, 1, 0}, E_INVALIDARG, {}},
        PropertiesCase{"prefix_negative", {1, 100, 1, -1}, E_INVALIDARG, {}},
        // The sample objects alone: 2^28 of them wrap a 32-bit size.
        PropertiesCase{"count_2_to_28_of_empty_buffers", {1 << 28, 0, 1, 0}, E_OUTOFMEMORY, {}},
        PropertiesCase{"count_2_to_28_of_16_bytes", {1 << 28, 16, 1, 0}, E_OUTOFMEMORY, {}},
        PropertiesCase{"count_times_size_2_to_32", {1 << 16, 1 << 16, 1, 0}, E_OUTOFMEMORY, {}},
        PropertiesCase{"everything_largest", {kLongMax, kLongMax, 1 << 30, kLongMax}, E_OUTOFMEMORY, {}},
        PropertiesCase{"size_plus_prefix_past_a_long", {1, kLongMax, 1, kLongMax}, E_OUTOFMEMORY, {}},
        PropertiesCase{"alignment_round_up_past_32_bits", {1, 0x7FFFFFF0, 1 << 30, 0x7FFFFFF0}, E_OUTOFMEMORY, {}},
        PropertiesCase{"largest_buffer_and_its_sample", {1, kLongMax, 1, 0}, E_OUTOFMEMORY, {}},
        // 2 x (2^29 + 1) bytes would fit; rounded up to the alignment, each
        // buffer takes 2^30.
        PropertiesCase{"alignment_doubles_the_slots", {2, (1 << 29) + 1, 1 << 30, 0}, E_OUTOFMEMORY, {}},
        PropertiesCase{"a_gibibyte_in_one_buffer", {1, 1 << 30, 1, 0}, S_OK, {1, 1 << 30, 1, 0}},
        PropertiesCase{
            "aligned_slots_under_the_limit", {64, 1 << 24, 1 << 12, 1 << 12}, S_OK, {64, 1 << 24, 1 << 12, 1 << 12}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemoryAllocatorTest, NullPointersAreRefused) {
  ALLOCATOR_PROPERTIES properties{1, 1, 1, 0};
  EXPECT_EQ(allocator_->SetProperties(nullptr, &properties), E_POINTER);
  EXPECT_EQ(allocator_->SetProperties(&properties, nullptr), E_POINTER);
  EXPECT_EQ(allocator_->GetProperties(nullptr), E_POINTER);
  // The refused SetProperties set nothing.
  EXPECT_EQ(allocator_->Commit(), VFW_E_SIZENOTSET);
  SizeAndCommit(1, 1);
  EXPECT_EQ(allocator_->GetBuffer(nullptr, nullptr, nullptr, 0), E_POINTER);
  EXPECT_EQ(allocator_->ReleaseBuffer(nullptr), E_POINTER);
  allocator_->Decommit();
}

TEST_F(MemoryAllocatorTest, CommitLifecycle) {
  IMediaSample* sample = reinterpret_cast<IMediaSample*>(1);
  EXPECT_EQ(allocator_->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(sample, nullptr);
  EXPECT_EQ(allocator_->Commit(), VFW_E_SIZENOTSET);
  EXPECT_EQ(allocator_->Decommit(), S_OK);  // nothing to undo

  ASSERT_EQ(Size(2, 32), S_OK);
  EXPECT_EQ(allocator_->Commit(), S_OK);
  EXPECT_EQ(allocator_->Commit(), S_OK);
  EXPECT_EQ(BufferSetsAdded(), 1);
  EXPECT_EQ(Size(2, 32), VFW_E_ALREADY_COMMITTED);

  RefPtr<IMediaSample> held = Take();
  ASSERT_TRUE(held);
  EXPECT_EQ(allocator_->Decommit(), S_OK);
  EXPECT_EQ(allocator_->Decommit(), S_OK);
  sample = reinterpret_cast<IMediaSample*>(1);
  EXPECT_EQ(allocator_->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(sample, nullptr);
  // Decommitted, but a buffer is still out.
  EXPECT_EQ(Size(4, 64), VFW_E_BUFFERS_OUTSTANDING);
  held.Reset();
  EXPECT_EQ(Size(4, 64), S_OK);

  ASSERT_EQ(allocator_->Commit(), S_OK);
  std::vector<RefPtr<IMediaSample>> all;
  for (int i = 0; i < 4; ++i) all.push_back(Take());
  EXPECT_EQ(all.back()->GetSize(), 64);
  all.clear();
  EXPECT_EQ(allocator_->Decommit(), S_OK);
}

TEST_F(MemoryAllocatorTest, HandsOutEachBufferOnceUpToTheCount) {
  SizeAndCommit(3, 100);
  std::vector<RefPtr<IMediaSample>> held;
  std::set<BYTE*> pointers;
  for (int i = 0; i < 3; ++i) {
    held.push_back(Take(AM_GBF_NOWAIT));
    ASSERT_TRUE(held.back());
    BYTE* data = nullptr;
    ASSERT_EQ(held.back()->GetPointer(&data), S_OK);
    pointers.insert(data);
  }
  EXPECT_EQ(pointers.size(), 3u);

  IMediaSample* extra = reinterpret_cast<IMediaSample*>(1);
  EXPECT_EQ(allocator_->GetBuffer(&extra, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  EXPECT_EQ(extra, nullptr);

  // A buffer given back is handed out again.
  BYTE* returned = nullptr;
  held[1]->GetPointer(&returned);
  held[1].Reset();
  RefPtr<IMediaSample> again = Take(AM_GBF_NOWAIT);
  ASSERT_TRUE(again);
  BYTE* data = nullptr;
  again->GetPointer(&data);
  EXPECT_EQ(data, returned);
  allocator_->Decommit();
}

struct LayoutCase {
  LONG count;
  LONG size;
  LONG align;
  LONG prefix;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.count << " buffers of " << c.size << " bytes, alignment " << c.align << ", prefix " << c.prefix;
}

class AllocatorLayoutTest : public MemoryAllocatorTest, public ::testing::WithParamInterface<LayoutCase> {};

// Every buffer's data pointer is aligned, its prefix and data are writable,
// and no two buffers share a byte (each keeps its own pattern).
TEST_P(AllocatorLayoutTest, BuffersAreAlignedWithWritablePrefixesAndDisjoint) {
  const LayoutCase& c = GetParam();
  SizeAndCommit(c.count, c.size, c.align, c.prefix);
  std::vector<RefPtr<IMediaSample>> held;
  std::vector<BYTE*> data(c.count);
  for (LONG i = 0; i < c.count; ++i) {
    held.push_back(Take(AM_GBF_NOWAIT));
    ASSERT_TRUE(held.back());
    ASSERT_EQ(held.back()->GetPointer(&data[i]), S_OK);
    EXPECT_EQ(held.back()->GetSize(), c.size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data[i]) % static_cast<std::uintptr_t>(c.align), 0u) << "buffer " << i;
    std::memset(data[i] - c.prefix, 0x40 + i, c.prefix + c.size);
  }
  for (LONG i = 0; i < c.count; ++i) {
    for (LONG b = -c.prefix; b < c.size; ++b) {
      ASSERT_EQ(data[i][b], 0x40 + i) << "buffer " << i << " byte " << b;
    }
  }
  held.clear();
  allocator_->Decommit();
}

INSTANTIATE_TEST_SUITE_P(Cases, AllocatorLayoutTest,
                         ::testing::Values(LayoutCase{1, 8820, 1, 0}, LayoutCase{3, 13, 1, 0}, LayoutCase{3, 13, 2, 1},
                                           LayoutCase{4, 100, 16, 0}, LayoutCase{4, 100, 16, 3},
                                           LayoutCase{2, 7, 64, 40}, LayoutCase{2, 5000, 4096, 8},
                                           LayoutCase{3, 0, 8, 4}),
                         [](const auto& info) {
                           const LayoutCase& c = info.param;
                           return std::to_string(c.count) + "x" + std::to_string(c.size) + "_align" +
                                  std::to_string(c.align) + "_prefix" + std::to_string(c.prefix);
                         });

// The cache lines from a committed set's first sample to its last data
// byte, all its samples taken out into `held`.
struct LineSpan {
  std::uintptr_t first_line;
  std::uintptr_t last_line;
  std::uintptr_t first_sample;
};
constexpr std::uintptr_t kLine = 64;

LineSpan TakeAllAndSpan(IMemAllocator* allocator, LONG count, std::vector<RefPtr<IMediaSample>>* held) {
  std::uintptr_t low = UINTPTR_MAX;
  std::uintptr_t high = 0;
  for (LONG i = 0; i < count; ++i) {
    RefPtr<IMediaSample> sample;
    EXPECT_EQ(allocator->GetBuffer(sample.Put(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    if (!sample) break;
    BYTE* data = nullptr;
    EXPECT_EQ(sample->GetPointer(&data), S_OK);
    // The sample object itself (its interface is its first base) and its data.
    low = std::min(low, reinterpret_cast<std::uintptr_t>(sample.Get()));
    high = std::max(high, reinterpret_cast<std::uintptr_t>(data) + static_cast<std::uintptr_t>(sample->GetSize()));
    held->push_back(std::move(sample));
  }
  return {low / kLine, (high - 1) / kLine, low};
}

// Two buffer sets made one after the other (as the filters of one process
// commit theirs) share no cache line: each starts on a line of its own, so
// the samples and the data that one stream writes on every buffer never
// share a line with another's.
TEST_P(AllocatorLayoutTest, BufferSetsShareNoCacheLine) {
  const LayoutCase& c = GetParam();
  RefPtr<IMemAllocator> other = NewAllocator();
  ASSERT_TRUE(other);
  ALLOCATOR_PROPERTIES request{c.count, c.size, c.align, c.prefix};
  ALLOCATOR_PROPERTIES actual{};
  ASSERT_EQ(other->SetProperties(&request, &actual), S_OK);
  SizeAndCommit(c.count, c.size, c.align, c.prefix);
  ASSERT_EQ(other->Commit(), S_OK);
  std::vector<RefPtr<IMediaSample>> held;
  const LineSpan mine = TakeAllAndSpan(allocator_.Get(), c.count, &held);
  const LineSpan theirs = TakeAllAndSpan(other.Get(), c.count, &held);
  ASSERT_EQ(held.size(), static_cast<size_t>(2 * c.count));
  EXPECT_EQ(mine.first_sample % kLine, 0u);
  EXPECT_EQ(theirs.first_sample % kLine, 0u);
  EXPECT_TRUE(mine.last_line < theirs.first_line || theirs.last_line < mine.first_line)
      << "lines " << mine.first_line << ".." << mine.last_line << " and " << theirs.first_line << ".."
      << theirs.last_line;
  held.clear();
  other->Decommit();
  allocator_->Decommit();
}

TEST_F(MemoryAllocatorTest, SampleComesOutFreshWithTheAskedTimes) {
  SizeAndCommit(1, 40);
  REFERENCE_TIME start = 1000, end = 2000;
  REFERENCE_TIME got_start = 0, got_end = 0;
  {
    RefPtr<IMediaSample> sample;
    ASSERT_EQ(allocator_->GetBuffer(sample.Put(), &start, &end, 0), S_OK);
    EXPECT_EQ(sample->AddRef(), 2u);  // handed out with one reference
    EXPECT_EQ(sample->Release(), 1u);
    EXPECT_EQ(sample->GetTime(&got_start, &got_end), S_OK);
    EXPECT_EQ(got_start, 1000);
    EXPECT_EQ(got_end, 2000);
    // Leave everything changed for the next holder.
    sample->SetSyncPoint(TRUE);
    sample->SetPreroll(TRUE);
    sample->SetDiscontinuity(TRUE);
    sample->SetActualDataLength(3);
    LONGLONG media_start = 1, media_end = 2;
    sample->SetMediaTime(&media_start, &media_end);
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Audio;
    ASSERT_EQ(sample->SetMediaType(&type), S_OK);
  }
  {
    RefPtr<IMediaSample> sample;
    ASSERT_EQ(allocator_->GetBuffer(sample.Put(), &start, nullptr, 0), S_OK);
    EXPECT_EQ(sample->GetTime(&got_start, &got_end), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(got_start, 1000);
    EXPECT_EQ(got_end, 1001);
    EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(sample->IsPreroll(), S_FALSE);
    EXPECT_EQ(sample->IsDiscontinuity(), S_FALSE);
    EXPECT_EQ(sample->GetActualDataLength(), 40);
    LONGLONG media_start = 0, media_end = 0;
    EXPECT_EQ(sample->GetMediaTime(&media_start, &media_end), VFW_E_MEDIA_TIME_NOT_SET);
    AM_MEDIA_TYPE* type = reinterpret_cast<AM_MEDIA_TYPE*>(1);
    EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
    EXPECT_EQ(type, nullptr);
  }
  {
    RefPtr<IMediaSample> sample;
    ASSERT_EQ(allocator_->GetBuffer(sample.Put(), nullptr, &end, 0), S_OK);  // an end alone is no time
    EXPECT_EQ(sample->GetTime(&got_start, &got_end), VFW_E_SAMPLE_TIME_NOT_SET);
  }
  allocator_->Decommit();
}

TEST_F(MemoryAllocatorTest, BufferMemoryIsFreedOnlyOnceEverySampleIsBack) {
  SizeAndCommit(2, 64);
  EXPECT_EQ(BufferSetsAdded(), 1);
  ASSERT_EQ(allocator_->Decommit(), S_OK);
  EXPECT_EQ(BufferSetsAdded(), 0);  // none out: freed at once

  ASSERT_EQ(allocator_->Commit(), S_OK);
  RefPtr<IMediaSample> first = Take();
  RefPtr<IMediaSample> second = Take();
  ASSERT_EQ(allocator_->Decommit(), S_OK);
  EXPECT_EQ(BufferSetsAdded(), 1);
  // Still usable by its holder.
  BYTE* data = nullptr;
  ASSERT_EQ(first->GetPointer(&data), S_OK);
  std::memset(data, 0, 64);
  first.Reset();
  EXPECT_EQ(BufferSetsAdded(), 1);
  second.Reset();
  EXPECT_EQ(BufferSetsAdded(), 0);
}

TEST_F(MemoryAllocatorTest, CommitBeforeTheSamplesAreBackReusesTheirBuffers) {
  SizeAndCommit(2, 64);
  RefPtr<IMediaSample> held = Take();
  BYTE* held_data = nullptr;
  held->GetPointer(&held_data);
  ASSERT_EQ(allocator_->Decommit(), S_OK);
  ASSERT_EQ(allocator_->Commit(), S_OK);
  EXPECT_EQ(BufferSetsAdded(), 1);

  RefPtr<IMediaSample> other = Take(AM_GBF_NOWAIT);
  ASSERT_TRUE(other);
  IMediaSample* none = nullptr;
  EXPECT_EQ(allocator_->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  held.Reset();  // back into service, not freed
  EXPECT_EQ(BufferSetsAdded(), 1);
  RefPtr<IMediaSample> again = Take(AM_GBF_NOWAIT);
  ASSERT_TRUE(again);
  BYTE* data = nullptr;
  again->GetPointer(&data);
  EXPECT_EQ(data, held_data);
  again.Reset();
  other.Reset();
  allocator_->Decommit();
}

TEST_F(MemoryAllocatorTest, OutlivesItsClientWhileSamplesAreOut) {
  SizeAndCommit(2, 64);
  RefPtr<IMediaSample> first = Take();
  RefPtr<IMediaSample> second = Take();
  allocator_.Reset();  // committed, two samples out
  EXPECT_EQ(TacitunePlatformMemoryAllocatorsAlive(), allocators_before_ + 1);
  BYTE* data = nullptr;
  ASSERT_EQ(second->GetPointer(&data), S_OK);
  std::memset(data, 0x11, 64);
  first.Reset();
  EXPECT_EQ(TacitunePlatformMemoryAllocatorsAlive(), allocators_before_ + 1);
  second.Reset();
  EXPECT_EQ(TacitunePlatformMemoryAllocatorsAlive(), allocators_before_);
  EXPECT_EQ(BufferSetsAdded(), 0);
}

// The client's last Release and the last sample's return at the same moment
// on two threads: exactly one of them destroys the allocator (a double
// destruction or a use after it shows under the sanitizers, a missed one in
// the count of live allocators), committed or decommitted first.
TEST_F(MemoryAllocatorTest, LastReleaseRacingTheLastSampleDestroysItOnce) {
  struct Case {
    LONG buffers;
    bool decommit;
  };
  for (const Case& c : {Case{1, false}, Case{1, true}, Case{2, false}, Case{2, true}}) {
    SCOPED_TRACE(::testing::Message() << c.buffers << " buffers, decommitted " << c.decommit);
    for (int round = 0; round < 500; ++round) {
      RefPtr<IMemAllocator> allocator = NewAllocator();
      ALLOCATOR_PROPERTIES request{c.buffers, 64, 1, 0}, actual{};
      ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
      ASSERT_EQ(allocator->Commit(), S_OK);
      IMediaSample* sample = nullptr;
      ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
      if (c.decommit) {
        ASSERT_EQ(allocator->Decommit(), S_OK);
      }
      std::atomic<int> ready{0};
      auto returner = std::async(std::launch::async, [sample, &ready] {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        sample->Release();
      });
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      allocator.Reset();
      ASSERT_EQ(returner.wait_for(kBound), std::future_status::ready);
      ASSERT_EQ(TacitunePlatformMemoryAllocatorsAlive(), allocators_before_ + 1);  // the fixture's own
    }
  }
  EXPECT_EQ(BufferSetsAdded(), 0);
}

TEST_F(MemoryAllocatorTest, ReleasedWhileCommittedFreesItsBuffers) {
  SizeAndCommit(3, 1000);
  allocator_.Reset();
  EXPECT_EQ(TacitunePlatformMemoryAllocatorsAlive(), allocators_before_);
  EXPECT_EQ(BufferSetsAdded(), 0);
}

TEST_F(MemoryAllocatorTest, CommitOutOfMemoryStaysDecommitted) {
  ASSERT_EQ(Size(2, 64), S_OK);
  FailNthNothrowNew(1);
  EXPECT_EQ(allocator_->Commit(), E_OUTOFMEMORY);
  EXPECT_EQ(BufferSetsAdded(), 0);
  IMediaSample* sample = nullptr;
  EXPECT_EQ(allocator_->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_NOT_COMMITTED);
  // Not committed, so the properties may still change.
  EXPECT_EQ(Size(1, 32), S_OK);
  EXPECT_EQ(allocator_->Commit(), S_OK);
  EXPECT_EQ(BufferSetsAdded(), 1);
  allocator_->Decommit();
}

TEST_F(MemoryAllocatorTest, ReleaseBufferOnlyConfirmsSamplesAtRest) {
  SizeAndCommit(1, 16);
  RefPtr<IMemAllocator> stranger = NewAllocator();
  ALLOCATOR_PROPERTIES request{1, 16, 1, 0}, actual{};
  ASSERT_EQ(stranger->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(stranger->Commit(), S_OK);
  RefPtr<IMediaSample> foreign;
  ASSERT_EQ(stranger->GetBuffer(foreign.Put(), nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(allocator_->ReleaseBuffer(foreign.Get()), E_INVALIDARG);

  RefPtr<IMediaSample> own = Take();
  IMediaSample* raw = own.Get();
  EXPECT_EQ(allocator_->ReleaseBuffer(raw), E_INVALIDARG);  // still held
  own.Reset();
  EXPECT_EQ(allocator_->ReleaseBuffer(raw), S_OK);  // at rest: nothing to do
  // And it was not put back twice: one buffer, handed out once.
  RefPtr<IMediaSample> again = Take(AM_GBF_NOWAIT);
  ASSERT_TRUE(again);
  IMediaSample* none = nullptr;
  EXPECT_EQ(allocator_->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  again.Reset();
  foreign.Reset();
  stranger->Decommit();
  allocator_->Decommit();
}

// A peer that kept the sample past its last Release and takes a reference
// on it again: the sample at rest is not revived, so the Release that
// follows gives nothing back a second time.
TEST_F(MemoryAllocatorTest, AddRefOfASampleAtRestTakesNoReference) {
  SizeAndCommit(1, 16);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(allocator_->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(sample->AddRef(), 2u);
  EXPECT_EQ(sample->Release(), 1u);
  EXPECT_EQ(sample->Release(), 0u);
  EXPECT_EQ(sample->AddRef(), 0u);
  EXPECT_EQ(sample->Release(), 0u);
  RefPtr<IMediaSample> again = Take(AM_GBF_NOWAIT);
  ASSERT_TRUE(again);
  IMediaSample* none = nullptr;
  EXPECT_EQ(allocator_->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  again.Reset();
  allocator_->Decommit();
}

TEST_F(MemoryAllocatorTest, ExtraReleaseOfASampleAtRestChangesNothing) {
  SizeAndCommit(1, 16);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(allocator_->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(sample->Release(), 0u);
  EXPECT_EQ(sample->Release(), 0u);  // a client bug, absorbed
  RefPtr<IMediaSample> again = Take(AM_GBF_NOWAIT);
  ASSERT_TRUE(again);
  IMediaSample* none = nullptr;
  EXPECT_EQ(allocator_->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  again.Reset();
  allocator_->Decommit();
}

// ReleaseBuffer knows its samples by address: the members of its sample
// array, not the address just past the last one. There lies the first
// buffer (alignment 1, no prefix), zeroed here, so a look at a "sample"
// there would find it unreferenced and answer S_OK.
TEST_F(MemoryAllocatorTest, ReleaseBufferRefusesAddressesBesideItsSamples) {
  constexpr LONG kCount = 3;
  constexpr LONG kSize = 4096;
  SizeAndCommit(kCount, kSize);
  std::vector<RefPtr<IMediaSample>> held;
  std::vector<std::uintptr_t> samples;
  std::uintptr_t lowest_data = UINTPTR_MAX;
  for (LONG i = 0; i < kCount; ++i) {
    held.push_back(Take(AM_GBF_NOWAIT));
    ASSERT_TRUE(held.back());
    BYTE* data = nullptr;
    ASSERT_EQ(held.back()->GetPointer(&data), S_OK);
    std::memset(data, 0, kSize);
    lowest_data = std::min(lowest_data, reinterpret_cast<std::uintptr_t>(data));
    samples.push_back(reinterpret_cast<std::uintptr_t>(held.back().Get()));
  }
  std::sort(samples.begin(), samples.end());
  const std::uintptr_t stride = samples[1] - samples[0];
  ASSERT_EQ(samples[2] - samples[1], stride) << "the samples lie in one array";
  const std::uintptr_t past_last = samples.back() + stride;
  ASSERT_EQ(lowest_data, past_last) << "the fixture needs the first buffer right after the samples";
  ASSERT_LE(stride, static_cast<std::uintptr_t>(kSize)) << "so that a sample's worth of it is zero";
  held.clear();  // every sample at rest

  auto at = [](std::uintptr_t address) { return reinterpret_cast<IMediaSample*>(address); };
  EXPECT_EQ(allocator_->ReleaseBuffer(at(samples.front())), S_OK) << "the first sample";
  EXPECT_EQ(allocator_->ReleaseBuffer(at(samples.back())), S_OK) << "the last sample";
  EXPECT_EQ(allocator_->ReleaseBuffer(at(past_last)), E_INVALIDARG) << "one past the last";
  EXPECT_EQ(allocator_->ReleaseBuffer(at(past_last + stride)), E_INVALIDARG) << "two past the last";
  EXPECT_EQ(allocator_->ReleaseBuffer(at(samples.front() - stride)), E_INVALIDARG) << "one before the first";
  EXPECT_EQ(allocator_->ReleaseBuffer(at(samples.back() + sizeof(void*))), E_INVALIDARG) << "inside the last";
  allocator_->Decommit();
}

// Spins until `condition` holds, so that threads let go by one store start
// at the same moment; after a while it yields at every look, for a thread
// waiting for this CPU (on two cores, or one). False after kBound.
template <typename Condition>
bool SpinUntil(const Condition& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  for (unsigned looks = 1; !condition(); ++looks) {
    if (looks < 4096) continue;
    std::this_thread::yield();
    if (looks % 64 == 0 && std::chrono::steady_clock::now() > deadline) return false;
  }
  return true;
}

// The sanitizers' builds look at the accesses of each round, slowly; the
// plain builds run enough rounds to meet the rare interleaving.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A peer that releases a sample more often than it holds references, from
// several threads at the same moment.
struct OverRelease {
  ULONG held;     // references on the sample
  int releasers;  // threads that each release it once
};

void PrintTo(const OverRelease& c, std::ostream* os) {
  *os << c.held << " references released by " << c.releasers << " threads";
}

class SampleOverReleaseTest : public MemoryAllocatorTest, public ::testing::WithParamInterface<OverRelease> {};

// Round after round, the releasers are let go together on the sample of a
// one-buffer allocator. It must go back exactly once: then one GetBuffer
// finds it and a second finds none (a sample back twice would be handed to
// both), and the count of samples out stays true, so the allocator is
// destroyed at the end.
TEST_P(SampleOverReleaseTest, TheSampleGoesBackExactlyOnce) {
  const OverRelease& c = GetParam();
  constexpr int kRounds = kSanitized ? 1000 : 20000;
  SizeAndCommit(1, 64);
  std::atomic<IMediaSample*> sample{nullptr};
  std::atomic<int> round{0};     // the round the releasers may start
  std::atomic<int> arrived{0};   // releasers ready to release, over all rounds
  std::atomic<int> released{0};  // releases done, over all rounds
  std::atomic<bool> stop{false};
  struct Joiner {
    std::atomic<bool>* stop;
    std::vector<std::thread> threads;
    ~Joiner() {
      stop->store(true);
      for (std::thread& thread : threads) thread.join();
    }
  } releasers{&stop, {}};
  for (int t = 0; t < c.releasers; ++t) {
    releasers.threads.emplace_back([&] {
      for (int r = 1; r <= kRounds; ++r) {
        if (!SpinUntil([&] { return round.load(std::memory_order_acquire) >= r || stop.load(); })) return;
        if (stop.load()) return;
        IMediaSample* mine = sample.load(std::memory_order_relaxed);
        mine->GetSize();  // brings the sample into this core's cache, so the release starts at once
        arrived.fetch_add(1, std::memory_order_acq_rel);
        if (!SpinUntil([&] { return arrived.load(std::memory_order_acquire) >= r * c.releasers || stop.load(); })) {
          return;
        }
        mine->Release();
        released.fetch_add(1, std::memory_order_acq_rel);
      }
    });
  }

  for (int r = 1; r <= kRounds; ++r) {
    IMediaSample* taken = nullptr;
    ASSERT_EQ(allocator_->GetBuffer(&taken, nullptr, nullptr, AM_GBF_NOWAIT), S_OK) << "round " << r;
    for (ULONG i = 1; i < c.held; ++i) taken->AddRef();
    sample.store(taken, std::memory_order_relaxed);
    round.store(r, std::memory_order_release);
    ASSERT_TRUE(SpinUntil([&] { return released.load(std::memory_order_acquire) == r * c.releasers; }))
        << "round " << r << ": the releases did not end within " << kBound.count() << " s";

    IMediaSample* first = nullptr;
    IMediaSample* second = nullptr;
    ASSERT_EQ(allocator_->GetBuffer(&first, nullptr, nullptr, AM_GBF_NOWAIT), S_OK) << "round " << r;
    const HRESULT again = allocator_->GetBuffer(&second, nullptr, nullptr, AM_GBF_NOWAIT);
    if (second != nullptr) second->Release();
    first->Release();
    ASSERT_EQ(again, VFW_E_TIMEOUT) << "round " << r << ": the one buffer was handed out twice at once";
  }
  ASSERT_EQ(allocator_->Decommit(), S_OK);
  EXPECT_EQ(BufferSetsAdded(), 0) << "no sample is out";
  allocator_.Reset();
  EXPECT_EQ(TacitunePlatformMemoryAllocatorsAlive(), allocators_before_);
}

INSTANTIATE_TEST_SUITE_P(Peers, SampleOverReleaseTest,
                         ::testing::Values(OverRelease{1, 2}, OverRelease{1, 3}, OverRelease{2, 3}),
                         [](const auto& info) {
                           return std::to_string(info.param.held) + "_held_" + std::to_string(info.param.releasers) +
                                  "_releasers";
                         });

TEST_F(MemoryAllocatorTest, BlockedGetBufferTakesTheBufferReleasedOnAnotherThread) {
  SizeAndCommit(1, 64);
  RefPtr<IMediaSample> held = Take();
  BYTE* held_data = nullptr;
  held->GetPointer(&held_data);

  std::future<Taken> waiter = TakeOnAnotherThread();
  DecommitOnExit decommit_on_exit(allocator_.Get());
  ASSERT_TRUE(EventuallyTrue([&] { return Blocked() == 1; }));
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);

  held.Reset();
  ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
  Taken taken = waiter.get();
  ASSERT_EQ(taken.hr, S_OK);
  BYTE* data = nullptr;
  taken.sample->GetPointer(&data);
  EXPECT_EQ(data, held_data);
  EXPECT_EQ(Blocked(), 0);
  taken.sample->Release();
  allocator_->Decommit();
}

TEST_F(MemoryAllocatorTest, SampleReleasedOnAnotherThreadWakesTheWaiter) {
  SizeAndCommit(1, 64);
  IMediaSample* held = nullptr;
  ASSERT_EQ(allocator_->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
  std::future<Taken> waiter = TakeOnAnotherThread();
  DecommitOnExit decommit_on_exit(allocator_.Get());
  ASSERT_TRUE(EventuallyTrue([&] { return Blocked() == 1; }));
  std::thread([held] { held->Release(); }).join();
  ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
  Taken taken = waiter.get();
  ASSERT_EQ(taken.hr, S_OK);
  taken.sample->Release();
  allocator_->Decommit();
}

TEST_F(MemoryAllocatorTest, DecommitWakesEveryBlockedGetBufferWithNotCommitted) {
  SizeAndCommit(1, 64);
  RefPtr<IMediaSample> held = Take();
  std::future<Taken> first = TakeOnAnotherThread();
  std::future<Taken> second = TakeOnAnotherThread();
  DecommitOnExit decommit_on_exit(allocator_.Get());
  ASSERT_TRUE(EventuallyTrue([&] { return Blocked() == 2; }));

  ASSERT_EQ(allocator_->Decommit(), S_OK);
  for (std::future<Taken>* waiter : {&first, &second}) {
    ASSERT_EQ(waiter->wait_for(kBound), std::future_status::ready);
    Taken taken = waiter->get();
    EXPECT_EQ(taken.hr, VFW_E_NOT_COMMITTED);
    EXPECT_EQ(taken.sample, nullptr);
  }
  EXPECT_EQ(Blocked(), 0);
}

TEST_F(MemoryAllocatorTest, WaiterToldToGiveUpEvenIfCommittedAgainAtOnce) {
  SizeAndCommit(1, 64);
  RefPtr<IMediaSample> held = Take();
  std::future<Taken> waiter = TakeOnAnotherThread();
  DecommitOnExit decommit_on_exit(allocator_.Get());
  ASSERT_TRUE(EventuallyTrue([&] { return Blocked() == 1; }));

  ASSERT_EQ(allocator_->Decommit(), S_OK);
  ASSERT_EQ(allocator_->Commit(), S_OK);
  ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
  Taken taken = waiter.get();
  EXPECT_EQ(taken.hr, VFW_E_NOT_COMMITTED);
  EXPECT_EQ(taken.sample, nullptr);
  held.Reset();
  allocator_->Decommit();
}

// Two workers take, fill and release buffers in a loop while a client
// commits and decommits, and tries to resize, again and again.
TEST_F(MemoryAllocatorTest, WorkersStreamWhileAClientCommitsAndDecommits) {
  constexpr LONG kSize = 256;
  SizeAndCommit(2, kSize, 16, 0);
  std::atomic<bool> stop{false};
  auto worker = [this, &stop] {
    long filled = 0;
    while (!stop.load()) {
      IMediaSample* sample = nullptr;
      const HRESULT hr = allocator_->GetBuffer(&sample, nullptr, nullptr, 0);
      if (hr == VFW_E_NOT_COMMITTED) {
        std::this_thread::yield();
        continue;
      }
      if (hr != S_OK || sample == nullptr) return -1L;
      BYTE* data = nullptr;
      if (sample->GetPointer(&data) != S_OK || sample->GetSize() < kSize) return -1L;
      std::memset(data, static_cast<int>(filled & 0xFF), static_cast<size_t>(sample->GetSize()));
      sample->Release();
      ++filled;
    }
    return filled;
  };
  std::future<long> first = std::async(std::launch::async, worker);
  std::future<long> second = std::async(std::launch::async, worker);
  // Stops the workers even when a check below fails first.
  struct StopOnExit {
    std::atomic<bool>& stop;
    IMemAllocator* allocator;
    ~StopOnExit() {
      stop.store(true);
      allocator->Decommit();
    }
  } stop_on_exit{stop, allocator_.Get()};

  int unexpected = 0;
  for (int round = 0; round < 2000; ++round) {
    if (allocator_->Decommit() != S_OK) ++unexpected;
    ALLOCATOR_PROPERTIES request{2, kSize + (round % 3) * 16, 16, 0}, actual{};
    const HRESULT resized = allocator_->SetProperties(&request, &actual);
    if (resized != S_OK && resized != VFW_E_BUFFERS_OUTSTANDING) ++unexpected;
    if (allocator_->Commit() != S_OK) ++unexpected;
    if (round % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  stop.store(true);
  ASSERT_EQ(allocator_->Decommit(), S_OK);  // wakes a worker blocked in GetBuffer

  ASSERT_EQ(first.wait_for(kBound), std::future_status::ready);
  ASSERT_EQ(second.wait_for(kBound), std::future_status::ready);
  const long first_filled = first.get();
  const long second_filled = second.get();
  EXPECT_EQ(unexpected, 0);
  EXPECT_GT(first_filled, 0);
  EXPECT_GT(second_filled, 0);
  EXPECT_EQ(Blocked(), 0);
  EXPECT_EQ(BufferSetsAdded(), 0);  // every sample is back, so nothing stays allocated
}

// More takers than buffers, each holding its sample for a moment: a sample
// that comes back while another taker is about to wait must wake it (a lost
// wake-up leaves a taker blocked past the bound), and no buffer may be
// handed to two takers at once. With one buffer every trip goes through the
// spare; with many, most rest on the free list, and past the first 255 a
// sample can never be the spare.
class AllocatorContentionTest : public MemoryAllocatorTest, public ::testing::WithParamInterface<LONG> {};

TEST_P(AllocatorContentionTest, TakersBeyondTheBufferCountShareThemOneAtATime) {
  const LONG buffers = GetParam();
  constexpr int kTakers = 4;
  constexpr int kTrips = 20000;
  SizeAndCommit(buffers, 64);
  std::mutex held_mutex;
  std::set<BYTE*> held;  // the buffers out now, by their data pointer
  std::atomic<int> doubles{0};
  std::atomic<int> failures{0};
  auto taker = [&] {
    for (int trip = 0; trip < kTrips; ++trip) {
      IMediaSample* sample = nullptr;
      if (allocator_->GetBuffer(&sample, nullptr, nullptr, 0) != S_OK || sample == nullptr) {
        ++failures;
        return;
      }
      BYTE* data = nullptr;
      sample->GetPointer(&data);
      {
        std::lock_guard<std::mutex> lock(held_mutex);
        if (!held.insert(data).second) ++doubles;
      }
      if (trip % 64 == 0) std::this_thread::yield();  // lets the others queue up behind it
      {
        std::lock_guard<std::mutex> lock(held_mutex);
        held.erase(data);
      }
      sample->Release();
    }
  };
  std::vector<std::future<void>> takers;
  // After the futures: a taker left blocked is freed before they are joined.
  DecommitOnExit decommit(allocator_.Get());
  for (int i = 0; i < kTakers; ++i) takers.push_back(std::async(std::launch::async, taker));
  for (auto& done : takers) ASSERT_EQ(done.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(doubles.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Blocked(), 0);
  // Every buffer is back and can be taken again without waiting.
  std::vector<RefPtr<IMediaSample>> all;
  for (LONG i = 0; i < buffers; ++i) all.push_back(Take(AM_GBF_NOWAIT));
  IMediaSample* extra = nullptr;
  EXPECT_EQ(allocator_->GetBuffer(&extra, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(BufferCounts, AllocatorContentionTest, ::testing::Values(1, 3, 300),
                         [](const ::testing::TestParamInfo<LONG>& info) {
                           return std::to_string(info.param) + "_buffers";
                         });

}  // namespace
