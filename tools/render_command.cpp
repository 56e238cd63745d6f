// tacitune render: the silence source played into the host's sink.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "com/ref_ptr.h"
#include "platform/platform.h"
#include "tools/commands.h"
#include "tools/filter_source.h"
#include "tools/host_graph.h"
#include "tools/hresult_names.h"
#include "tools/media_type_text.h"
#include "tools/monotonic_clock.h"
#include "tools/pcm_output.h"
#include "tools/silence_client.h"
#include "tools/sink_filter.h"

namespace tacitune::host {

namespace {

volatile sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

// The filter's length in 100 ns units for a length in seconds, rounded to
// a whole millisecond as the filter rounds it.
REFERENCE_TIME ExpectedStop(double seconds) { return static_cast<REFERENCE_TIME>(seconds * 1000.0 + 0.5) * 10'000; }

RefPtr<IPin> FirstOutputPin(IBaseFilter* filter) {
  RefPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.Put())) || !pins) return {};
  for (;;) {
    RefPtr<IPin> pin;
    ULONG fetched = 0;
    if (pins->Next(1, pin.Put(), &fetched) != S_OK || fetched != 1) return {};
    PIN_DIRECTION direction = PINDIR_INPUT;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT) return pin;
  }
}

void ShowProgress(REFERENCE_TIME position, REFERENCE_TIME total) {
  const double done = position / 1e7;
  const double all = total / 1e7;
  const int width = 30;
  const int filled = total > 0 ? static_cast<int>(width * std::min(1.0, done / all)) : width;
  std::fprintf(stderr, "\r[%.*s%*s] %8.1f s / %.1f s", filled, "##############################", width - filled, "",
               done, all);
  std::fflush(stderr);
}

// Everything a render holds, released in order on every path.
struct Render {
  CreatedFilter source;
  RefPtr<HostGraph> graph;
  RefPtr<SinkFilter> sink;
  RefPtr<MonotonicClock> clock;
  RefPtr<IPin> source_pin;
  bool connected = false;
  bool streaming = false;

  void StopAndDisconnect() {
    if (streaming) {
      // Downstream first: a sink held at its clock lets go at once, and
      // the source's thread then ends on the refused delivery.
      sink->Stop();
      source.filter->Stop();
      streaming = false;
    }
    if (connected) {
      source_pin->Disconnect();
      sink->InputPin()->Disconnect();
      connected = false;
    }
  }

  bool Release(std::string* error) {
    StopAndDisconnect();
    source_pin.Reset();
    if (source.filter) {
      source.filter->SetSyncSource(nullptr);
    }
    if (sink) sink->SetSyncSource(nullptr);
    if (graph) graph->RemoveAll();
    graph.Reset();
    sink.Reset();
    clock.Reset();
    return ReleaseFilter(&source, error);
  }
};

}  // namespace

bool Interrupted() { return interrupted != 0; }

