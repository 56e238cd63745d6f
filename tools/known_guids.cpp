/*
 * Translates between identifiers and their platform names by scanning two constant tables.
 * GuidName and DescribeGuid search both; the lookups that start from a name or prefix search
 * kOthers alone, so an interface name is not accepted where a media type or class is asked for.
 * ProbedInterfaces hands out the interface table itself.
 */
#include "tools/known_guids.h"

#include <algorithm>

#include "platform/guids.h"
#include "tools/silence_client.h"
#include "tools/text.h"

namespace tacitune::host {

namespace {

// Well-known values that the platform declarations do not carry, so that a
// type offered by another filter still decodes by name.
constexpr GUID kMediaTypeVideo{0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID kMediaTypeStream{0xe436eb83, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
constexpr GUID kSubtypeIeeeFloat{0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID kFormatNone{0x0f6417d6, 0xc318, 0x11d0, {0xa4, 0x3f, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}};
constexpr GUID kFormatVideoInfo{0x05589f80, 0xc356, 0x11ce, {0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a}};

// The name is the identifier's own spelling, so it cannot drift from the constant. Entries whose
// constant is spelled differently from the platform name, such as kMediaTypeVideo, are written out
// by hand.
#define TT_NAMED(guid) \
  { &guid, #guid }

constexpr NamedGuid kInterfaces[] = {
    TT_NAMED(IID_IUnknown),
    TT_NAMED(IID_IPersist),
    TT_NAMED(IID_IMediaFilter),
    TT_NAMED(IID_IBaseFilter),
    TT_NAMED(IID_IAMovieSetup),
    {&kSilenceLengthIid, "ISilenceLength"},
    TT_NAMED(IID_IPin),
    TT_NAMED(IID_IQualityControl),
    TT_NAMED(IID_IMemInputPin),
    TT_NAMED(IID_IEnumPins),
    TT_NAMED(IID_IEnumMediaTypes),
    TT_NAMED(IID_IMemAllocator),
    TT_NAMED(IID_IMediaSample),
    TT_NAMED(IID_IReferenceClock),
    TT_NAMED(IID_IFilterGraph),
    TT_NAMED(IID_IMediaEventSink),
    TT_NAMED(IID_IClassFactory),
    TT_NAMED(IID_IFilterMapper),
    TT_NAMED(IID_IFilterMapper2),
};

// Table order is the order KnownNames returns: the prefix MEDIATYPE_ gives Audio, Video, Stream.
// GUID_NULL is listed too, so it can be looked up by name like the rest.
constexpr NamedGuid kOthers[] = {
    TT_NAMED(GUID_NULL),
    TT_NAMED(MEDIATYPE_Audio),
    {&kMediaTypeVideo, "MEDIATYPE_Video"},
    {&kMediaTypeStream, "MEDIATYPE_Stream"},
    TT_NAMED(MEDIASUBTYPE_PCM),
    {&kSubtypeIeeeFloat, "MEDIASUBTYPE_IEEE_FLOAT"},
    TT_NAMED(FORMAT_WaveFormatEx),
    {&kFormatNone, "FORMAT_None"},
    {&kFormatVideoInfo, "FORMAT_VideoInfo"},
    TT_NAMED(CLSID_MemoryAllocator),
    TT_NAMED(CLSID_FilterMapper),
    TT_NAMED(CLSID_FilterMapper2),
    TT_NAMED(CLSID_LegacyAmFilterCategory),
    {&kSilenceFilterClsid, "CLSID_Tacitune"},
};

#undef TT_NAMED

}  // namespace

std::string GuidName(const GUID& guid) {
  for (const NamedGuid& entry : kInterfaces) {
    if (*entry.guid == guid) return entry.name;
  }
  for (const NamedGuid& entry : kOthers) {
    if (*entry.guid == guid) return entry.name;
  }
  return {};
}

std::string DescribeGuid(const GUID& guid) {
  const std::string name = GuidName(guid);
  return name.empty() ? GuidText(guid) : name + " " + GuidText(guid);
}

std::optional<GUID> GuidByName(std::string_view name) {
  for (const NamedGuid& entry : kOthers) {
    if (name == entry.name) return *entry.guid;
  }
  return std::nullopt;
}

std::vector<std::string> KnownNames(std::string_view prefix) {
  std::vector<std::string> names;
  for (const NamedGuid& entry : kOthers) {
    if (std::string_view(entry.name).starts_with(prefix)) names.emplace_back(entry.name);
  }
  return names;
}

std::optional<GUID> GuidByNameAnyCase(std::string_view name) {
  // Folds A to Z alone, so the result does not depend on the locale.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const NamedGuid& entry : kOthers) {
    const std::string_view known = entry.name;
    // The sizes are compared first because std::equal reads as many characters of name as known
    // has; a shorter name would be read past its end.
    if (known.size() == name.size() &&
        std::equal(known.begin(), known.end(), name.begin(), [&](char a, char b) { return lower(a) == lower(b); })) {
      return *entry.guid;
    }
  }
  return std::nullopt;
}

// The span points at a constant with static storage, so callers may keep it.
std::span<const NamedGuid> ProbedInterfaces() { return kInterfaces; }

}  // namespace tacitune::host
