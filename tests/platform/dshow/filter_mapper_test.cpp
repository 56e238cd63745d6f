// The platform's filter mappers: what they store, the reader that lists it,
// and that both interfaces see the same entries.
#include <gtest/gtest.h>

#include "kit/ref_ptr.h"
#include "platform/linux/public/host.h"
#include "platform/platform.h"
#include "tests/support/com_apartment.h"
#include "tests/support/registry_sandbox.h"

namespace tacitune::testing {
namespace {

using platform::ListRegisteredFilters;
using platform::RegisteredFilter;

constexpr CLSID kFilter{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr CLSID kOtherFilter{0xaaaaaaaa, 0xbbbb, 0xcccc, {0xdd, 0xdd, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee}};
constexpr CLSID kCategory{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr HRESULT kNotRegistered = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// The reader gives types and pins in key order, the reverse of the order in these two tables:
// "Input" before "Output", the null subtype before PCM. A result in table order would show that
// the sort was lost.
const REGPINTYPES kAudioTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}, {&MEDIATYPE_Audio, &GUID_NULL}};
const REGFILTERPINS kPins[] = {
    {const_cast<WCHAR*>(u"Output"), FALSE, TRUE, FALSE, TRUE, &kOtherFilter, u"In", 2, kAudioTypes},
    {const_cast<WCHAR*>(u"Input"), TRUE, FALSE, TRUE, FALSE, nullptr, nullptr, 0, nullptr},
};

// The count and the pointer are taken as given, so a count of 1 with a null array can be built,
// and the refusal test does so. The pins are borrowed and must outlive the call that registers
// them.
REGFILTER2 Version1(DWORD merit, ULONG pin_count, const REGFILTERPINS* pins) {
  REGFILTER2 description{};
  description.dwVersion = 1;
  description.dwMerit = merit;
  description.cPins = pin_count;
  description.rgPins = pins;
  return description;
}

// com_ is declared first and so destroyed last, after the mappers have been released. The registry
// sandbox outlives the mappers too.
class FilterMapperTest : public ::testing::Test {
  // COM initialised on the test's thread, as a client's thread must be.
  ComApartment com_;

 protected:
  void SetUp() override {
    ASSERT_EQ(
        CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper2_.PutVoid()),
        S_OK);
    ASSERT_EQ(
        CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper, mapper1_.PutVoid()),
        S_OK);
  }

  // Reads the registry afresh at each call, so a test sees the effect of the mapper call just
  // before it. A failed listing is recorded but does not stop the test, as ASSERT cannot be used
  // in a function that returns a value.
  std::vector<RegisteredFilter> List() {
    std::vector<RegisteredFilter> filters;
    EXPECT_EQ(ListRegisteredFilters(&filters), ERROR_SUCCESS);
    return filters;
  }

  RegistrySandbox sandbox_;
  RefPtr<IFilterMapper2> mapper2_;
  RefPtr<IFilterMapper> mapper1_;
};

