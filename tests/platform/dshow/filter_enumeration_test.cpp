// The filter mappers' answers to "which filters match": the matching rules
// of IFilterMapper2 and IFilterMapper over a set of registered filters, the
// enumerators, the monikers and their property bags.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kit/ref_ptr.h"
#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"
#include "tests/support/com_apartment.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/wide_text.h"

namespace tacitune::testing {
namespace {

using Names = std::vector<std::string>;

constexpr GUID kVideo{0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID kVideoFormat{0x12345678, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
// SetUp registers one filter under each of these two categories but creates neither of them. Until
// CreateCategory lists them, a search passes over Categorised and Quiet.
constexpr CLSID kCategory{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kQuietCategory{0x87654321, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

const REGPINTYPES kPcm[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const REGPINTYPES kAnyAudio[] = {{&MEDIATYPE_Audio, &GUID_NULL}};
const REGPINTYPES kVideoTypes[] = {{&kVideo, &kVideoFormat}};

// REGFILTERPINS wants the rendered flag before the output flag, the reverse of this parameter
// list. The name and the types are stored as pointers, not copied, so callers pass literals and
// the static tables above. Zero types with a null table is a valid pin.
REGFILTERPINS Pin(const char16_t* name, bool output, bool rendered, UINT type_count, const REGPINTYPES* types) {
  return {const_cast<WCHAR*>(name), rendered, output, FALSE, FALSE, nullptr, nullptr, type_count, types};
}

// The registered set: name, class id (its text orders equal merits), merit
// and pins. All in the legacy category unless said otherwise.
struct Registration {
  const char16_t* name;
  CLSID clsid;
  DWORD merit;
  std::vector<REGFILTERPINS> pins;
  const CLSID* category = nullptr;
};

// The merits and ids together fix the expected orders. Source and Untyped both have MERIT_NORMAL,
// so ids 1 and 2 put Source first; Categorised and Quiet tie at MERIT_PREFERRED, and ids 6 and 7
// decide. Changing either value can reorder the lists in the tests below.
std::vector<Registration> Registrations() {
  // Only the first field varies, so the text order of the ids is their number order. id(1) reads
  // {00000001-0000-0000-0000-000000000001}, the text the property bag test expects.
  auto id = [](std::uint32_t n) { return CLSID{n, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}}; };
  return {
      {u"Source", id(1), MERIT_NORMAL, {Pin(u"Out", true, false, 1, kPcm)}},
      {u"Untyped", id(2), MERIT_NORMAL, {Pin(u"Out", true, false, 0, nullptr)}},
      {u"Wildcard", id(3), MERIT_UNLIKELY, {Pin(u"Out", true, false, 1, kAnyAudio)}},
      {u"Renderer", id(4), MERIT_PREFERRED, {Pin(u"In", false, true, 1, kPcm)}},
      {u"Transform",
       id(5),
       MERIT_DO_NOT_USE,
       {Pin(u"In", false, false, 1, kPcm), Pin(u"Out", true, false, 1, kVideoTypes)}},
      {u"Categorised", id(6), MERIT_PREFERRED, {Pin(u"Out", true, false, 1, kPcm)}, &kCategory},
      {u"Quiet", id(7), MERIT_PREFERRED, {Pin(u"Out", true, false, 1, kPcm)}, &kQuietCategory},
  };
}

// Each test starts with the seven registrations in a sandboxed registry and one mapper of each
// interface. SetUp writes through IFilterMapper2 alone, so what IFilterMapper finds was stored by
// the newer interface.
class FilterEnumerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(com_.result(), S_OK);
    ASSERT_EQ(
        CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper2_.PutVoid()),
        S_OK);
    ASSERT_EQ(
        CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper, mapper1_.PutVoid()),
        S_OK);
    for (const Registration& r : Registrations()) {
      REGFILTER2 description{};
      description.dwVersion = 1;
      description.dwMerit = r.merit;
      description.cPins = static_cast<ULONG>(r.pins.size());
      description.rgPins = r.pins.data();
      ASSERT_EQ(mapper2_->RegisterFilter(r.clsid, r.name, nullptr, r.category, nullptr, &description), S_OK);
    }
  }

  // The friendly names of what an IEnumMoniker gives, in its order.
  static Names Read(IEnumMoniker* monikers) {
    Names names;
    RefPtr<IMoniker> moniker;
    while (monikers->Next(1, moniker.Put(), nullptr) == S_OK) {
      RefPtr<IPropertyBag> bag;
      EXPECT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()), S_OK);
      VARIANT value;
      VariantInit(&value);
      EXPECT_EQ(bag->Read(u"FriendlyName", &value, nullptr), S_OK);
      // bstrVal has a meaning only when the variant holds a string. Another type becomes a marker
      // that equals no filter name, so the list comparison fails. The text is turned into a
      // std::string before VariantClear frees the BSTR.
      names.push_back(value.vt == VT_BSTR ? Narrow(value.bstrVal) : "<not a string>");
      VariantClear(&value);
    }
    return names;
  }

