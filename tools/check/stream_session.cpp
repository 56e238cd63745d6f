/*
 * Builds and tears down a filter that sits in its own graph with a RecordingPin as its peer.
 * PrepareSession gathers the parts, OpenSession adds the connection, and CloseSession undoes both
 * in reverse order, with the calls on the filter and its pins going through the probe.
 */
#include "tools/check/stream_session.h"

#include "platform/platform.h"

namespace tacitune::host::check {

Result<StreamSession> PrepareSession(Probe& probe, RefPtr<RecordingPin> input) {
  // Null is read as a RecordingPin that could not be allocated, hence the memory error.
  if (!input) return Fail(E_OUTOFMEMORY, "out of memory");
  auto filter = probe.NewFilter();
  if (!filter) return filter.TakeError();
  StreamSession session;
  session.filter = filter.Take();
  session.input = std::move(input);
  session.graph.Attach(client::HostGraph::Create());
  TT_DO(probe, session.filter->JoinFilterGraph(session.graph.Get(), u"Checked filter"));
  auto pins = probe.Pins(session.filter.Get());
  if (!pins) return pins.TakeError();
  for (RefPtr<IPin>& pin : *pins) {
    PIN_DIRECTION direction = PINDIR_INPUT;
    // A pin whose QueryDirection fails is passed over, whatever it left in direction.
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT) {
      session.output = std::move(pin);
      break;
    }
  }
  if (!session.output) return Fail(0, "the filter has no output pin");
  return session;
}

Result<StreamSession> OpenSession(Probe& probe, RefPtr<RecordingPin> input) {
  auto session = PrepareSession(probe, std::move(input));
  if (!session) return session.TakeError();
  IPin* const peer = session->input->AsPin();
  const HRESULT hr = TT_DO(probe, session->output->Connect(peer, nullptr));
  if (FAILED(hr))
    return Fail(hr, "the output pin does not connect to the checker's input pin: %s", ResultText(hr).c_str());
  return session;
}

void CloseSession(Probe& probe, StreamSession& session) {
  // The tests let a partly filled session be closed.
  if (session.filter) TT_DO(probe, session.filter->Stop());
  if (session.output) TT_DO(probe, session.output->Disconnect());
  if (session.input) TT_DO(probe, session.input->Disconnect());
  if (session.filter) TT_DO(probe, session.filter->JoinFilterGraph(nullptr, nullptr));
  // The pin goes first, so the traced Release below drops the session's last filter pointer.
  session.output.Reset();
  probe.Do("filter->Release()", [&] { session.filter.Reset(); });
}

}  // namespace tacitune::host::check
