// The registry file's parser and formatter, as pure functions.
#include "platform/linux/registry/registry_tree.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "platform/constants.h"

namespace tacitune::registry {
namespace {

// Registry data is raw bytes, so string values are compared byte for byte. With terminated set,
// one zero byte follows the text, as the parser leaves it after a quoted string: "Both" becomes
// five bytes. Without it, the data is a string value that lacks its terminator.
std::vector<BYTE> Bytes(std::string_view text, bool terminated) {
  std::vector<BYTE> data(text.begin(), text.end());
  if (terminated) data.push_back(0);
  return data;
}

// Walks down from root one name at a time with FindChild. A missing name records a test failure
// and does not stop the test, since gtest's ASSERT macros cannot be used in a function that
// returns a value. The result refers into the tree, so the parse result must outlive it.
const RegistryKey& Key(const RegistryKey& root, std::initializer_list<std::string_view> path) {
  const RegistryKey* key = &root;
  for (std::string_view part : path) {
    key = key->FindChild(part);
    if (key == nullptr) {
      ADD_FAILURE() << "missing key " << part;
      // Static, so the returned reference stays valid and the caller's later checks run on an
      // empty key instead of a null pointer.
      static const RegistryKey empty;
      return empty;
    }
  }
  return *key;
}

TEST(RegistryTreeTest, ParsesAHandWrittenFileWithEveryValueKind) {
  // Covers what an editor or a person may leave in the file: a byte order mark, CRLF line ends, a
  // comment line, upper-case hex digits and a value continued on an indented second line.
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
  // Must stop the test here, because root is null after a failed parse and the lines below
  // dereference it.
  ASSERT_TRUE(parsed.ok) << parsed.error_line << ": " << parsed.error;

  const RegistryKey& clsid = Key(*parsed.root, {"HKEY_CLASSES_ROOT", "CLSID", "{ABC}"});
  ASSERT_EQ(clsid.values.size(), 6u);
  EXPECT_EQ(clsid.values[0].name, "");
  EXPECT_EQ(clsid.values[0].type, REG_SZ);
  EXPECT_EQ(clsid.values[0].data, Bytes("Default \"quoted\" C:\\dir", true));
  EXPECT_EQ(clsid.values[1].type, REG_DWORD);
  // A dword is written as a number but stored low byte first, so 0000002a becomes 2a 00 00 00.
  EXPECT_EQ(clsid.values[1].data, (std::vector<BYTE>{0x2a, 0, 0, 0}));
  EXPECT_EQ(clsid.values[2].type, REG_BINARY);
  // The trailing backslash joins the next line and its indent is skipped, so this is one value of
  // four bytes, not two entries.
  EXPECT_EQ(clsid.values[2].data, (std::vector<BYTE>{0x00, 0x01, 0xfe, 0xff}));
  EXPECT_EQ(clsid.values[3].type, REG_MULTI_SZ);
  // The number in parentheses is the value's type: hex(7) gives REG_MULTI_SZ and hex(0) gives
  // REG_NONE, which may have no bytes at all.
  EXPECT_EQ(clsid.values[3].data, (std::vector<BYTE>{0x61, 0, 0}));
  EXPECT_EQ(clsid.values[4].type, REG_NONE);
  EXPECT_TRUE(clsid.values[4].data.empty());
  EXPECT_EQ(clsid.values[5].name, "Name \"with\" quotes");

  // A section makes its parents, which need no section of their own.
  const RegistryKey& deeper = Key(*parsed.root, {"HKEY_CLASSES_ROOT", "CLSID", "{ABC}", "InprocServer32", "Deeper"});
  ASSERT_NE(deeper.FindValue("short"), nullptr);
  // Fewer than eight digits are allowed, and the data is still four bytes wide.
  EXPECT_EQ(deeper.FindValue("SHORT")->data, (std::vector<BYTE>{7, 0, 0, 0}));
}

TEST(RegistryTreeTest, NamesMatchWithoutCaseAndKeepTheirFirstCase) {
  RegistryParseResult parsed = ParseRegistryText(
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_CLASSES_ROOT\\MixedCase]\n\"Value\"=\"one\"\n\n"
      "[hkey_classes_root\\MIXEDCASE]\n\"VALUE\"=\"two\"\n");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  // The second section differs from the first only in case, so it must merge into the same hive
  // and key and not add siblings.
  ASSERT_EQ(parsed.root->children.size(), 1u);
  const RegistryKey& key = Key(*parsed.root, {"HKEY_CLASSES_ROOT", "mixedcase"});
  EXPECT_EQ(key.name, "MixedCase");
  ASSERT_EQ(key.values.size(), 1u);
  EXPECT_EQ(key.values[0].name, "Value");
  // The later value replaces the data, while the name keeps the spelling it was first given.
  EXPECT_EQ(key.values[0].data, Bytes("two", true));
}

TEST(RegistryTreeTest, FormatsTheExportLayout) {
  RegistryKey root;
  RegistryKey& clsid = root.ChildOrNew("HKEY_CLASSES_ROOT").ChildOrNew("CLSID").ChildOrNew("{X}");
  clsid.SetValue("", REG_SZ, Bytes("Tacitune", true));
  // The subkey is made before Merit and Data are set, yet the expected text lists all of the key's
  // own values before the subkey's section.
  clsid.ChildOrNew("InprocServer32").SetValue("ThreadingModel", REG_SZ, Bytes("Both", true));
  clsid.SetValue("Merit", REG_DWORD, {0x00, 0x00, 0x20, 0x00});
  clsid.SetValue("Data", REG_BINARY, {0xab, 0x01});
  // Each key gets its own section with the full path, even one without values, such as CLSID, and
  // a blank line ends every section.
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

// Builds values that the plain quoted and dword forms cannot hold without loss, then checks that
// formatting and parsing give back an equal tree.
TEST(RegistryTreeTest, EveryTreeSurvivesFormatAndParse) {
  RegistryKey root;
  RegistryKey& key = root.ChildOrNew("HKEY_CLASSES_ROOT").ChildOrNew("Odd \"Key\" [x]");
  key.SetValue("", REG_SZ, Bytes("back\\slash and \"quote\"", true));
  key.SetValue("Back\\slash \"name\"", REG_SZ, Bytes("", true));
  // A quoted "abc" would be read back with a zero byte added, so this value needs another form to
  // stay three bytes long. The empty REG_SZ below has the same problem: a quoted empty string is
  // read as one zero byte.
  key.SetValue("Unterminated", REG_SZ, Bytes("abc", false));
  key.SetValue("Inner nul", REG_SZ, {'a', 0, 'b', 0});
  key.SetValue("Newline", REG_SZ, Bytes("two\nlines", true));
  key.SetValue("Empty sz", REG_SZ, {});
  // The dword form always yields four bytes, so three bytes of this type must not be written with
  // it.
  key.SetValue("Short dword", REG_DWORD, {1, 2, 3});
  key.SetValue("Big type", 0x12345678, {9});
  std::vector<BYTE> long_blob(300);
  // The product is cut to eight bits, and since 7 is odd the first 256 entries take every byte
  // value once; entry 37, for example, is 259 - 256 = 3.
  for (std::size_t i = 0; i < long_blob.size(); ++i) long_blob[i] = static_cast<BYTE>(i * 7);
  key.SetValue("Long", REG_BINARY, long_blob);
  key.ChildOrNew("Child").ChildOrNew("Grandchild").SetValue("x", REG_DWORD, {1, 0, 0, 0});
  root.ChildOrNew("HKEY_LOCAL_MACHINE").ChildOrNew("Kept").SetValue("", REG_SZ, Bytes("other hive", true));

  // If formatting gave nothing, the empty text would parse as an empty registry and the comparison
  // below would fail, so no separate check is needed.
  std::string text = FormatRegistryText(root).value_or("");
  RegistryParseResult parsed = ParseRegistryText(text);
  ASSERT_TRUE(parsed.ok) << parsed.error_line << ": " << parsed.error << "\n" << text;
  EXPECT_TRUE(TreesEqual(root, *parsed.root)) << text;
  // The escapes are the format's own, so a person reads them as written.
  EXPECT_NE(text.find("@=\"back\\\\slash and \\\"quote\\\"\""), std::string::npos) << text;
  // Formatting the parsed tree must give identical text, which also pins the order of keys and
  // values.
  EXPECT_EQ(FormatRegistryText(*parsed.root), text);
}

TEST(RegistryTreeTest, KeysNestDownTo512LevelsAndNoDeeper) {
  // The hive counts as the first level, so the loop adds one key fewer than levels: section(3)
  // gives HKEY_CLASSES_ROOT\k\k.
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

std::string Repeat(std::string_view text, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += text;
  return out;
}

// The platform's limits, in UTF-16 units: 255 for a key name at any level,
// 16,383 for a value name. A name over its limit is refused with its line,
// wherever it stands; one at its limit is read, in any script.
TEST(RegistryTreeTest, NamesAreReadUpToTheirLimitsAndRefusedPastThemWithTheirLine) {
  struct Case {
    const char* what;
    std::string body;  // after the header line; the case's name is on line 3 unless it says
    bool ok;
    // Compared only for refused cases; accepted ones carry 0.
    std::size_t line;
  };
  const std::string e_acute = "\xC3\xA9";          // one unit, two bytes
  const std::string euro = "\xE2\x82\xAC";         // one unit, three bytes
  const std::string deseret = "\xF0\x90\x90\x80";  // two units, four bytes
  // The multi-byte cases tell units from bytes: 255 euro signs are 765 bytes and still fit. Pairs
  // add two units each, so 127 of them make 254 and fit, while 128 make 256 and do not. For a
  // value continued over two lines, the line reported is the one where the value starts.
  const Case cases[] = {
      {"key of 255", "\n[HKEY_CLASSES_ROOT\\" + std::string(255, 'k') + "]\n", true, 0},
      {"key of 256", "\n[HKEY_CLASSES_ROOT\\" + std::string(256, 'k') + "]\n", false, 3},
      {"key of 255 two-byte", "\n[A\\" + Repeat(e_acute, 255) + "]\n", true, 0},
      {"key of 256 two-byte", "\n[A\\" + Repeat(e_acute, 256) + "]\n", false, 3},
      {"key of 255 three-byte", "\n[A\\" + Repeat(euro, 255) + "]\n", true, 0},
      {"key of 254 in pairs", "\n[A\\" + Repeat(deseret, 127) + "]\n", true, 0},
      {"key of 256 in pairs", "\n[A\\" + Repeat(deseret, 128) + "]\n", false, 3},
      {"key of 256 bytes that are not UTF-8", "\n[A\\" + std::string(256, '\xFF') + "]\n", false, 3},
      {"a hive over the limit", "\n[" + std::string(256, 'H') + "\\x]\n", false, 3},
      {"a child in the middle over the limit", "\n[A\\b\\" + std::string(300, 'c') + "\\d]\n", false, 3},
      {"a child over the limit after good sections", "\n[A\\b]\n\"v\"=\"1\"\n\n[A\\b\\" + std::string(256, 'c') + "]\n",
       false, 6},
      {"value name of 16,383", "\n[A]\n\"" + std::string(16383, 'v') + "\"=\"x\"\n", true, 0},
      {"value name of 16,383 two-byte", "\n[A]\n\"" + Repeat(e_acute, 16383) + "\"=dword:1\n", true, 0},
      {"value name of 16,384", "\n[A]\n\"" + std::string(16384, 'v') + "\"=\"x\"\n", false, 4},
      {"value name of 16,384 with hex data over two lines",
       "\n[A]\n\"" + std::string(16384, 'v') + "\"=hex:00,\\\n  01\n", false, 4},
  };
  const std::string header = "Windows Registry Editor Version 5.00\n";
  for (const Case& c : cases) {
    RegistryParseResult parsed = ParseRegistryText(header + c.body);
    EXPECT_EQ(parsed.ok, c.ok) << c.what << ": " << parsed.error;
    if (c.ok) continue;
    EXPECT_EQ(parsed.error_line, c.line) << c.what;
    // Checks the reason too, so that a case refused for some other syntax error does not pass.
    EXPECT_NE(parsed.error.find("more than the limit"), std::string::npos) << c.what << ": " << parsed.error;
  }
}

// The index beside a key's values: every value is found by its name in any
// case, a value set again keeps its place and its first spelling, and a
// removal anywhere leaves every later value found, in order.
TEST(RegistryTreeTest, ValuesAreFoundInAnyCaseAndKeepTheOrderOfFirstSetting) {
  constexpr int kCount = 3000;
  RegistryKey key;
  auto name = [](int i) { return "Value" + std::to_string(i); };
  auto upper = [](std::string text) {
    // The cast to unsigned char is required, since toupper is undefined for negative values other
    // than EOF, which bytes of UTF-8 text may be where char is signed.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  // Set from high to low, so a value's place differs from its number: Value7 lands at 3000 - 1 - 7
  // = 2992. An order sorted by name or number would fail the checks below.
  for (int i = kCount - 1; i >= 0; --i) key.SetValue(name(i), REG_DWORD, {static_cast<BYTE>(i), 0, 0, 0});
  key.SetValue("VALUE7", REG_SZ, Bytes("again", true));
  key.SetValue("\xC3\xA9t\xC3\xA9", REG_SZ, Bytes("summer", true));
  ASSERT_EQ(key.values.size(), static_cast<std::size_t>(kCount + 1));
  EXPECT_EQ(key.values[kCount - 1 - 7].name, "Value7") << "kept its place and first spelling";
  ASSERT_NE(key.FindValue("value7"), nullptr);
  EXPECT_EQ(key.FindValue("value7")->type, static_cast<DWORD>(REG_SZ));
  ASSERT_NE(key.FindValue("\xC3\x89T\xC3\x89"), nullptr) << "non-ASCII letters fold too";

  // Removals from the front, the middle and the end.
  for (int i : {kCount - 1, 1500, 0}) EXPECT_TRUE(key.RemoveValue(upper(name(i))));
  EXPECT_FALSE(key.RemoveValue(name(1500)));
  std::vector<std::string> expected;
  for (int i = kCount - 2; i >= 1; --i) {
    if (i != 1500) expected.push_back(name(i));
  }
  expected.push_back("\xC3\xA9t\xC3\xA9");
  std::vector<std::string> order;
  for (const RegistryValue& value : key.values) order.push_back(value.name);
  EXPECT_EQ(order, expected);
  for (std::size_t i = 0; i < key.values.size(); ++i) {
    const RegistryValue* found = key.FindValue(upper(key.values[i].name));
    // Compares addresses, not contents, so an index entry still pointing at a position from before
    // the removals is caught.
    ASSERT_EQ(found, &key.values[i]) << key.values[i].name;
  }

  // Through the text form: the order of the file is the order kept.
  RegistryKey root;
  root.ChildOrNew("HKEY_CLASSES_ROOT").ChildOrNew("Many").values = key.values;
  const std::string text = FormatRegistryText(root).value_or("");
  RegistryParseResult parsed = ParseRegistryText(text);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_TRUE(TreesEqual(root, *parsed.root));
  const RegistryKey& many = Key(*parsed.root, {"HKEY_CLASSES_ROOT", "MANY"});
  EXPECT_EQ(many.FindValue("value2")->data, (std::vector<BYTE>{2, 0, 0, 0}));

  // Empties the values directly, without RemoveValue. Lookups must then find nothing, and the next
  // SetValue must add a value and not write to a remembered position.
  key.values.clear();
  EXPECT_EQ(key.FindValue("value2"), nullptr);
  key.SetValue("value2", REG_DWORD, {9, 0, 0, 0});
  EXPECT_EQ(key.values.size(), 1u);
}

// The text form is bounded: a tree whose text would pass the limit gives
// nothing (and the work stops there), one at the limit is written whole,
// and a text longer than the file limit is not parsed.
TEST(RegistryTreeTest, TheTextFormStopsAtItsLimit) {
  RegistryKey root;
  root.ChildOrNew("HKEY_CLASSES_ROOT").ChildOrNew("Key").SetValue("Blob", REG_BINARY, std::vector<BYTE>(100, 1));
  const std::string text = FormatRegistryText(root).value_or("");
  // Needed before the subtraction below, where a size of zero would wrap round to a huge limit.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(FormatRegistryText(root, text.size()), text);
  EXPECT_EQ(FormatRegistryText(root, text.size() - 1), std::nullopt);
  EXPECT_EQ(FormatRegistryText(root, 10), std::nullopt);

  // 512 levels of long names, 129 KB of text read, would take 33 MB to write.
  std::string deep = "Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT";
  // Every level writes its whole path again, so the output grows with the square of the depth:
  // about 251 * (512 * 511 / 2) bytes. Each name stays under the 255-unit limit, so the parser
  // accepts the input.
  for (std::size_t level = 1; level < kMaxKeyDepth; ++level) deep += "\\" + std::string(250, 'd');
  deep += "]\n";
  RegistryParseResult parsed = ParseRegistryText(deep);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(FormatRegistryText(*parsed.root), std::nullopt);

  std::string huge = "Windows Registry Editor Version 5.00\n;";
  huge.resize(kMaxRegistryFileSize + 1, 'x');
  RegistryParseResult refused = ParseRegistryText(huge);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error_line, 1u);
  huge.pop_back();
  EXPECT_TRUE(ParseRegistryText(huge).ok);
}

// Empty text is the one input here that parses without a header line, and it still gives a root,
// just one with no children.
TEST(RegistryTreeTest, AnEmptyFileIsAnEmptyRegistry) {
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
  // Deletion entries, which the Windows format allows, are refused here. The default value can be
  // written only as @, not as an empty quoted name.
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
    // A failed parse hands back no partial tree, even when the sections before the bad line were
    // good.
    EXPECT_EQ(parsed.root, nullptr) << c.what;
  }
  // The header must be complete: a first line without the version is refused, and so is a file
  // that begins straight with a section.
  for (const char* bad_header : {"Windows Registry Editor", "[HKEY_CLASSES_ROOT]\n", "garbage\n"}) {
    RegistryParseResult parsed = ParseRegistryText(bad_header);
    EXPECT_FALSE(parsed.ok) << bad_header;
    EXPECT_EQ(parsed.error_line, 1u) << bad_header;
  }
}

}  // namespace
}  // namespace tacitune::registry