  // Members are destroyed in reverse order, so both mappers are released while COM is still
  // initialised, and the sandbox goes last.
  RegistrySandbox sandbox_;
  ComApartment com_;
  RefPtr<IFilterMapper2> mapper2_;
  RefPtr<IFilterMapper> mapper1_;
};

TEST_F(FilterEnumerationTest, Mapper2MatchesByMeritPinsAndTypesHighestMeritFirst) {
  // The request arrays are flat, major type then subtype, and the count passed with them is in
  // pairs: video_or_pcm holds four GUIDs and goes with a count of 2.
  const GUID pcm[] = {MEDIATYPE_Audio, MEDIASUBTYPE_PCM};
  const GUID any_audio[] = {MEDIATYPE_Audio, GUID_NULL};
  const GUID any_type[] = {GUID_NULL, GUID_NULL};
  const GUID video_or_pcm[] = {kVideo, kVideoFormat, MEDIATYPE_Audio, MEDIASUBTYPE_PCM};
  // No filter here registers a medium. An inexact search lets that pass and still gives Source and
  // Wildcard, while an exact one matches nothing.
  const REGPINMEDIUM medium{};
  const CLSID pin_category = kCategory;
  struct Case {
    const char* what;
    // An exact search drops the wildcards of the registered side but keeps those of the request:
    // PCM finds Source and not Wildcard, while audio with a null subtype still finds both.
    BOOL exact;
    DWORD merit;
    BOOL input_needed;
    DWORD input_count;
    const GUID* input_types;
    // TRUE limits the input match to rendered pins. FALSE does not ask for the opposite: a search
    // for a PCM input still gives Renderer beside Transform.
    BOOL render;
    BOOL output_needed;
    DWORD output_count;
    const GUID* output_types;
    const REGPINMEDIUM* output_medium;
    const CLSID* output_category;
    Names expected;
  };
  // Untyped shows the difference between a count of 0 and one null pair: the first accepts its
  // output pin, the second needs a registered type to compare and passes it over. Categorised and
  // Quiet appear in no row, as their categories are not listed.
  const Case cases[] = {
      {"anything",
       FALSE,
       0,
       FALSE,
       0,
       nullptr,
       FALSE,
       FALSE,
       0,
       nullptr,
       nullptr,
       nullptr,
       {"Renderer", "Source", "Untyped", "Wildcard", "Transform"}},
      {"PCM output", FALSE, 0, FALSE, 0, nullptr, FALSE, TRUE, 1, pcm, nullptr, nullptr, {"Source", "Wildcard"}},
      {"PCM output without the pin flag",
       FALSE,
       0,
       FALSE,
       0,
       nullptr,
       FALSE,
       FALSE,
       1,
       pcm,
       nullptr,
       nullptr,
       {"Source", "Wildcard"}},
      {"PCM output, exactly", TRUE, 0, FALSE, 0, nullptr, FALSE, TRUE, 1, pcm, nullptr, nullptr, {"Source"}},
      {"any audio output, exactly",
       TRUE,
       0,
       FALSE,
       0,
       nullptr,
       FALSE,
       TRUE,
       1,
       any_audio,
       nullptr,
       nullptr,
       {"Source", "Wildcard"}},
      {"any output",
       FALSE,
       0,
       FALSE,
       0,
       nullptr,
       FALSE,
       TRUE,
       0,
       nullptr,
       nullptr,
       nullptr,
       {"Source", "Untyped", "Wildcard", "Transform"}},
      {"an output of any type: a pin without types does not match",
       FALSE,
       0,
       FALSE,
       0,
       nullptr,
       FALSE,
       TRUE,
       1,
       any_type,
       nullptr,
       nullptr,
       {"Source", "Wildcard", "Transform"}},
      {"either of two pairs",
       FALSE,
       0,
       FALSE,
       0,
       nullptr,
       FALSE,
       TRUE,
       2,
       video_or_pcm,
       nullptr,
       nullptr,
       {"Source", "Wildcard", "Transform"}},
      {"a rendered PCM input", FALSE, 0, TRUE, 1, pcm, TRUE, FALSE, 0, nullptr, nullptr, nullptr, {"Renderer"}},
      {"a PCM input", FALSE, 0, TRUE, 1, pcm, FALSE, FALSE, 0, nullptr, nullptr, nullptr, {"Renderer", "Transform"}},
      {"an input and an output", FALSE, 0, TRUE, 0, nullptr, FALSE, TRUE, 0, nullptr, nullptr, nullptr, {"Transform"}},
      {"at least MERIT_NORMAL",
       FALSE,
       MERIT_NORMAL,
       FALSE,
       0,
       nullptr,
       FALSE,
       TRUE,
       0,
       nullptr,
       nullptr,
       nullptr,
       {"Source", "Untyped"}},
      {"at least MERIT_DO_NOT_USE",
       FALSE,
       MERIT_DO_NOT_USE,
       TRUE,
       1,
       pcm,
       FALSE,
       FALSE,
       0,
       nullptr,
       nullptr,
       nullptr,
       {"Renderer", "Transform"}},
      {"just above MERIT_DO_NOT_USE",
       FALSE,
       MERIT_DO_NOT_USE + 1,
       TRUE,
       1,
       pcm,
       FALSE,
       FALSE,
       0,
       nullptr,
       nullptr,
       nullptr,
       {"Renderer"}},
      {"a medium: unregistered is a wildcard",
       FALSE,
       0,
       FALSE,
       0,
       nullptr,
       FALSE,
       TRUE,
       1,
       pcm,
       &medium,
       nullptr,
       {"Source", "Wildcard"}},
      {"a medium, exactly", TRUE, 0, FALSE, 0, nullptr, FALSE, TRUE, 1, pcm, &medium, nullptr, {}},
      {"a pin category, exactly", TRUE, 0, FALSE, 0, nullptr, FALSE, TRUE, 0, nullptr, nullptr, &pin_category, {}},
  };
  for (const Case& c : cases) {
    RefPtr<IEnumMoniker> monikers;
    // The two nulls before c.render are the input medium and the input pin category, which no row
    // varies. A search without matches still succeeds and gives an enumerator, an empty one.
    ASSERT_EQ(mapper2_->EnumMatchingFilters(monikers.Put(), 0, c.exact, c.merit, c.input_needed, c.input_count,
                                            c.input_types, nullptr, nullptr, c.render, c.output_needed, c.output_count,
                                            c.output_types, c.output_medium, c.output_category),
              S_OK)
        << c.what;
    EXPECT_EQ(Read(monikers.Get()), c.expected) << c.what;
  }
  EXPECT_EQ(mapper2_->EnumMatchingFilters(nullptr, 0, FALSE, 0, FALSE, 0, nullptr, nullptr, nullptr, FALSE, FALSE, 0,
                                          nullptr, nullptr, nullptr),
            E_POINTER);
}

