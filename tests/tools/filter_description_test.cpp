/*
 * Checks how live pins are paired with registered ones and how a pair is described in text and
 * JSON. Live and Registered build the pins from a name and a direction. MatchRegisteredPins works
 * on whole lists, while PinNames and PinJson take a single pair.
 */
#include "tools/filter_description.h"

#include <gtest/gtest.h>

namespace tacitune::host {
namespace {

// A null name leaves the field as LivePin initialises it.
LivePin Live(const char* name, PIN_DIRECTION direction) {
  LivePin pin;
  if (name) pin.name = name;
  pin.direction = direction;
  return pin;
}

platform::RegisteredPin Registered(const char* name, bool output) {
  platform::RegisteredPin pin;
  pin.name = name;
  pin.output = output;
  return pin;
}

// Entry i of `match` is the index in `registered` for live pin i, or -1 for none. Pins left over
// after the name matches take unused registrations of their own direction, front to back: inputs x
// and z get 0 and 1, output y gets 2, hence {0, 2, 1}.
TEST(FilterDescriptionTest, LivePinsMeetTheirRegistrationsByNameThenByDirection) {
  struct Case {
    const char* what;
    std::vector<LivePin> live;
    std::vector<platform::RegisteredPin> registered;
    std::vector<int> match;
  };
  const Case cases[] = {
      {"the silence filter: its pin registers under another name",
       {Live("A (very) Quiet Stream!", PINDIR_OUTPUT)},
       {Registered("Output", true)},
       {0}},
      {"a name that is registered wins over order",
       {Live("Out", PINDIR_OUTPUT), Live("Input", PINDIR_INPUT)},
       {Registered("Input", false), Registered("Out", true)},
       {1, 0}},
      {"the rest by direction, in order",
       {Live("x", PINDIR_INPUT), Live("y", PINDIR_OUTPUT), Live("z", PINDIR_INPUT)},
       {Registered("In 1", false), Registered("In 2", false), Registered("Out", true)},
       {0, 2, 1}},
      {"more live pins than registered ones",
       {Live("a", PINDIR_OUTPUT), Live("b", PINDIR_OUTPUT)},
       {Registered("Output", true)},
       {0, -1}},
      {"a pin without a name or direction stays unmatched", {LivePin{}}, {Registered("Output", true)}, {-1}},
      {"no registration", {Live("a", PINDIR_OUTPUT)}, {}, {-1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchRegisteredPins(c.live, c.registered), c.match) << c.what;
  }
}

// Without a live pin the name is "?" in the text and null in JSON, whereas a missing registration
// is spelled out as "not registered".
TEST(FilterDescriptionTest, PinsAreNamedBothWaysAndLabelled) {
  const LivePin live = Live("A (very) Quiet Stream!", PINDIR_OUTPUT);
  const platform::RegisteredPin registered = Registered("Output", true);
  EXPECT_EQ(PinNames(&live, &registered), "named \"A (very) Quiet Stream!\", registered \"Output\"");
  EXPECT_EQ(PinNames(&live, nullptr), "named \"A (very) Quiet Stream!\", not registered");
  EXPECT_EQ(PinNames(nullptr, &registered), "named ?, registered \"Output\"");
  // Fragments are searched, so other fields may be added, but they rely on Dump putting a space
  // after the colon.
  const std::string json = PinJson(&live, &registered).Dump();
  EXPECT_NE(json.find("\"name\": \"A (very) Quiet Stream!\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"registered_name\": \"Output\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"direction\": \"output\""), std::string::npos) << json;
  EXPECT_NE(PinJson(nullptr, &registered).Dump().find("\"name\": null"), std::string::npos);
}

}  // namespace
}  // namespace tacitune::host