TEST_F(FilterMapperTest, Mapper2StoresTheWholeDescriptionForTheReader) {
  REGFILTER2 description = Version1(MERIT_DO_NOT_USE, 2, kPins);
  // The null category and instance take their defaults, the legacy category and the text of the
  // class id, which the checks below read back.
  ASSERT_EQ(mapper2_->RegisterFilter(kFilter, u"Tacitune \u00e9", nullptr, nullptr, nullptr, &description), S_OK);

  std::vector<RegisteredFilter> filters = List();
  ASSERT_EQ(filters.size(), 1u);
  const RegisteredFilter& filter = filters[0];
  EXPECT_EQ(filter.clsid, kFilter);
  EXPECT_EQ(filter.category, CLSID_LegacyAmFilterCategory);
  EXPECT_EQ(filter.instance, "{11111111-2222-3333-4444-555555555555}");
  // U+00E9 goes in as one UTF-16 unit and comes out as the two UTF-8 bytes C3 A9.
  EXPECT_EQ(filter.name, "Tacitune \xC3\xA9");
  EXPECT_EQ(filter.merit, MERIT_DO_NOT_USE);
  ASSERT_EQ(filter.pins.size(), 2u);
  // Pins come in key order: "Input" before "Output".
  const auto& input = filter.pins[0];
  const auto& output = filter.pins[1];
  EXPECT_EQ(input.name, "Input");
  EXPECT_TRUE(input.rendered && !input.output && input.zero && !input.many);
  EXPECT_EQ(input.connects_to_filter, GUID_NULL);
  EXPECT_EQ(input.connects_to_pin, "");
  EXPECT_TRUE(input.media_types.empty());
  EXPECT_EQ(output.name, "Output");
  EXPECT_TRUE(!output.rendered && output.output && !output.zero && output.many);
  EXPECT_EQ(output.connects_to_filter, kOtherFilter);
  EXPECT_EQ(output.connects_to_pin, "In");
  ASSERT_EQ(output.media_types.size(), 2u);
  EXPECT_EQ(output.media_types[0].major_type, MEDIATYPE_Audio);
  // Types come in key order too: GUID_NULL's text sorts first.
  EXPECT_EQ(output.media_types[0].subtype, GUID_NULL);
  EXPECT_EQ(output.media_types[1].subtype, MEDIASUBTYPE_PCM);

  // The entry is readable in the file, under the legacy filter category.
  std::string text = sandbox_.ReadFile();
  // One string holds the key and its three values, so the check also fixes their order in the
  // file. The merit is written as eight hex digits: MERIT_DO_NOT_USE is 00200000.
  EXPECT_NE(text.find("[" + FileKey("CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\") +
                      "{11111111-2222-3333-4444-555555555555}]\n"
                      "\"FriendlyName\"=\"Tacitune \xC3\xA9\"\n"
                      "\"CLSID\"=\"{11111111-2222-3333-4444-555555555555}\"\n"
                      "\"Merit\"=dword:00200000\n"),
            std::string::npos)
      << text;
  // Types nest under the pin as major type, then subtype, so the two subtypes of Audio share a
  // parent key.
  EXPECT_NE(text.find("\\Pins\\Output\\Types\\{73647561-0000-0010-8000-00AA00389B71}\\"
                      "{00000001-0000-0010-8000-00AA00389B71}]"),
            std::string::npos)
      << text;

  // Registering again replaces the entry whole.
  description = Version1(MERIT_NORMAL, 1, &kPins[1]);
  // &kPins[1] with a count of 1 is the Input pin alone. One pin left afterwards means that Output
  // was removed and not merged into the new description.
  ASSERT_EQ(mapper2_->RegisterFilter(kFilter, u"Renamed", nullptr, nullptr, nullptr, &description), S_OK);
  filters = List();
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, "Renamed");
  EXPECT_EQ(filters[0].merit, MERIT_NORMAL);
  ASSERT_EQ(filters[0].pins.size(), 1u);
  EXPECT_EQ(filters[0].pins[0].name, "Input");
}

TEST_F(FilterMapperTest, Mapper1BuildsTheSameEntryPieceByPiece) {
  // The calls must come in this order, as each adds below what the one before made. A pin for an
  // unregistered filter, or a type for a missing pin, gives VFW_E_NOT_FOUND.
  ASSERT_EQ(mapper1_->RegisterFilter(kFilter, u"Legacy", MERIT_UNLIKELY), S_OK);
  ASSERT_EQ(mapper1_->RegisterPin(kFilter, u"Output", FALSE, TRUE, FALSE, FALSE, GUID_NULL, nullptr), S_OK);
  // The pin was registered as "Output"; the lower-case name finds it because registry key names
  // ignore case. One pin is listed afterwards, not two.
  ASSERT_EQ(mapper1_->RegisterPinType(kFilter, u"output", MEDIATYPE_Audio, MEDIASUBTYPE_PCM), S_OK);
  // Registering the filter again keeps its pins.
  ASSERT_EQ(mapper1_->RegisterFilter(kFilter, u"Legacy", MERIT_NORMAL), S_OK);

  std::vector<RegisteredFilter> filters = List();
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, "Legacy");
  EXPECT_EQ(filters[0].merit, MERIT_NORMAL);
  ASSERT_EQ(filters[0].pins.size(), 1u);
  EXPECT_TRUE(filters[0].pins[0].output);
  ASSERT_EQ(filters[0].pins[0].media_types.size(), 1u);
  EXPECT_EQ(filters[0].pins[0].media_types[0].subtype, MEDIASUBTYPE_PCM);

  EXPECT_EQ(mapper1_->RegisterPin(kOtherFilter, u"Output", FALSE, TRUE, FALSE, FALSE, GUID_NULL, nullptr),
            VFW_E_NOT_FOUND);
  EXPECT_EQ(mapper1_->RegisterPinType(kFilter, u"Missing", MEDIATYPE_Audio, MEDIASUBTYPE_PCM), VFW_E_NOT_FOUND);
  // A backslash separates registry keys, so a pin name with one in it would turn into two nested
  // keys.
  EXPECT_EQ(mapper1_->RegisterPin(kFilter, u"Bad\\Name", FALSE, TRUE, FALSE, FALSE, GUID_NULL, nullptr), E_INVALIDARG);
  EXPECT_EQ(mapper1_->RegisterFilter(kFilter, nullptr, 0), E_POINTER);
}

