// The platform memory allocator's samples: every IMediaSample method.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "kit/com_implements.h"
#include "kit/ref_ptr.h"
#include "platform/linux/public/memory_allocator_hooks.h"
#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"
#include "tests/support/com_apartment.h"
#include "tests/support/counted_object.h"
#include "tests/support/fault_injection.h"

namespace {

using tacitune::ComImplements;
using tacitune::RefPtr;
using tacitune::testing::FailNthNothrowNew;
using tacitune::testing::MakeDouble;

constexpr LONG kSize = 64;

// A pUnk for media types, to see the references a sample takes and drops.
class CountedUnknown final : public ComImplements<CountedUnknown, IUnknown> {
 public:
};

class MediaSampleTest : public ::testing::Test {
  // COM initialised on the test's thread, as a client's thread must be.
  tacitune::testing::ComApartment com_;

 protected:
  // The block count is taken before the allocator exists and compared at the end of TearDown, so
  // each test also checks for leaks. Properties are set before Commit, and Commit must come before
  // GetBuffer, which gives no sample from an uncommitted allocator.
  void SetUp() override {
    task_blocks_before_ = TacitunePlatformTaskBlocksOutstanding();
    ASSERT_EQ(
        CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator, allocator_.PutVoid()),
        S_OK);
    // One buffer of 64 bytes, aligned to 8, with no prefix.
    ALLOCATOR_PROPERTIES request{1, kSize, 8, 0}, actual{};
    ASSERT_EQ(allocator_->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(allocator_->Commit(), S_OK);
    ASSERT_EQ(allocator_->GetBuffer(sample_.Put(), nullptr, nullptr, 0), S_OK);
  }
  void TearDown() override {
    // Both failure hooks are disarmed first, since a test that stops early at a failed ASSERT can
    // leave one armed. Then the sample goes back before the allocator is decommitted, and the
    // allocator is released before the blocks are counted.
    FailNthNothrowNew(0);
    TacitunePlatformFailTaskAllocation(0);
    sample_.Reset();
    allocator_->Decommit();
    allocator_.Reset();
    EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), task_blocks_before_);
  }

  // A media type with a format block of `format_size` bytes 0..n-1.
  static AM_MEDIA_TYPE TypeWithFormat(std::vector<BYTE>& format, ULONG format_size, IUnknown* unknown = nullptr) {
    format.resize(format_size);
    // Each byte is its index plus one, so 18 bytes run from 1 to 18 and none of them looks like
    // zeroed memory.
    for (ULONG i = 0; i < format_size; ++i) format[i] = static_cast<BYTE>(i + 1);
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Audio;
    type.subtype = MEDIASUBTYPE_PCM;
    type.bFixedSizeSamples = TRUE;
    type.lSampleSize = 4;
    type.formattype = FORMAT_WaveFormatEx;
    // Borrowed without an AddRef, as the format block below is borrowed from the vector. The
    // vector must outlive the returned type and must not be resized while that is in use.
    type.pUnk = unknown;
    type.cbFormat = format_size;
    // data() of an empty vector may be non-null, so a size of 0 sets the null pointer explicitly.
    type.pbFormat = format_size != 0 ? format.data() : nullptr;
    return type;
  }
  // Frees a type that GetMediaType handed out. The record goes last, because the other two
  // pointers are read from it. A type from TypeWithFormat must not come here, as a vector owns its
  // format block. CoTaskMemFree accepts null, so a type without a format block needs no check.
  static void FreeTaskType(AM_MEDIA_TYPE* type) {
    CoTaskMemFree(type->pbFormat);
    if (type->pUnk != nullptr) type->pUnk->Release();
    CoTaskMemFree(type);
  }

  LONG task_blocks_before_ = 0;
  RefPtr<IMemAllocator> allocator_;
  RefPtr<IMediaSample> sample_;
};

