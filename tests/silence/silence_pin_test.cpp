/*
 * Calls the silence pin's methods directly, with doubles for the samples and allocators and
 * without connecting or running the filter. FillSample is the centre: it times one sample, writes
 * zeros into it and moves the position on, until the position reaches the stop time and it answers
 * S_FALSE. The stop time is read and set under the state lock, while the type and buffer size are
 * negotiated under the pin lock. OnWorkerStart puts the position back to 0, so a test that streams
 * several times on one pin calls it before each stream.
 */
#include "silence/silence_pin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "com/scoped_lock.h"
#include "framework/media_type.h"
#include "platform/linux/public/test_hooks.h"
#include "silence/silence_filter.h"
#include "silence/silence_format.h"
#include "tests/silence/silence_doubles.h"

namespace tacitune {
namespace {

using testing::GrantingAllocator;
using testing::RecordingSample;

constexpr LONG kFullBuffer = 8820;
// A major type other than audio, for the case that must be refused.
constexpr GUID kVideo{0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// Gives write access to the format inside the type. The block must exist and be large enough for
// the field that is changed.
WAVEFORMATEX* FormatOf(OwnedMediaType& type) { return reinterpret_cast<WAVEFORMATEX*>(type.pbFormat); }

// A silence filter and its pin, made the way the class object makes them.
class SilencePinTest : public ::testing::Test {
 protected:
  // The filter is created with a reference count of 0, so the test takes the first reference
  // itself. The pin is borrowed from the filter and is valid only as long as that reference is
  // held.
  void SetUp() override {
    HRESULT status = S_OK;
    filter_ = static_cast<SilenceFilter*>(CreateSilenceFilter(nullptr, &status));
    ASSERT_NE(filter_, nullptr);
    ASSERT_EQ(status, S_OK);
    filter_->InnerAddRef();
    pin_ = filter_->Pin();
    ASSERT_NE(pin_, nullptr);
  }
  void TearDown() override {
    if (filter_) {
      // A result of 0 shows that the test's reference was the last one and that the test body left
      // none behind.
      EXPECT_EQ(filter_->InnerRelease(), 0u);
    }
  }

  // SetStreamStop expects its caller to hold the state lock. The lock is dropped on return, before
  // any buffer is filled.
  void SetStop(REFERENCE_TIME stop) {
    ScopedLock hold(pin_->StateLock());
    ASSERT_EQ(pin_->SetStreamStop(stop), S_OK);
  }
  REFERENCE_TIME Stop() {
    ScopedLock hold(pin_->StateLock());
    // A negative stop is refused by SetStreamStop, so a -1 that comes back means nothing was
    // written.
    REFERENCE_TIME stop = -1;
    EXPECT_EQ(pin_->StreamStop(&stop), S_OK);
    return stop;
  }

  // Fills buffers until the end of the stream (at most `limit`), checking
  // that each is filled with zeros up to its length and untouched after it.
  struct Filled {
    REFERENCE_TIME start, end;
    LONG length;
  };
  // Returns the samples that carried data; the S_FALSE that ends the stream is checked but not
  // added. The limit stops a stream that never ends, and callers set it well above the count they
  // expect.
  std::vector<Filled> FillToEnd(int limit) {
    std::vector<Filled> filled;
    for (int i = 0; i < limit; ++i) {
      // A new sample for each call, so that its call counters and its 0xAA filling start afresh.
      RecordingSample sample(kFullBuffer);
      HRESULT result = pin_->FillSample(&sample);
      if (result == S_FALSE) {
        // The sample that reports the end is still given a length of 0 and marked as a sync point.
        EXPECT_EQ(sample.actual_length, 0);
        EXPECT_EQ(sample.sync_point, TRUE);
        break;
      }
      EXPECT_EQ(result, S_OK);
      EXPECT_EQ(sample.set_time_calls, 1);
      EXPECT_EQ(sample.sync_point, TRUE);
      EXPECT_EQ(sample.other_calls, 0) << "no discontinuity, preroll or media times";
      EXPECT_TRUE(sample.ZeroUpTo(static_cast<size_t>(sample.actual_length)));
      // A full buffer has no byte after its length to look at, so the index below is valid for
      // short ones only.
      if (sample.actual_length < kFullBuffer) {
        EXPECT_EQ(sample.buffer[static_cast<size_t>(sample.actual_length)], 0xAA) << "written past the length";
      }
      filled.push_back({sample.start, sample.end, sample.actual_length});
    }
    return filled;
  }

  SilenceFilter* filter_ = nullptr;
  SilencePin* pin_ = nullptr;
};

TEST_F(SilencePinTest, OffersTheFixedFormatAtPositionZeroOnly) {
  OwnedMediaType type;
  ASSERT_EQ(pin_->OfferedType(0, type), S_OK);
  EXPECT_EQ(type.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(type.subtype, MEDIASUBTYPE_PCM);
  EXPECT_EQ(type.formattype, FORMAT_WaveFormatEx);
  EXPECT_EQ(type.bFixedSizeSamples, TRUE);
  EXPECT_EQ(type.bTemporalCompression, FALSE);
  // One block: two channels of 16 bits are 4 bytes.
  EXPECT_EQ(type.lSampleSize, 4u);
  EXPECT_EQ(type.pUnk, nullptr);
  ASSERT_EQ(type.cbFormat, 18u);
  EXPECT_EQ(std::memcmp(type.pbFormat, &kSilenceFormat, 18), 0);
  // The pin must accept what it offers, or no connection with its own type could succeed.
  EXPECT_EQ(pin_->AcceptsType(type), S_OK);

  // Negative positions are treated like those past the end. VFW_S_NO_MORE_ITEMS is a success code,
  // so a caller has to compare with S_OK to know whether it got a type.
  for (LONG position : {1, -1, 2, 0x7fffffff}) {
    OwnedMediaType other;
    EXPECT_EQ(pin_->OfferedType(position, other), VFW_S_NO_MORE_ITEMS) << position;
    EXPECT_EQ(other.cbFormat, 0u);
  }
}

TEST_F(SilencePinTest, OfferedTypeWithoutTaskMemoryReportsOutOfMemory) {
  OwnedMediaType type;
  TacitunePlatformFailTaskAllocation(1);
  EXPECT_EQ(pin_->OfferedType(0, type), E_OUTOFMEMORY);
  // Switched off again before the checks, so that the failure does not reach a later allocation.
  TacitunePlatformFailTaskAllocation(0);
  // The size must stay 0 when there is no block, so that the type's destructor finds nothing to
  // free.
  EXPECT_EQ(type.cbFormat, 0u);
}

TEST_F(SilencePinTest, AcceptsOnlyTypesRepeatingTheFormatsFirstSixteenBytes) {
  struct Case {
    const char* what;
    void (*change)(OwnedMediaType&);
    HRESULT expected;
  };
  // The first 16 bytes of the block run from the format tag to the bits per sample; cbSize is the
  // two bytes after them. So a changed cbSize or a block of just 16 bytes passes, while 15 bytes
  // are too few to compare. The subtype, the flags and the sample size of the media type play no
  // part in the answer.
  const Case cases[] = {
      {"as offered", [](OwnedMediaType&) {}, S_OK},
      {"other subtype", [](OwnedMediaType& t) { t.subtype = GUID_NULL; }, S_OK},
      {"cbSize set", [](OwnedMediaType& t) { FormatOf(t)->cbSize = 22; }, S_OK},
      {"flags and sample size",
       [](OwnedMediaType& t) {
         t.bFixedSizeSamples = FALSE;
         t.bTemporalCompression = TRUE;
         t.lSampleSize = 99;
       },
       S_OK},
      {"16-byte block", [](OwnedMediaType& t) { t.cbFormat = 16; }, S_OK},
      {"44,100 per second", [](OwnedMediaType& t) { FormatOf(t)->nSamplesPerSec = 44100; }, E_INVALIDARG},
      {"mono", [](OwnedMediaType& t) { FormatOf(t)->nChannels = 1; }, E_INVALIDARG},
      {"8-bit", [](OwnedMediaType& t) { FormatOf(t)->wBitsPerSample = 8; }, E_INVALIDARG},
      {"other byte rate", [](OwnedMediaType& t) { FormatOf(t)->nAvgBytesPerSec = 1; }, E_INVALIDARG},
      {"15-byte block", [](OwnedMediaType& t) { t.cbFormat = 15; }, E_INVALIDARG},
      {"no block", [](OwnedMediaType& t) { t.cbFormat = 0; }, E_INVALIDARG},
      {"size without a block pointer",
       [](OwnedMediaType& t) {
         // The block is freed before the pointer is cleared, as nothing else would free it. The
         // size stays at 18, which is the mismatch this case is about.
         CoTaskMemFree(t.pbFormat);
         t.pbFormat = nullptr;
       },
       E_INVALIDARG},
      {"video", [](OwnedMediaType& t) { t.majortype = kVideo; }, E_INVALIDARG},
      {"other format type", [](OwnedMediaType& t) { t.formattype = GUID_NULL; }, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    OwnedMediaType type;
    ASSERT_EQ(pin_->OfferedType(0, type), S_OK);
    // Some cases change the size or drop the block. Size and pointer are made to agree again after
    // the check, since the destructor relies on them.
    const ULONG size = type.cbFormat;
    c.change(type);
    EXPECT_EQ(pin_->AcceptsType(type), c.expected) << c.what;
    if (type.pbFormat)
      type.cbFormat = size;  // the whole block is freed
    else
      type.cbFormat = 0;
  }
}

TEST_F(SilencePinTest, ApplyTypeStoresTheTypeAndReportsTheCheck) {
  OwnedMediaType offered;
  ASSERT_EQ(pin_->OfferedType(0, offered), S_OK);
  ScopedLock hold(pin_->PinLock());  // as negotiation holds it
  EXPECT_EQ(pin_->ApplyType(offered), S_OK);
  EXPECT_TRUE(SameType(pin_->ConnectionType(), offered));

  OwnedMediaType refused(offered);
  reinterpret_cast<WAVEFORMATEX*>(refused.pbFormat)->nChannels = 1;
  // The type is stored first and checked afterwards, so the stored type does not show that the
  // check passed; only the result does.
  EXPECT_EQ(pin_->ApplyType(refused), E_INVALIDARG);
  EXPECT_TRUE(SameType(pin_->ConnectionType(), refused)) << "a refused type stays stored";
}

TEST_F(SilencePinTest, SizeBuffersAsksForOneBufferOfAHundredMilliseconds) {
  struct Case {
    const char* what;
    HRESULT set_result;
    ALLOCATOR_PROPERTIES granted;
    HRESULT expected;
  };
  // An arbitrary failure code, to show that the allocator's own error is passed on unchanged.
  constexpr HRESULT kAllocatorFailure = static_cast<HRESULT>(0x80040999u);
  // The four values are the buffer count, the buffer size, the alignment and the prefix. What was
  // granted decides: S_OK with 8,819 bytes still fails, and S_FALSE with more than was asked for
  // succeeds.
  const Case cases[] = {
      {"exactly granted", S_OK, {1, 8820, 1, 0}, S_OK},
      {"more granted", S_FALSE, {3, 9000, 8, 0}, S_OK},
      {"one byte short", S_OK, {1, 8819, 1, 0}, E_FAIL},
      {"no buffer", S_OK, {0, 8820, 1, 0}, E_FAIL},
      {"refused", kAllocatorFailure, {1, 8820, 1, 0}, kAllocatorFailure},
  };
  for (const Case& c : cases) {
    GrantingAllocator allocator;
    allocator.result = c.set_result;
    allocator.granted = c.granted;
    // Values unlike the expected ones: the count of 7 and the size of 5 must be replaced, while
    // the alignment of 16 and the prefix of 32 must survive.
    ALLOCATOR_PROPERTIES request{7, 5, 16, 32};
    ScopedLock hold(pin_->PinLock());  // as negotiation holds it
    EXPECT_EQ(pin_->SizeBuffers(&allocator, &request), c.expected) << c.what;
    EXPECT_EQ(allocator.set_properties_calls, 1) << c.what;
    EXPECT_EQ(request.cBuffers, 1) << c.what;
    EXPECT_EQ(request.cbBuffer, kFullBuffer) << c.what;
    EXPECT_EQ(request.cbAlign, 16) << "kept: " << c.what;
    EXPECT_EQ(request.cbPrefix, 32) << "kept: " << c.what;
    EXPECT_EQ(allocator.requested.cbBuffer, kFullBuffer) << c.what;
  }
}

TEST_F(SilencePinTest, DefaultStreamIsAHundredFullBuffersThenTheEnd) {
  EXPECT_EQ(Stop(), 100000000);
  // Twice the expected 100, so a stream that runs on too long is seen as a wrong count.
  const std::vector<Filled> filled = FillToEnd(200);
  ASSERT_EQ(filled.size(), 100u);
  for (size_t i = 0; i < filled.size(); ++i) {
    EXPECT_EQ(filled[i].start, static_cast<REFERENCE_TIME>(i) * 1000000) << i;
    EXPECT_EQ(filled[i].end, static_cast<REFERENCE_TIME>(i + 1) * 1000000) << i;
    EXPECT_EQ(filled[i].length, kFullBuffer) << i;
  }
  // The end is reported again and again, timed stop to stop.
  RecordingSample sample(kFullBuffer);
  EXPECT_EQ(pin_->FillSample(&sample), S_FALSE);
  EXPECT_EQ(sample.start, 100000000);
  EXPECT_EQ(sample.end, 100000000);
  // Reporting the end does not move the position, which is why the end can be reported again.
  EXPECT_EQ(pin_->SampleTime(), 100000000);
}

TEST_F(SilencePinTest, LastBufferIsShortenedAndRoundedUpToWholeBlocks) {
  struct Case {
    REFERENCE_TIME stop;
    size_t full_buffers;
    LONG last_length;  // 0: no short buffer
  };
  // What is left after the full buffers is taken in whole milliseconds, rounded up, then turned
  // into bytes at 88.2 a millisecond, cut to a whole number and raised to a multiple of 4. For
  // 990,000 that is 99 ms, 8,731.8 bytes, cut to 8,731 and raised to 8,732. For 30,000 the cut
  // gives 264, already a whole number of blocks.
  const Case cases[] = {
      {123450000, 123, 3972},  // 45 ms: 3,969 bytes rounded up
      {1000001, 1, 88},        // a tenth of a microsecond counts as 1 ms
      {30000, 0, 264},         // 3 ms: 264.6 bytes, truncated
      {50000, 0, 444},         // 5 ms: 441 bytes rounded up
      {2000000, 2, 0},         // ends on a buffer boundary
      {990000, 0, 8732},       // 99 ms
  };
  for (const Case& c : cases) {
    SetStop(c.stop);
    // The cases share one pin, so the position has to go back to 0 each time. The stop time set
    // just before is kept.
    ASSERT_EQ(pin_->OnWorkerStart(), S_OK);
    const std::vector<Filled> filled = FillToEnd(2000);
    const size_t expected_count = c.full_buffers + (c.last_length ? 1 : 0);
    ASSERT_EQ(filled.size(), expected_count) << c.stop;
    for (size_t i = 0; i < c.full_buffers; ++i) ASSERT_EQ(filled[i].length, kFullBuffer) << c.stop;
    if (c.last_length) {
      const Filled& last = filled.back();
      EXPECT_EQ(last.start, static_cast<REFERENCE_TIME>(c.full_buffers) * 1000000) << c.stop;
      // The end time is the exact stop, even where the rounded length would play a little longer
      // or shorter.
      EXPECT_EQ(last.end, c.stop);
      EXPECT_EQ(last.length, c.last_length) << c.stop;
    }
    // The position lands on the stop itself and not on a buffer boundary, so the next call finds
    // the stream at its end.
    EXPECT_EQ(pin_->SampleTime(), c.stop);
  }
}

TEST_F(SilencePinTest, StopZeroEndsAtOnceTimedZeroToZero) {
  SetStop(0);
  RecordingSample sample(kFullBuffer);
  // The end is reported before the buffer is touched, yet the sample still gets its times and a
  // length of 0.
  EXPECT_EQ(pin_->FillSample(&sample), S_FALSE);
  EXPECT_EQ(sample.start, 0);
  EXPECT_EQ(sample.end, 0);
  EXPECT_EQ(sample.actual_length, 0);
  EXPECT_EQ(sample.buffer[0], 0xAA) << "nothing written";
}

TEST_F(SilencePinTest, StopBelowThePositionEndsWithTheNextBuffer) {
  // Three buffers bring the position to 3,000,000, past the stop that is set next.
  for (int i = 0; i < 3; ++i) {
    RecordingSample sample(kFullBuffer);
    ASSERT_EQ(pin_->FillSample(&sample), S_OK);
  }
  SetStop(1500000);
  RecordingSample sample(kFullBuffer);
  EXPECT_EQ(pin_->FillSample(&sample), S_FALSE);
  EXPECT_EQ(sample.start, 3000000) << "the start is later than the end";
  EXPECT_EQ(sample.end, 1500000);
  // The position is not pulled back to the new stop.
  EXPECT_EQ(pin_->SampleTime(), 3000000);
}

TEST_F(SilencePinTest, WorkerStartRestartsTheStreamAtZero) {
  for (int i = 0; i < 5; ++i) {
    RecordingSample sample(kFullBuffer);
    ASSERT_EQ(pin_->FillSample(&sample), S_OK);
  }
  EXPECT_EQ(pin_->SampleTime(), 5000000);
  EXPECT_EQ(pin_->OnWorkerStart(), S_OK);
  EXPECT_EQ(pin_->SampleTime(), 0);
  RecordingSample sample(kFullBuffer);
  ASSERT_EQ(pin_->FillSample(&sample), S_OK);
  EXPECT_EQ(sample.start, 0);
  EXPECT_EQ(sample.end, 1000000);
}

TEST_F(SilencePinTest, SampleWithoutUsableBufferFailsAndChangesNothing) {
  // An arbitrary code that the pin has to hand back as it got it.
  constexpr HRESULT kPointerFailure = static_cast<HRESULT>(0x80040998u);
  struct Case {
    const char* what;
    LONG size;
    HRESULT pointer_result;
    bool null_pointer;
    HRESULT expected;
  };
  // The pointer is checked before use and the size must hold a full buffer, even where a shorter
  // one might do for the data. The size is signed, so a negative one has to be refused like a
  // small one.
  const Case cases[] = {
      {"GetPointer fails", kFullBuffer, kPointerFailure, false, kPointerFailure},
      {"null data pointer", kFullBuffer, S_OK, true, E_POINTER},
      {"one byte short", kFullBuffer - 1, S_OK, false, VFW_E_BUFFER_OVERFLOW},
      {"no size", 0, S_OK, false, VFW_E_BUFFER_OVERFLOW},
      {"negative size", -1, S_OK, false, VFW_E_BUFFER_OVERFLOW},
  };
  // Part-way through a stream, so "nothing changed" is visible.
  RecordingSample first(kFullBuffer);
  ASSERT_EQ(pin_->FillSample(&first), S_OK);
  for (const Case& c : cases) {
    RecordingSample sample(c.size);
    sample.pointer_result = c.pointer_result;
    sample.null_pointer = c.null_pointer;
    EXPECT_EQ(pin_->FillSample(&sample), c.expected) << c.what;
    // A refused sample gets no time, length or sync point, so the caller can never mistake it for
    // a filled one.
    EXPECT_EQ(sample.set_time_calls + sample.length_calls + sample.sync_point_calls, 0) << c.what;
    for (BYTE b : sample.buffer) ASSERT_EQ(b, 0xAA) << c.what;
    EXPECT_EQ(pin_->SampleTime(), 1000000) << c.what;
  }
  EXPECT_EQ(pin_->FillSample(nullptr), E_POINTER);
  // The stream goes on where it was.
  RecordingSample next(kFullBuffer);
  ASSERT_EQ(pin_->FillSample(&next), S_OK);
  // The refused samples used up no stream time, so there is no gap.
  EXPECT_EQ(next.start, 1000000);
}

TEST_F(SilencePinTest, ALargerSampleGetsOnlyTheBuffersLength) {
  // More than twice the size needed; the surplus must not lengthen the data or be written to.
  RecordingSample sample(20000);
  ASSERT_EQ(pin_->FillSample(&sample), S_OK);
  EXPECT_EQ(sample.actual_length, kFullBuffer);
  EXPECT_TRUE(sample.ZeroUpTo(kFullBuffer));
  EXPECT_EQ(sample.buffer[kFullBuffer], 0xAA);
}

TEST_F(SilencePinTest, AStopBeforeTheStartIsRefusedChangingNothing) {
  // Held for the whole test because it calls the setter and the getter directly, and both expect
  // it.
  ScopedLock hold(pin_->StateLock());
  REFERENCE_TIME stop = 0;
  EXPECT_EQ(pin_->SetStreamStop(-1), E_INVALIDARG);
  EXPECT_EQ(pin_->StreamStop(&stop), S_OK);
  EXPECT_EQ(stop, 100000000);
  // 0 is the smallest stop allowed and gives an empty stream.
  EXPECT_EQ(pin_->SetStreamStop(0), S_OK);
  EXPECT_EQ(pin_->StreamStop(&stop), S_OK);
  EXPECT_EQ(stop, 0);
  // The lowest 64-bit value, written as a subtraction because its digits alone do not fit a signed
  // literal. It must be refused by the same rule as -1 and leave the stop at 0.
  EXPECT_EQ(pin_->SetStreamStop(-0x7FFFFFFFFFFFFFFFLL - 1), E_INVALIDARG);
  EXPECT_EQ(pin_->StreamStop(&stop), S_OK);
  EXPECT_EQ(stop, 0);
  EXPECT_EQ(pin_->StreamStop(nullptr), E_POINTER);
}

TEST_F(SilencePinTest, IgnoresQualityMessages) {
  // Both kinds of message, too little data and too much, are answered with S_OK, and the sender
  // may be null.
  for (QualityMessageType kind : {Famine, Flood}) {
    EXPECT_EQ(pin_->Notify(nullptr, Quality{kind, 500, -1000, 12345}), S_OK);
  }
  // The same answer must come through the interface pointer that a downstream filter would call.
  IQualityControl* control = pin_->AsQualityControl();
  EXPECT_EQ(control->Notify(nullptr, Quality{Flood, 2000, 1, 1}), S_OK);
}

}  // namespace
}  // namespace tacitune
