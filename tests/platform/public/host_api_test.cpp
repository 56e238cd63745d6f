// The platform's host API in its plain C form, as a host that does not use
// the C++ helpers sees it: buffer sizes, failures, and snapshots that the
// host owns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kit/ref_ptr.h"
#include "platform/linux/public/host.h"
#include "platform/platform.h"
#include "tests/support/com_apartment.h"
#include "tests/support/registry_sandbox.h"

namespace tacitune::testing {
namespace {

constexpr CLSID kFilter{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
const REGPINTYPES kTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
// One output pin with one media type. Its null pin name, the seventh field, is what the list later
// gives as an empty string.
const REGFILTERPINS kPins[] = {
    {const_cast<WCHAR*>(u"Output"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, kTypes},
};

TEST(HostApi, RegistryFilePathIsCopiedOnlyWhenItFitsWithItsTerminator) {
  RegistrySandbox sandbox;
  const std::string& path = sandbox.path();
  // The length leaves out the terminator, so length + 1 is the smallest size that fits.
  const DWORD length = static_cast<DWORD>(path.size());
  EXPECT_EQ(TacitunePlatformRegistryFilePath(nullptr, 0), length);

  struct Case {
    DWORD size;
    bool copied;
  };
  // A size of exactly length is one byte short, for the terminator. The buffer is always length +
  // 40 bytes whatever size is passed, so a write beyond the stated size lands inside it and shows.
  for (const Case c : {Case{1, false}, Case{length, false}, Case{length + 1, true}, Case{length + 40, true}}) {
    std::string buffer(length + 40, '#');
    EXPECT_EQ(TacitunePlatformRegistryFilePath(buffer.data(), c.size), length) << c.size;
    if (c.copied) {
      EXPECT_STREQ(buffer.c_str(), path.c_str()) << c.size;
    } else {
      // The whole buffer is compared, so neither a cut-off path nor a lone terminator may be
      // written when the size is too small.
      EXPECT_EQ(buffer, std::string(length + 40, '#')) << "written with room for " << c.size;
    }
  }
  EXPECT_EQ(platform::RegistryFilePath(), path);
}

TEST(HostApi, FilterListIsASnapshotThatOutlivesTheRegistration) {
  RegistrySandbox sandbox;
  const ComApartment com;  // the mapper is made through COM
  // Declared after the apartment, so it is destroyed before it.
  RefPtr<IFilterMapper2> mapper;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper.PutVoid()),
            S_OK);
  REGFILTER2 description{};
  description.dwVersion = 1;
  description.dwMerit = MERIT_NORMAL;
  description.cPins = 1;
  description.rgPins = kPins;
  ASSERT_EQ(mapper->RegisterFilter(kFilter, u"Snapshot", nullptr, nullptr, nullptr, &description), S_OK);

  TacituneFilterList* list = nullptr;
  ASSERT_EQ(TacitunePlatformListFilters(&list), ERROR_SUCCESS);
  ASSERT_NE(list, nullptr);
  // The filter is removed before any entry is read, so the checks below pass only if the list
  // holds its own copies.
  ASSERT_EQ(mapper->UnregisterFilter(nullptr, nullptr, kFilter), S_OK);

  ASSERT_EQ(list->count, 1u);
  const TacituneFilterEntry& filter = list->filters[0];
  EXPECT_EQ(filter.clsid, kFilter);
  EXPECT_STREQ(filter.name, "Snapshot");
  EXPECT_EQ(filter.merit, static_cast<DWORD>(MERIT_NORMAL));
  ASSERT_EQ(filter.pin_count, 1u);
  EXPECT_STREQ(filter.pins[0].name, "Output");
  EXPECT_TRUE(filter.pins[0].output);
  EXPECT_STREQ(filter.pins[0].connects_to_pin, "");
  ASSERT_EQ(filter.pins[0].media_type_count, 1u);
  EXPECT_EQ(filter.pins[0].media_types[0].major_type, MEDIATYPE_Audio);
  EXPECT_EQ(filter.pins[0].media_types[0].subtype, MEDIASUBTYPE_PCM);
  // This ends the life of the entries too, so the filter reference must not be used from here on.
  TacitunePlatformFreeFilterList(list);

  // A fresh list is empty, which shows that the removal had taken effect while the first list
  // still held the filter.
  ASSERT_EQ(TacitunePlatformListFilters(&list), ERROR_SUCCESS);
  EXPECT_EQ(list->count, 0u);
  TacitunePlatformFreeFilterList(list);
}

TEST(HostApi, FilterListFailuresLeaveNoSnapshot) {
  RegistrySandbox sandbox;
  EXPECT_EQ(TacitunePlatformListFilters(nullptr), ERROR_INVALID_PARAMETER);
  sandbox.WriteFile("not a registry file");
  // Starts as a non-null marker, so the null seen afterwards must have been stored by the failing
  // call.
  TacituneFilterList* list = reinterpret_cast<TacituneFilterList*>(0x1);
  EXPECT_EQ(TacitunePlatformListFilters(&list), ERROR_BADDB);
  EXPECT_EQ(list, nullptr);
  // Freeing null is allowed, so a host can free after a failure without checking.
  TacitunePlatformFreeFilterList(nullptr);
}

}  // namespace
}  // namespace tacitune::testing
