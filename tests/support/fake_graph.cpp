/*
 * Answers a graph's event interface from scripted values and keeps what was notified. Notify
 * appends under mutex_, then wakes WaitForEvent. The setters change later answers only, since
 * Notify reads its result and callback at the moment it records.
 */
#include "tests/support/fake_graph.h"

namespace tacitune::testing {

void FakeGraph::SetHasEventSink(bool has) {
  std::lock_guard lock(mutex_);
  has_event_sink_ = has;
}

void FakeGraph::SetNotifyCallback(std::function<void(LONG code)> callback) {
  std::lock_guard lock(mutex_);
  notify_callback_ = std::move(callback);
}

void FakeGraph::SetNotifyResult(HRESULT hr) {
  std::lock_guard lock(mutex_);
  notify_result_ = hr;
}

std::vector<GraphEvent> FakeGraph::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool FakeGraph::WaitForEvent(LONG code, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Tests the whole history first, so an event recorded before the wait began counts too.
  return changed_.wait_for(lock, timeout, [&] {
    for (const GraphEvent& event : events_) {
      if (event.code == code) return true;
    }
    return false;
  });
}

int FakeGraph::EventSinkQueries() const {
  std::lock_guard lock(mutex_);
  return event_sink_queries_;
}

HRESULT TT_STDCALL FakeGraph::QueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IMediaEventSink) {
    std::lock_guard lock(mutex_);
    ++event_sink_queries_;
    if (!has_event_sink_) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
  }
  return ComImplements::QueryInterface(riid, ppv);
}

HRESULT TT_STDCALL FakeGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  HRESULT hr;
  // Copied so it can run unlocked: mutex_ is not recursive, and a callback that calls Events()
  // would otherwise deadlock.
  std::function<void(LONG code)> callback;
  {
    std::lock_guard lock(mutex_);
    events_.push_back({code, param1, param2});
    hr = notify_result_;
    callback = notify_callback_;
  }
  changed_.notify_all();
  if (callback) callback(code);
  return hr;
}

}  // namespace tacitune::testing
