/*
 * Runs pins and a filter built on the framework's base classes from per-pin scripts, recording the
 * calls that reach them. The activation and run hooks also add a line to the filter's call log, so
 * the order across pins can be checked. TestPin mostly answers from its script alone, while
 * TestOutputPin goes on into OutputPinBase for most of its work. The filter owns the pins it adds,
 * guards their list with lock_ and deletes them in its destructor.
 */
#include "tests/support/test_filter.h"

#include <cstring>
#include <string_view>

#include "com/scoped_lock.h"
#include "platform/functions.h"
#include "tests/support/wide_text.h"

namespace tacitune::testing {

namespace {

// The question is recorded first, so refused types show up as well. A callback outranks
// accept_all, which outranks the list; with none of them set and an empty list, every type gets
// the scripted refusal.
HRESULT ScriptedAccepts(const PinScript& script, PinRecord& record, const AM_MEDIA_TYPE& type) {
  record.accepts_asked.emplace_back(type);
  if (script.accepts) return script.accepts(type);
  if (script.accept_all) return S_OK;
  for (const OwnedMediaType& accepted : script.accepted) {
    if (SameType(accepted, type)) return S_OK;
  }
  return script.refusal;
}

HRESULT ScriptedOffered(const PinScript& script, PinRecord& record, LONG position, OwnedMediaType& type) {
  record.offered_asked.push_back(position);
  if (FAILED(script.offered_failure)) return script.offered_failure;
  // With two types offered, positions 0 and 1 succeed and 2 gives VFW_S_NO_MORE_ITEMS. That is a
  // success code, so callers must test for S_OK before using type, which is left unchanged. The
  // negative test has to precede the cast to size_t.
  if (position < 0 || static_cast<size_t>(position) >= script.offered.size()) return VFW_S_NO_MORE_ITEMS;
  type = script.offered[static_cast<size_t>(position)];
  return S_OK;
}

// The pin's name as a task-memory identifier.
HRESULT NameAsId(const WCHAR* name, LPWSTR* id) {
  if (!id) return E_POINTER;
  size_t units = 0;
  while (name && name[units]) ++units;
  // One extra unit holds the terminator: "In" takes 3 units, 6 bytes. The caller owns the copy and
  // frees it with CoTaskMemFree; a null name becomes an empty string.
  auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc((units + 1) * sizeof(WCHAR)));
  *id = copy;
  if (!copy) return E_OUTOFMEMORY;
  // Skipped for no units, since name may then be null and memcpy must not be given a null pointer.
  if (units) std::memcpy(copy, name, units * sizeof(WCHAR));
  copy[units] = 0;
  return S_OK;
}

std::string NameOf(const PinBase& pin) { return Narrow(pin.PinName() ? pin.PinName() : u""); }

void LogCall(TestFilter* filter, const PinScript& script, const std::string& call) {
  // Logged before the observer runs, so an observer that reads the log finds its own call there.
  // The observer runs inside the hook, before the pin returns its result.
  filter->CallLog().push_back(call);
  if (script.observer) script.observer(call);
}

}  // namespace

// --- TestPin -----------------------------------------------------------

TestPin::TestPin(TestFilter* filter, const WCHAR* name, PIN_DIRECTION direction)
    : PinBase(filter, filter->FilterLock(), name, direction), test_filter_(filter) {}

LONG TestPin::TypeListVersion() { return script.type_list_version; }

// PinBase's own OnActivate is not called; the script alone decides the result, and OnDeactivate
// and OnRunStart work the same way.
HRESULT TestPin::OnActivate() {
  ++record.activate_calls;
  LogCall(test_filter_, script, NameOf(*this) + ".OnActivate");
  return script.activate_result;
}

HRESULT TestPin::OnDeactivate() {
  ++record.deactivate_calls;
  LogCall(test_filter_, script, NameOf(*this) + ".OnDeactivate");
  return script.deactivate_result;
}

HRESULT TestPin::OnRunStart(REFERENCE_TIME start) {
  ++record.run_start_calls;
  record.last_run_start = start;
  LogCall(test_filter_, script, NameOf(*this) + ".OnRunStart");
  return script.run_start_result;
}

HRESULT TestPin::AcceptsType(const AM_MEDIA_TYPE& type) { return ScriptedAccepts(script, record, type); }

HRESULT TestPin::ApplyType(const AM_MEDIA_TYPE& type) {
  ++record.apply_type_calls;
  // Counting is all that is added; the outcome is PinBase's.
  return PinBase::ApplyType(type);
}

// Only counts the call and does not go on to PinBase.
HRESULT TestPin::ReleasePeer() {
  ++record.release_peer_calls;
  return S_OK;
}

HRESULT TestPin::FinishConnection(IPin*) {
  ++record.finish_connection_calls;
  // Read from the pin itself rather than from its script; the peer is ignored.
  return finish_result;
}

HRESULT TestPin::OfferedType(LONG position, OwnedMediaType& type) {
  return ScriptedOffered(script, record, position, type);
}

HRESULT TT_STDCALL TestPin::QueryId(LPWSTR* id) { return NameAsId(PinName(), id); }

// --- TestOutputPin -----------------------------------------------------

TestOutputPin::TestOutputPin(TestFilter* filter, const WCHAR* name)
    : OutputPinBase(filter, filter->FilterLock(), name), test_filter_(filter) {}

LONG TestOutputPin::TypeListVersion() { return script.type_list_version; }

