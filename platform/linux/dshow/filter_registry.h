// Where the filter mappers keep their filters in the registry, and a reader
// that lists them for graph-building tools.
//
// Layout, under HKEY_CLASSES_ROOT, one key per registered filter:
//
//   CLSID\{category}\Instance\{instance}
//       "FriendlyName"      REG_SZ     the filter's name (UTF-8)
//       "CLSID"             REG_SZ     the filter's class id, "{...}"
//       "Merit"             REG_DWORD  the filter's merit
//   CLSID\{category}\Instance\{instance}\Pins\<pin name>
//       "Rendered", "Output", "Zero", "Many"   REG_DWORD 0 or 1
//       "ConnectsToFilter"  REG_SZ     "{...}", GUID_NULL for none
//       "ConnectsToPin"     REG_SZ     present only when set
//   CLSID\{category}\Instance\{instance}\Pins\<pin name>\Types\{major}\{minor}
//
// A category that IFilterMapper2::CreateCategory listed is an instance of
// the meta-category CLSID_ActiveMovieCategories {DA4E3DA0-...}, with the
// same three values (its description, its class id and its merit).
//
// {category} is the legacy DirectShow filter category
// {083863F1-70DE-11D0-BD40-00A0C911CE86} unless IFilterMapper2 was given
// another; {instance} is the filter's class id unless IFilterMapper2 was
// given an instance name. GUIDs are written in the braced upper-case form of
// StringFromGUID2. Pins are listed in key order (case-insensitive by name),
// media types by major and then minor type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/public/host.h"
#include "platform/linux/registry/registry_tree.h"
#include "platform/platform.h"

namespace tacitune::platform {

// Every filter registered in the current registry, ordered by category and
// instance. Entries without a readable "CLSID" value are skipped. Returns
// ERROR_SUCCESS or the registry's error (ERROR_BADDB for a corrupt file).
// Hosts get the same through TacitunePlatformListFilters.
LONG ReadRegisteredFilters(std::vector<RegisteredFilter>* filters);

// Helpers of the layout, shared with the filter mappers.
namespace filter_layout {

inline constexpr std::string_view kFriendlyName = "FriendlyName";
inline constexpr std::string_view kClassId = "CLSID";
inline constexpr std::string_view kMerit = "Merit";
inline constexpr std::string_view kPins = "Pins";
inline constexpr std::string_view kRendered = "Rendered";
inline constexpr std::string_view kOutput = "Output";
inline constexpr std::string_view kZero = "Zero";
inline constexpr std::string_view kMany = "Many";
inline constexpr std::string_view kConnectsToFilter = "ConnectsToFilter";
inline constexpr std::string_view kConnectsToPin = "ConnectsToPin";
inline constexpr std::string_view kTypes = "Types";

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case (FormatGuid).
std::string GuidText(REFGUID guid);

// HKEY_CLASSES_ROOT\CLSID\{category}\Instance of the file's root, made when
// `create` is set, else null when absent.
registry::RegistryKey* InstanceKey(registry::RegistryKey& root, REFGUID category, bool create);

std::vector<BYTE> TextData(std::string_view text);
std::vector<BYTE> DwordData(DWORD value);

}  // namespace filter_layout
}  // namespace tacitune::platform
