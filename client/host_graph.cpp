/*
 * Keeps a host's list of filters and a queue of the events they raise. A filter joins the graph
 * before it enters the list and leaves the list before it is told to leave the graph. Events go in
 * at the back through Notify and come out at the front through WaitEvent, in the order raised. One
 * mutex covers both containers, and it is released before a filter is told to join or leave, or is
 * released.
 */
#include "client/host_graph.h"

#include "kit/ref_ptr.h"
#include "platform/platform.h"

namespace tacitune::client {

HostGraph* HostGraph::Create() {
  auto* graph = new HostGraph();
  graph->AddRef();
  return graph;
}

HostGraph::~HostGraph() { RemoveAll(); }

HRESULT TT_STDCALL HostGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  if (!filter) return E_POINTER;
  std::u16string text = name ? std::u16string(name) : std::u16string();
  {
    MutexLock lock(&mutex_);
    for (const Member& member : filters_) {
      if (member.filter == filter) return VFW_E_ALREADY_CONNECTED;
    }
  }
  // The filter is told outside the lock: it may call back into the graph.
  const HRESULT hr = filter->JoinFilterGraph(this, name);
  // A filter that refuses to join is not stored, and no reference is taken on it.
  if (FAILED(hr)) return hr;
  filter->AddRef();
  MutexLock lock(&mutex_);
  filters_.push_back({filter, std::move(text)});
  return S_OK;
}

HRESULT TT_STDCALL HostGraph::RemoveFilter(IBaseFilter* filter) {
  if (!filter) return E_POINTER;
  {
    MutexLock lock(&mutex_);
    auto it = filters_.begin();
    while (it != filters_.end() && it->filter != filter) ++it;
    if (it == filters_.end()) return VFW_E_NOT_FOUND;
    filters_.erase(it);
  }
  // The list's reference, still held after the erase, keeps the filter alive through this call;
  // Release must come last.
  filter->JoinFilterGraph(nullptr, nullptr);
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
  MutexLock lock(&mutex_);
  for (const Member& member : filters_) {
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
    MutexLock lock(&mutex_);
    events_.push_back({code, param1, param2});
  }
  // Notified after the unlock, so a woken waiter does not run straight into a held mutex.
  event_raised_.notify_all();
  return S_OK;
}

std::optional<GraphEvent> HostGraph::WaitEvent(std::chrono::milliseconds timeout) {
  // Fixed once, so a wake-up that finds the queue empty does not extend the wait: with a timeout
  // of 100 ms, one at 40 ms leaves 60.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(&mutex_);
  while (events_.empty()) {
    // The queue is looked at again after a timeout, since an event may have arrived just as the
    // wait ended.
    if (lock.WaitUntil(event_raised_, deadline) == std::cv_status::timeout && events_.empty()) return std::nullopt;
  }
  const GraphEvent event = events_.front();
  events_.pop_front();
  return event;
}

void HostGraph::RemoveAll() {
  for (;;) {
    IBaseFilter* filter = nullptr;
    {
      // Locked afresh for each filter, last added first, so a filter that calls back into the
      // graph while leaving finds the mutex free.
      MutexLock lock(&mutex_);
      if (filters_.empty()) return;
      filter = filters_.back().filter;
      filters_.pop_back();
    }
    filter->JoinFilterGraph(nullptr, nullptr);
    filter->Release();
  }
}

size_t HostGraph::FilterCount() {
  MutexLock lock(&mutex_);
  return filters_.size();
}

}  // namespace tacitune::client
