// The registry file's parser and formatter, as pure functions.
#include "platform/linux/registry/registry_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/constants.h"

namespace tacitune::registry {
namespace {

// Registry data is raw bytes, so the closing NUL of a string has to be asked for. Bytes("abc",
// true) gives four bytes and Bytes("abc", false) three; Bytes("", true) is a single zero, which is
// not the same as no data.
std::vector<BYTE> Bytes(std::string_view text, bool terminated) {
  std::vector<BYTE> data(text.begin(), text.end());
  if (terminated) data.push_back(0);
  return data;
}

// Walks down one name at a time with FindChild. A missing part records a failure without ending
// the test and gives back an empty key, so the caller's reference is still valid. The result
// points into the tree, so the parse result that owns `root` must outlive it.
const RegistryKey& Key(const RegistryKey& root, std::initializer_list<std::string_view> path) {
  const RegistryKey* key = &root;
  for (std::string_view part : path) {
    key = key->FindChild(part);
    if (key == nullptr) {
      ADD_FAILURE() << "missing key " << part;
      // Static because the function returns a reference, which must stay valid after the call.
      static const RegistryKey empty;
      return empty;
    }
  }
  return *key;
}

TEST(RegistryTreeTest, ParsesAHandWrittenFileWithEveryValueKind) {
  // Besides the value kinds, this text has a byte order mark, CRLF line ends, a comment line, a
  // hex value split over two lines and hex digits in both cases. The other tests in this file use
  // plain \n.
  const std::string text =
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; written by hand\r\n"
      "[HKEY_CLASSES_ROOT\\CLSID\\{ABC}]\r\n"
      "@=\"Default \\\"quoted\\\" C:\\\\dir\"\r\n"
      "\"Count\"=dword:0000002a\r\n"
      "\"Blob\"=hex:00,01,fe,\\\r\n"
      "  FF\r\n"
      "\"Multi\"=hex(7):61,00,00\r\n"
      "\"Nothing\"=hex(0):\r\n"
      "\"Name \\\"with\\\" quotes\"=\"x\"\r\n"
      "\r\n"
      "[HKEY_CLASSES_ROOT\\CLSID\\{ABC}\\InprocServer32\\Deeper]\r\n"
      "\"Short\"=dword:7\r\n";
  RegistryParseResult parsed = ParseRegistryText(text);
  // An ASSERT, because `root` is null after a failed parse and is dereferenced below.
  ASSERT_TRUE(parsed.ok) << parsed.error_line << ": " << parsed.error;

  const RegistryKey& clsid = Key(*parsed.root, {"HKEY_CLASSES_ROOT", "CLSID", "{ABC}"});
  // Values keep the order of the text, so the checks below go by index; the ASSERT stops the test
  // before an index can run past the end.
  ASSERT_EQ(clsid.values.size(), 6u);
  // '@' is the key's default value, which the tree holds under the empty name.
  EXPECT_EQ(clsid.values[0].name, "");
  EXPECT_EQ(clsid.values[0].type, REG_SZ);
  EXPECT_EQ(clsid.values[0].data, Bytes("Default \"quoted\" C:\\dir", true));
  EXPECT_EQ(clsid.values[1].type, REG_DWORD);
  // A dword is written as a number but stored little-endian: 0000002a becomes 2a 00 00 00.
  EXPECT_EQ(clsid.values[1].data, (std::vector<BYTE>{0x2a, 0, 0, 0}));
  EXPECT_EQ(clsid.values[2].type, REG_BINARY);
  // The backslash after the last comma joins the next line, whose indent is skipped: 00,01,fe and
  // FF make four bytes.
  EXPECT_EQ(clsid.values[2].data, (std::vector<BYTE>{0x00, 0x01, 0xfe, 0xff}));
  EXPECT_EQ(clsid.values[3].type, REG_MULTI_SZ);
  // The number in hex(7) is the value's type, and the bytes are kept as listed, with no terminator
  // added.
  EXPECT_EQ(clsid.values[3].data, (std::vector<BYTE>{0x61, 0, 0}));
  EXPECT_EQ(clsid.values[4].type, REG_NONE);
  EXPECT_TRUE(clsid.values[4].data.empty());
  EXPECT_EQ(clsid.values[5].name, "Name \"with\" quotes");

  // A section makes its parents, which need no section of their own.
  const RegistryKey& deeper = Key(*parsed.root, {"HKEY_CLASSES_ROOT", "CLSID", "{ABC}", "InprocServer32", "Deeper"});
  // Written as "Short" and found under two other spellings. This ASSERT guards the dereference on
  // the next line.
  ASSERT_NE(deeper.FindValue("short"), nullptr);
  // Fewer than eight digits are accepted: dword:7 is the number 7, still stored in four bytes.
  EXPECT_EQ(deeper.FindValue("SHORT")->data, (std::vector<BYTE>{7, 0, 0, 0}));
}

TEST(RegistryTreeTest, NamesMatchWithoutCaseAndKeepTheirFirstCase) {
  RegistryParseResult parsed = ParseRegistryText(
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_CLASSES_ROOT\\MixedCase]\n\"Value\"=\"one\"\n\n"
      "[hkey_classes_root\\MIXEDCASE]\n\"VALUE\"=\"two\"\n");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  // One child means that the second section, spelled in another case, was merged into the first
  // from the hive name down.
  ASSERT_EQ(parsed.root->children.size(), 1u);
  const RegistryKey& key = Key(*parsed.root, {"HKEY_CLASSES_ROOT", "mixedcase"});
  EXPECT_EQ(key.name, "MixedCase");
  ASSERT_EQ(key.values.size(), 1u);
  EXPECT_EQ(key.values[0].name, "Value");
  // The later data wins although the earlier spelling of the name stays.
  EXPECT_EQ(key.values[0].data, Bytes("two", true));
}

TEST(RegistryTreeTest, FormatsTheExportLayout) {
  RegistryKey root;
  RegistryKey& clsid = root.ChildOrNew("HKEY_CLASSES_ROOT").ChildOrNew("CLSID").ChildOrNew("{X}");
  clsid.SetValue("", REG_SZ, Bytes("Tacitune", true));
  // The child is made between two values of its parent, yet the text below lists the parent's
  // values together before the child's section.
  clsid.ChildOrNew("InprocServer32").SetValue("ThreadingModel", REG_SZ, Bytes("Both", true));
  clsid.SetValue("Merit", REG_DWORD, {0x00, 0x00, 0x20, 0x00});
  clsid.SetValue("Data", REG_BINARY, {0xab, 0x01});
  // The result can be empty, and an empty one differs from every text, so this also checks that
  // formatting succeeded. Keys without values still get a section.
  EXPECT_EQ(FormatRegistryText(root),
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_CLASSES_ROOT]\n\n"
            "[HKEY_CLASSES_ROOT\\CLSID]\n\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{X}]\n"
            "@=\"Tacitune\"\n"
            "\"Merit\"=dword:00200000\n"
            "\"Data\"=hex:ab,01\n"
            "\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{X}\\InprocServer32]\n"
            "\"ThreadingModel\"=\"Both\"\n"
            "\n");
}