TEST_F(FilterMapperTest, BothMappersSeeTheSameEntries) {
  REGFILTER2 description = Version1(MERIT_NORMAL, 2, kPins);
  ASSERT_EQ(mapper2_->RegisterFilter(kFilter, u"Shared", nullptr, nullptr, nullptr, &description), S_OK);
  // The older interface adds a pin type to the entry the newer one wrote...
  ASSERT_EQ(mapper1_->RegisterPinType(kFilter, u"Input", MEDIATYPE_Audio, MEDIASUBTYPE_PCM), S_OK);
  // Pin 0 is Input, first in key order. kPins gives it no types, so the one found here is the one
  // IFilterMapper added.
  ASSERT_EQ(List().at(0).pins.at(0).media_types.size(), 1u);
  // ...and removes it.
  EXPECT_EQ(mapper1_->UnregisterFilter(kFilter), S_OK);
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(mapper1_->UnregisterFilter(kFilter), kNotRegistered);
  EXPECT_EQ(mapper2_->UnregisterFilter(nullptr, nullptr, kFilter), kNotRegistered);

  ASSERT_EQ(mapper1_->RegisterFilter(kOtherFilter, u"Other", MERIT_NORMAL), S_OK);
  EXPECT_EQ(mapper2_->UnregisterFilter(nullptr, nullptr, kOtherFilter), S_OK);
  EXPECT_TRUE(List().empty());

  // One object answers both interfaces.
  RefPtr<IFilterMapper> older;
  ASSERT_EQ(mapper2_->QueryInterface(IID_IFilterMapper, older.PutVoid()), S_OK);
  RefPtr<IUnknown> a;
  RefPtr<IUnknown> b;
  ASSERT_EQ(mapper2_->QueryInterface(IID_IUnknown, a.PutVoid()), S_OK);
  ASSERT_EQ(older->QueryInterface(IID_IUnknown, b.PutVoid()), S_OK);
  // COM identity: two interface pointers belong to one object when their IUnknown pointers are
  // equal. The IFilterMapper and IFilterMapper2 pointers themselves may differ.
  EXPECT_EQ(a.Get(), b.Get());
  void* none = &none;
  EXPECT_EQ(mapper2_->QueryInterface(IID_IBaseFilter, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
}

TEST_F(FilterMapperTest, ACategoryAndInstanceNameAreKept) {
  REGFILTER2 description = Version1(MERIT_NORMAL, 0, nullptr);
  ASSERT_EQ(mapper2_->RegisterFilter(kFilter, u"In a category", nullptr, &kCategory, u"Instance one", &description),
            S_OK);
  std::vector<RegisteredFilter> filters = List();
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].category, kCategory);
  EXPECT_EQ(filters[0].instance, "Instance one");
  EXPECT_EQ(filters[0].clsid, kFilter);
  // Not in the legacy category, so the older interface does not find it.
  EXPECT_EQ(mapper1_->UnregisterFilter(kFilter), kNotRegistered);
  // Removal must name the same category and instance as the registration did. The class id alone
  // points to the default entry, which was not made here.
  EXPECT_EQ(mapper2_->UnregisterFilter(&kCategory, u"Instance one", kFilter), S_OK);
  EXPECT_TRUE(List().empty());
}

