// tacitune render: the silence source played into the host's sink.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "kit/ref_ptr.h"
#include "platform/platform.h"
#include "tools/commands.h"
#include "tools/filter_source.h"
#include "tools/host_graph.h"
#include "tools/hresult_names.h"
#include "tools/media_type_text.h"
#include "tools/monotonic_clock.h"
#include "tools/pcm_output.h"
#include "tools/progress_line.h"
#include "tools/silence_client.h"
#include "tools/sink_filter.h"
#include "tools/stop_signals.h"
#include "tools/text.h"

namespace tacitune::host {

namespace {

// The data a render of `milliseconds` delivers in `format`: the source
// rounds the length up to whole frames.
unsigned long long ExpectedBytes(std::int64_t milliseconds, const std::vector<BYTE>& format_block) {
  WAVEFORMATEX format{};
  std::memcpy(&format, format_block.data(), std::min(format_block.size(), sizeof format));
  const unsigned long long frames =
      (static_cast<unsigned long long>(milliseconds) * format.nSamplesPerSec + 999) / 1000;
  return frames * format.nBlockAlign;
}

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

// The progress line on standard error: shown once a render has taken a
// second, redrawn at most four times a second, fitted to the terminal's
// width at each redraw. Where standard error is no terminal (--progress)
// each redraw starts with a carriage return alone, as no terminal erases.
class Progress {
 public:
  Progress(bool enabled, bool terminal)
      : enabled_(enabled), terminal_(terminal), begun_(std::chrono::steady_clock::now()) {}
  void Update(REFERENCE_TIME position, REFERENCE_TIME total, bool last = false) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!shown_ && now - begun_ < std::chrono::seconds(1)) return;
    if (shown_ && !last && now - drawn_ < std::chrono::milliseconds(250)) return;
    const double elapsed = std::chrono::duration<double>(now - begun_).count();
    const std::string line = ProgressLine(position, total, elapsed, TerminalWidth(STDERR_FILENO));
    // Back to the line's start, the new line, and the rest of the old one erased.
    std::fprintf(stderr, terminal_ ? "\r%s\033[K" : "\r%s", line.c_str());
    std::fflush(stderr);
    shown_ = true;
    drawn_ = now;
  }
  void End(REFERENCE_TIME position, REFERENCE_TIME total) {
    if (!shown_) return;
    Update(position, total, true);
    std::fputc('\n', stderr);
  }

 private:
  const bool enabled_;
  const bool terminal_;
  const std::chrono::steady_clock::time_point begun_;
  std::chrono::steady_clock::time_point drawn_;
  bool shown_ = false;
};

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

