// One render, as a session of short steps: the output chosen, the source
// created and given its length, the graph built and connected, the output
// begun, the clock given, the graph run, the end waited for, and the
// summary said. Every step that fails leads to one way out, which stops
// the stream, abandons the output and releases everything in order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/host_graph.h"
#include "client/monotonic_clock.h"
#include "kit/ref_ptr.h"
#include "kit/result.h"
#include "tools/filter_source.h"
#include "tools/pcm_output.h"
#include "tools/render_command.h"
#include "tools/sink_filter.h"

namespace tacitune::host {

class RenderSession {
 public:
  explicit RenderSession(const RenderOptions& options) : options_(options) {}
  RenderSession(const RenderSession&) = delete;
  RenderSession& operator=(const RenderSession&) = delete;

  // The exit code: 0, 1 or 128 + the stop signal.
  int Run();

 private:
  using Step = Result<void> (RenderSession::*)();

  void ChooseOutput();
  Result<void> CreateSource();
  Result<void> SetLength();
  Result<void> BuildGraph();
  Result<void> Connect();
  Result<void> BeginOutput();
  Result<void> GiveClock();
  Result<void> Start();
  Result<void> WaitForEnd();

  // The ways out: the stream complete, stopped by a signal, or failed.
  int Complete();
  int Interrupted();
  int Abandon(const std::string& why);

  void StopAndDisconnect();
  Result<void> Release();
  bool ShowsProgress() const;
  REFERENCE_TIME ExpectedPosition() const { return options_.milliseconds * 10'000; }

  const RenderOptions& options_;
  // Declared first, so that the sink, which writes to it, goes before it.
  std::unique_ptr<PcmOutput> output_;
  std::string destination_;
  CreatedFilter source_;
  RefPtr<client::HostGraph> graph_;
  RefPtr<SinkFilter> sink_;
  RefPtr<client::MonotonicClock> clock_;
  RefPtr<IPin> source_pin_;
  std::vector<BYTE> format_;
  bool connected_ = false;
  bool streaming_ = false;
};

}  // namespace tacitune::host
