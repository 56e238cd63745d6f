/*
 * Answers filter searches over a list of registered filters and hands the results to COM clients.
 * MatchFilters and MatchLegacyFilters copy out the entries that pass the category, merit and pin
 * tests, highest merit first. NewFilterMonikerEnumerator and NewRegFilterEnumerator then freeze
 * such a list in a shared, immutable snapshot that an enumerator and its clones walk, each at its
 * own position. A moniker keeps its own copy of one filter, from which it creates the filter
 * object, forms a display name, or opens a read-only property bag holding the name, the CLSID and
 * the bytes of PackFilterData.
 */
#include "platform/linux/dshow/filter_enumeration.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "kit/com_implements.h"
#include "kit/mutex.h"
#include "kit/out_of_memory.h"
#include "kit/utf.h"

namespace tacitune::platform {
namespace {

// ERROR_FILE_NOT_FOUND is 2, so this is 0x80070002, the result of Read for a property name the bag
// does not hold.
constexpr HRESULT kNoSuchProperty = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// ---------------------------------------------------------------------------
// Matching

// A requested type member against a registered one. A requested GUID_NULL
// matches anything; a registered GUID_NULL matches anything unless the
// question wants an exact match.
bool MemberMatches(REFGUID requested, REFGUID registered, bool exact) {
  // A request for a given major type with subtype GUID_NULL takes that major type with whatever
  // subtype is registered, exact or not. The reverse, a registered GUID_NULL against a specific
  // request, passes only when exact is false.
  return requested == GUID_NULL || requested == registered || (!exact && registered == GUID_NULL);
}

// One pin has to meet all the demands of a side by itself: direction, rendering and type are not
// pooled over several pins.
bool PinMatches(const RegisteredPin& pin, bool output, const PinQuestion& side, bool exact) {
  if (pin.output != output) return false;
  if (side.render && !pin.rendered) return false;
  // A version-1 registration has no medium and no pin category: that is a
  // wildcard, unless an exact match is wanted.
  if ((side.medium_given || side.category_given) && exact) return false;
  // With no types asked for, a pin that got this far matches, even one that has registered no
  // media types.
  if (!side.types_given) return true;
  for (const RegisteredMediaType& registered : pin.media_types) {
    for (const RegisteredMediaType& requested : side.types) {
      // Major type and subtype are compared as a pair. A pin registered for A/x and B/y does not
      // match a request for A/y.
      if (MemberMatches(requested.major_type, registered.major_type, exact) &&
          MemberMatches(requested.subtype, registered.subtype, exact)) {
        return true;
      }
    }
  }
  return false;  // a pin without media types never matches on type
}

// Tells whether at least one pin in the given direction satisfies the question about that side. A
// filter without pins passes only when nothing is asked of the side.
bool SideMatches(const RegisteredFilter& filter, bool output, const PinQuestion& side, bool exact) {
  const bool asked = side.needed || side.render || side.types_given || side.medium_given || side.category_given;
  if (!asked) return true;
  return std::any_of(filter.pins.begin(), filter.pins.end(),
                     [&](const RegisteredPin& pin) { return PinMatches(pin, output, side, exact); });
}

// The merit of a listed category, or nothing for one that is not listed.
bool CategoryMerit(const std::vector<RegisteredFilter>& registered, REFGUID category, DWORD* merit) {
  // Categories sit in the same list as filters: an entry filed under CLSID_ActiveMovieCategories
  // describes the category named by its clsid. An entry found here takes precedence over the
  // built-in answer for the legacy category below.
  for (const RegisteredFilter& entry : registered) {
    if (entry.category == CLSID_ActiveMovieCategories && entry.clsid == category) {
      *merit = entry.merit;  // absent reads as 0, below MERIT_DO_NOT_USE as the platform counts it
      return true;
    }
  }
  // The legacy category counts as listed even without an entry of its own; otherwise MatchFilters
  // would drop the filters registered under it.
  if (category == CLSID_LegacyAmFilterCategory) {
    *merit = MERIT_NORMAL;
    return true;
  }
  // The merit is left unset here, so the caller may use it only after a true result.
  return false;
}

// Highest merit first. The sort is stable, so equal merits keep their registration order: merits
// 4, 6, 4 come out as the second entry, then the first, then the third.
void SortByMerit(std::vector<RegisteredFilter>& filters) {
  std::stable_sort(filters.begin(), filters.end(),
                   [](const RegisteredFilter& a, const RegisteredFilter& b) { return a.merit > b.merit; });
}

// Lowest byte first, whatever the host's byte order: 0x00600000 is stored as 00 00 60 00.
void PutDword(std::vector<BYTE>& out, DWORD value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<BYTE>(value >> shift));
}

// Gives the 16 bytes a GUID has in memory on a little-endian machine: the first three fields are
// stored low byte first, and the eight bytes of Data4 keep their order.
void PutGuid(std::vector<BYTE>& out, REFGUID guid) {
  PutDword(out, guid.Data1);
  out.push_back(static_cast<BYTE>(guid.Data2));
  out.push_back(static_cast<BYTE>(guid.Data2 >> 8));
  out.push_back(static_cast<BYTE>(guid.Data3));
  out.push_back(static_cast<BYTE>(guid.Data3 >> 8));
  out.insert(out.end(), guid.Data4, guid.Data4 + 8);
}

// ---------------------------------------------------------------------------
// Objects

class FilterPropertyBag final : public ComImplements<FilterPropertyBag, IPropertyBag> {
 public:
  // The texts and the packed data are made once, here, so a later Read only copies them. These
  // conversions allocate and can throw, which is why BindToStorage constructs the bag inside
  // OutOfMemoryAs.
  explicit FilterPropertyBag(const RegisteredFilter& filter)
      : name_(Utf16FromUtf8(filter.name)),
        clsid_(Utf16FromUtf8(filter_layout::GuidText(filter.clsid))),
        data_(PackFilterData(filter)) {}