TEST(RegistryTreeTest, EveryTreeSurvivesFormatAndParse) {
  RegistryKey root;
  // The name holds a ']' of its own, so its section line ends in "[x]]" and the parser must not
  // end the name at the first bracket.
  RegistryKey& key = root.ChildOrNew("HKEY_CLASSES_ROOT").ChildOrNew("Odd \"Key\" [x]");
  key.SetValue("", REG_SZ, Bytes("back\\slash and \"quote\"", true));
  key.SetValue("Back\\slash \"name\"", REG_SZ, Bytes("", true));
  // A quoted string stands for its text plus one NUL on a single line. Data without that NUL, with
  // a NUL inside, with a line break or with no bytes does not fit this, yet type and bytes must
  // come back unchanged.
  key.SetValue("Unterminated", REG_SZ, Bytes("abc", false));
  key.SetValue("Inner nul", REG_SZ, {'a', 0, 'b', 0});
  key.SetValue("Newline", REG_SZ, Bytes("two\nlines", true));
  key.SetValue("Empty sz", REG_SZ, {});
  // Three bytes are not a whole dword; written as dword:00030201 they would come back as four.
  key.SetValue("Short dword", REG_DWORD, {1, 2, 3});
  key.SetValue("Big type", 0x12345678, {9});
  std::vector<BYTE> long_blob(300);
  // The cast wraps at 256, so i = 37 gives 259 - 256 = 3. As 7 is odd, the first 256 entries hold
  // each byte value once.
  for (std::size_t i = 0; i < long_blob.size(); ++i) long_blob[i] = static_cast<BYTE>(i * 7);
  key.SetValue("Long", REG_BINARY, long_blob);
  key.ChildOrNew("Child").ChildOrNew("Grandchild").SetValue("x", REG_DWORD, {1, 0, 0, 0});
  root.ChildOrNew("HKEY_LOCAL_MACHINE").ChildOrNew("Kept").SetValue("", REG_SZ, Bytes("other hive", true));

  // If formatting fails, the text is empty, which parses as an empty registry, so the failure
  // shows up at TreesEqual below.
  std::string text = FormatRegistryText(root).value_or("");
  RegistryParseResult parsed = ParseRegistryText(text);
  ASSERT_TRUE(parsed.ok) << parsed.error_line << ": " << parsed.error << "\n" << text;
  EXPECT_TRUE(TreesEqual(root, *parsed.root)) << text;
  // The escapes are the format's own, so a person reads them as written.
  EXPECT_NE(text.find("@=\"back\\\\slash and \\\"quote\\\"\""), std::string::npos) << text;
  // Formatting the parsed tree must give the same text, so the order of keys and values is stable
  // too.
  EXPECT_EQ(FormatRegistryText(*parsed.root), text);
}

