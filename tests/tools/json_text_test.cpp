/*
 * Pins down the exact text of the JSON writer: JsonQuote for single strings, and the Json builder
 * with Dump for whole documents. The expected values are compared byte for byte, so a change in
 * spacing, key order or escape style fails here.
 */
#include "tools/json_text.h"

#include <gtest/gtest.h>

namespace tacitune::host {
namespace {

TEST(JsonTextTest, QuotesEscapeWhatJsonRequires) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a \"(very)\" quiet\\stream", "\"a \\\"(very)\\\" quiet\\\\stream\""},
      {"line\nfeed\ttab\rreturn", "\"line\\nfeed\\ttab\\rreturn\""},
      {std::string("nul\0bell\x07", 9), "\"nul\\u0000bell\\u0007\""},
      {"\x7F", "\"\\u007F\""},
      // C1 controls too, as a terminal would act on them; U+00A0 is text.
      {"\xC2\x80 \xC2\x9B[2J \xC2\x9F \xC2\xA0", "\"\\u0080 \\u009B[2J \\u009F \xC2\xA0\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x87", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x87\""},
      // Invalid UTF-8 (a lone continuation, a truncated sequence, an overlong
      // form, a surrogate) becomes U+FFFD, so the document stays valid.
      {"a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(JsonQuote(text), quoted) << text;
}

TEST(JsonTextTest, DocumentsKeepTheirOrderAndIndentation) {
  // Keys come out in the order of the Set calls, not sorted: name stays ahead of merit.
  const std::string text =
      Json::Object()
          .Set("name", Json::String("Tacitune"))
          .Set("merit", Json::Number(2097152))
          .Set("module", Json::Null())
          .Set("pins", Json::Array().Push(Json::Object().Set("output", Json::Bool(true))).Push(Json::Bool(false)))
          .Set("none", Json::Array())
          .Set("empty", Json::Object())
          .Dump();
  // Each level indents by two spaces, empty containers stay on one line, and the document ends
  // with a newline.
  EXPECT_EQ(text,
            "{\n"
            "  \"name\": \"Tacitune\",\n"
            "  \"merit\": 2097152,\n"
            "  \"module\": null,\n"
            "  \"pins\": [\n"
            "    {\n"
            "      \"output\": true\n"
            "    },\n"
            "    false\n"
            "  ],\n"
            "  \"none\": [],\n"
            "  \"empty\": {}\n"
            "}\n");
}

}  // namespace
}  // namespace tacitune::host