  HRESULT TT_STDCALL Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
    if (name == nullptr || value == nullptr) return E_POINTER;
    const std::u16string_view wanted(name);
    // The type on entry is the type the caller wants, with VT_EMPTY leaving the choice to the bag.
    // The caller must therefore initialise the VARIANT before the call. Nothing is converted:
    // another type is refused, and a failed read leaves the VARIANT as it was.
    const VARTYPE requested = value->vt;
    if (wanted == u"FriendlyName" || wanted == u"CLSID") {
      if (requested != VT_EMPTY && requested != VT_BSTR) return DISP_E_TYPEMISMATCH;
      const std::u16string& text = wanted == u"CLSID" ? clsid_ : name_;
      // The caller gets its own copy and owns it, as it does the array for FilterData below;
      // neither depends on the bag staying alive.
      BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      if (copy == nullptr) return E_OUTOFMEMORY;
      value->vt = VT_BSTR;
      value->bstrVal = copy;
      return S_OK;
    }
    if (wanted == u"FilterData") {
      if (requested != VT_EMPTY && requested != (VT_ARRAY | VT_UI1)) return DISP_E_TYPEMISMATCH;
      SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(data_.size()));
      if (array == nullptr) return E_OUTOFMEMORY;
      // The vector's data pointer may be null when it is empty, and memcpy must not be given a
      // null pointer even for zero bytes.
      if (!data_.empty()) std::memcpy(array->pvData, data_.data(), data_.size());
      value->vt = VT_ARRAY | VT_UI1;
      value->parray = array;
      return S_OK;
    }
    return kNoSuchProperty;
  }

  HRESULT TT_STDCALL Write(LPCOLESTR name, VARIANT* value) override {
    if (name == nullptr || value == nullptr) return E_POINTER;
    return E_ACCESSDENIED;
  }

 private:
  ~FilterPropertyBag() override = default;

  const std::u16string name_;
  const std::u16string clsid_;
  const std::vector<BYTE> data_;
};

// A moniker for one registered filter. It keeps a full copy of the registration, so it stays valid
// after the enumerator and its snapshot are gone. Operations that would need composition,
// persistence or parsing answer E_NOTIMPL, with the output pointers they are given set to null.
class FilterMoniker final : public ComImplements<FilterMoniker, IMoniker> {
 public:
  explicit FilterMoniker(const RegisteredFilter& filter) : filter_(filter) {}

  HRESULT TT_STDCALL GetClassID(CLSID* id) override {
    if (id == nullptr) return E_POINTER;
    return E_NOTIMPL;
  }
  HRESULT TT_STDCALL IsDirty() override { return S_FALSE; }
  HRESULT TT_STDCALL Load(IStream*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

  HRESULT TT_STDCALL BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // Each bind asks for a new instance. The bind context and the moniker to the left are ignored,
    // and the result of CoCreateInstance is passed on unchanged.
    return CoCreateInstance(filter_.clsid, nullptr, CLSCTX_INPROC_SERVER, riid, ppv);
  }

