/*
 * Registers, removes and lists DirectShow filters for both mapper interfaces, with the registry as
 * the one place where anything is kept. Calls that register or remove check their arguments, turn
 * names into UTF-8 and edit the key tree inside Change, which saves the edit or gives it up
 * according to the HRESULT it gets. Calls that enumerate read the registry with
 * ReadRegisteredFilters, apply the matching rules and hand the result to a new enumerator. A
 * filter must stand in the legacy category under its class id before RegisterPin can add to it,
 * and the pin must exist before RegisterPinType.
 */
#include "platform/linux/dshow/filter_mapper.h"

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "kit/com_implements.h"
#include "kit/out_of_memory.h"
#include "kit/utf.h"
#include "platform/linux/dshow/filter_enumeration.h"
#include "platform/linux/dshow/filter_registry.h"
#include "platform/linux/registry/registry_store.h"

namespace tacitune::platform {
namespace {

using registry::RegistryKey;
using namespace filter_layout;

// Works out to 0x80070002, Win32 error 2 with the failure bit set, so Change takes it as a refusal
// and saves nothing.
constexpr HRESULT kNotRegistered = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
// Ends a registry change without saving when the mapper refuses; the
// customer bit keeps it apart from every platform error code.
constexpr LONG kRefusedByMapper = 0x20000001;

// Length counts UTF-8 bytes, not characters: a name of 128 two-byte letters has 256 bytes and is
// refused. A backslash is refused because it separates the keys of a registry path.
bool IsValidKeyName(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  for (char c : name) {
    // The cast matters where char is signed: the UTF-8 byte 0xC3 would compare as -61 and pass for
    // a control character.
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// A registry change as a mapper result; the change's own HRESULT travels
// through `outcome` when the registry itself succeeded.
HRESULT Change(const std::function<HRESULT(RegistryKey& root, bool* changed)>& change) {
  // Stays S_OK if the registry fails before the change runs; the error code then decides the
  // result.
  HRESULT outcome = S_OK;
  LONG error = registry::ChangeRegistry([&](RegistryKey& root, bool* changed) -> LONG {
    outcome = change(root, changed);
    // Any failure leaves the file as it was.
    return SUCCEEDED(outcome) ? ERROR_SUCCESS : kRefusedByMapper;
  });
  // The refusal code means that the callback itself failed, so its own HRESULT goes back, such as
  // VFW_E_NOT_FOUND from RegisterPin.
  if (error == kRefusedByMapper) return outcome;
  return error == ERROR_SUCCESS ? outcome : HRESULT_FROM_WIN32(static_cast<std::uint32_t>(error));
}

void WritePin(RegistryKey& pin, BOOL rendered, BOOL output, BOOL zero, BOOL many, REFGUID connects_to_filter,
              const WCHAR* connects_to_pin) {
  // A pin registered again starts empty. Otherwise an earlier ConnectsToPin would outlive a call
  // that gives none, and old media types would stay. Types therefore have to be added after
  // WritePin, not before.
  pin.values.clear();
  pin.children.clear();
  pin.SetValue(kRendered, REG_DWORD, DwordData(rendered ? 1 : 0));
  pin.SetValue(kOutput, REG_DWORD, DwordData(output ? 1 : 0));
  pin.SetValue(kZero, REG_DWORD, DwordData(zero ? 1 : 0));
  pin.SetValue(kMany, REG_DWORD, DwordData(many ? 1 : 0));
  pin.SetValue(kConnectsToFilter, REG_SZ, TextData(GuidText(connects_to_filter)));
  // Null and empty both mean that no pin is named; the value is left out and reads back as an
  // empty string.
  if (connects_to_pin != nullptr && *connects_to_pin != 0) {
    pin.SetValue(kConnectsToPin, REG_SZ, TextData(Utf8FromUtf16(connects_to_pin)));
  }
}

// The key names carry the pair, with no values under them. A null pointer is written as GUID_NULL,
// which the matching rules take as any type.
void AddPinType(RegistryKey& pin, const CLSID* major, const CLSID* minor) {
  pin.ChildOrNew(kTypes)
      .ChildOrNew(GuidText(major != nullptr ? *major : GUID_NULL))
      .ChildOrNew(GuidText(minor != nullptr ? *minor : GUID_NULL));
}

// Sets three values and leaves the rest of the entry alone, its Pins key included. The class id is
// essential: ReadRegisteredFilters skips an entry whose CLSID value does not parse.
void WriteFilterValues(RegistryKey& entry, REFCLSID clsid, const std::string& name, DWORD merit) {
  entry.SetValue(kFriendlyName, REG_SZ, TextData(name));
  entry.SetValue(kClassId, REG_SZ, TextData(GuidText(clsid)));
  entry.SetValue(kMerit, REG_DWORD, DwordData(merit));
}

// Holds no data between calls, so separate mappers see each other's registrations through the
// registry. RegisterFilter, UnregisterFilter and EnumMatchingFilters exist once per interface and
// are told apart by their parameters.
class FilterMapper final : public ComImplements<FilterMapper, IFilterMapper, IFilterMapper2> {
 public:
  // IFilterMapper2
  // Lists the category under CLSID_ActiveMovieCategories, which makes its
  // filters visible to EnumMatchingFilters.
  HRESULT TT_STDCALL CreateCategory(REFCLSID category, DWORD merit, LPCWSTR description) override {
    if (description == nullptr) return E_POINTER;
    return OutOfMemoryAs(E_OUTOFMEMORY, [&]() -> HRESULT {
      const std::string text = Utf8FromUtf16(description);
      return Change([&](RegistryKey& root, bool* changed) -> HRESULT {
        // The category's id is both the key name and the CLSID value, so creating a category again
        // updates its description and merit in place.
        WriteFilterValues(InstanceKey(root, CLSID_ActiveMovieCategories, true)->ChildOrNew(GuidText(category)),
                          category, text, merit);
        *changed = true;
        return S_OK;
      });
    });
  }

  HRESULT TT_STDCALL UnregisterFilter(const CLSID* category, LPCOLESTR instance, REFCLSID filter) override {
    return OutOfMemoryAs(E_OUTOFMEMORY, [&] { return RemoveEntry(category, instance, filter); });
  }

  HRESULT TT_STDCALL RegisterFilter(REFCLSID clsid, LPCWSTR name, IMoniker** moniker, const CLSID* category,
                                    LPCOLESTR instance, const REGFILTER2* filter) override {
    if (name == nullptr || filter == nullptr) return E_POINTER;
    // A moniker handed in would say where to write; only the registry's own
    // place is provided.
    if (moniker != nullptr && *moniker != nullptr) return E_INVALIDARG;
    if (filter->dwVersion != 1) return E_INVALIDARG;
    // A null array is accepted with a count of 0, which registers a filter without pins. Media
    // types below follow the same rule.
    if (filter->cPins > 0 && filter->rgPins == nullptr) return E_POINTER;
    return OutOfMemoryAs(E_OUTOFMEMORY, [&]() -> HRESULT {
      // The whole entry is built first, so a bad pin changes nothing.
      auto entry = std::make_unique<RegistryKey>();
      WriteFilterValues(*entry, clsid, Utf8FromUtf16(name), filter->dwMerit);
      // Pin keys are ordered without regard to case, so "Out" and "OUT" would share one key and
      // the second would overwrite the first. The set compares the same way and refuses such a
      // pair.
      std::set<std::string, registry::CaseInsensitiveLess> seen;
      for (ULONG i = 0; i < filter->cPins; ++i) {
        const REGFILTERPINS& pin = filter->rgPins[i];
        if (pin.strName == nullptr) return E_POINTER;
        std::string pin_name = Utf8FromUtf16(pin.strName);
        if (!IsValidKeyName(pin_name) || !seen.insert(pin_name).second) return E_INVALIDARG;
        if (pin.nMediaTypes > 0 && pin.lpMediaType == nullptr) return E_POINTER;
        RegistryKey& pin_key = entry->ChildOrNew(kPins).ChildOrNew(pin_name);
        WritePin(pin_key, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
                 pin.clsConnectsToFilter != nullptr ? *pin.clsConnectsToFilter : GUID_NULL, pin.strConnectsToPin);
        for (UINT t = 0; t < pin.nMediaTypes; ++t) {
          AddPinType(pin_key, pin.lpMediaType[t].clsMajorType, pin.lpMediaType[t].clsMinorType);
        }
      }
      // Without an instance name the class id names the key. An empty instance name is not the
      // same as null: it fails the check below and gives E_INVALIDARG.
      std::string key_name = instance != nullptr ? Utf8FromUtf16(instance) : GuidText(clsid);
      if (!IsValidKeyName(key_name)) return E_INVALIDARG;
      // Readers take the instance name from this field, not from the map's key, so the two must
      // agree.
      entry->name = key_name;
      const GUID& where = category != nullptr ? *category : CLSID_LegacyAmFilterCategory;
      HRESULT hr = Change([&](RegistryKey& root, bool* changed) -> HRESULT {
        RegistryKey* instances = InstanceKey(root, where, true);
        // Emplace does not overwrite an existing key, so the old entry is removed first, pins
        // included. IFilterMapper's RegisterFilter differs here: it updates the entry and keeps
        // its pins.
        instances->children.erase(key_name);
        instances->children.emplace(key_name, entry->Clone());
        *changed = true;
        return S_OK;
      });
      // Has to follow the saved change, because MonikerFor finds the entry by reading the registry
      // again.
      if (SUCCEEDED(hr) && moniker != nullptr) hr = MonikerFor(where, key_name, moniker);
      return hr;
    });
  }

  // The unnamed DWORD after the enumerator is ignored. The out pointer is cleared before any work,
  // so a failed read leaves null there.
  HRESULT TT_STDCALL EnumMatchingFilters(IEnumMoniker** enumerator, DWORD, BOOL exact_match, DWORD merit,
                                         BOOL input_needed, DWORD input_type_count, const GUID* input_types,
                                         const REGPINMEDIUM* input_medium, const CLSID* input_category, BOOL render,
                                         BOOL output_needed, DWORD output_type_count, const GUID* output_types,
                                         const REGPINMEDIUM* output_medium, const CLSID* output_category) override {
    if (enumerator == nullptr) return E_POINTER;
    *enumerator = nullptr;
    return OutOfMemoryAs(E_OUTOFMEMORY, [&]() -> HRESULT {
      // `types` holds (major, subtype) pairs.
      auto side = [](BOOL needed, DWORD count, const GUID* types, const REGPINMEDIUM* medium, const CLSID* category) {
        PinQuestion pins;
        pins.needed = needed != FALSE;
        // A count without an array is treated as no types given, so any media type will do.
        pins.types_given = count > 0 && types != nullptr;
        // The count is in pairs, not GUIDs: a count of 2 reads types[0] to types[3] and gives
        // (types[0], types[1]) and (types[2], types[3]).
        for (DWORD i = 0; pins.types_given && i < count; ++i) pins.types.push_back({types[2 * i], types[2 * i + 1]});
        // Passes on whether a medium or category was asked for, not which one, since the stored
        // registrations have none to compare with.
        pins.medium_given = medium != nullptr;
        pins.category_given = category != nullptr;
        return pins;
      };
      FilterQuestion question;
      question.exact_match = exact_match != FALSE;
      question.minimum_merit = merit;
      question.input = side(input_needed, input_type_count, input_types, input_medium, input_category);
      question.input.render = render != FALSE;
      question.output = side(output_needed, output_type_count, output_types, output_medium, output_category);
      std::vector<RegisteredFilter> registered;
      const LONG error = ReadRegisteredFilters(&registered);
      if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<std::uint32_t>(error));
      return NewFilterMonikerEnumerator(MatchFilters(registered, question), enumerator);
    });
  }

  // IFilterMapper
  HRESULT TT_STDCALL RegisterFilter(CLSID clsid, LPCWSTR name, DWORD merit) override {
    if (name == nullptr) return E_POINTER;
    return OutOfMemoryAs(E_OUTOFMEMORY, [&]() -> HRESULT {
      std::string text = Utf8FromUtf16(name);
      return Change([&](RegistryKey& root, bool* changed) -> HRESULT {
        // Pins registered earlier stay; the name and merit are replaced.
        WriteFilterValues(InstanceKey(root, CLSID_LegacyAmFilterCategory, true)->ChildOrNew(GuidText(clsid)), clsid,
                          text, merit);
        *changed = true;
        return S_OK;
      });
    });
  }

  HRESULT TT_STDCALL RegisterFilterInstance(CLSID, LPCWSTR, CLSID*) override { return E_NOTIMPL; }

  HRESULT TT_STDCALL RegisterPin(CLSID filter, LPCWSTR name, BOOL rendered, BOOL output, BOOL zero, BOOL many,
                                 CLSID connects_to_filter, LPCWSTR connects_to_pin) override {
    if (name == nullptr) return E_POINTER;
    return OutOfMemoryAs(E_OUTOFMEMORY, [&]() -> HRESULT {
      std::string pin_name = Utf8FromUtf16(name);
      if (!IsValidKeyName(pin_name)) return E_INVALIDARG;
      return Change([&](RegistryKey& root, bool* changed) -> HRESULT {
        // Looked up inside the change, so the check and the write act on the same tree.
        RegistryKey* entry = FindLegacyEntry(root, filter);
        if (entry == nullptr) return VFW_E_NOT_FOUND;
        WritePin(entry->ChildOrNew(kPins).ChildOrNew(pin_name), rendered, output, zero, many, connects_to_filter,
                 connects_to_pin);
        *changed = true;
        return S_OK;
      });
    });
  }

  HRESULT TT_STDCALL RegisterPinType(CLSID filter, LPCWSTR name, CLSID major_type, CLSID subtype) override {
    if (name == nullptr) return E_POINTER;
    return OutOfMemoryAs(E_OUTOFMEMORY, [&]() -> HRESULT {
      // The name is not validated because it serves to find a pin here, not to create one.
      std::string pin_name = Utf8FromUtf16(name);
      return Change([&](RegistryKey& root, bool* changed) -> HRESULT {
        RegistryKey* entry = FindLegacyEntry(root, filter);
        // A missing step passes null along, so an unknown filter, a filter without pins and an
        // unknown pin all end in VFW_E_NOT_FOUND.
        RegistryKey* pins = entry != nullptr ? entry->FindChild(kPins) : nullptr;
        RegistryKey* pin = pins != nullptr ? pins->FindChild(pin_name) : nullptr;
        if (pin == nullptr) return VFW_E_NOT_FOUND;
        AddPinType(*pin, &major_type, &subtype);
        *changed = true;
        return S_OK;
      });
    });
  }

  HRESULT TT_STDCALL UnregisterFilter(CLSID filter) override {
    // The two nulls choose the legacy category and the class id as key name. An entry stored under
    // another instance name is not reached this way.
    return OutOfMemoryAs(E_OUTOFMEMORY, [&] { return RemoveEntry(nullptr, nullptr, filter); });
  }

  HRESULT TT_STDCALL UnregisterFilterInstance(CLSID) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL UnregisterPin(CLSID, LPCWSTR) override { return E_NOTIMPL; }

  HRESULT TT_STDCALL EnumMatchingFilters(IEnumRegFilters** enumerator, DWORD merit, BOOL input_needed,
                                         CLSID input_major, CLSID input_subtype, BOOL render, BOOL output_needed,
                                         CLSID output_major, CLSID output_subtype) override {
    if (enumerator == nullptr) return E_POINTER;
    *enumerator = nullptr;
    return OutOfMemoryAs(E_OUTOFMEMORY, [&]() -> HRESULT {
      LegacyFilterQuestion question;
      question.minimum_merit = merit;
      // Any nonzero BOOL counts as true, so flags are compared with FALSE, not TRUE.
      question.input_needed = input_needed != FALSE;
      question.input_major = input_major;
      question.input_subtype = input_subtype;
      question.render = render != FALSE;
      question.output_needed = output_needed != FALSE;
      question.output_major = output_major;
      question.output_subtype = output_subtype;
      std::vector<RegisteredFilter> registered;
      const LONG error = ReadRegisteredFilters(&registered);
      if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<std::uint32_t>(error));
      return NewRegFilterEnumerator(MatchLegacyFilters(registered, question), enumerator);
    });
  }

 private:
  // Private, so outside code cannot delete a mapper directly or place one on the stack; its life
  // follows its references.
  ~FilterMapper() override = default;

  // The moniker of the entry just written, read back as a reader sees it.
  static HRESULT MonikerFor(REFGUID category, const std::string& instance, IMoniker** moniker) {
    std::vector<RegisteredFilter> registered;
    const LONG error = ReadRegisteredFilters(&registered);
    if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<std::uint32_t>(error));
    for (const RegisteredFilter& filter : registered) {
      // The same instance name can occur in several categories, so both parts must match.
      if (filter.category == category && registry::NamesEqual(filter.instance, instance)) {
        return NewFilterMoniker(filter, moniker);
      }
    }
    return E_UNEXPECTED;  // another process removed it meanwhile
  }

