/*
 * Turns the registry's filter keys into RegisteredFilter records and supplies the helpers that
 * build those keys and their value bytes. ReadRegisteredFilters walks the categories, their
 * instances and the pins below them, skipping entries whose ids do not parse and using defaults
 * for other unreadable values. TacitunePlatformListFilters wraps that result in C records for a
 * host, which gives the block back through TacitunePlatformFreeFilterList. The readers and the
 * helpers must agree on paths and encodings, or entries written by the mappers would not be found.
 */
#include "platform/linux/dshow/filter_registry.h"

#include <new>
#include <string>
#include <vector>

#include "kit/guid_text.h"
#include "kit/out_of_memory.h"
#include "platform/linux/registry/registry_store.h"

namespace tacitune::platform {
namespace filter_layout {

// The extra char is for the terminator, which the conversion to std::string relies on.
std::string GuidText(REFGUID guid) {
  char text[kGuidTextLength + 1];
  FormatGuid(guid, text);
  return text;
}

// With `create` set the result is not null, and callers use it unchecked; without it the walk
// stops with null at the first missing key.
registry::RegistryKey* InstanceKey(registry::RegistryKey& root, REFGUID category, bool create) {
  // The categories live with the classes, in the process's own view.
  std::vector<std::string> path = {std::string(registry::kClassesRoot), "CLSID", GuidText(category), "Instance"};
  // Goes in after the classes root, giving root, Wow64 node, CLSID, category, Instance.
  // ReadRegisteredFilters takes the same detour.
  if (registry::kOwnViewIs32Bit) path.insert(path.begin() + 1, std::string(registry::kWow64Node));
  registry::RegistryKey* key = &root;
  for (const std::string& part : path) {
    key = create ? &key->ChildOrNew(part) : key->FindChild(part);
    if (key == nullptr) return nullptr;
  }
  return key;
}

// The stored data includes the terminator: "ab" becomes the three bytes 61 62 00.
std::vector<BYTE> TextData(std::string_view text) {
  std::vector<BYTE> data(text.begin(), text.end());
  data.push_back(0);
  return data;
}

// Low byte first whatever the machine's byte order: 0x00600000 becomes 00 00 60 00. ReadDword
// reverses this.
std::vector<BYTE> DwordData(DWORD value) {
  return {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
          static_cast<BYTE>(value >> 24)};
}

}  // namespace filter_layout

namespace {

using registry::RegistryKey;
using registry::RegistryValue;

// A missing value and one of another type both read as empty text, which ParseGuid callers then
// treat as no id.
std::string ReadText(const RegistryKey& key, std::string_view name) {
  const RegistryValue* value = key.FindValue(name);
  if (value == nullptr || value->type != REG_SZ || value->data.empty()) return std::string();
  std::string text(value->data.begin(), value->data.end());
  // Cuts at the first terminator; without one, find gives npos and the whole data is kept.
  return text.substr(0, text.find('\0'));
}

// Anything but four bytes of REG_DWORD reads as 0, so a missing flag is false and a missing merit
// is 0.
DWORD ReadDword(const RegistryKey& key, std::string_view name) {
  const RegistryValue* value = key.FindValue(name);
  if (value == nullptr || value->type != REG_DWORD || value->data.size() != 4) return 0;
  // Widening to DWORD before the shift keeps a top byte of 0x80 or more from overflowing int.
  return static_cast<DWORD>(value->data[0]) | static_cast<DWORD>(value->data[1]) << 8 |
         static_cast<DWORD>(value->data[2]) << 16 | static_cast<DWORD>(value->data[3]) << 24;
}

RegisteredPin ReadPin(const RegistryKey& key) {
  using namespace filter_layout;
  RegisteredPin pin;
  pin.name = key.name;
  pin.rendered = ReadDword(key, kRendered) != 0;
  pin.output = ReadDword(key, kOutput) != 0;
  pin.zero = ReadDword(key, kZero) != 0;
  pin.many = ReadDword(key, kMany) != 0;
  if (!ParseGuid(ReadText(key, kConnectsToFilter), &pin.connects_to_filter)) pin.connects_to_filter = GUID_NULL;
  pin.connects_to_pin = ReadText(key, kConnectsToPin);
  if (const RegistryKey* types = key.FindChild(kTypes)) {
    for (const auto& [major_name, major] : types->children) {
      RegisteredMediaType type{};
      if (!ParseGuid(major->name, &type.major_type)) continue;
      // One record per subtype, each with the same major type; a major type without subtype keys
      // adds none.
      for (const auto& [minor_name, minor] : major->children) {
        if (ParseGuid(minor->name, &type.subtype)) pin.media_types.push_back(type);
      }
    }
  }
  return pin;
}

}  // namespace

LONG ReadRegisteredFilters(std::vector<RegisteredFilter>* filters) {
  using namespace filter_layout;
  if (filters == nullptr) return ERROR_INVALID_PARAMETER;
  return OutOfMemoryAs(ERROR_NOT_ENOUGH_MEMORY, [&]() -> LONG {
    // Filled apart from the caller's vector, which is replaced on success and left as it was on
    // failure.
    std::vector<RegisteredFilter> found;
    LONG result = registry::ReadRegistry([&](const RegistryKey& root) -> LONG {
      const RegistryKey* hive = root.FindChild(registry::kClassesRoot);
      if (hive != nullptr && registry::kOwnViewIs32Bit) hive = hive->FindChild(registry::kWow64Node);
      const RegistryKey* classes = hive != nullptr ? hive->FindChild("CLSID") : nullptr;
      // A registry without classes is not an error: the caller gets an empty list.
      if (classes == nullptr) return ERROR_SUCCESS;
      for (const auto& [category_name, category] : classes->children) {
        GUID category_id{};
        const RegistryKey* instances = category->FindChild("Instance");
        // A class without an Instance key is not a filter category.
        if (instances == nullptr || !ParseGuid(category->name, &category_id)) continue;
        for (const auto& [instance_name, instance] : instances->children) {
          RegisteredFilter filter{};
          if (!ParseGuid(ReadText(*instance, kClassId), &filter.clsid)) continue;
          filter.category = category_id;
          filter.instance = instance->name;
          filter.name = ReadText(*instance, kFriendlyName);
          filter.merit = ReadDword(*instance, kMerit);
          if (const RegistryKey* pins = instance->FindChild(kPins)) {
            for (const auto& [pin_name, pin] : pins->children) filter.pins.push_back(ReadPin(*pin));
          }
          found.push_back(std::move(filter));
        }
      }
      return ERROR_SUCCESS;
    });
    if (result == ERROR_SUCCESS) *filters = std::move(found);
    return result;
  });
}

namespace {

// The host's snapshot: the C records point into the filters read, which the
// block keeps.
struct FilterListBlock : TacituneFilterList {
  std::vector<RegisteredFilter> source;
  std::vector<TacituneFilterEntry> entries;
  std::vector<TacituneFilterPin> pins;
};

}  // namespace

}  // namespace tacitune::platform