  HRESULT TT_STDCALL BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // The interface is checked first, so an unsupported request costs no conversion or packing.
    if (riid != IID_IUnknown && riid != IID_IPropertyBag) return E_NOINTERFACE;
    return OutOfMemoryAs(E_OUTOFMEMORY, [&]() -> HRESULT {
      RefPtr<FilterPropertyBag> bag = MakeCom<FilterPropertyBag>(filter_);
      if (!bag) return E_OUTOFMEMORY;
      // QueryInterface takes the caller's reference; the local RefPtr then drops its own, which
      // also destroys the bag if the query fails.
      return bag->QueryInterface(riid, ppv);
    });
  }

  HRESULT TT_STDCALL Reduce(IBindCtx*, DWORD, IMoniker** left, IMoniker** reduced) override {
    if (reduced == nullptr) return E_POINTER;
    if (left != nullptr) *left = nullptr;
    *reduced = nullptr;
    return E_NOTIMPL;
  }
  HRESULT TT_STDCALL ComposeWith(IMoniker*, BOOL, IMoniker** composite) override { return NotProvided(composite); }
  HRESULT TT_STDCALL Enum(BOOL, IEnumMoniker** enumerator) override { return NotProvided(enumerator); }

  // Compares display names, so it also works with a moniker of another class. If the other has no
  // display name (E_NOTIMPL) the two simply differ and the answer is S_FALSE; other failures, such
  // as lack of memory, are returned.
  HRESULT TT_STDCALL IsEqual(IMoniker* other) override {
    if (other == nullptr) return E_INVALIDARG;
    LPOLESTR mine = nullptr;
    LPOLESTR theirs = nullptr;
    HRESULT hr = GetDisplayName(nullptr, nullptr, &mine);
    if (SUCCEEDED(hr)) hr = other->GetDisplayName(nullptr, nullptr, &theirs);
    const bool same = SUCCEEDED(hr) && std::u16string_view(mine) == std::u16string_view(theirs);
    // Both pointers start as null and CoTaskMemFree ignores null, so this is also right when one
    // or both names were never obtained.
    CoTaskMemFree(mine);
    CoTaskMemFree(theirs);
    return FAILED(hr) && hr != E_NOTIMPL ? hr : same ? S_OK : S_FALSE;
  }

  HRESULT TT_STDCALL Hash(DWORD* hash) override {
    if (hash == nullptr) return E_POINTER;
    return OutOfMemoryAs(E_OUTOFMEMORY, [&]() -> HRESULT {
      // FNV-1a, taken over 16-bit units instead of bytes, with the product wrapping at 32 bits. It
      // hashes the same text that IsEqual compares, so equal filter monikers have equal hashes; a
      // change to one must be made to the other.
      DWORD value = 2166136261u;
      for (char16_t unit : DisplayName()) value = (value ^ unit) * 16777619u;
      *hash = value;
      return S_OK;
    });
  }

  HRESULT TT_STDCALL IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
  HRESULT TT_STDCALL GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME* time) override {
    if (time == nullptr) return E_POINTER;
    return E_NOTIMPL;
  }
  HRESULT TT_STDCALL Inverse(IMoniker** inverse) override { return NotProvided(inverse); }
  HRESULT TT_STDCALL CommonPrefixWith(IMoniker*, IMoniker** prefix) override { return NotProvided(prefix); }
  HRESULT TT_STDCALL RelativePathTo(IMoniker*, IMoniker** path) override { return NotProvided(path); }

  // "@device:sw:{category}\{instance}", the form the platform gives
  // software filters.
  HRESULT TT_STDCALL GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    return OutOfMemoryAs(E_OUTOFMEMORY, [&]() -> HRESULT {
      const std::u16string text = DisplayName();
      // The extra unit is for the terminator, which the copy below takes from c_str: a text of 10
      // units needs 22 bytes. The caller frees the block with CoTaskMemFree.
      auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
      if (copy == nullptr) return E_OUTOFMEMORY;
      std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
      *name = copy;
      return S_OK;
    });
  }

  HRESULT TT_STDCALL ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG* eaten, IMoniker** out) override {
    if (eaten != nullptr) *eaten = 0;
    return NotProvided(out);
  }

  HRESULT TT_STDCALL IsSystemMoniker(DWORD* kind) override {
    if (kind == nullptr) return E_POINTER;
    *kind = 0;  // MKSYS_NONE: not one of the system's own moniker classes
    return S_FALSE;
  }

 private:
  ~FilterMoniker() override = default;

  // Shared answer of the methods that would return an interface: the output is cleared before the
  // failure, so a caller that ignores the result does not use a stale pointer.
  template <typename Out>
  static HRESULT NotProvided(Out** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return E_NOTIMPL;
  }

  // Category and instance together identify the registration. IsEqual, Hash and GetDisplayName all
  // rest on this text, so changing it changes the identity of the moniker.
  std::u16string DisplayName() const {
    return u"@device:sw:" + Utf16FromUtf8(filter_layout::GuidText(filter_.category)) + u"\\" +
           Utf16FromUtf8(filter_.instance);
  }

  const RegisteredFilter filter_;
};