TEST(RegistryTreeTest, KeysNestDownTo512LevelsAndNoDeeper) {
  // The hive itself is level one and the loop adds the rest: section(3) is HKEY_CLASSES_ROOT\k\k.
  auto section = [](std::size_t levels) {
    std::string path = "HKEY_CLASSES_ROOT";
    for (std::size_t i = 1; i < levels; ++i) path += "\\k";
    return "Windows Registry Editor Version 5.00\n\n[" + path + "]\n";
  };
  EXPECT_TRUE(ParseRegistryText(section(kMaxKeyDepth)).ok);
  RegistryParseResult deeper = ParseRegistryText(section(kMaxKeyDepth + 1));
  EXPECT_FALSE(deeper.ok);
  EXPECT_EQ(deeper.error_line, 3u);
}

TEST(RegistryTreeTest, AnEmptyFileIsAnEmptyRegistry) {
  // Text of no length needs no header, unlike the bad headers in the next test.
  RegistryParseResult parsed = ParseRegistryText("");
  ASSERT_TRUE(parsed.ok);
  EXPECT_TRUE(parsed.root->children.empty());
}

TEST(RegistryTreeTest, RefusesMalformedText) {
  struct Case {
    const char* what;
    std::string body;  // after the header line
    std::size_t line;
  };
  const std::string header = "Windows Registry Editor Version 5.00\n";
  const Case cases[] = {
      {"empty key name", "[HKEY_CLASSES_ROOT\\\\x]\n", 2},
      {"unclosed section", "[HKEY_CLASSES_ROOT\n", 2},
      {"value before any section", "\"a\"=\"b\"\n", 2},
      {"unterminated string", "[A]\n\"a\"=\"b\n", 3},
      {"unknown escape", "[A]\n\"a\"=\"\\n\"\n", 3},
      {"text after a string", "[A]\n\"a\"=\"b\" c\n", 3},
      {"dword too long", "[A]\n\"a\"=dword:123456789\n", 3},
      {"dword not hex", "[A]\n\"a\"=dword:12g4\n", 3},
      {"bad hex byte", "[A]\n\"a\"=hex:zz\n", 3},
      {"hex without commas", "[A]\n\"a\"=hex:00 01\n", 3},
      {"hex type not hex", "[A]\n\"a\"=hex(q):00\n", 3},
      {"continuation past the end", "[A]\n\"a\"=hex:00,\\\n", 3},
      {"key deletion", "[-A]\n", 2},
      {"value deletion", "[A]\n\"a\"=-\n", 3},
      {"unknown data", "[A]\n\"a\"=str:x\n", 3},
      {"empty quoted name", "[A]\n\"\"=\"x\"\n", 3},
      {"stray line", "[A]\nnonsense\n", 3},
  };
  for (const Case& c : cases) {
    RegistryParseResult parsed = ParseRegistryText(header + c.body);
    EXPECT_FALSE(parsed.ok) << c.what;
    EXPECT_EQ(parsed.error_line, c.line) << c.what;
    EXPECT_FALSE(parsed.error.empty()) << c.what;
    // No partial tree is handed out, even where [A] was read before the error.
    EXPECT_EQ(parsed.root, nullptr) << c.what;
  }
  for (const char* bad_header : {"Windows Registry Editor", "[HKEY_CLASSES_ROOT]\n", "garbage\n"}) {
    RegistryParseResult parsed = ParseRegistryText(bad_header);
    EXPECT_FALSE(parsed.ok) << bad_header;
    EXPECT_EQ(parsed.error_line, 1u) << bad_header;
  }
}

}  // namespace
}  // namespace tacitune::registry