TEST_F(FilterMapperTest, RefusedDescriptionsChangeNothing) {
  // Pin names become keys, so two equal names would end up as one pin.
  const REGFILTERPINS duplicate[] = {kPins[0], kPins[0]};
  const REGFILTERPINS unnamed[] = {{nullptr, FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 0, nullptr}};
  struct Case {
    const char* what;
    REGFILTER2 description;
    IMoniker** moniker;
    HRESULT expected;
  };
  // A moniker handed in would name where to write; the mapper refuses it
  // before using it, so any non-null pointer will do.
  int not_a_moniker = 0;
  IMoniker* moniker = reinterpret_cast<IMoniker*>(&not_a_moniker);
  REGFILTER2 version2 = Version1(MERIT_NORMAL, 0, nullptr);
  version2.dwVersion = 2;
  REGFILTER2 pins_missing = Version1(MERIT_NORMAL, 1, nullptr);
  // A value that is present but wrong gives E_INVALIDARG; a name or an array that is absent gives
  // E_POINTER.
  const Case cases[] = {
      {"version 2", version2, nullptr, E_INVALIDARG},
      {"duplicate pin names", Version1(MERIT_NORMAL, 2, duplicate), nullptr, E_INVALIDARG},
      {"unnamed pin", Version1(MERIT_NORMAL, 1, unnamed), nullptr, E_POINTER},
      {"pin array missing", pins_missing, nullptr, E_POINTER},
      {"moniker handed in", Version1(MERIT_NORMAL, 0, nullptr), &moniker, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mapper2_->RegisterFilter(kFilter, u"x", c.moniker, nullptr, nullptr, &c.description), c.expected)
        << c.what;
  }
  EXPECT_EQ(mapper2_->RegisterFilter(kFilter, u"x", nullptr, nullptr, nullptr, nullptr), E_POINTER);
  // The checks come before any write: no entry is left behind, and the registry file has not even
  // been created.
  EXPECT_TRUE(List().empty());
  EXPECT_FALSE(sandbox_.FileExists());

  EXPECT_EQ(mapper1_->UnregisterPin(kFilter, u"Output"), E_NOTIMPL);
  CLSID instance{};
  EXPECT_EQ(mapper1_->RegisterFilterInstance(kFilter, u"x", &instance), E_NOTIMPL);
}

TEST_F(FilterMapperTest, RegistryFailuresBecomeHresults) {
  const std::string corrupt = "not a registry file";
  sandbox_.WriteFile(corrupt);
  REGFILTER2 description = Version1(MERIT_NORMAL, 2, kPins);
  EXPECT_EQ(mapper2_->RegisterFilter(kFilter, u"x", nullptr, nullptr, nullptr, &description),
            HRESULT_FROM_WIN32(ERROR_BADDB));
  std::vector<RegisteredFilter> filters;
  // The reader returns the plain Win32 code, while the mapper wraps the same code in an HRESULT.
  EXPECT_EQ(ListRegisteredFilters(&filters), ERROR_BADDB);
  // A file that cannot be parsed stays as it was; writing a fresh one over it would destroy what
  // it held.
  EXPECT_EQ(sandbox_.ReadFile(), corrupt);

  // A valid file without entries, so that reading succeeds and it is the write that fails once the
  // file is read-only.
  sandbox_.WriteFile("Windows Registry Editor Version 5.00\n\n");
  ::chmod(sandbox_.path().c_str(), 0444);
  EXPECT_EQ(mapper1_->RegisterFilter(kFilter, u"x", MERIT_NORMAL), E_ACCESSDENIED);
  EXPECT_EQ(mapper2_->RegisterFilter(kFilter, u"x", nullptr, nullptr, nullptr, &description), E_ACCESSDENIED);
}

}  // namespace
}  // namespace tacitune::testing
