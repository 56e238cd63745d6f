// The streaming group: what a connected, running filter delivers to the
// checker's recording pin: time stamps from 0, contiguous and matching each
// sample's data; the media type on the first sample; one end-of-stream
// after the last sample; nothing after Stop returns; a restart from 0; a
// bound on Stop; many cycles.
#include <chrono>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "tools/check/check_probe.h"
#include "tools/check/check_registry.h"
#include "tools/check/stream_session.h"

namespace tacitune::host::check {
namespace {

using std::chrono::milliseconds;

// How long a stream may take to show its first samples, and to end.
constexpr milliseconds kFirstSamples{2000};
constexpr milliseconds kStreamEnd{4000};
// How long the recording pin must stay silent to count as quiet.
constexpr milliseconds kQuiet{150};
// The samples judged by the time-stamp checks.
constexpr size_t kJudged = 50;

// Writes the times as a half-open interval in 100 ns units, so two samples that join up read as
// [0, 100000) and [100000, 200000).
std::string Times(const SampleRecord& sample) {
  return "[" + std::to_string(sample.start) + ", " + std::to_string(sample.end) + ")";
}

// A session that has run until kJudged samples or the end of the stream.
Result<StreamSession> RunSome(Probe& probe, size_t count = kJudged) {
  // On success the session comes back still open and perhaps still streaming, so the caller must
  // copy the records it needs and then call CloseSession. An error stands for a failed connection,
  // Pause or Run, not for missing samples.
  auto session = OpenSession(probe, MakeCom<RecordingPin>());
  if (!session) return session.TakeError();
  HRESULT hr = TT_DO(probe, session->filter->Pause());
  if (SUCCEEDED(hr)) hr = TT_DO(probe, session->filter->Run(0));
  if (FAILED(hr)) return Fail(hr, "the connected filter does not run: %s", ResultText(hr).c_str());
  // The wait's result is not passed on. WaitSamples also ends on an end-of-stream or at the bound,
  // so a caller may find fewer than `count` samples, or none, and has to test for that. It may
  // also find more, since delivery goes on.
  probe.Do("wait for samples", [&] { return session->input->WaitSamples(count, kFirstSamples); });
  return session;
}

Outcome TimesFromZero(Probe& probe) {
  auto session = RunSome(probe, 1);
  if (!session) return Skipped(session.Error().message);
  const auto samples = session->input->Samples();
  CloseSession(probe, *session);
  if (samples.empty()) return Failed("a first sample within " + std::to_string(kFirstSamples.count()) + " ms", "none");
  // Tested before `start`, because a SampleRecord begins with start at 0 and a failed GetTime
  // could leave it so, which would look like a correct first sample.
  if (FAILED(samples[0].time_result)) {
    return Failed("the first sample carries its times", "GetTime returned " + ResultText(samples[0].time_result));
  }
  if (samples[0].start != 0) return Failed("the first sample starts at 0", "it covers " + Times(samples[0]));
  return Pass();
}

Outcome TimesContiguous(Probe& probe) {
  auto session = RunSome(probe);
  if (!session) return Skipped(session.Error().message);
  const auto samples = session->input->Samples();
  CloseSession(probe, *session);
  if (samples.size() < 2) return Skipped("fewer than two samples arrived");
  // More than kJudged samples may have arrived by the time the records were copied; only the first
  // 50 are judged.
  for (size_t i = 0; i < samples.size() && i < kJudged; ++i) {
    if (FAILED(samples[i].time_result)) {
      return Failed("sample " + std::to_string(i + 1) + " carries its times",
                    "GetTime returned " + ResultText(samples[i].time_result));
    }
    if (samples[i].end < samples[i].start) {
      return Failed("sample " + std::to_string(i + 1) + " ends after it starts", Times(samples[i]));
    }
    // There is no tolerance here: if sample 1 covers [0, 232199), sample 2 must start at exactly
    // 232199, and 232200 fails.
    if (i > 0 && samples[i].start != samples[i - 1].end) {
      return Failed("sample " + std::to_string(i + 1) + " starts where sample " + std::to_string(i) + " ended, at " +
                        std::to_string(samples[i - 1].end),
                    "it covers " + Times(samples[i]));
    }
  }
  return Pass();
}

Outcome TimesMatchSize(Probe& probe) {
  auto session = RunSome(probe);
  if (!session) return Skipped(session.Error().message);
  // Read before CloseSession, while the connection it describes still stands.
  const std::vector<BYTE> format = session->input->ConnectionFormat();
  const auto samples = session->input->Samples();
  CloseSession(probe, *session);
  if (format.size() < sizeof(WAVEFORMATEX)) return Skipped("the connection's format is not a wave format");
  WAVEFORMATEX wave{};
  // Copying avoids reading the byte buffer through a WAVEFORMATEX pointer. The size test above
  // keeps the read inside the buffer, and bytes past the basic header are not looked at.
  std::memcpy(&wave, format.data(), sizeof wave);
  // Both values are divisors below, so a zero in either has to end the check here.
  if (wave.nAvgBytesPerSec == 0 || wave.nBlockAlign == 0) return Skipped("the wave format gives no byte rate");
  for (size_t i = 0; i < samples.size() && i < kJudged; ++i) {
    const SampleRecord& sample = samples[i];
    if (sample.length < 0 || sample.length > sample.size) {
      return Failed("sample " + std::to_string(i + 1) + "'s data within its buffer of " + std::to_string(sample.size),
                    std::to_string(sample.length) + " bytes");
    }
    if (sample.length % wave.nBlockAlign != 0) {
      return Failed("sample " + std::to_string(i + 1) + " holds whole blocks of " + std::to_string(wave.nBlockAlign),
                    std::to_string(sample.length) + " bytes");
    }
    // The duration of the data, in 100 ns units, to within one unit.
    const long long expected = static_cast<long long>(sample.length) * 10000000LL / wave.nAvgBytesPerSec;
    const long long seen = sample.end - sample.start;
    // For example, 4096 bytes at 176400 bytes a second give 40960000000 / 176400, cut to 232199,
    // so spans from 232198 to 232200 pass. The slack is needed because start and end may each be
    // rounded from a running total.
    if (seen < expected - 1 || seen > expected + 1) {
      return Failed("sample " + std::to_string(i + 1) + "'s " + std::to_string(sample.length) + " bytes span " +
                        std::to_string(expected) + " units",
                    "its times " + Times(sample) + " span " + std::to_string(seen));
    }
  }
  return Pass();
}

Outcome TypeOnFirstSample(Probe& probe) {
  auto session = RunSome(probe, 1);
  if (!session) return Skipped(session.Error().message);
  const auto samples = session->input->Samples();
  CloseSession(probe, *session);
  if (samples.empty()) return Skipped("no sample arrived");
  if (!samples[0].has_type) return Failed("the first sample carries the media type", "GetMediaType gave none");
  return Pass();
}

// Tells three cases apart: an end that came, a stream still delivering (skipped), and one that
// fell silent without an end (failed). When an end did come, it goes on to look for a second end
// and for samples that followed the first.
Outcome EndOfStreamOnce(Probe& probe) {
  auto session = RunSome(probe, 1);
  if (!session) return Skipped(session.Error().message);
  RecordingPin& input = *session->input.Get();
  const bool ended = probe.Do("wait for end-of-stream", [&] { return input.WaitEndOfStream(kStreamEnd); });
  if (!ended) {
    // A stream that is still delivering may just be long or live; one
    // that has gone quiet has ended without saying so.
    const bool quiet = probe.Do("wait for quiet", [&] { return input.WaitQuiet(kQuiet * 2, kQuiet * 4); });
    const size_t count = input.Samples().size();
    CloseSession(probe, *session);
    if (!quiet) return Skipped("the stream was still delivering after " + std::to_string(kStreamEnd.count()) + " ms");
    return Failed("one end-of-stream after the last sample", "none within " + std::to_string(kStreamEnd.count()) +
                                                                 " ms, after " + std::to_string(count) +
                                                                 " samples and then silence");
  }
  // Gives a second end-of-stream or a late sample time to arrive before the counts are read: 150
  // ms of silence ends the wait, and 1500 ms is the most it takes. Without it, `ends` could be
  // read as 1 too early.
  probe.Do("wait for quiet", [&] { return input.WaitQuiet(kQuiet, kQuiet * 10); });
  const auto samples = input.Samples();
  const int ends = input.EndOfStreams();
  CloseSession(probe, *session);
  if (ends != 1) return Failed("one end-of-stream", std::to_string(ends));
  for (size_t i = 0; i < samples.size(); ++i) {
    // Receive set this flag under the same lock that guards the count of ends, so it shows the
    // order of arrival and does not depend on time stamps.
    if (samples[i].after_end_of_stream) {
      return Failed("no sample after end-of-stream", "sample " + std::to_string(i + 1) + " came after it");
    }
  }
  return Pass();
}

Outcome NothingAfterStop(Probe& probe) {
  auto session = RunSome(probe, 3);
  if (!session) return Skipped(session.Error().message);
  RecordingPin& input = *session->input.Get();
  const HRESULT hr = TT_DO(probe, session->filter->Stop());
  // Called after Stop returns, not before, because deliveries made while Stop is still working are
  // allowed. From here on Arrived counts samples and ends alike.
  input.MarkStopped();
  probe.Do("wait for quiet", [&] { return input.WaitQuiet(kQuiet, kQuiet * 4); });
  const int late = input.DeliveriesAfterStop();
  CloseSession(probe, *session);
  if (FAILED(hr)) return Failed("Stop() succeeds", "it returned " + ResultText(hr));
  if (late != 0) {
    return Failed("nothing delivered after Stop returned", std::to_string(late) + " deliveries (samples or ends)");
  }
  return Pass();
}

Outcome RestartFromZero(Probe& probe) {
  auto session = RunSome(probe, 3);
  if (!session) return Skipped(session.Error().message);
  TT_DO(probe, session->filter->Stop());
  // Comes after Stop and before Pause, because a filter may deliver as soon as it is paused.
  // Without it, the first run's samples would satisfy WaitSamples at once, and samples[0] would be
  // judged from the wrong run.
  session->input->Clear();
  HRESULT hr = TT_DO(probe, session->filter->Pause());
  if (SUCCEEDED(hr)) hr = TT_DO(probe, session->filter->Run(0));
  probe.Do("wait for samples", [&] { return session->input->WaitSamples(1, kFirstSamples); });
  const auto samples = session->input->Samples();
  CloseSession(probe, *session);
  if (FAILED(hr)) return Failed("the filter runs again after Stop", "it returned " + ResultText(hr));
  if (samples.empty()) return Failed("samples after the restart", "none");
  if (samples[0].start != 0) return Failed("the restarted stream starts at 0", "it covers " + Times(samples[0]));
  return Pass();
}

Outcome StopBound(Probe& probe) {
  // This is the limit being judged, separate from the kBound further down that goes into the
  // table.
  constexpr milliseconds kBound{2000};
  auto session = OpenSession(probe, MakeCom<RecordingPin>());
  if (!session) return Skipped(session.Error().message);
  TT_DO(probe, session->filter->Pause());
  // Waiting for a sample first lets Stop meet a filter that is delivering. A paused source can get
  // that far because RecordingPin::Receive records the sample and returns without holding it until
  // Run.
  probe.Do("wait for samples", [&] { return session->input->WaitSamples(1, kFirstSamples); });
  // Only Stop is timed; the wait before it and CloseSession after it stay outside the measure. The
  // cast to milliseconds drops the fraction, so 2000.9 ms counts as 2000 and passes.
  const auto before = std::chrono::steady_clock::now();
  TT_DO(probe, session->filter->Stop());
  const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - before);
  CloseSession(probe, *session);
  if (took > kBound) {
    return Failed("Stop after Pause returns within " + std::to_string(kBound.count()) + " ms",
                  "it took " + std::to_string(took.count()) + " ms");
  }
  return Pass();
}

Outcome ManyCycles(Probe& probe) {
  constexpr int kCycles = 20;
  auto session = OpenSession(probe, MakeCom<RecordingPin>());
  if (!session) return Skipped(session.Error().message);
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    // Drops the previous cycle's records, so samples[0] is the first of this cycle. One session
    // and its connection serve all 20 cycles.
    session->input->Clear();
    HRESULT hr = TT_DO(probe, session->filter->Pause());
    if (SUCCEEDED(hr)) hr = TT_DO(probe, session->filter->Run(0));
    const bool arrived = probe.Do("wait for samples", [&] { return session->input->WaitSamples(1, kFirstSamples); });
    // Called even if Pause or Run failed, and both results are judged only afterwards.
    const HRESULT stopped = TT_DO(probe, session->filter->Stop());
    const auto samples = session->input->Samples();
    const std::string when = " in cycle " + std::to_string(cycle) + " of " + std::to_string(kCycles);
    if (FAILED(hr) || FAILED(stopped)) {
      CloseSession(probe, *session);
      return Failed("Pause, Run and Stop succeed" + when, ResultText(FAILED(hr) ? hr : stopped));
    }
    // `arrived` can be true on an end-of-stream alone, since or_end defaults to true, so the empty
    // list is tested as well, and before samples[0] is read.
    if (!arrived || samples.empty() || samples[0].start != 0) {
      CloseSession(probe, *session);
      return Failed("a stream from 0" + when, samples.empty() ? "no sample" : "it began at " + Times(samples[0]));
    }
  }
  CloseSession(probe, *session);
  return Pass();
}

