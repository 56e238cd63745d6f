// The registry file parser on arbitrary bytes: it either refuses the text or
// gives a tree within the registry's limits (name lengths, depth) that its
// own text form reproduces exactly.
//
// The limits are reached by small inputs: a key name of 256 characters, a
// value name of 16,384, 512 levels of one-letter keys, so the target runs
// with -max_len of at least 20000 (README) and its corpus holds a file at
// each limit and one past it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/linux/registry/registry_tree.h"

namespace registry = tacitune::registry;

namespace {

// Every name and level of the tree within the limits the parser enforces.
bool WithinLimits(const registry::RegistryKey& key, std::size_t depth) {
  if (depth > registry::kMaxKeyDepth) return false;
  if (depth > 0 && (key.name.empty() || registry::NameLength(key.name) > registry::kMaxKeyNameLength)) return false;
  for (const registry::RegistryValue& value : key.values) {
    if (registry::NameLength(value.name) > registry::kMaxValueNameLength) return false;
    if (key.FindValue(value.name) != &value) return false;  // the index finds each value in its place
  }
  for (const auto& [name, child] : key.children) {
    if (!WithinLimits(*child, depth + 1)) return false;
  }
  return true;
}

// A section line of n bytes makes at most kMaxKeyDepth keys, each spelt in
// full in at most n bytes, and a value's text at most doubles: below this
// input size the text form always fits in the file limit.
constexpr std::size_t kAlwaysFormats = registry::kMaxRegistryFileSize / (registry::kMaxKeyDepth + 8);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = registry::ParseRegistryText(text);
  if (!parsed.ok) {
    FUZZ_CHECK(parsed.root == nullptr);
    FUZZ_CHECK(parsed.error_line >= 1);
    FUZZ_CHECK(!parsed.error.empty());
    return 0;
  }
  FUZZ_CHECK(parsed.root != nullptr);
  FUZZ_CHECK(WithinLimits(*parsed.root, 0));

  const auto formatted = registry::FormatRegistryText(*parsed.root);
  FUZZ_CHECK(formatted.has_value() || size >= kAlwaysFormats);
  if (!formatted) return 0;
  FUZZ_CHECK(formatted->size() <= registry::kMaxRegistryFileSize);
  const auto again = registry::ParseRegistryText(*formatted);
  if (!again.ok) {
    std::fprintf(stderr, "line %zu: %s\n", again.error_line, again.error.c_str());
  }
  FUZZ_CHECK(again.ok);
  FUZZ_CHECK(registry::TreesEqual(*parsed.root, *again.root));
  // The text form is a fixed point: writing what was read back changes nothing.
  FUZZ_CHECK(registry::FormatRegistryText(*again.root) == formatted);
  return 0;
}
