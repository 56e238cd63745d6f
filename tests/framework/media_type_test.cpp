/*
 * Exercises the helpers for AM_MEDIA_TYPE records: defaults, deep copies, release, comparison,
 * pattern matching, format blocks and audio types built from a WAVEFORMATEX. Most tests fill a
 * record through FillType, which gets its block from ReserveFormat, then call one helper and read
 * the fields back. OwnedMediaType frees its contents on destruction, while plain records are
 * cleaned up by the test. The fixture compares the count of outstanding task blocks before and
 * after each test, so a leak or a surplus free shows there. A failing allocation has to be armed
 * after the setup, directly before the call under test, because the setup allocates too.
 */
#include "framework/media_type.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/linux/public/test_hooks.h"

namespace tacitune {
namespace {

// These two stand for a value that differs from the audio GUIDs; kVideo also serves as a foreign
// subtype.
constexpr GUID kVideo{0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID kOtherFormat{0x7e57f00d, 0xc356, 0x11ce, {0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5b}};

// An attached object that only counts its references, by hand on purpose:
// it lives on the test's stack and is never destroyed through Release.
class CountedObject final : public IUnknown {
 public:
  HRESULT TT_STDCALL QueryInterface(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG TT_STDCALL AddRef() override { return static_cast<ULONG>(++references); }
  ULONG TT_STDCALL Release() override { return static_cast<ULONG>(--references); }
  // Starts at one for the test itself. A count of 2 therefore means one media type holds the
  // object, and 1 means none does.
  int references = 1;
};

// Every test ends with no task memory left behind and the injection off.
class MediaTypeTest : public ::testing::Test {
 protected:
  void SetUp() override { blocks_before_ = TacitunePlatformTaskBlocksOutstanding(); }
  void TearDown() override {
    TacitunePlatformFailTaskAllocation(0);
    // The locals of the test body are gone by now, so blocks held by an OwnedMediaType have been
    // freed and the count must be back at its start.
    EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), blocks_before_) << "task memory leaked";
  }

  // A full audio type with a format block holding `bytes`.
  static void FillType(AM_MEDIA_TYPE& type, const std::vector<BYTE>& bytes) {
    // ResetType overwrites without freeing, which makes an uninitialised record acceptable here. A
    // type that already owns a block or an object must not be passed in, as both would be lost.
    ResetType(type);
    type.majortype = MEDIATYPE_Audio;
    type.subtype = MEDIASUBTYPE_PCM;
    type.formattype = FORMAT_WaveFormatEx;
    BYTE* block = ReserveFormat(type, static_cast<ULONG>(bytes.size()));
    // For an empty vector ReserveFormat returns null as its normal result, so null counts as a
    // failure only when bytes were asked for.
    ASSERT_TRUE(bytes.empty() || block != nullptr);
    if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
  }

  LONG blocks_before_ = 0;
};

// A consistent PCM description: two channels of 16 bits make a block of 4 bytes, and 22050 blocks
// a second make 88200 bytes a second. The block size is what BuildAudioType must report as the
// sample size.
WAVEFORMATEX StereoPcm() {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = 22050;
  format.nAvgBytesPerSec = 88200;
  format.nBlockAlign = 4;
  format.wBitsPerSample = 16;
  format.cbSize = 0;
  return format;
}

TEST_F(MediaTypeTest, NewTypeHasTheDefaults) {
  OwnedMediaType type;
  EXPECT_EQ(type.majortype, GUID_NULL);
  EXPECT_EQ(type.subtype, GUID_NULL);
  EXPECT_EQ(type.formattype, GUID_NULL);
  EXPECT_EQ(type.bFixedSizeSamples, TRUE);
  EXPECT_EQ(type.bTemporalCompression, FALSE);
  EXPECT_EQ(type.lSampleSize, 1u);
  EXPECT_EQ(type.pUnk, nullptr);
  EXPECT_EQ(type.cbFormat, 0u);
  EXPECT_EQ(type.pbFormat, nullptr);
  // Null major and format types make a fresh record partial.
  EXPECT_TRUE(IsPartialType(type));
}

TEST_F(MediaTypeTest, ResetTypeOverwritesWithoutReleasing) {
  CountedObject object;
  // A plain record, because the test needs contents that no destructor releases. The block pointer
  // is saved before the reset, which clears the record's copy of it, so that the block can still
  // be freed at the end.
  AM_MEDIA_TYPE type;
  FillType(type, {1, 2, 3});
  type.pUnk = &object;
  BYTE* block = type.pbFormat;
  ResetType(type);
  EXPECT_EQ(object.references, 1) << "not released";
  EXPECT_EQ(type.pbFormat, nullptr);
  EXPECT_EQ(type.lSampleSize, 1u);
  CoTaskMemFree(block);
}

TEST_F(MediaTypeTest, CopyIsDeepAndCountsTheAttachedObject) {
  CountedObject object;
  OwnedMediaType source;
  FillType(source, {1, 2, 3, 4});
  source.lSampleSize = 4;
  source.bTemporalCompression = TRUE;
  source.pUnk = &object;
  object.AddRef();  // the source's reference
  {
    // The count goes from 2, the test's and the source's, to 3.
    OwnedMediaType copy(source);
    EXPECT_EQ(object.references, 3) << "exactly one reference added";
    EXPECT_NE(copy.pbFormat, source.pbFormat);
    ASSERT_EQ(copy.cbFormat, 4u);
    EXPECT_EQ(std::memcmp(copy.pbFormat, source.pbFormat, 4), 0);
    EXPECT_EQ(copy.lSampleSize, 4u);
    EXPECT_EQ(copy.bTemporalCompression, TRUE);
    EXPECT_EQ(copy.pUnk, &object);
    // Releasing also clears the fields. The copy's destructor runs at the closing brace and must
    // find nothing left, or the count after the scope would drop to 1.
    ReleaseTypeContents(copy);
    EXPECT_EQ(object.references, 2) << "releasing the copy's contents removes it";
    EXPECT_EQ(copy.pUnk, nullptr);
    EXPECT_EQ(copy.cbFormat, 0u);
    EXPECT_EQ(copy.pbFormat, nullptr);
  }
  EXPECT_EQ(object.references, 2);
}

TEST_F(MediaTypeTest, CopyWithoutTaskMemoryCompletesWithoutABlock) {
  CountedObject object;
  OwnedMediaType source;
  FillType(source, {9, 9});
  source.pUnk = &object;
  object.AddRef();
  OwnedMediaType copy;
  // Armed after FillType, so the first allocation to fail is the one for the copy's format block.
  TacitunePlatformFailTaskAllocation(1);
  copy = source;
  EXPECT_EQ(copy.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(copy.formattype, FORMAT_WaveFormatEx);
  // The size falls to zero together with the missing block, so the copy never claims bytes it does
  // not have. Assignment has no way to report this; a caller has to compare cbFormat to notice it.
  EXPECT_EQ(copy.cbFormat, 0u);
  EXPECT_EQ(copy.pbFormat, nullptr);
  EXPECT_EQ(copy.pUnk, &object);
  EXPECT_EQ(object.references, 3);
}

TEST_F(MediaTypeTest, CopyOfATypeWithoutBlockIgnoresItsBlockPointer) {
  AM_MEDIA_TYPE source;
  ResetType(source);
  BYTE stray = 0;
  source.pbFormat = &stray;  // not a block: cbFormat is 0
  // The size decides whether there is a block. With zero, the address of a stack variable is
  // carried along but neither read nor freed.
  OwnedMediaType copy(source);
  EXPECT_EQ(copy.cbFormat, 0u);
  EXPECT_EQ(copy.pbFormat, &stray) << "the pointer is copied as a field";
  // Destruction must neither free it nor crash.
}

TEST_F(MediaTypeTest, AssignmentReplacesContentsAndSelfAssignmentDoesNothing) {
  CountedObject first_object;
  CountedObject second_object;
  OwnedMediaType first;
  FillType(first, {1});
  first.pUnk = &first_object;
  first_object.AddRef();
  OwnedMediaType second;
  FillType(second, {2, 2});
  second.pUnk = &second_object;
  second_object.AddRef();

  BYTE* block = first.pbFormat;
  const OwnedMediaType& same = first;  // through an alias, as real code meets it
  // The two lines reach the assignment from OwnedMediaType and the one from AM_MEDIA_TYPE. Both
  // have to recognise their own address, since releasing the old contents first would destroy the
  // source before it is copied.
  first = same;
  first = static_cast<const AM_MEDIA_TYPE&>(first);
  EXPECT_EQ(first.pbFormat, block) << "no free, no copy";
  EXPECT_EQ(first_object.references, 2) << "no extra reference";

  first = second;
  // Back to the test's own reference. The second object now has three: the test's, second's and
  // first's.
  EXPECT_EQ(first_object.references, 1) << "the old object is released";
  EXPECT_EQ(second_object.references, 3);
  ASSERT_EQ(first.cbFormat, 2u);
  EXPECT_EQ(first.pbFormat[1], 2);
}

TEST_F(MediaTypeTest, DeleteTaskTypeFreesContentsAndRecord) {
  // A null record is accepted and nothing happens.
  DeleteTaskType(nullptr);
  CountedObject object;
  // The record itself must come from task memory, because DeleteTaskType frees it there after its
  // contents.
  auto* record = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  ASSERT_NE(record, nullptr);
  FillType(*record, {1, 2, 3});
  record->pUnk = &object;
  object.AddRef();
  DeleteTaskType(record);
  EXPECT_EQ(object.references, 1);
  // The fixture checks that both blocks were freed.
}

TEST_F(MediaTypeTest, SameTypeComparesTypesAndFormatOnly) {
  CountedObject object;
  // Both types start with equal GUIDs and bytes, and the fields set next differ on purpose. They
  // stay different in the table below, so each failed comparison there is due to the one changed
  // field.
  OwnedMediaType a;
  OwnedMediaType b;
  FillType(a, {1, 2, 3});
  FillType(b, {1, 2, 3});
  a.lSampleSize = 4;
  b.bFixedSizeSamples = FALSE;
  b.bTemporalCompression = TRUE;
  b.pUnk = &object;
  object.AddRef();
  EXPECT_TRUE(SameType(a, b)) << "sample size, flags and pUnk take no part";

  struct Case {
    const char* what;
    // A plain function pointer suffices, as the lambdas in the table capture nothing.
    void (*change)(AM_MEDIA_TYPE&);
  };
  const Case differences[] = {
      {"major type", [](AM_MEDIA_TYPE& t) { t.majortype = kVideo; }},
      {"subtype", [](AM_MEDIA_TYPE& t) { t.subtype = GUID_NULL; }},
      {"format type", [](AM_MEDIA_TYPE& t) { t.formattype = kOtherFormat; }},
      {"format byte", [](AM_MEDIA_TYPE& t) { t.pbFormat[2] = 7; }},
      {"format size", [](AM_MEDIA_TYPE& t) { t.cbFormat = 2; }},
  };
  for (const Case& c : differences) {
    // A fresh copy for each case keeps the changes from adding up. Comparing in both directions
    // shows that the order of the arguments does not matter.
    OwnedMediaType changed(b);
    ULONG size = changed.cbFormat;
    c.change(changed);
    EXPECT_FALSE(SameType(a, changed)) << c.what;
    EXPECT_FALSE(SameType(changed, a)) << c.what;
    changed.cbFormat = size;  // so the block is freed in full
  }
}

TEST_F(MediaTypeTest, SameTypeIgnoresBlockPointersWithoutABlock) {
  AM_MEDIA_TYPE a;
  AM_MEDIA_TYPE b;
  ResetType(a);
  ResetType(b);
  a.majortype = b.majortype = MEDIATYPE_Audio;
  BYTE x = 1;
  BYTE y = 2;
  // The bytes behind the pointers differ, but cbFormat is zero in both records, so neither the
  // addresses nor the bytes may be compared.
  a.pbFormat = &x;
  b.pbFormat = &y;
  EXPECT_TRUE(SameType(a, b));
}

TEST_F(MediaTypeTest, MatchesPatternTreatsOnlyThePatternsNullGuidsAsWildcards) {
  OwnedMediaType type;
  FillType(type, {1, 2, 3});

  // One pattern and the expected answer. The block belongs to the pattern; the type it is held
  // against stays the same for all cases.
  struct Case {
    const char* what;
    GUID major;
    GUID sub;
    GUID format;
    std::vector<BYTE> block;
    bool matches;
  };
  // The format block takes part only when the pattern names a format type. That is why {7, 7}
  // matches under a null format type, while {1, 2} and {1, 2, 4} fail under FORMAT_WaveFormatEx.
  const Case cases[] = {
      {"all wildcards", GUID_NULL, GUID_NULL, GUID_NULL, {}, true},
      {"format wildcard skips the block", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, GUID_NULL, {7, 7}, true},
      {"exact", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {1, 2, 3}, true},
      {"subtype wildcard", MEDIATYPE_Audio, GUID_NULL, FORMAT_WaveFormatEx, {1, 2, 3}, true},
      {"other major type", kVideo, GUID_NULL, GUID_NULL, {}, false},
      {"other subtype", GUID_NULL, kVideo, GUID_NULL, {}, false},
      {"other format type", GUID_NULL, GUID_NULL, kOtherFormat, {1, 2, 3}, false},
      {"other block size", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {1, 2}, false},
      {"other block bytes", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {1, 2, 4}, false},
  };
  for (const Case& c : cases) {
    OwnedMediaType pattern;
    // FillType writes the audio GUIDs, so it must run before the case's own GUIDs are set.
    FillType(pattern, c.block);
    pattern.majortype = c.major;
    pattern.subtype = c.sub;
    pattern.formattype = c.format;
    EXPECT_EQ(MatchesPattern(type, pattern), c.matches) << c.what;
  }
}

TEST_F(MediaTypeTest, NullGuidInTheTypeIsNoWildcard) {
  OwnedMediaType type;
  type.majortype = MEDIATYPE_Audio;  // subtype GUID_NULL
  OwnedMediaType pattern;
  pattern.majortype = MEDIATYPE_Audio;
  pattern.subtype = MEDIASUBTYPE_PCM;
  // Matching is one-sided: the type's null subtype is an ordinary value that differs from PCM.
  // Only when the pattern's subtype is null, as below, does it stop counting.
  EXPECT_FALSE(MatchesPattern(type, pattern));
  pattern.subtype = GUID_NULL;
  EXPECT_TRUE(MatchesPattern(type, pattern));

  // Both without a block and with equal format types: a match.
  type.formattype = pattern.formattype = FORMAT_WaveFormatEx;
  EXPECT_TRUE(MatchesPattern(type, pattern));
}

TEST_F(MediaTypeTest, IsPartialTypeLooksAtMajorAndFormatTypeOnly) {
  OwnedMediaType type;
  type.majortype = MEDIATYPE_Audio;
  EXPECT_TRUE(IsPartialType(type));
  type.formattype = FORMAT_WaveFormatEx;
  // A partial type has a null major type or a null format type.
  EXPECT_FALSE(IsPartialType(type)) << "a null subtype does not make it partial";
  type.majortype = GUID_NULL;
  EXPECT_TRUE(IsPartialType(type));
}

TEST_F(MediaTypeTest, ReserveFormatOfTheCurrentSizeAllocatesNothing) {
  OwnedMediaType type;
  BYTE* block = ReserveFormat(type, 8);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(type.cbFormat, 8u);
  TacitunePlatformFailTaskAllocation(1);  // any allocation would fail
  EXPECT_EQ(ReserveFormat(type, 8), block);
  EXPECT_EQ(type.pbFormat, block);
  // The injection is still armed: nothing was allocated.
  void* probe = CoTaskMemAlloc(1);
  // This probe takes the failure that was armed above. Had the second ReserveFormat allocated, it
  // would have used up the failure itself and the probe would have succeeded. Freeing null is
  // harmless.
  EXPECT_EQ(probe, nullptr);
  CoTaskMemFree(probe);
}

TEST_F(MediaTypeTest, ReserveFormatReplacesTheBlock) {
  OwnedMediaType type;
  ASSERT_NE(ReserveFormat(type, 4), nullptr);
  // Counted with the four-byte block in place, so an equal count later means one block came and
  // one went.
  const LONG blocks = TacitunePlatformTaskBlocksOutstanding();
  BYTE* bigger = ReserveFormat(type, 32);
  ASSERT_NE(bigger, nullptr);
  EXPECT_EQ(type.cbFormat, 32u);
  EXPECT_EQ(type.pbFormat, bigger);
  EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), blocks) << "the old block is freed";
  BYTE* smaller = ReserveFormat(type, 2);
  ASSERT_NE(smaller, nullptr);
  EXPECT_EQ(type.cbFormat, 2u);
  std::memset(smaller, 0xab, 2);
}

TEST_F(MediaTypeTest, ReserveFormatWithoutTaskMemoryLeavesTheTypeUnchanged) {
  OwnedMediaType type;
  BYTE* block = ReserveFormat(type, 16);
  ASSERT_NE(block, nullptr);

  TacitunePlatformFailTaskAllocation(1);
  // The request for 4 bytes succeeds although cbFormat stays 16, so a caller must not take the
  // size it asked for as the size it got.
  EXPECT_EQ(ReserveFormat(type, 4), block) << "a smaller size makes do with the larger block";
  EXPECT_EQ(type.cbFormat, 16u);
  EXPECT_EQ(type.pbFormat, block);

  TacitunePlatformFailTaskAllocation(1);
  // The old 16 bytes are too few for 64, so null comes back. The type still owns its block and
  // remains usable; null does not mean that it is empty.
  EXPECT_EQ(ReserveFormat(type, 64), nullptr);
  EXPECT_EQ(type.cbFormat, 16u);
  EXPECT_EQ(type.pbFormat, block);

  OwnedMediaType empty;
  TacitunePlatformFailTaskAllocation(1);
  EXPECT_EQ(ReserveFormat(empty, 18), nullptr);
  EXPECT_EQ(empty.cbFormat, 0u);
}

TEST_F(MediaTypeTest, ReserveFormatOfNoBytesLeavesNoBlock) {
  OwnedMediaType type;
  ASSERT_NE(ReserveFormat(type, 8), nullptr);
  // Null is the regular answer to a request for zero bytes, so the return value alone does not
  // tell success from a shortage.
  EXPECT_EQ(ReserveFormat(type, 0), nullptr);
  EXPECT_EQ(type.cbFormat, 0u);
  EXPECT_EQ(type.pbFormat, nullptr);
  // The fixture checks that the old block was freed and none was leaked.
}

TEST_F(MediaTypeTest, SizeWithoutABlockIsNeitherReadNorCopied) {
  AM_MEDIA_TYPE careless;
  ResetType(careless);
  careless.majortype = MEDIATYPE_Audio;
  careless.subtype = MEDIASUBTYPE_PCM;
  careless.formattype = FORMAT_WaveFormatEx;
  careless.cbFormat = 18;  // and no block
  OwnedMediaType proper;
  // Eighteen zero bytes, the same size the careless record claims. A comparison by size alone
  // would go on to read through the null pointer.
  FillType(proper, std::vector<BYTE>(18, 0));

  // The copy is put right: its size becomes zero to agree with the missing block.
  OwnedMediaType copy(careless);
  EXPECT_EQ(copy.cbFormat, 0u);
  EXPECT_EQ(copy.pbFormat, nullptr);
  EXPECT_FALSE(SameType(careless, proper));
  EXPECT_FALSE(SameType(proper, careless));
  EXPECT_TRUE(SameType(careless, careless));
  EXPECT_FALSE(MatchesPattern(careless, proper));
  EXPECT_FALSE(MatchesPattern(proper, careless));
}

TEST_F(MediaTypeTest, BuildAudioTypeForStereoPcm) {
  WAVEFORMATEX format = StereoPcm();
  // If this were honoured, the block would be 18 + 22 = 40 bytes long. The result has 18 and a
  // stored cbSize of zero.
  format.cbSize = 22;  // not read for PCM
  OwnedMediaType type;
  ASSERT_EQ(BuildAudioType(format, type, true), S_OK);
  EXPECT_EQ(type.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(type.subtype, MEDIASUBTYPE_PCM);
  EXPECT_EQ(type.formattype, FORMAT_WaveFormatEx);
  EXPECT_EQ(type.bFixedSizeSamples, TRUE);
  EXPECT_EQ(type.bTemporalCompression, FALSE);
  EXPECT_EQ(type.lSampleSize, 4u);
  EXPECT_EQ(type.pUnk, nullptr);
  ASSERT_EQ(type.cbFormat, 18u);
  WAVEFORMATEX stored;
  std::memcpy(&stored, type.pbFormat, sizeof stored);
  EXPECT_EQ(stored.cbSize, 0);
  // Compares the fields in front of cbSize, which starts at offset 16 and is meant to differ.
  EXPECT_EQ(std::memcmp(type.pbFormat, &format, 16), 0);
  EXPECT_FALSE(IsPartialType(type));
}

TEST_F(MediaTypeTest, BuildAudioTypeReadsOnlySixteenBytesOfAPcmRecord) {
  // A 16-byte PCM record at the very end of a buffer.
  std::vector<BYTE> buffer(16);
  WAVEFORMATEX full = StereoPcm();
  std::memcpy(buffer.data(), &full, 16);
  OwnedMediaType type;
  // The buffer ends where cbSize would begin, so the tag has to be checked before that field is
  // touched. The last two bytes of the result are written as zero, not copied.
  ASSERT_EQ(BuildAudioType(*reinterpret_cast<const WAVEFORMATEX*>(buffer.data()), type, true), S_OK);
  ASSERT_EQ(type.cbFormat, 18u);
  EXPECT_EQ(std::memcmp(type.pbFormat, buffer.data(), 16), 0);
  EXPECT_EQ(type.pbFormat[16], 0);
  EXPECT_EQ(type.pbFormat[17], 0);
}

TEST_F(MediaTypeTest, BuildAudioTypeForAnotherTagCopiesTheExtraBytes) {
  // Tag 0x0055 with cbSize 4: a 22-byte block equal to the source's first
  // 22 bytes.
  std::vector<BYTE> source(26, 0xee);
  WAVEFORMATEX header{};
  header.wFormatTag = 0x0055;
  header.nChannels = 1;
  header.nBlockAlign = 1;
  header.cbSize = 4;
  // The header takes 18 bytes and the four extra bytes follow directly, giving 18 + 4 = 22. The
  // remaining 0xee bytes lie beyond the record and must not be copied.
  std::memcpy(source.data(), &header, sizeof header);
  for (int i = 0; i < 4; ++i) source[18 + i] = static_cast<BYTE>(i + 1);
  OwnedMediaType type;
  ASSERT_EQ(BuildAudioType(*reinterpret_cast<const WAVEFORMATEX*>(source.data()), type, true), S_OK);
  ASSERT_EQ(type.cbFormat, 22u);
  EXPECT_EQ(std::memcmp(type.pbFormat, source.data(), 22), 0);
  // For a tag other than PCM the subtype carries the tag in its first field, with the rest fixed.
  const GUID expected_subtype{0x00000055, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
  EXPECT_EQ(type.subtype, expected_subtype);
  // Taken from nBlockAlign, which is 1 here and 4 for the stereo format.
  EXPECT_EQ(type.lSampleSize, 1u);
}

TEST_F(MediaTypeTest, BuildAudioTypeWithoutFlagLeavesTheReservedBlock) {
  OwnedMediaType type;
  BYTE* block = ReserveFormat(type, 18);
  ASSERT_NE(block, nullptr);
  const LONG blocks = TacitunePlatformTaskBlocksOutstanding();
  const WAVEFORMATEX format = StereoPcm();
  std::memcpy(block, &format, 18);
  // With the flag off the caller has already filled the block, and the call sets only the other
  // fields. Same pointer, same size and same block count show that it was not replaced.
  ASSERT_EQ(BuildAudioType(format, type, false), S_OK);
  EXPECT_EQ(type.pbFormat, block);
  EXPECT_EQ(type.cbFormat, 18u);
  EXPECT_EQ(type.subtype, MEDIASUBTYPE_PCM);
  EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), blocks);
}

TEST_F(MediaTypeTest, BuildAudioTypeWithoutTaskMemoryReportsOutOfMemory) {
  OwnedMediaType type;
  TacitunePlatformFailTaskAllocation(1);
  // The GUIDs and the sample size are set even though the block is missing, so the type would not
  // count as partial. A caller has to go by the result code.
  EXPECT_EQ(BuildAudioType(StereoPcm(), type, true), E_OUTOFMEMORY);
  EXPECT_EQ(type.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(type.subtype, MEDIASUBTYPE_PCM);
  EXPECT_EQ(type.formattype, FORMAT_WaveFormatEx);
  EXPECT_EQ(type.lSampleSize, 4u);
  EXPECT_EQ(type.cbFormat, 0u);
  EXPECT_EQ(type.pbFormat, nullptr);
}

}  // namespace
}  // namespace tacitune
