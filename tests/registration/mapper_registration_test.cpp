// RegisterWithMapper1 and RegisterWithMapper2 against a recording mapper.
#include "registration/mapper_registration.h"

#include <gtest/gtest.h>

#include "tests/registration/recording_mapper.h"
#include "tests/registration/registration_fixture.h"

namespace tacitune::testing {
namespace {

// Calls the two mapper functions directly with the recording double, without class keys or COM
// creation, and compares the recorded calls with the setup record. The older interface is fed
// piece by piece: the filter, then each pin followed by its media types. The newer one gets the
// whole record in a single call. Both remove the old entry before registering. The tests also fix
// which mapper results reach the caller and which are swallowed.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// The second entry has no GUIDs at all, to show what the mapper receives in their place.
const REGPINTYPES kTwoTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}, {nullptr, nullptr}};
// The pins have opposite flags, so that swapped arguments would show. The second pin shares the
// type array but has a count of 1, so the entry without GUIDs must not be sent for it.
const REGFILTERPINS kTwoPins[] = {
    {const_cast<WCHAR*>(u"In"), TRUE, FALSE, TRUE, TRUE, nullptr, u"Out", 2, kTwoTypes},
    {const_cast<WCHAR*>(u"Out"), FALSE, TRUE, FALSE, FALSE, &kPlainClass, nullptr, 1, kTwoTypes},
};
const FilterSetupRecord kTwoPinRecord{&kFilterClass, u"Two pins", MERIT_NORMAL, 2, kTwoPins};

class MapperRegistrationTest : public ::testing::Test {
 protected:
  // The double is one object for the whole process, so calls and chosen results from an earlier
  // test would otherwise carry over.
  void SetUp() override { mapper_.Clear(); }
  RecordingMapper& mapper_ = RecordingMapper::Instance();
};

TEST_F(MapperRegistrationTest, Mapper1GetsEveryPinAndTypeInOrder) {
  ASSERT_EQ(RegisterWithMapper1(kTwoPinRecord, &mapper_, TRUE), S_OK);
  std::vector<std::string> methods;
  for (const MapperCall& call : mapper_.calls) methods.push_back(call.method + " " + call.name);
  // Seven calls: one removal, one filter, two pins and 2 + 1 types. The removal passes no name,
  // hence the blank after its method.
  EXPECT_EQ(methods, (std::vector<std::string>{"UnregisterFilter ", "RegisterFilter Two pins", "RegisterPin In",
                                               "RegisterPinType In", "RegisterPinType In", "RegisterPin Out",
                                               "RegisterPinType Out"}));
  const MapperCall& in = mapper_.calls[2];
  EXPECT_TRUE(in.rendered && !in.output && in.zero && in.many);
  EXPECT_EQ(in.connects_to_filter, GUID_NULL);  // none given
  EXPECT_EQ(in.connects_to_pin, "Out");
  EXPECT_EQ(mapper_.calls[3].subtype, MEDIASUBTYPE_PCM);
  EXPECT_EQ(mapper_.calls[4].major_type, GUID_NULL);  // a missing GUID goes as GUID_NULL
  EXPECT_EQ(mapper_.calls[5].connects_to_filter, kPlainClass);
  EXPECT_EQ(mapper_.calls[5].connects_to_pin, "<none>");
  for (const MapperCall& call : mapper_.calls) EXPECT_EQ(call.clsid, kFilterClass);
}

TEST_F(MapperRegistrationTest, Mapper1StopsAtTheFirstFailure) {
  // Calls: 1 Unregister, 2 RegisterFilter, 3 RegisterPin In, 4 its first type.
  mapper_.fail_at_call = 4;
  EXPECT_EQ(RegisterWithMapper1(kTwoPinRecord, &mapper_, TRUE), E_FAIL);
  // The double records a call before it answers, so the failing fourth call is counted and a fifth
  // would show that the walk went on.
  EXPECT_EQ(mapper_.calls.size(), 4u);

  mapper_.Clear();
  mapper_.fail_at_call = 2;
  EXPECT_EQ(RegisterWithMapper1(kTwoPinRecord, &mapper_, TRUE), E_FAIL);
  EXPECT_EQ(mapper_.calls.size(), 2u);
}

TEST_F(MapperRegistrationTest, FileNotFoundCountsAsSuccessAndUnregisterResultIsIgnoredWhenRegistering) {
  struct Case {
    const char* what;
    const char* method;
    HRESULT answer;
    BOOL do_register;
    HRESULT expected;
  };
  // File-not-found becomes S_OK from whichever call it comes. Another failure of the removal is
  // returned when unregistering, but ignored when a registration follows it.
  const Case cases[] = {
      {"unregister, not found", "UnregisterFilter", kNotFound, FALSE, S_OK},
      {"unregister, failure", "UnregisterFilter", E_ACCESSDENIED, FALSE, E_ACCESSDENIED},
      {"register after a failed unregister", "UnregisterFilter", E_ACCESSDENIED, TRUE, S_OK},
      {"register answering not found", "RegisterPinType", kNotFound, TRUE, S_OK},
      {"mapper2 unregister, not found", "Unregister2", kNotFound, FALSE, S_OK},
      {"mapper2 unregister, failure", "Unregister2", E_OUTOFMEMORY, FALSE, E_OUTOFMEMORY},
      {"mapper2 register after a failed unregister", "Unregister2", E_FAIL, TRUE, S_OK},
      {"mapper2 register answering not found", "Register2", kNotFound, TRUE, S_OK},
      {"mapper2 register, failure", "Register2", E_INVALIDARG, TRUE, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    mapper_.Clear();
    mapper_.results[c.method] = c.answer;
    // The double's names for the newer interface's calls end in 2, so the method name also selects
    // the function to run.
    bool second = std::string(c.method).ends_with("2");
    HRESULT hr = second ? RegisterWithMapper2(kTwoPinRecord, &mapper_, c.do_register)
                        : RegisterWithMapper1(kTwoPinRecord, &mapper_, c.do_register);
    EXPECT_EQ(hr, c.expected) << c.what;
    if (!c.do_register) {
      // Unregistering ends after the removal call, whatever it answered.
      EXPECT_EQ(mapper_.calls.size(), 1u) << c.what;
    }
  }
}

TEST_F(MapperRegistrationTest, Mapper2GetsTheRecordsPinArrayUnchanged) {
  ASSERT_EQ(RegisterWithMapper2(kTwoPinRecord, &mapper_, TRUE), S_OK);
  ASSERT_EQ(mapper_.calls.size(), 2u);
  EXPECT_EQ(mapper_.calls[0].method, "Unregister2");
  EXPECT_FALSE(mapper_.calls[0].had_category || mapper_.calls[0].had_instance);
  const MapperCall& call = mapper_.calls[1];
  EXPECT_EQ(call.name, "Two pins");
  EXPECT_EQ(call.description.dwVersion, 1u);
  EXPECT_EQ(call.description.dwMerit, MERIT_NORMAL);
  EXPECT_EQ(call.description.cPins, 2u);
  // Compares addresses: the mapper must see the record's own array, not a copy with equal
  // contents.
  EXPECT_EQ(call.description.rgPins, kTwoPins);
}

}  // namespace
}  // namespace tacitune::testing