using Snapshot = std::shared_ptr<const std::vector<RegisteredFilter>>;

// The common part of the two enumerators: a shared snapshot and a position
// under a mutex, since a client may share one enumerator between
// threads.
template <typename Interface, typename Item>
class SnapshotEnumerator : public ComImplements<SnapshotEnumerator<Interface, Item>, Interface> {
 public:
  // The position must not exceed the snapshot's size. New enumerators start at 0 and clones take
  // over a position that already meets this.
  SnapshotEnumerator(Snapshot snapshot, std::size_t position) : snapshot_(std::move(snapshot)), position_(position) {}

  HRESULT TT_STDCALL Next(ULONG count, Item** items, ULONG* fetched) override {
    if (items == nullptr) return E_POINTER;
    // Without fetched the caller could not learn how many items it got, so null is accepted only
    // for a count of exactly 1.
    if (fetched == nullptr && count != 1) return E_INVALIDARG;
    if (fetched != nullptr) *fetched = 0;
    // Held until the position has moved, so two threads calling Next on one enumerator never
    // receive the same items.
    MutexLock lock(&mutex_);
    // Cannot wrap below zero, since the position never passes the end. With 5 filters, position 3
    // and count 4, left and wanted are 2: two items are given out, the position becomes 5 and the
    // result is S_FALSE.
    const std::size_t left = snapshot_->size() - position_;
    const ULONG wanted = static_cast<ULONG>(std::min<std::size_t>(count, left));
    for (ULONG i = 0; i < wanted; ++i) {
      const HRESULT hr = Make((*snapshot_)[position_ + i], &items[i]);
      if (FAILED(hr)) {
        // Nothing is handed out and the position stays.
        for (ULONG j = 0; j < i; ++j) Unmake(items[j]);
        // Clears the whole requested range, including the slot whose Make failed and the ones not
        // reached. If the third of four items fails, the first two are undone and all four slots
        // become null, while fetched is still 0.
        for (ULONG j = 0; j < wanted; ++j) items[j] = nullptr;
        return hr;
      }
    }
    position_ += wanted;
    if (fetched != nullptr) *fetched = wanted;
    return wanted == count ? S_OK : S_FALSE;
  }

  HRESULT TT_STDCALL Reset() override {
    MutexLock lock(&mutex_);
    position_ = 0;
    return S_OK;
  }

 protected:
  ~SnapshotEnumerator() override = default;

  // Moves by at most what is left. Skipping 4 with 2 left stops at the end and returns S_FALSE;
  // skipping exactly 2 returns S_OK.
  HRESULT SkipItems(ULONG count) {
    MutexLock lock(&mutex_);
    const std::size_t left = snapshot_->size() - position_;
    const std::size_t skipped = std::min<std::size_t>(count, left);
    position_ += skipped;
    return skipped == count ? S_OK : S_FALSE;
  }

  // Copy is the concrete enumerator class, which this base cannot name itself. The clone shares
  // the snapshot and starts at the current position, read under the lock; afterwards the two move
  // independently.
  template <typename Copy>
  HRESULT CloneInto(Interface** clone) {
    if (clone == nullptr) return E_POINTER;
    *clone = nullptr;
    MutexLock lock(&mutex_);
    RefPtr<Copy> copy = MakeCom<Copy>(snapshot_, position_);
    if (!copy) return E_OUTOFMEMORY;
    *clone = copy.Detach();
    return S_OK;
  }

