// The platform's upper-casing of one UTF-16 unit, where the Unicode
// Character Database puts a letter and its other case side by side: in
// alternating runs, each capital stays itself and each small letter maps to
// the capital before it, and the exceptions that break a run keep their own
// mapping.
#include "platform/linux/text/upper_case.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace tacitune::platform {
namespace {

std::string Hex(char16_t unit) {
  char text[8];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(unit));
  return text;
}

// Capitals at `first`, `first` + 2, ... up to `last`, each followed by its
// small letter.
struct AlternatingRun {
  const char* name;
  char16_t first;
  char16_t last;
};

void PrintTo(const AlternatingRun& run, std::ostream* os) {
  *os << run.name << " (" << Hex(run.first) << " to " << Hex(run.last) << ")";
}

class AlternatingRunTest : public ::testing::TestWithParam<AlternatingRun> {};

TEST_P(AlternatingRunTest, CapitalsStayAndSmallLettersMapToTheirPartner) {
  const AlternatingRun& run = GetParam();
  for (char16_t capital = run.first; capital < run.last; capital += 2) {
    const auto small = static_cast<char16_t>(capital + 1);
    EXPECT_EQ(Hex(UpperCaseUnit(capital)), Hex(capital)) << "the capital " << Hex(capital);
    EXPECT_EQ(Hex(UpperCaseUnit(small)), Hex(capital)) << "the small letter " << Hex(small);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, AlternatingRunTest,
    ::testing::Values(AlternatingRun{"latin_extended_a_from_a_macron", 0x0100, 0x012F},  // U+0102 stays itself
                      AlternatingRun{"latin_extended_a_from_ij", 0x0132, 0x0137},
                      AlternatingRun{"latin_extended_a_from_l_acute", 0x0139, 0x0148},  // odd capitals
                      AlternatingRun{"latin_extended_a_from_eng", 0x014A, 0x0177},
                      AlternatingRun{"latin_extended_a_from_z_acute", 0x0179, 0x017E},
                      AlternatingRun{"latin_extended_b_from_a_caron", 0x01CD, 0x01DC},
                      AlternatingRun{"latin_extended_b_from_n_grave", 0x01F8, 0x021F},
                      AlternatingRun{"greek_archaic", 0x03D8, 0x03EF}, AlternatingRun{"cyrillic_omega", 0x0460, 0x0481},
                      AlternatingRun{"cyrillic_short_i_with_tail", 0x048A, 0x04BF},
                      AlternatingRun{"latin_extended_additional", 0x1E00, 0x1E95},
                      AlternatingRun{"latin_extended_additional_from_a_dot_below", 0x1EA0, 0x1EFF},
                      AlternatingRun{"coptic", 0x2C80, 0x2CE3}, AlternatingRun{"cyrillic_extended_b", 0xA640, 0xA66D},
                      AlternatingRun{"latin_extended_d", 0xA722, 0xA72F}),
    [](const auto& info) { return std::string(info.param.name); });

// The letters between and beside those runs, which follow no stride.
TEST(UpperCaseTest, TheExceptionsAroundTheRunsKeepTheirOwnMapping) {
  struct Case {
    char16_t unit;
    char16_t upper;
  };
  const Case cases[] = {
      {0x0130, 0x0130},                                      // capital I with dot above: already a capital
      {0x0131, 0x0049},                                      // dotless i: I
      {0x0138, 0x0138},                                      // kra: no capital
      {0x0149, 0x0149},                                      // n preceded by apostrophe: its upper case is two letters
      {0x0178, 0x0178},                                      // capital Y with diaeresis
      {0x00FF, 0x0178},                                      // y with diaeresis: its capital is far away
      {0x017F, 0x0053},                                      // long s: S
      {0x01C4, 0x01C4},                                      // DZ with caron, and its title and small forms
      {0x01C5, 0x01C4}, {0x01C6, 0x01C4}, {0x1E96, 0x1E96},  // h with line below: its upper case is two letters
      {0x1E9B, 0x1E60},                                      // long s with dot above: S with dot above
      {u'a', u'A'},     {u'Z', u'Z'},     {u'_', u'_'},     {0xD801, 0xD801},  // a surrogate unit stays itself
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(UpperCaseUnit(c.unit)), Hex(c.upper)) << Hex(c.unit);
  }
}

}  // namespace
}  // namespace tacitune::platform
