/*
 * Implements a small filter graph that keeps a list of joined filters and a queue of their events.
 * One mutex guards both, and it is released before a filter is told to join or leave. The list
 * owns one reference to each filter, taken in AddFilter and given back by RemoveFilter or
 * RemoveAll. Notify appends events and WaitEvent takes them out in the same order.
 */
#include "tools/host_graph.h"

#include "kit/ref_ptr.h"
#include "platform/platform.h"

namespace tacitune::host {

// Filters still in the list are told to leave before the graph's memory goes, so they are not left
// pointing at it.
HostGraph::~HostGraph() { RemoveAll(); }

HRESULT TT_STDCALL HostGraph::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // IUnknown gets the same pointer as IFilterGraph whichever interface was asked, which keeps COM
  // identity comparisons valid.
  if (riid == IID_IUnknown || riid == IID_IFilterGraph) {
    *ppv = static_cast<IFilterGraph*>(this);
  } else if (riid == IID_IMediaEventSink) {
    *ppv = static_cast<IMediaEventSink*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG TT_STDCALL HostGraph::AddRef() { return ++refs_; }

ULONG TT_STDCALL HostGraph::Release() {
  // Kept in a local because refs_ is gone once the object is deleted.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT TT_STDCALL HostGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  if (!filter) return E_POINTER;
  std::u16string text = name ? std::u16string(name) : std::u16string();
  {
    std::lock_guard lock(mutex_);
    for (const Member& member : filters_) {
      if (member.filter == filter) return VFW_E_ALREADY_CONNECTED;
    }
  }
  // The filter is told outside the lock: it may call back into the graph.
  const HRESULT hr = filter->JoinFilterGraph(this, name);
  if (FAILED(hr)) return hr;
  // Taken only after the filter agreed to join, so a refusal leaves nothing to undo.
  filter->AddRef();
  std::lock_guard lock(mutex_);
  filters_.push_back({filter, std::move(text)});
  return S_OK;
}

HRESULT TT_STDCALL HostGraph::RemoveFilter(IBaseFilter* filter) {
  if (!filter) return E_POINTER;
  {
    std::lock_guard lock(mutex_);
    auto it = filters_.begin();
    while (it != filters_.end() && it->filter != filter) ++it;
    if (it == filters_.end()) return VFW_E_NOT_FOUND;
    filters_.erase(it);
  }
  filter->JoinFilterGraph(nullptr, nullptr);
  // The list's reference is given up last, which keeps the filter alive through the
  // JoinFilterGraph call.
  filter->Release();
  return S_OK;
}

HRESULT TT_STDCALL HostGraph::EnumFilters(IEnumFilters** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return E_NOTIMPL;
}

HRESULT TT_STDCALL HostGraph::FindFilterByName(LPCWSTR name, IBaseFilter** out) {
  if (!name || !out) return E_POINTER;
  *out = nullptr;
  std::lock_guard lock(mutex_);
  for (const Member& member : filters_) {
    // The lock is held through CopyOut, so RemoveFilter cannot drop the list's reference in the
    // meantime.
    if (member.name == name) return CopyOut(member.filter, out);
  }
  return VFW_E_NOT_FOUND;
}

HRESULT TT_STDCALL HostGraph::ConnectDirect(IPin* out_pin, IPin* in_pin, const AM_MEDIA_TYPE* type) {
  if (!out_pin || !in_pin) return E_POINTER;
  return out_pin->Connect(in_pin, type);
}

HRESULT TT_STDCALL HostGraph::Reconnect(IPin*) { return E_NOTIMPL; }

HRESULT TT_STDCALL HostGraph::Disconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  return pin->Disconnect();
}

HRESULT TT_STDCALL HostGraph::SetDefaultSyncSource() { return E_NOTIMPL; }

HRESULT TT_STDCALL HostGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({code, param1, param2});
  }
  // Raised after unlocking, so a woken waiter does not run straight into the held mutex.
  event_raised_.notify_all();
  return S_OK;
}

std::optional<GraphEvent> HostGraph::WaitEvent(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The condition is tested before waiting, so an event queued earlier returns at once, and a
  // wake-up with an empty queue goes on waiting until the timeout.
  if (!event_raised_.wait_for(lock, timeout, [this] { return !events_.empty(); })) return std::nullopt;
  const GraphEvent event = events_.front();
  events_.pop_front();
  return event;
}

void HostGraph::RemoveAll() {
  // Takes one filter per pass, last added first, and looks at the list afresh each time, because
  // it may change while the lock is released for the filter's calls.
  for (;;) {
    IBaseFilter* filter = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (filters_.empty()) return;
      filter = filters_.back().filter;
      filters_.pop_back();
    }
    filter->JoinFilterGraph(nullptr, nullptr);
    filter->Release();
  }
}

size_t HostGraph::FilterCount() {
  std::lock_guard lock(mutex_);
  return filters_.size();
}

}  // namespace tacitune::host