 private:
  // Makes the client's item for one filter. On failure it must leave nothing to be freed, because
  // Next calls Unmake only for the items before the failed one.
  virtual HRESULT Make(const RegisteredFilter& filter, Item** item) = 0;
  virtual void Unmake(Item* item) = 0;

  // The vector is const and is never changed once shared, so clones can read it without a common
  // lock; only the position needs the mutex.
  const Snapshot snapshot_;
  Mutex mutex_;
  std::size_t position_ TT_GUARDED_BY(mutex_);
};

class MonikerEnumerator final : public SnapshotEnumerator<IEnumMoniker, IMoniker> {
 public:
  using SnapshotEnumerator::SnapshotEnumerator;
  HRESULT TT_STDCALL Skip(ULONG count) override { return SkipItems(count); }
  HRESULT TT_STDCALL Clone(IEnumMoniker** clone) override { return CloneInto<MonikerEnumerator>(clone); }

 private:
  // The new moniker carries one reference, which passes to the client; Unmake releases it if a
  // later item of the same call fails.
  HRESULT Make(const RegisteredFilter& filter, IMoniker** item) override { return NewFilterMoniker(filter, item); }
  void Unmake(IMoniker* item) override { item->Release(); }
};

class RegFilterEnumerator final : public SnapshotEnumerator<IEnumRegFilters, REGFILTER> {
 public:
  using SnapshotEnumerator::SnapshotEnumerator;
  // Documented as not implemented on the platform.
  HRESULT TT_STDCALL Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL Clone(IEnumRegFilters** clone) override {
    if (clone != nullptr) *clone = nullptr;
    return E_NOTIMPL;
  }

 private:
  // One task-memory block: the record, then the name it points to.
  HRESULT Make(const RegisteredFilter& filter, REGFILTER** item) override {
    return OutOfMemoryAs(E_OUTOFMEMORY, [&]() -> HRESULT {
      const std::u16string name = Utf16FromUtf8(filter.name);
      // For a two-letter name with 8-byte pointers this is 24 bytes of record and 6 of text and
      // terminator, 30 in all. Because the name lies in the same block, one CoTaskMemFree of the
      // record releases both, and the name must not be freed separately.
      const std::size_t bytes = sizeof(REGFILTER) + (name.size() + 1) * sizeof(WCHAR);
      auto* record = static_cast<REGFILTER*>(CoTaskMemAlloc(bytes));
      if (record == nullptr) return E_OUTOFMEMORY;
      record->Clsid = filter.clsid;
      record->Name = reinterpret_cast<LPWSTR>(record + 1);
      std::memcpy(record->Name, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
      *item = record;
      return S_OK;
    });
  }
  void Unmake(REGFILTER* item) override { CoTaskMemFree(item); }
};

// Takes the filters by value and moves them into the snapshot, so later changes to the registry do
// not reach a running enumeration. The output is null unless the call succeeds.
template <typename Enumerator, typename Interface>
HRESULT NewEnumerator(std::vector<RegisteredFilter> filters, Interface** enumerator) {
  if (enumerator == nullptr) return E_POINTER;
  *enumerator = nullptr;
  return OutOfMemoryAs(E_OUTOFMEMORY, [&]() -> HRESULT {
    auto snapshot = std::make_shared<const std::vector<RegisteredFilter>>(std::move(filters));
    RefPtr<Enumerator> made = MakeCom<Enumerator>(std::move(snapshot), 0);
    if (!made) return E_OUTOFMEMORY;
    *enumerator = made.Detach();
    return S_OK;
  });
}

}  // namespace

std::vector<RegisteredFilter> MatchFilters(const std::vector<RegisteredFilter>& registered,
                                           const FilterQuestion& question) {
  std::vector<RegisteredFilter> found;
  for (const RegisteredFilter& filter : registered) {
    if (filter.category == CLSID_ActiveMovieCategories) continue;  // categories, not filters
    DWORD category_merit = 0;
    // A filter whose category is neither listed nor the legacy one is not found, however high its
    // own merit.
    if (!CategoryMerit(registered, filter.category, &category_merit)) continue;
    // A caller asking for more than MERIT_DO_NOT_USE also leaves out whole categories at or below
    // it, even if a filter inside has high merit. With a minimum of MERIT_DO_NOT_USE or less, the
    // category's merit plays no part.
    if (question.minimum_merit > MERIT_DO_NOT_USE && category_merit <= MERIT_DO_NOT_USE) continue;
    if (filter.merit < question.minimum_merit) continue;
    if (!SideMatches(filter, false, question.input, question.exact_match)) continue;
    if (!SideMatches(filter, true, question.output, question.exact_match)) continue;
    found.push_back(filter);
  }
  SortByMerit(found);
  return found;
}