// Shared by the rows below, except that many-cycles gets twice as much, 16000, for its 20 runs in
// one check.
constexpr unsigned kBound = 8000;

constexpr CheckDefinition kChecks[] = {
    {"stream.times-from-zero", Group::kStreaming, Severity::kCritical, "the first sample starts at time 0",
     TimesFromZero, kBound},
    {"stream.times-contiguous", Group::kStreaming, Severity::kCritical,
     "each sample starts where the one before it ended", TimesContiguous, kBound},
    {"stream.times-match-size", Group::kStreaming, Severity::kWarning,
     "a PCM sample holds whole blocks within its buffer, and its times span exactly its data", TimesMatchSize, kBound},
    {"stream.type-on-first-sample", Group::kStreaming, Severity::kWarning,
     "the first sample carries the connection's media type", TypeOnFirstSample, kBound},
    {"stream.eos-once", Group::kStreaming, Severity::kCritical,
     "a stream that ends sends one end-of-stream, after its last sample", EndOfStreamOnce, kBound},
    {"stream.nothing-after-stop", Group::kStreaming, Severity::kCritical,
     "no sample and no end-of-stream is delivered after Stop has returned", NothingAfterStop, kBound},
    {"stream.restart-from-zero", Group::kStreaming, Severity::kCritical,
     "after Stop, the next run starts again at time 0", RestartFromZero, kBound},
    {"stream.stop-bound", Group::kStreaming, Severity::kCritical,
     "Stop of a paused, delivering filter returns within 2 s", StopBound, kBound},
    {"stream.many-cycles", Group::kStreaming, Severity::kCritical,
     "20 cycles of Pause, Run and Stop each stream from 0 and stop", ManyCycles, kBound * 2},
};

}  // namespace

std::span<const CheckDefinition> StreamingChecks() { return kChecks; }

}  // namespace tacitune::host::check