using tacitune::platform::FilterListBlock;

TT_PLATFORM_API LONG TacitunePlatformListFilters(TacituneFilterList** list) {
  if (list == nullptr) return ERROR_INVALID_PARAMETER;
  *list = nullptr;
  // Declared outside the try so that the handler can delete it; it is still null if the allocation
  // itself throws.
  FilterListBlock* block = nullptr;
  try {
    block = new FilterListBlock();
    const LONG result = tacitune::platform::ReadRegisteredFilters(&block->source);
    if (result != ERROR_SUCCESS) {
      delete block;
      return result;
    }
    std::size_t pin_total = 0;
    for (const auto& filter : block->source) pin_total += filter.pins.size();
    // Reserved up front, so the pointers into it stay valid.
    block->pins.reserve(pin_total);
    block->entries.reserve(block->source.size());
    for (const auto& filter : block->source) {
      // The address where this filter's first pin will land. With filters of 2 and 3 pins, 5 are
      // reserved and the second filter starts at pins[2]. For a filter without pins the count is 0
      // and the pointer must not be read.
      const TacituneFilterPin* first_pin = block->pins.data() + block->pins.size();
      for (const auto& pin : filter.pins) {
        block->pins.push_back({pin.name.c_str(), pin.rendered, pin.output, pin.zero, pin.many, pin.connects_to_filter,
                               pin.connects_to_pin.c_str(), static_cast<ULONG>(pin.media_types.size()),
                               pin.media_types.data()});
      }
      block->entries.push_back({filter.clsid, filter.category, filter.instance.c_str(), filter.name.c_str(),
                                filter.merit, static_cast<ULONG>(filter.pins.size()), first_pin});
    }
  } catch (const std::bad_alloc&) {
    delete block;
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  block->count = static_cast<ULONG>(block->entries.size());
  block->filters = block->entries.data();
  *list = block;
  return ERROR_SUCCESS;
}

// Takes a pointer from TacitunePlatformListFilters, or null, which does nothing. The cast is
// needed so that the vectors are destroyed too; strings and pins taken from the list end with it.
TT_PLATFORM_API void TacitunePlatformFreeFilterList(TacituneFilterList* list) {
  delete static_cast<FilterListBlock*>(list);
}