  // Looks without creating, so a failed search adds no keys. The result points into the tree of
  // `root` and is for use within the same change.
  static RegistryKey* FindLegacyEntry(RegistryKey& root, REFCLSID filter) {
    RegistryKey* instances = InstanceKey(root, CLSID_LegacyAmFilterCategory, false);
    return instances != nullptr ? instances->FindChild(GuidText(filter)) : nullptr;
  }

  static HRESULT RemoveEntry(const CLSID* category, LPCOLESTR instance, REFCLSID filter) {
    // An instance name takes precedence: the class id is then not looked at, and whatever entry
    // has that name is removed.
    std::string key_name = instance != nullptr ? Utf8FromUtf16(instance) : GuidText(filter);
    const GUID& where = category != nullptr ? *category : CLSID_LegacyAmFilterCategory;
    return Change([&](RegistryKey& root, bool* changed) -> HRESULT {
      RegistryKey* instances = InstanceKey(root, where, false);
      // Erasing the key takes its pins and types with it. A missing category and a missing entry
      // give the same error.
      if (instances == nullptr || instances->children.erase(key_name) == 0) return kNotRegistered;
      *changed = true;
      return S_OK;
    });
  }
};

}  // namespace

// The mapper starts with the reference held by the local RefPtr, and QueryInterface adds the
// caller's. When the RefPtr goes out of scope, the caller's is the one left.
HRESULT CreateFilterMapper(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  RefPtr<FilterMapper> mapper = MakeCom<FilterMapper>();
  if (!mapper) return E_OUTOFMEMORY;
  // The reference goes with the pointer, so a refused interface destroys it.
  return mapper->QueryInterface(riid, ppv);
}

}  // namespace tacitune::platform
