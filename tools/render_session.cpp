#include "tools/render_session.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/platform.h"
#include "tools/commands.h"
#include "tools/duration_text.h"
#include "tools/hresult_names.h"
#include "tools/media_type_text.h"
#include "tools/progress_line.h"
#include "tools/signal_policy.h"
#include "tools/silence_client.h"
#include "tools/text.h"

namespace tacitune::host {

namespace {

// The code of the failure a stop signal makes of a step: outside every
// HRESULT and error code, which a failure may also carry.
constexpr std::int64_t kInterrupted = std::int64_t{1} << 40;

Failure InterruptedFailure() { return Failure{kInterrupted, "interrupted"}; }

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

// A failed call to the filters: what was tried and the result code.
Result<void> Checked(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return Success();
  return Failure{hr, std::string(what) + ": " + DescribeHresult(hr)};
}

// The output's own report of a step.
Result<void> Checked(bool done, const PcmOutput& output) {
  if (done) return Success();
  return Fail(output.Error());
}

// Every message goes to standard error: standard output may be the data
// (-o -, -o /dev/stdout). A message that cannot be written is lost
// without changing the result, which is the output itself.
void Say(const std::string& text) { PrintText(stderr, "tacitune: %s\n", text.c_str()); }

}  // namespace

int RenderSession::Run() {
  // Before anything starts a thread: the streaming thread must not take
  // the stop signals.
  StartStopListener();
  ChooseOutput();
  for (const Step step :
       {&RenderSession::CreateSource, &RenderSession::SetLength, &RenderSession::BuildGraph, &RenderSession::Connect,
        &RenderSession::BeginOutput, &RenderSession::GiveClock, &RenderSession::Start}) {
    if (Result<void> done = (this->*step)(); !done) return Abandon(done.Error().message);
  }
  Result<void> streamed = WaitForEnd();
  if (!streamed && streamed.Error().code == kInterrupted) return Interrupted();
  StopAndDisconnect();
  if (streamed && StopSignal() != 0) return Abandon(InterruptedFailure().message);
  if (!streamed) return Abandon(streamed.Error().message);
  return Complete();
}

void RenderSession::ChooseOutput() {
  switch (options_.output) {
    case OutputKind::kWavFile:
      // A FIFO nobody reads yet is waited for until a stop signal; a second
      // signal removes the temporary file of a regular file.
      output_ =
          NewWavFileOutput(options_.output_path, {[] { return StopSignal() != 0; }, SetCleanupPath, options_.in_place});
      destination_ = options_.output_path;
      break;
    case OutputKind::kRawStdout:
      output_ = NewRawOutput(STDOUT_FILENO);
      destination_ = "standard output";
      break;
    case OutputKind::kDiscard:
      output_ = NewDiscardOutput();
      destination_ = "nowhere (--null)";
      break;
  }
  // A live render hands each buffer on as it is due, and its waits (the
  // worker's among them, started later) wake within microseconds of it.
  if (options_.realtime) {
    output_->WriteEachBuffer();
    client::TightenTimerSlack();
  }
}

Result<void> RenderSession::CreateSource() {
  Result<CreatedFilter> created = CreateFilter(options_.clsid.value_or(kSilenceFilterClsid), options_.module_path,
                                               Fallback::kModuleBesideTool, options_.quiet);
  if (!created) return created.TakeError();
  source_ = created.Take();
  return Success();
}

Result<void> RenderSession::SetLength() {
  RefPtr<ISilenceLength> length;
  HRESULT hr = source_.filter->QueryInterface(kSilenceLengthIid, length.PutVoid());
  if (FAILED(hr)) return Checked(hr, "the filter has no length control (ISilenceLength)");
  // Whole milliseconds, so the filter's own rounding keeps them as they are.
  hr = length->SetLength(static_cast<double>(options_.milliseconds) / 1000.0);
  return Checked(hr, ("SetLength(" + SecondsText(options_.milliseconds) + ") failed").c_str());
}

Result<void> RenderSession::BuildGraph() {
  graph_.Attach(client::HostGraph::Create());
  sink_.Attach(SinkFilter::Create(output_.get(), options_.realtime));
  if (Result<void> joined =
          Checked(graph_->AddFilter(source_.filter.Get(), u"Tacitune"), "the source cannot join the graph");
      !joined) {
    return joined;
  }
  return Checked(graph_->AddFilter(sink_.Get(), u"Sink"), "the sink cannot join the graph");
}

Result<void> RenderSession::Connect() {
  source_pin_ = FirstOutputPin(source_.filter.Get());
  if (!source_pin_) return Fail("the filter has no output pin");
  if (Result<void> connected = Checked(graph_->ConnectDirect(source_pin_.Get(), sink_->InputPin(), nullptr),
                                       "cannot connect the filter's output pin to the sink");
      !connected) {
    return connected;
  }
  connected_ = true;
  format_ = sink_->ConnectionFormat();
  return Success();
}

Result<void> RenderSession::BeginOutput() {
  if (StopSignal() != 0) return InterruptedFailure();
  if (!output_->Begin(format_, ExpectedBytes(options_.milliseconds, format_))) {
    return StopSignal() != 0 ? InterruptedFailure() : Fail(output_->Error());
  }
  if (!output_->Warning().empty()) Say("warning: " + output_->Warning());
  return Success();
}

Result<void> RenderSession::GiveClock() {
  if (!options_.realtime) return Success();
  clock_.Attach(client::MonotonicClock::Create());
  HRESULT hr = source_.filter->SetSyncSource(clock_.Get());
  if (SUCCEEDED(hr)) hr = sink_->SetSyncSource(clock_.Get());
  return Checked(hr, "cannot give the filters the clock");
}

Result<void> RenderSession::Start() {
  streaming_ = true;
  IBaseFilter* source = source_.filter.Get();
  HRESULT hr = sink_->Pause();
  if (SUCCEEDED(hr)) hr = source->Pause();
  if (FAILED(hr)) return Checked(hr, "cannot pause the graph");
  // Stream time 0 is a little ahead, so the source can fill its first
  // buffer before the sink is due to play it.
  const REFERENCE_TIME start = options_.realtime ? client::MonotonicClock::Now() + 200'000 : 0;
  hr = sink_->Run(start);
  if (SUCCEEDED(hr)) hr = source->Run(start);
  return Checked(hr, "cannot run the graph");
}

bool RenderSession::ShowsProgress() const {
  const bool terminal = ::isatty(STDERR_FILENO) != 0;
  return !options_.quiet &&
         (options_.progress == ProgressMode::kAlways || (options_.progress == ProgressMode::kTerminal && terminal));
}

Result<void> RenderSession::WaitForEnd() {
  ProgressDisplay progress(ShowsProgress(), ::isatty(STDERR_FILENO) != 0);
  std::optional<Result<void>> ended;
  while (!ended) {
    if (StopSignal() != 0) {
      ended = InterruptedFailure();
      break;
    }
    const std::optional<client::GraphEvent> event = graph_->WaitEvent(std::chrono::milliseconds(50));
    progress.Update(sink_->Position(), ExpectedPosition());
    if (!event) continue;
    if (event->code == EC_COMPLETE) {
      ended = Success();
    } else if (event->code == EC_ERRORABORT) {
      const std::string why = sink_->Failure();
      const auto hr = static_cast<HRESULT>(event->param1);
      ended = Failure{hr, why.empty() ? "the source aborted the stream: " + DescribeHresult(hr) : why};
    }
  }
  progress.End(sink_->Position(), ExpectedPosition());
  return std::move(*ended);
}

int RenderSession::Complete() {
  if (sink_->Position() != ExpectedPosition()) {
    return Abandon("the stream ended at " + std::to_string(sink_->Position()) + " (100 ns units), not at " +
                   std::to_string(ExpectedPosition()));
  }
  if (Result<void> finished = Checked(output_->Finish(), *output_); !finished) return Abandon(finished.Error().message);
  const unsigned long long samples = sink_->SamplesAccepted();
  const unsigned long long bytes = output_->DataBytes();
  if (Result<void> released = Release(); !released) {
    Say(released.Error().message);
    return kExitFailure;
  }
  if (!options_.quiet) {
    PrintText(stderr, "Rendered %.3f s (%s) of %s in %llu buffer%s (%llu byte%s) to %s\n", ExpectedPosition() / 1e7,
              ClockText(options_.milliseconds).c_str(),
              SummariseWaveFormat(format_.data(), static_cast<ULONG>(format_.size())).c_str(), samples,
              samples == 1 ? "" : "s", bytes, bytes == 1 ? "" : "s", destination_.c_str());
  }
  return kExitOk;
}

int RenderSession::Interrupted() {
  // Said before stopping: a source blocked writing to a reader that never
  // reads holds the stop up, and the user should know that a second signal
  // ends the render at once.
  Say("interrupted");
  StopAndDisconnect();
  if (!options_.keep_partial) return Abandon({});
  // Streaming has stopped, so the output is this thread's alone.
  if (Result<void> kept = Checked(output_->FinishPartial(), *output_); !kept) return Abandon(kept.Error().message);
  const unsigned long long bytes = output_->DataBytes();
  const REFERENCE_TIME kept = sink_->Position();
  if (Result<void> released = Release(); !released) Say(released.Error().message);
  // Said even with -q: the user should know the file is not complete.
  PrintText(stderr, "tacitune: kept the %.3f s rendered (%llu byte%s) in %s (--keep-partial)\n", kept / 1e7, bytes,
            bytes == 1 ? "" : "s", destination_.c_str());
  return StoppedExitCode(kExitFailure);
}

int RenderSession::Abandon(const std::string& why) {
  if (!why.empty()) Say(why);
  // The streaming thread writes to the output until it is stopped.
  StopAndDisconnect();
  output_->Abandon();
  if (Result<void> released = Release(); !released) Say(released.Error().message);
  return StoppedExitCode(kExitFailure);
}

void RenderSession::StopAndDisconnect() {
  if (streaming_) {
    // Downstream first: a sink held at its clock lets go at once, and the
    // source's thread then ends on the refused delivery.
    sink_->Stop();
    source_.filter->Stop();
    streaming_ = false;
  }
  if (connected_) {
    source_pin_->Disconnect();
    sink_->InputPin()->Disconnect();
    connected_ = false;
  }
}

Result<void> RenderSession::Release() {
  StopAndDisconnect();
  source_pin_.Reset();
  if (source_.filter) source_.filter->SetSyncSource(nullptr);
  if (sink_) sink_->SetSyncSource(nullptr);
  if (graph_) graph_->RemoveAll();
  graph_.Reset();
  sink_.Reset();
  clock_.Reset();
  return ReleaseFilter(&source_);
}

}  // namespace tacitune::host