void IgnoreWriteSignals() {
  // A closed pipe or a file-size limit shows as a write error, reported like
  // any other, instead of killing the tool with a half-written file left.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

int RunRender(const Options& options) {
  // Before anything starts a thread: the streaming thread must not take
  // the stop signals.
  StartStopListener();
  std::unique_ptr<PcmOutput> output;
  std::string destination;
  switch (options.output) {
    case OutputKind::kWavFile:
      // A FIFO nobody reads yet is waited for until a stop signal; a second
      // signal removes the temporary file of a regular file.
      output =
          NewWavFileOutput(options.output_path, {[] { return StopSignal() != 0; }, SetCleanupPath, options.in_place});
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
  // A live render hands each buffer on as it is due, and its waits (the
  // worker's among them, started later) wake within microseconds of it.
  if (options.realtime) {
    output->WriteEachBuffer();
    TightenTimerSlack();
  }
  // Every message goes to standard error: standard output may be the data
  // (-o -, -o /dev/stdout). A message that cannot be written is lost
  // without changing the result, which is the output itself.
  auto message = [](const std::string& text) { PrintText(stderr, "tacitune: %s\n", text.c_str()); };
  auto stopped_code = [] { return StopSignal() != 0 ? 128 + StopSignal() : kExitFailure; };

  Render render;
  std::string error;
  auto fail = [&](const std::string& why) {
    if (!why.empty()) message(why);
    // The streaming thread writes to the output until it is stopped.
    render.StopAndDisconnect();
    output->Abandon();
    std::string release_error;
    if (!render.Release(&release_error)) message(release_error);
    return stopped_code();
  };

  if (FAILED(CreateFilter(kSilenceFilterClsid, options.module_path, Fallback::kModuleBesideTool, options.quiet,
                          &render.source, &error))) {
    return fail(error);
  }
  IBaseFilter* source = render.source.filter.Get();

  RefPtr<ISilenceLength> length;
  HRESULT hr = source->QueryInterface(kSilenceLengthIid, length.PutVoid());
  if (FAILED(hr)) return fail("the filter has no length control (ISilenceLength): " + DescribeHresult(hr));
  // Whole milliseconds, so the filter's own rounding keeps them as they are.
  hr = length->SetLength(static_cast<double>(options.milliseconds) / 1000.0);
  length.Reset();
  if (FAILED(hr)) return fail("SetLength(" + SecondsText(options.milliseconds) + ") failed: " + DescribeHresult(hr));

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
  if (StopSignal() != 0) return fail("interrupted");
  if (!output->Begin(format, ExpectedBytes(options.milliseconds, format))) {
    return fail(StopSignal() != 0 ? "interrupted" : output->Error());
  }
  if (!output->Warning().empty()) message("warning: " + output->Warning());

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

  const REFERENCE_TIME expected = options.milliseconds * 10'000;
  const bool terminal = ::isatty(STDERR_FILENO) != 0;
  const bool shown = !options.quiet && (options.progress == ProgressMode::kAlways ||
                                        (options.progress == ProgressMode::kTerminal && terminal));
  Progress progress(shown, terminal);
  std::string failure;
  bool complete = false;
  while (!complete && failure.empty()) {
    if (StopSignal() != 0) {
      failure = "interrupted";
      break;
    }
    const auto event = render.graph->WaitEvent(std::chrono::milliseconds(50));
    progress.Update(render.sink->Position(), expected);
    if (!event) continue;
    if (event->code == EC_COMPLETE) {
      complete = true;
    } else if (event->code == EC_ERRORABORT) {
      const std::string why = render.sink->Failure();
      failure =
          why.empty() ? "the source aborted the stream: " + DescribeHresult(static_cast<HRESULT>(event->param1)) : why;
    }
  }
  progress.End(render.sink->Position(), expected);
  if (failure == "interrupted") {
    // Said before stopping: a source blocked writing to a reader that
    // never reads holds the stop up, and the user should know that a
    // second signal ends the render at once.
    message("interrupted");
    failure.clear();
    render.StopAndDisconnect();
    if (!options.keep_partial) return fail({});
    // Streaming has stopped, so the output is this thread's alone.
    if (!output->FinishPartial()) return fail(output->Error());
    const unsigned long long bytes = output->DataBytes();
    const REFERENCE_TIME kept = render.sink->Position();
    if (!render.Release(&error)) message(error);
    // Said even with -q: the user should know the file is not complete.
    PrintText(stderr, "tacitune: kept the %.3f s rendered (%llu byte%s) in %s (--keep-partial)\n", kept / 1e7, bytes,
              bytes == 1 ? "" : "s", destination.c_str());
    return stopped_code();
  }
  render.StopAndDisconnect();

  if (failure.empty() && StopSignal() != 0) failure = "interrupted";
  if (!failure.empty()) return fail(failure);
  if (render.sink->Position() != expected) {
    return fail("the stream ended at " + std::to_string(render.sink->Position()) + " (100 ns units), not at " +
                std::to_string(expected));
  }
  if (!output->Finish()) return fail(output->Error());

  const unsigned long long samples = render.sink->SamplesAccepted();
  const unsigned long long bytes = output->DataBytes();
  if (!render.Release(&error)) {
    message(error);
    return kExitFailure;
  }
  if (!options.quiet) {
    PrintText(stderr, "Rendered %.3f s (%s) of %s in %llu buffer%s (%llu byte%s) to %s\n", expected / 1e7,
              ClockText(options.milliseconds).c_str(),
              SummariseWaveFormat(format.data(), static_cast<ULONG>(format.size())).c_str(), samples,
              samples == 1 ? "" : "s", bytes, bytes == 1 ? "" : "s", destination.c_str());
  }
  return kExitOk;
}

}  // namespace tacitune::host