void InstallInterruptHandler() {
  // Only a render waits long enough to need a clean way out; it checks the
  // flag while it waits for the graph.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void IgnoreWriteSignals() {
  // A closed pipe or a file-size limit shows as a write error, reported like
  // any other, instead of killing the tool with a half-written file left.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

int RunRender(const Options& options) {
  InstallInterruptHandler();
  std::unique_ptr<PcmOutput> output;
  std::string destination;
  switch (options.output) {
    case OutputKind::kWavFile:
      output = NewWavFileOutput(options.output_path);
      destination = options.output_path;
      break;
    case OutputKind::kRawStdout:
      output = NewRawOutput(STDOUT_FILENO);
      destination = "standard output";
      break;
    case OutputKind::kDiscard:
      output = NewDiscardOutput();
      destination = "nowhere (--null)";
      break;
  }
  // With the data on standard output, messages go to standard error.
  FILE* report = options.output == OutputKind::kRawStdout ? stderr : stdout;

  Render render;
  std::string error;
  auto fail = [&](const std::string& message) {
    std::fprintf(stderr, "tacitune: %s\n", message.c_str());
    // The streaming thread writes to the output until it is stopped.
    render.StopAndDisconnect();
    output->Abandon();
    std::string release_error;
    if (!render.Release(&release_error)) std::fprintf(stderr, "tacitune: %s\n", release_error.c_str());
    return kExitFailure;
  };

  if (FAILED(CreateFilter(kSilenceFilterClsid, options.module_path, Fallback::kModuleBesideTool, &render.source,
                          &error))) {
    return fail(error);
  }
  IBaseFilter* source = render.source.filter.Get();

  RefPtr<ISilenceLength> length;
  HRESULT hr = source->QueryInterface(kSilenceLengthIid, length.PutVoid());
  if (FAILED(hr)) return fail("the filter has no length control (ISilenceLength): " + DescribeHresult(hr));
  hr = length->SetLength(options.seconds);
  length.Reset();
  if (FAILED(hr)) return fail("SetLength(" + std::to_string(options.seconds) + ") failed: " + DescribeHresult(hr));

  render.graph.Attach(HostGraph::Create());
  render.sink.Attach(SinkFilter::Create(output.get(), options.realtime));
  if (FAILED(hr = render.graph->AddFilter(source, u"Tacitune"))) {
    return fail("the source cannot join the graph: " + DescribeHresult(hr));
  }
  if (FAILED(hr = render.graph->AddFilter(render.sink.Get(), u"Sink"))) {
    return fail("the sink cannot join the graph: " + DescribeHresult(hr));
  }

  render.source_pin = FirstOutputPin(source);
  if (!render.source_pin) return fail("the filter has no output pin");
  if (FAILED(hr = render.graph->ConnectDirect(render.source_pin.Get(), render.sink->InputPin(), nullptr))) {
    return fail("cannot connect the filter's output pin to the sink: " + DescribeHresult(hr));
  }
  render.connected = true;
  const std::vector<BYTE> format = render.sink->ConnectionFormat();
  if (!output->Begin(format)) return fail(output->Error());

  if (options.realtime) {
    render.clock.Attach(MonotonicClock::Create());
    if (FAILED(hr = source->SetSyncSource(render.clock.Get())) ||
        FAILED(hr = render.sink->SetSyncSource(render.clock.Get()))) {
      return fail("cannot give the filters the clock: " + DescribeHresult(hr));
    }
  }

  render.streaming = true;
  if (FAILED(hr = render.sink->Pause()) || FAILED(hr = source->Pause())) {
    return fail("cannot pause the graph: " + DescribeHresult(hr));
  }
  // Stream time 0 is a little ahead, so the source can fill its first
  // buffer before the sink is due to play it.
  const REFERENCE_TIME start = options.realtime ? MonotonicClock::Now() + 200'000 : 0;
  if (FAILED(hr = render.sink->Run(start)) || FAILED(hr = source->Run(start))) {
    return fail("cannot run the graph: " + DescribeHresult(hr));
  }

  const REFERENCE_TIME expected = ExpectedStop(options.seconds);
  const bool progress = options.realtime && ::isatty(STDERR_FILENO);
  std::string failure;
  bool complete = false;
  while (!complete && failure.empty()) {
    if (Interrupted()) {
      failure = "interrupted";
      break;
    }
    const auto event = render.graph->WaitEvent(std::chrono::milliseconds(100));
    if (progress) ShowProgress(render.sink->Position(), expected);
    if (!event) continue;
    if (event->code == EC_COMPLETE) {
      complete = true;
    } else if (event->code == EC_ERRORABORT) {
      const std::string why = render.sink->Failure();
      failure =
          why.empty() ? "the source aborted the stream: " + DescribeHresult(static_cast<HRESULT>(event->param1)) : why;
    }
  }
  if (progress) std::fputc('\n', stderr);
  render.StopAndDisconnect();

  if (!failure.empty()) {
    const int code = Interrupted() ? kExitInterrupted : kExitFailure;
    fail(failure);
    return code;
  }
  if (render.sink->Position() != expected) {
    return fail("the stream ended at " + std::to_string(render.sink->Position()) + " (100 ns units), not at " +
                std::to_string(expected));
  }
  if (!output->Finish()) return fail(output->Error());

  const unsigned long long samples = render.sink->SamplesAccepted();
  const unsigned long long bytes = output->DataBytes();
  if (!render.Release(&error)) {
    std::fprintf(stderr, "tacitune: %s\n", error.c_str());
    return kExitFailure;
  }
  std::fprintf(report, "Rendered %.3f s of %s in %llu buffers (%llu bytes) to %s\n", expected / 1e7,
               SummariseWaveFormat(format.data(), static_cast<ULONG>(format.size())).c_str(), samples, bytes,
               destination.c_str());
  return kExitOk;
}

}  // namespace tacitune::host