TEST_F(FilterEnumerationTest, OnlyListedCategoriesAreSearchedAndTheirMeritCounts) {
  auto find = [&](DWORD merit) {
    const GUID pcm[] = {MEDIATYPE_Audio, MEDIASUBTYPE_PCM};
    RefPtr<IEnumMoniker> monikers;
    EXPECT_EQ(mapper2_->EnumMatchingFilters(monikers.Put(), 0, FALSE, merit, FALSE, 0, nullptr, nullptr, nullptr, FALSE,
                                            TRUE, 1, pcm, nullptr, nullptr),
              S_OK);
    // The null check keeps a failed search from being dereferenced, since the EXPECT above does
    // not leave the lambda.
    return monikers ? Read(monikers.Get()) : Names{};
  };
  // Neither category is listed yet.
  EXPECT_EQ(find(0), (Names{"Source", "Wildcard"}));
  // Listing is enough: the filters were registered in SetUp, before either category was created,
  // and the next search finds them without another registration.
  ASSERT_EQ(mapper2_->CreateCategory(kCategory, MERIT_NORMAL, u"Sources"), S_OK);
  ASSERT_EQ(mapper2_->CreateCategory(kQuietCategory, MERIT_DO_NOT_USE, u"Hidden sources"), S_OK);
  // A category's merit does not order its filters. Quiet comes second by its own MERIT_PREFERRED,
  // though its category has only MERIT_DO_NOT_USE.
  EXPECT_EQ(find(0), (Names{"Categorised", "Quiet", "Source", "Wildcard"}));
  // Above MERIT_DO_NOT_USE a category of that merit is passed over.
  EXPECT_EQ(find(MERIT_DO_NOT_USE + 1), (Names{"Categorised", "Source", "Wildcard"}));
}

