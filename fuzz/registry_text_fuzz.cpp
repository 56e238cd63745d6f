// The registry file parser on arbitrary bytes: it either refuses the text or
// gives a tree that its own text form reproduces exactly.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/linux/registry/registry_tree.h"

using tacitune::registry::FormatRegistryText;
using tacitune::registry::ParseRegistryText;
using tacitune::registry::TreesEqual;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = ParseRegistryText(text);
  if (!parsed.ok) {
    FUZZ_CHECK(parsed.root == nullptr);
    FUZZ_CHECK(parsed.error_line >= 1);
    FUZZ_CHECK(!parsed.error.empty());
    return 0;
  }
  FUZZ_CHECK(parsed.root != nullptr);

  const std::string formatted = FormatRegistryText(*parsed.root);
  const auto again = ParseRegistryText(formatted);
  if (!again.ok) {
    std::fprintf(stderr, "line %zu: %s\n", again.error_line, again.error.c_str());
  }
  FUZZ_CHECK(again.ok);
  FUZZ_CHECK(TreesEqual(*parsed.root, *again.root));
  // The text form is a fixed point: writing what was read back changes nothing.
  FUZZ_CHECK(FormatRegistryText(*again.root) == formatted);
  return 0;
}