HRESULT TestOutputPin::OnActivate() {
  ++record.activate_calls;
  LogCall(test_filter_, script, NameOf(*this) + ".OnActivate");
  // Anything but S_OK ends the call here, even a success code such as S_FALSE, and OutputPinBase
  // is then never activated.
  if (script.activate_result != S_OK) return script.activate_result;
  return OutputPinBase::OnActivate();
}

HRESULT TestOutputPin::OnDeactivate() {
  ++record.deactivate_calls;
  LogCall(test_filter_, script, NameOf(*this) + ".OnDeactivate");
  // As in OnActivate, a scripted result other than S_OK keeps the call from OutputPinBase, whose
  // deactivation work is then left undone.
  if (script.deactivate_result != S_OK) return script.deactivate_result;
  return OutputPinBase::OnDeactivate();
}

HRESULT TestOutputPin::OnRunStart(REFERENCE_TIME start) {
  ++record.run_start_calls;
  record.last_run_start = start;
  LogCall(test_filter_, script, NameOf(*this) + ".OnRunStart");
  // Unlike the activation hooks, this one does not continue into OutputPinBase.
  return script.run_start_result;
}

HRESULT TestOutputPin::AcceptsType(const AM_MEDIA_TYPE& type) { return ScriptedAccepts(script, record, type); }

HRESULT TestOutputPin::ApplyType(const AM_MEDIA_TYPE& type) {
  ++record.apply_type_calls;
  return OutputPinBase::ApplyType(type);
}

HRESULT TestOutputPin::ReleasePeer() {
  ++record.release_peer_calls;
  return OutputPinBase::ReleasePeer();
}

HRESULT TestOutputPin::FinishConnection(IPin* peer) {
  ++record.finish_connection_calls;
  return OutputPinBase::FinishConnection(peer);
}

HRESULT TestOutputPin::OfferedType(LONG position, OwnedMediaType& type) {
  return ScriptedOffered(script, record, position, type);
}

HRESULT TestOutputPin::SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // Taken before the push, so it is this call's zero-based index into size_results.
  const size_t call = size_requests.size();
  size_requests.push_back(*request);
  sized_allocators.push_back(allocator);
  // Runs after the request was recorded, so size_requests shows what the base class passed in, not
  // the edited values.
  if (edit_request) edit_request(*request);
  // Calls past the end of the list count as S_OK. With {E_FAIL}, the first call fails without
  // reaching the allocator and the second goes through to SetProperties.
  const HRESULT scripted = call < size_results.size() ? size_results[call] : S_OK;
  if (FAILED(scripted)) return scripted;
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(request, &actual);
}

HRESULT TestOutputPin::CreateOwnAllocator(IMemAllocator** allocator) {
  ++create_own_allocator_calls;
  // A factory replaces the base class's allocator entirely, and its result is returned as it is.
  if (own_allocator_factory) return own_allocator_factory(allocator);
  return OutputPinBase::CreateOwnAllocator(allocator);
}

HRESULT TT_STDCALL TestOutputPin::QueryId(LPWSTR* id) { return NameAsId(PinName(), id); }

// --- TestFilter --------------------------------------------------------

TestFilter::TestFilter(IUnknown* outer) : FilterBase(outer, &lock_, kTestFilterClsid) {}

// Deletes the pins newest first. This happens in the destructor's body, while the filter's members
// and its FilterBase part still exist.
TestFilter::~TestFilter() {
  while (!pins_.empty()) {
    delete pins_.back();
    pins_.pop_back();
  }
}

// The returned pointer is borrowed: the filter deletes the pin, so a test must not. Adding a pin
// leaves pin_set_version_ unchanged.
TestPin* TestFilter::AddPin(const WCHAR* name, PIN_DIRECTION direction) {
  auto* pin = new TestPin(this, name, direction);
  ScopedLock lock(&lock_);
  pins_.push_back(pin);
  return pin;
}

TestOutputPin* TestFilter::AddOutputPin(const WCHAR* name) {
  auto* pin = new TestOutputPin(this, name);
  ScopedLock lock(&lock_);
  pins_.push_back(pin);
  return pin;
}

LONG TestFilter::PinSetVersion() { return pin_set_version_; }

LONG TestFilter::PinCount() {
  ScopedLock lock(&lock_);
  ++pin_count_calls_;
  return static_cast<LONG>(pins_.size());
}

PinBase* TestFilter::PinAt(LONG index) {
  ScopedLock lock(&lock_);
  // The index in missing_pin_ yields null although PinCount still includes it. With three pins and
  // missing_pin_ at 1, the count is 3, PinAt(1) is null and PinAt(2) is the third pin. No
  // reference is added to the pin returned.
  if (index < 0 || index >= static_cast<LONG>(pins_.size()) || index == missing_pin_) return nullptr;
  return pins_[static_cast<size_t>(index)];
}

const FilterSetupRecord* TestFilter::SetupRecord() { return setup_record_; }

HRESULT TT_STDCALL TestFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  if (!id) return VFW_E_NOT_FOUND;
  ScopedLock lock(&lock_);
  // Searches in the order the pins were added, so the first of two equal names wins. missing_pin_
  // has no effect here.
  for (PinBase* candidate : pins_) {
    const WCHAR* name = candidate->PinName();
    // The views compare the text, not the pointers, and case matters. A pin without a name is
    // never found, not even by the empty id that its QueryId gives.
    if (name && std::u16string_view(name) == std::u16string_view(id)) {
      *pin = candidate->AsPin();
      (*pin)->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

}  // namespace tacitune::testing