TEST_F(FilterEnumerationTest, Mapper1MatchesLegacyFiltersWithWildcardsOnBothSides) {
  struct Case {
    const char* what;
    DWORD merit;
    BOOL input_needed;
    // The types are passed by value, one pair a side, so there is no count to say that none is
    // given. GUID_NULL takes that part: a null pair matches Untyped here, while IFilterMapper2
    // passes it over for the same pair.
    GUID input_major, input_subtype;
    BOOL render;
    BOOL output_needed;
    GUID output_major, output_subtype;
    Names expected;
  };
  const Case cases[] = {
      {"PCM output",
       0,
       FALSE,
       GUID_NULL,
       GUID_NULL,
       FALSE,
       TRUE,
       MEDIATYPE_Audio,
       MEDIASUBTYPE_PCM,
       {"Source", "Wildcard"}},
      {"any audio output",
       0,
       FALSE,
       GUID_NULL,
       GUID_NULL,
       FALSE,
       TRUE,
       MEDIATYPE_Audio,
       GUID_NULL,
       {"Source", "Wildcard"}},
      {"any output at MERIT_NORMAL",
       MERIT_NORMAL,
       FALSE,
       GUID_NULL,
       GUID_NULL,
       FALSE,
       TRUE,
       GUID_NULL,
       GUID_NULL,
       {"Source", "Untyped"}},
      {"a rendered input", 0, TRUE, GUID_NULL, GUID_NULL, TRUE, FALSE, GUID_NULL, GUID_NULL, {"Renderer"}},
      {"a PCM input and a video output",
       0,
       TRUE,
       MEDIATYPE_Audio,
       MEDIASUBTYPE_PCM,
       FALSE,
       TRUE,
       kVideo,
       GUID_NULL,
       {"Transform"}},
  };
  for (const Case& c : cases) {
    RefPtr<IEnumRegFilters> records;
    ASSERT_EQ(mapper1_->EnumMatchingFilters(records.Put(), c.merit, c.input_needed, c.input_major, c.input_subtype,
                                            c.render, c.output_needed, c.output_major, c.output_subtype),
              S_OK)
        << c.what;
    Names names;
    REGFILTER* record = nullptr;
    // The caller owns each record it gets, so the name is read out before the block is freed.
    while (records->Next(1, &record, nullptr) == S_OK) {
      names.push_back(Narrow(record->Name));
      // The name lives in the record's own block: one free releases both.
      EXPECT_EQ(reinterpret_cast<BYTE*>(record->Name), reinterpret_cast<BYTE*>(record + 1)) << c.what;
      CoTaskMemFree(record);
    }
    EXPECT_EQ(names, c.expected) << c.what;
  }
}

TEST_F(FilterEnumerationTest, EnumeratorsCountSkipCloneAndResetAsThePlatformDocuments) {
  RefPtr<IEnumMoniker> monikers;
  ASSERT_EQ(mapper2_->EnumMatchingFilters(monikers.Put(), 0, FALSE, 0, FALSE, 0, nullptr, nullptr, nullptr, FALSE,
                                          FALSE, 0, nullptr, nullptr, nullptr),
            S_OK);
  IMoniker* batch[8] = {};
  ULONG fetched = 99;
  EXPECT_EQ(monikers->Next(2, batch, nullptr), E_INVALIDARG) << "a count needs a place to say how many came";
  EXPECT_EQ(monikers->Next(2, nullptr, &fetched), E_POINTER);
  // The two refused calls above leave the position alone. Of the five legacy matches this passes
  // Renderer, the first, and leaves four for the Next below.
  EXPECT_EQ(monikers->Skip(1), S_OK);
  RefPtr<IEnumMoniker> clone;
  ASSERT_EQ(monikers->Clone(clone.Put()), S_OK);
  // Eight are asked for and four are left. A short batch is S_FALSE, but its four monikers are
  // still handed over and must be released.
  EXPECT_EQ(monikers->Next(8, batch, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 4u);
  for (ULONG i = 0; i < fetched; ++i) batch[i]->Release();
  // The clone started where the original was.
  EXPECT_EQ(Read(clone.Get()), (Names{"Source", "Untyped", "Wildcard", "Transform"}));
  EXPECT_EQ(monikers->Skip(1), S_FALSE);
  ASSERT_EQ(monikers->Reset(), S_OK);
  EXPECT_EQ(Read(monikers.Get()).size(), 5u);

  RefPtr<IEnumRegFilters> records;
  ASSERT_EQ(
      mapper1_->EnumMatchingFilters(records.Put(), 0, FALSE, GUID_NULL, GUID_NULL, FALSE, FALSE, GUID_NULL, GUID_NULL),
      S_OK);
  RefPtr<IEnumRegFilters> no_clone;
  EXPECT_EQ(records->Skip(1), E_NOTIMPL);
  EXPECT_EQ(records->Clone(no_clone.Put()), E_NOTIMPL);
  EXPECT_FALSE(no_clone);

  // A record that cannot be allocated hands out nothing and keeps the
  // place: the next call gets the same records.
  REGFILTER* got[3] = {};
  const LONG blocks = TacitunePlatformTaskBlocksOutstanding();
  // Fails the second of three allocations, when the first record has already been made, so the
  // call has one record to free before it returns. The failure fires once: the retry below
  // succeeds without disarming it.
  TacitunePlatformFailTaskAllocation(2);
  EXPECT_EQ(records->Next(3, got, &fetched), E_OUTOFMEMORY);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(got[0], nullptr);
  EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), blocks);
  ASSERT_EQ(records->Next(3, got, &fetched), S_OK);
  EXPECT_EQ(Narrow(got[0]->Name), "Renderer");
  for (REGFILTER* record : got) CoTaskMemFree(record);
  EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), blocks);
}