// The older, single-category form of the search. It turns one type pair per side into a
// PinQuestion and uses the same pin tests as MatchFilters, with wildcards in registrations
// allowed. The category's own merit is not considered.
std::vector<RegisteredFilter> MatchLegacyFilters(const std::vector<RegisteredFilter>& registered,
                                                 const LegacyFilterQuestion& question) {
  auto side = [](bool needed, bool render, REFGUID major, REFGUID subtype) {
    PinQuestion pins;
    pins.needed = needed;
    pins.render = render;
    // Two null GUIDs mean no question about types, so pins without media types still qualify. If
    // only one is null the pair is asked, and the null member matches anything.
    if (major != GUID_NULL || subtype != GUID_NULL) {
      pins.types_given = true;
      pins.types.push_back({major, subtype});
    }
    return pins;
  };
  // Rendering is asked of input pins only; the output side passes false.
  const PinQuestion input = side(question.input_needed, question.render, question.input_major, question.input_subtype);
  const PinQuestion output = side(question.output_needed, false, question.output_major, question.output_subtype);
  std::vector<RegisteredFilter> found;
  for (const RegisteredFilter& filter : registered) {
    if (filter.category != CLSID_LegacyAmFilterCategory || filter.merit < question.minimum_merit) continue;
    if (!SideMatches(filter, false, input, false) || !SideMatches(filter, true, output, false)) continue;
    found.push_back(filter);
  }
  SortByMerit(found);
  return found;
}

// Packs merit and pins into one run of bytes without padding or offsets, so a reader must walk it
// in order using the counts. One pin named "In" with one media type takes 12 bytes of header, 28
// of fixed pin fields, 4 of name and 32 of types, 76 in all.
std::vector<BYTE> PackFilterData(const RegisteredFilter& filter) {
  std::vector<BYTE> out;
  PutDword(out, 1);
  PutDword(out, filter.merit);
  PutDword(out, static_cast<DWORD>(filter.pins.size()));
  for (const RegisteredPin& pin : filter.pins) {
    DWORD flags = 0;
    if (pin.zero) flags |= REG_PINFLAG_B_ZERO;
    if (pin.rendered) flags |= REG_PINFLAG_B_RENDERER;
    if (pin.many) flags |= REG_PINFLAG_B_MANY;
    if (pin.output) flags |= REG_PINFLAG_B_OUTPUT;
    PutDword(out, flags);
    PutDword(out, static_cast<DWORD>(pin.media_types.size()));
    PutGuid(out, pin.connects_to_filter);
    const std::u16string name = Utf16FromUtf8(pin.name);
    // The length counts UTF-16 units, not bytes, and no terminator follows: "In" is stored as 2
    // and then 4 bytes.
    PutDword(out, static_cast<DWORD>(name.size()));
    for (char16_t unit : name) {
      out.push_back(static_cast<BYTE>(unit));
      out.push_back(static_cast<BYTE>(unit >> 8));
    }
    for (const RegisteredMediaType& type : pin.media_types) {
      PutGuid(out, type.major_type);
      PutGuid(out, type.subtype);
    }
  }
  return out;
}

HRESULT NewFilterMonikerEnumerator(std::vector<RegisteredFilter> filters, IEnumMoniker** enumerator) {
  return NewEnumerator<MonikerEnumerator>(std::move(filters), enumerator);
}

HRESULT NewRegFilterEnumerator(std::vector<RegisteredFilter> filters, IEnumRegFilters** enumerator) {
  return NewEnumerator<RegFilterEnumerator>(std::move(filters), enumerator);
}

// Copies the filter into the moniker, so the caller's record may go away afterwards. The caller
// receives the only reference, and null on failure.
HRESULT NewFilterMoniker(const RegisteredFilter& filter, IMoniker** moniker) {
  if (moniker == nullptr) return E_POINTER;
  *moniker = nullptr;
  return OutOfMemoryAs(E_OUTOFMEMORY, [&]() -> HRESULT {
    RefPtr<FilterMoniker> made = MakeCom<FilterMoniker>(filter);
    if (!made) return E_OUTOFMEMORY;
    *moniker = made.Detach();
    return S_OK;
  });
}

}  // namespace tacitune::platform
