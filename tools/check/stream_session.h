// A filter connected to the checker's recording pin inside the checker's
// graph, for the pins, streaming, peer and leaks checks.
#pragma once

#include "client/host_graph.h"
#include "kit/ref_ptr.h"
#include "tools/check/check_probe.h"
#include "tools/check/recording_pin.h"

namespace tacitune::host::check {

struct StreamSession {
  RefPtr<IBaseFilter> filter;
  RefPtr<IPin> output;  // the filter's first output pin
  RefPtr<RecordingPin> input;
  RefPtr<client::HostGraph> graph;
};

// A new filter that has joined a new graph, and its first output pin,
// unconnected.
Result<StreamSession> PrepareSession(Probe& probe, RefPtr<RecordingPin> input);
// The same, connected to `input` (Connect with no type: the filter
// chooses).
Result<StreamSession> OpenSession(Probe& probe, RefPtr<RecordingPin> input);
// Stop, disconnect both ends, leave the graph, release the filter.
void CloseSession(Probe& probe, StreamSession& session);

}  // namespace tacitune::host::check