TEST_F(FilterEnumerationTest, APropertyBagGivesNameClassAndPackedData) {
  const GUID pcm[] = {MEDIATYPE_Audio, MEDIASUBTYPE_PCM};
  RefPtr<IEnumMoniker> monikers;
  // The exact search narrows the result to Source, so the class id, merit and pin read below are
  // the ones registered under id(1).
  ASSERT_EQ(mapper2_->EnumMatchingFilters(monikers.Put(), 0, TRUE, 0, FALSE, 0, nullptr, nullptr, nullptr, FALSE, TRUE,
                                          1, pcm, nullptr, nullptr),
            S_OK);
  RefPtr<IMoniker> moniker;
  ASSERT_EQ(monikers->Next(1, moniker.Put(), nullptr), S_OK);
  RefPtr<IPropertyBag> bag;
  EXPECT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IMoniker, bag.PutVoid()), E_NOINTERFACE);
  ASSERT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()), S_OK);

  VARIANT value;
  VariantInit(&value);
  ASSERT_EQ(bag->Read(u"CLSID", &value, nullptr), S_OK);
  ASSERT_EQ(value.vt, VT_BSTR);
  EXPECT_EQ(Narrow(value.bstrVal), "{00000001-0000-0000-0000-000000000001}");
  EXPECT_EQ(SysStringLen(value.bstrVal), 38u);
  // Read takes the variant's type as the type wanted, as the refusals below show, so it must be
  // VT_EMPTY again before FilterData is read. Left at VT_BSTR, that read would give
  // DISP_E_TYPEMISMATCH.
  EXPECT_EQ(VariantClear(&value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);

  ASSERT_EQ(bag->Read(u"FilterData", &value, nullptr), S_OK);
  ASSERT_EQ(value.vt, VT_ARRAY | VT_UI1);
  const SAFEARRAY* array = value.parray;
  ASSERT_EQ(array->cDims, 1u);
  ASSERT_EQ(array->cbElements, 1u);
  // version 1, merit, one pin: output flag, one type, GUID_NULL, "Out",
  // then Audio and PCM.
  const ULONG expected_size = 12 + 4 + 4 + 16 + 4 + 3 * 2 + 32;
  // The sum is 78. The pin starts at byte 12 with its flags, the type count is at 16, the GUID
  // fills 20 to 35 and the name length is at 36. The name takes 40 to 45, so the two type GUIDs
  // start at 46 and 62.
  ASSERT_EQ(array->rgsabound[0].cElements, expected_size);
  const auto* bytes = static_cast<const BYTE*>(array->pvData);
  // Copies instead of casting, so the offset needs no alignment. The bytes belong to the variant,
  // so this must not be called after the VariantClear that follows the checks.
  auto dword = [&](std::size_t at) {
    DWORD v;
    std::memcpy(&v, bytes + at, 4);
    return v;
  };
  EXPECT_EQ(dword(0), 1u);
  EXPECT_EQ(dword(4), MERIT_NORMAL);
  EXPECT_EQ(dword(8), 1u);
  EXPECT_EQ(dword(12), REG_PINFLAG_B_OUTPUT);
  EXPECT_EQ(dword(16), 1u);
  EXPECT_EQ(dword(36), 3u);
  EXPECT_EQ(std::memcmp(bytes + 40, u"Out", 6), 0);
  EXPECT_EQ(std::memcmp(bytes + 46, &MEDIATYPE_Audio, 16), 0);
  EXPECT_EQ(std::memcmp(bytes + 62, &MEDIASUBTYPE_PCM, 16), 0);
  EXPECT_EQ(VariantClear(&value), S_OK);

  struct Refusal {
    const char16_t* name;
    VARTYPE asked;
    HRESULT expected;
  };
  const Refusal refusals[] = {
      {u"Merit", VT_EMPTY, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {u"FriendlyName", VT_I4, DISP_E_TYPEMISMATCH},
      {u"FilterData", VT_BSTR, DISP_E_TYPEMISMATCH},
      {nullptr, VT_EMPTY, E_POINTER},
  };
  for (const Refusal& r : refusals) {
    // The variant owns nothing here: it was cleared above, and a refused read leaves it alone, so
    // its type can be overwritten without a leak. Zeroing the payload makes the VT_BSTR row a null
    // string and not a stale pointer.
    value.vt = r.asked;
    value.llVal = 0;
    EXPECT_EQ(bag->Read(r.name, &value, nullptr), r.expected);
    EXPECT_EQ(value.vt, r.asked) << "a refused read leaves the value alone";
  }
  value.vt = VT_EMPTY;
  EXPECT_EQ(bag->Write(u"FriendlyName", &value), E_ACCESSDENIED);
}

TEST_F(FilterEnumerationTest, ARequestedMonikerNamesTheNewEntry) {
  const REGFILTERPINS pins[] = {Pin(u"Out", true, false, 1, kPcm)};
  REGFILTER2 description{};
  description.dwVersion = 1;
  // One above MERIT_PREFERRED puts Fresh ahead of the filters from SetUp, so the first moniker of
  // the search below must be its own.
  description.dwMerit = MERIT_PREFERRED + 1;
  description.cPins = 1;
  description.rgPins = pins;
  const CLSID clsid{0xfeedf00d, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
  RefPtr<IMoniker> registered;
  // The null pointer behind Put asks for a moniker in return. With a null category and instance
  // the entry goes into the legacy category under its class id, and those two make up the display
  // name below.
  ASSERT_EQ(mapper2_->RegisterFilter(clsid, u"Fresh", registered.Put(), nullptr, nullptr, &description), S_OK);
  ASSERT_TRUE(registered);

  LPOLESTR name = nullptr;
  ASSERT_EQ(registered->GetDisplayName(nullptr, nullptr, &name), S_OK);
  EXPECT_EQ(Narrow(name), "@device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}\\{FEEDF00D-0000-0000-0000-000000000002}");
  CoTaskMemFree(name);

  // The enumeration finds a moniker equal to it.
  const GUID pcm[] = {MEDIATYPE_Audio, MEDIASUBTYPE_PCM};
  RefPtr<IEnumMoniker> monikers;
  ASSERT_EQ(mapper2_->EnumMatchingFilters(monikers.Put(), 0, FALSE, MERIT_NORMAL, FALSE, 0, nullptr, nullptr, nullptr,
                                          FALSE, TRUE, 1, pcm, nullptr, nullptr),
            S_OK);
  RefPtr<IMoniker> found;
  ASSERT_EQ(monikers->Next(1, found.Put(), nullptr), S_OK);
  // S_OK and S_FALSE are both success codes, so SUCCEEDED would pass for unequal monikers too; the
  // exact value has to be compared.
  EXPECT_EQ(found->IsEqual(registered.Get()), S_OK);
  DWORD hash_found = 0, hash_registered = 0;
  ASSERT_EQ(found->Hash(&hash_found), S_OK);
  ASSERT_EQ(registered->Hash(&hash_registered), S_OK);
  EXPECT_EQ(hash_found, hash_registered);
  ASSERT_EQ(monikers->Next(1, found.Put(), nullptr), S_OK);  // Source, a lower merit
  EXPECT_EQ(found->IsEqual(registered.Get()), S_FALSE);

  // Binding creates through CoCreateInstance: no class keys, no class.
  RefPtr<IBaseFilter> filter;
  EXPECT_EQ(registered->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid()), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(filter);
}

}  // namespace
}  // namespace tacitune::testing