TEST_F(MediaSampleTest, AnswersOnlyItsOwnInterfaces) {
  RefPtr<IUnknown> unknown;
  ASSERT_EQ(sample_->QueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
  EXPECT_EQ(static_cast<void*>(unknown.Get()), static_cast<void*>(sample_.Get()));
  RefPtr<IMediaSample> again;
  ASSERT_EQ(unknown->QueryInterface(IID_IMediaSample, again.PutVoid()), S_OK);
  EXPECT_EQ(again.Get(), sample_.Get());

  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(sample_->QueryInterface(IID_IMemAllocator, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(sample_->QueryInterface(IID_IMediaSample, nullptr), E_POINTER);
  // Three references exist by now, held by sample_, unknown and again, so AddRef gives 4.
  EXPECT_EQ(sample_->AddRef(), 4u);
  EXPECT_EQ(sample_->Release(), 3u);
}

TEST_F(MediaSampleTest, PointerAndSize) {
  EXPECT_EQ(sample_->GetPointer(nullptr), E_POINTER);
  BYTE* data = nullptr;
  ASSERT_EQ(sample_->GetPointer(&data), S_OK);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(sample_->GetSize(), kSize);
  std::memset(data, 0xAB, kSize);  // the whole buffer is the holder's
}

struct TimeCase {
  const char* name;
  bool give_start;
  bool give_end;
  HRESULT expected;
  // Read only when the expected result is a success code; the failing rows carry 0 as filler.
  REFERENCE_TIME expected_end;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of
// TimeCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

class SampleTimeTest : public MediaSampleTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(SampleTimeTest, SetTimeThenGetTime) {
  const TimeCase& c = GetParam();
  // A previous time, which every SetTime replaces or clears.
  REFERENCE_TIME old_start = 5, old_end = 6;
  ASSERT_EQ(sample_->SetTime(&old_start, &old_end), S_OK);

  REFERENCE_TIME start = -400, end = 900;
  EXPECT_EQ(sample_->SetTime(c.give_start ? &start : nullptr, c.give_end ? &end : nullptr), S_OK);
  REFERENCE_TIME got_start = 77, got_end = 77;
  EXPECT_EQ(sample_->GetTime(&got_start, &got_end), c.expected);
  // VFW_S_NO_STOP_TIME is a success code, so the start-only row is checked here too: its missing
  // end becomes the start plus one, -400 + 1 = -399.
  if (SUCCEEDED(c.expected)) {
    EXPECT_EQ(got_start, -400);
    EXPECT_EQ(got_end, c.expected_end);
  }
}

// An end without a start counts as no time: end_only clears what was set before, just as two nulls
// do.
INSTANTIATE_TEST_SUITE_P(Cases, SampleTimeTest,
                         ::testing::Values(TimeCase{"start_and_end", true, true, S_OK, 900},
                                           TimeCase{"start_only", true, false, VFW_S_NO_STOP_TIME, -399},
                                           TimeCase{"cleared", false, false, VFW_E_SAMPLE_TIME_NOT_SET, 0},
                                           TimeCase{"end_only", false, true, VFW_E_SAMPLE_TIME_NOT_SET, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MediaSampleTest, TimesStartUnsetAndNeedBothOutPointers) {
  REFERENCE_TIME start = 0, end = 0;
  EXPECT_EQ(sample_->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
  REFERENCE_TIME set_start = 1, set_end = 2;
  ASSERT_EQ(sample_->SetTime(&set_start, &set_end), S_OK);
  EXPECT_EQ(sample_->GetTime(nullptr, &end), E_POINTER);
  EXPECT_EQ(sample_->GetTime(&start, nullptr), E_POINTER);
}

// Each row pairs a getter with its setter, so one test body covers the three flags. TT_STDCALL is
// part of the pointer's type and must match the interface's declaration.
struct FlagCase {
  const char* name;
  HRESULT (TT_STDCALL IMediaSample::*is)();
  HRESULT (TT_STDCALL IMediaSample::*set)(BOOL);
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class SampleFlagTest : public MediaSampleTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(SampleFlagTest, StartsClearAndFollowsItsSetter) {
  IMediaSample* sample = sample_.Get();
  const FlagCase& c = GetParam();
  // The getters answer S_OK for set and S_FALSE for clear. Both are success codes, so SUCCEEDED
  // could not tell them apart.
  EXPECT_EQ((sample->*c.is)(), S_FALSE);
  EXPECT_EQ((sample->*c.set)(TRUE), S_OK);
  EXPECT_EQ((sample->*c.is)(), S_OK);
  EXPECT_EQ((sample->*c.set)(FALSE), S_OK);
  EXPECT_EQ((sample->*c.is)(), S_FALSE);
  EXPECT_EQ((sample->*c.set)(7), S_OK);  // any non-zero BOOL is true
  EXPECT_EQ((sample->*c.is)(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, SampleFlagTest,
    ::testing::Values(FlagCase{"sync_point", &IMediaSample::IsSyncPoint, &IMediaSample::SetSyncPoint},
                      FlagCase{"preroll", &IMediaSample::IsPreroll, &IMediaSample::SetPreroll},
                      FlagCase{"discontinuity", &IMediaSample::IsDiscontinuity, &IMediaSample::SetDiscontinuity}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MediaSampleTest, FlagsAreIndependent) {
  ASSERT_EQ(sample_->SetSyncPoint(TRUE), S_OK);
  EXPECT_EQ(sample_->IsPreroll(), S_FALSE);
  EXPECT_EQ(sample_->IsDiscontinuity(), S_FALSE);
  ASSERT_EQ(sample_->SetDiscontinuity(TRUE), S_OK);
  EXPECT_EQ(sample_->IsSyncPoint(), S_OK);
  EXPECT_EQ(sample_->IsPreroll(), S_FALSE);
}

TEST_F(MediaSampleTest, ActualDataLengthStaysWithinTheBuffer) {
  // A new sample reports the whole buffer as its data.
  EXPECT_EQ(sample_->GetActualDataLength(), kSize);
  struct Case {
    LONG length;
    HRESULT expected;
  };
  // The length that should be in force; only accepted calls move it. After 17, the calls with 65,
  // 0x7FFFFFFF and -1 are refused in turn, and 17 must still be read back each time.
  LONG current = kSize;
  for (const Case& c : {Case{0, S_OK}, Case{kSize, S_OK}, Case{17, S_OK}, Case{kSize + 1, VFW_E_BUFFER_OVERFLOW},
                        Case{0x7FFFFFFF, VFW_E_BUFFER_OVERFLOW}, Case{-1, E_INVALIDARG}}) {
    EXPECT_EQ(sample_->SetActualDataLength(c.length), c.expected) << c.length;
    if (c.expected == S_OK) current = c.length;
    EXPECT_EQ(sample_->GetActualDataLength(), current) << c.length;
  }
}

TEST_F(MediaSampleTest, MediaTimes) {
  LONGLONG start = 0, end = 0;
  EXPECT_EQ(sample_->GetMediaTime(&start, &end), VFW_E_MEDIA_TIME_NOT_SET);
  LONGLONG set_start = 10, set_end = 20;
  // Unlike SetTime, which takes a start alone, media times come as a pair: one null is an error
  // and sets nothing, two nulls clear them.
  EXPECT_EQ(sample_->SetMediaTime(&set_start, nullptr), E_POINTER);
  EXPECT_EQ(sample_->GetMediaTime(&start, &end), VFW_E_MEDIA_TIME_NOT_SET);
  ASSERT_EQ(sample_->SetMediaTime(&set_start, &set_end), S_OK);
  ASSERT_EQ(sample_->GetMediaTime(&start, &end), S_OK);
  EXPECT_EQ(start, 10);
  EXPECT_EQ(end, 20);
  EXPECT_EQ(sample_->GetMediaTime(nullptr, &end), E_POINTER);
  EXPECT_EQ(sample_->GetMediaTime(&start, nullptr), E_POINTER);
  ASSERT_EQ(sample_->SetMediaTime(nullptr, nullptr), S_OK);
  EXPECT_EQ(sample_->GetMediaTime(&start, &end), VFW_E_MEDIA_TIME_NOT_SET);
}

TEST_F(MediaSampleTest, NoMediaTypeAtFirst) {
  // Starts as a non-null value that is no real object, so the check below shows that S_FALSE also
  // nulls the pointer.
  AM_MEDIA_TYPE* type = reinterpret_cast<AM_MEDIA_TYPE*>(1);
  EXPECT_EQ(sample_->GetMediaType(&type), S_FALSE);
  EXPECT_EQ(type, nullptr);
  EXPECT_EQ(sample_->GetMediaType(nullptr), E_POINTER);
}

TEST_F(MediaSampleTest, MediaTypeIsADeepCopyBothWays) {
  RefPtr<CountedUnknown> unknown;
  unknown = MakeDouble<CountedUnknown>();
  std::vector<BYTE> format;
  AM_MEDIA_TYPE type = TypeWithFormat(format, 18, unknown.Get());
  ASSERT_EQ(sample_->SetMediaType(&type), S_OK);
  // One reference is the test's and one the sample's.
  EXPECT_EQ(unknown->CurrentCount(), 2);
  // The size is unchanged, so the vector keeps its block and type.pbFormat still points at the
  // overwritten bytes. A sample that had kept the pointer would give 0xEE below.
  format.assign(18, 0xEE);  // the caller's block is not the sample's

  AM_MEDIA_TYPE* copy = nullptr;
  const LONG blocks = TacitunePlatformTaskBlocksOutstanding();
  ASSERT_EQ(sample_->GetMediaType(&copy), S_OK);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), blocks + 2);  // record and format block
  EXPECT_EQ(copy->majortype, MEDIATYPE_Audio);
  EXPECT_EQ(copy->subtype, MEDIASUBTYPE_PCM);
  EXPECT_EQ(copy->formattype, FORMAT_WaveFormatEx);
  EXPECT_EQ(copy->bFixedSizeSamples, TRUE);
  EXPECT_EQ(copy->lSampleSize, 4u);
  EXPECT_EQ(copy->pUnk, unknown.Get());
  EXPECT_EQ(unknown->CurrentCount(), 3);  // the copy holds its own
  ASSERT_EQ(copy->cbFormat, 18u);
  ASSERT_NE(copy->pbFormat, format.data());
  for (ULONG i = 0; i < 18; ++i) EXPECT_EQ(copy->pbFormat[i], i + 1) << i;

  // The caller's copy is its own too.
  copy->pbFormat[0] = 0x55;
  FreeTaskType(copy);
  EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), blocks);
  // The first byte must be 1 again and not 0x55: a change to one copy reaches neither the sample
  // nor the next copy.
  ASSERT_EQ(sample_->GetMediaType(&copy), S_OK);
  EXPECT_EQ(copy->pbFormat[0], 1);
  FreeTaskType(copy);

  // Clearing drops the sample's reference.
  ASSERT_EQ(sample_->SetMediaType(nullptr), S_OK);
  EXPECT_EQ(unknown->CurrentCount(), 1);
  EXPECT_EQ(sample_->GetMediaType(&copy), S_FALSE);
  EXPECT_EQ(copy, nullptr);
}

TEST_F(MediaSampleTest, MediaTypeWithoutFormatBlock) {
  std::vector<BYTE> format;
  AM_MEDIA_TYPE type = TypeWithFormat(format, 0);
  ASSERT_EQ(sample_->SetMediaType(&type), S_OK);
  const LONG blocks = TacitunePlatformTaskBlocksOutstanding();
  AM_MEDIA_TYPE* copy = nullptr;
  ASSERT_EQ(sample_->GetMediaType(&copy), S_OK);
  // Only the record is allocated: a size of 0 gives a null pbFormat, not an empty block.
  EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), blocks + 1);
  EXPECT_EQ(copy->cbFormat, 0u);
  EXPECT_EQ(copy->pbFormat, nullptr);
  FreeTaskType(copy);
}

TEST_F(MediaSampleTest, ReplacingTheMediaTypeReleasesTheOldOne) {
  RefPtr<CountedUnknown> first, second;
  first = MakeDouble<CountedUnknown>();
  second = MakeDouble<CountedUnknown>();
  std::vector<BYTE> format_a, format_b;
  AM_MEDIA_TYPE a = TypeWithFormat(format_a, 18, first.Get());
  AM_MEDIA_TYPE b = TypeWithFormat(format_b, 4, second.Get());
  ASSERT_EQ(sample_->SetMediaType(&a), S_OK);
  ASSERT_EQ(sample_->SetMediaType(&b), S_OK);
  // The one reference left is the test's own, so the replacement dropped the sample's.
  EXPECT_EQ(first->CurrentCount(), 1);
  EXPECT_EQ(second->CurrentCount(), 2);
  AM_MEDIA_TYPE* copy = nullptr;
  ASSERT_EQ(sample_->GetMediaType(&copy), S_OK);
  EXPECT_EQ(copy->cbFormat, 4u);
  FreeTaskType(copy);
}

TEST_F(MediaSampleTest, ReturningTheSampleDropsItsMediaType) {
  RefPtr<CountedUnknown> unknown;
  unknown = MakeDouble<CountedUnknown>();
  std::vector<BYTE> format;
  AM_MEDIA_TYPE type = TypeWithFormat(format, 18, unknown.Get());
  ASSERT_EQ(sample_->SetMediaType(&type), S_OK);
  // Releasing the last reference returns the sample to its allocator, which keeps it for the next
  // GetBuffer. The media type must go at that point, or the next holder would inherit it along
  // with the reference to the unknown.
  sample_.Reset();
  EXPECT_EQ(unknown->CurrentCount(), 1);
}

TEST_F(MediaSampleTest, GetMediaTypeOutOfTaskMemoryLeavesNothing) {
  std::vector<BYTE> format;
  AM_MEDIA_TYPE type = TypeWithFormat(format, 18);
  ASSERT_EQ(sample_->SetMediaType(&type), S_OK);
  const LONG blocks = TacitunePlatformTaskBlocksOutstanding();
  for (LONG nth : {1, 2}) {  // the record, then the format block
    // The count starts anew at each arming. With 2, the record already exists when the format
    // block fails, so it must be freed again and the out pointer nulled.
    TacitunePlatformFailTaskAllocation(nth);
    AM_MEDIA_TYPE* copy = reinterpret_cast<AM_MEDIA_TYPE*>(1);
    EXPECT_EQ(sample_->GetMediaType(&copy), E_OUTOFMEMORY) << nth;
    EXPECT_EQ(copy, nullptr) << nth;
    EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), blocks) << nth;
  }
  TacitunePlatformFailTaskAllocation(0);
  AM_MEDIA_TYPE* copy = nullptr;
  ASSERT_EQ(sample_->GetMediaType(&copy), S_OK);
  FreeTaskType(copy);
}

TEST_F(MediaSampleTest, SetMediaTypeOutOfMemoryKeepsThePreviousType) {
  std::vector<BYTE> old_format, new_format;
  AM_MEDIA_TYPE old_type = TypeWithFormat(old_format, 18);
  ASSERT_EQ(sample_->SetMediaType(&old_type), S_OK);

  RefPtr<CountedUnknown> unknown;
  unknown = MakeDouble<CountedUnknown>();
  AM_MEDIA_TYPE new_type = TypeWithFormat(new_format, 4, unknown.Get());
  // Makes the sample fail while it copies the new type. The old type may be let go only once the
  // copy is complete, or it would be lost by now.
  FailNthNothrowNew(1);
  EXPECT_EQ(sample_->SetMediaType(&new_type), E_OUTOFMEMORY);
  FailNthNothrowNew(0);
  EXPECT_EQ(unknown->CurrentCount(), 1);  // no reference kept on failure

  AM_MEDIA_TYPE* copy = nullptr;
  ASSERT_EQ(sample_->GetMediaType(&copy), S_OK);
  // 18 is the format size of the old type; the new one has 4.
  EXPECT_EQ(copy->cbFormat, 18u);
  FreeTaskType(copy);
}

}  // namespace
