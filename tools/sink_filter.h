// The host's renderer: a filter with one input pin that takes PCM samples
// pushed by a source, checks them and hands their bytes to a PcmOutput.
//
// The input pin asks for no allocator of its own (GetAllocator answers
// VFW_E_NO_ALLOCATOR), so the source brings the platform's memory allocator.
// Each sample must start where the previous one ended (the first at 0) and
// hold whole blocks of the connection format. With a clock and pacing on,
// the pin holds each sample until the clock reaches its start time, as an
// audio device would. A failed check or a failed write raises EC_ERRORABORT
// and refuses the sample, which ends the source's stream; end-of-stream
// raises EC_COMPLETE, and a sample after it is refused (VFW_E_WRONG_STATE)
// until a new stream starts (Pause or Run from Stopped).
//
// The pin is the client kit's InputPin, a member of the filter sharing its
// count; the kit keeps the connection, the notified allocator and the
// flushing flag, and this file adds the sink's type check, its stream checks
// and its events.
//
// Threads: the host's thread drives state and connection; the source's
// streaming thread calls Receive and EndOfStream. `mutex_` guards the
// members marked so; the pin's connection lock is a leaf the filter may ask
// under it (IsConnected), and the pin's hooks take `mutex_` with no lock of
// the pin held. `events_mutex_` guards the event sink and is held while its
// Notify runs (EndOfStream, a refusal), so that JoinFilterGraph, which
// takes it to change the sink, returns only once no event can reach the
// graph left; it is taken before `mutex_`, never while holding it. (A
// counted reference on the sink would not do: a graph leaves from its own
// destructor, when its count is already 0.) Receive takes no lock for its checks: whether samples are taken
// at all is one atomic word that every change of state, connection, flush
// or refusal rewrites under the lock, and the expected start time is an
// atomic that only a new stream resets. It takes the lock only to refuse a
// sample or, when pacing, to wait for the clock; never while it writes, so
// Stop is never held up behind a sample. (A Receive still running across a
// Stop and the next Pause may check against the new stream's start; the
// host stops the source, which returns from Receive, before it pauses
// again.)
#pragma once

#include <atomic>
#include <condition_variable>
#include <string>
#include <vector>

#include "client/input_pin.h"
#include "kit/com_implements.h"
#include "kit/mutex.h"
#include "kit/recursive_mutex.h"
#include "platform/errors.h"
#include "platform/interfaces.h"
#include "tools/pcm_output.h"

namespace tacitune::host {

// {6E3E5C41-8D07-4A4B-9F0C-2B7D9A1C5E10}: the host's own sink class.
inline constexpr CLSID kHostSinkClsid{0x6E3E5C41, 0x8D07, 0x4A4B, {0x9F, 0x0C, 0x2B, 0x7D, 0x9A, 0x1C, 0x5E, 0x10}};

class SinkFilter;

class SinkPin final : public client::InputPin {
 public:
  explicit SinkPin(SinkFilter* filter);

  // IMemInputPin
  HRESULT TT_STDCALL Receive(IMediaSample* sample) override;
  // Only a paced sink blocks.
  HRESULT TT_STDCALL ReceiveCanBlock() override;

 protected:
  bool Accepts(const AM_MEDIA_TYPE& type) override;
  HRESULT CanChangeConnection() override;
  void OnConnected(const AM_MEDIA_TYPE& type) override;
  void OnDisconnected() override;
  HRESULT OnEndOfStream() override;
  void OnBeginFlush() override;
  void OnEndFlush() override;

 private:
  // What Receive read of a sample, for the text of a refusal.
  struct SampleFacts {
    bool timed = false;
    bool has_data = false;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    REFERENCE_TIME expected = 0;
    LONG length = 0;
    LONG size = 0;
    WORD block_align = 0;
  };
  // Hands a checked sample's data to the output and counts it.
  HRESULT TT_STDCALL Deliver(REFERENCE_TIME end, const BYTE* data, LONG length);
  // Receive's paths that call the C library, each out of line and in the
  // convention of Receive itself, so that its common path saves nothing
  // for them: waiting for the stream time, a failed write, a refusal.
  [[gnu::noinline]] HRESULT TT_STDCALL DeliverPaced(REFERENCE_TIME start, REFERENCE_TIME end, const BYTE* data,
                                                    LONG length);
  [[gnu::noinline]] HRESULT TT_STDCALL RefuseWrite();
  [[gnu::noinline]] HRESULT TT_STDCALL Refuse(const SampleFacts& seen);

  SinkFilter* filter_;
};

class SinkFilter final : public ComImplements<SinkFilter, IBaseFilter> {
 public:
  // A new sink with a reference count of 1 that writes to `output` (not
  // owned; it must outlive the streaming). `pace` holds each sample until
  // the clock given by SetSyncSource reaches its start time.
  static SinkFilter* Create(PcmOutput* output, bool pace);

  // IPersist, IMediaFilter
  HRESULT TT_STDCALL GetClassID(CLSID* clsid) override;
  HRESULT TT_STDCALL Stop() override;
  HRESULT TT_STDCALL Pause() override;
  HRESULT TT_STDCALL Run(REFERENCE_TIME start) override;
  HRESULT TT_STDCALL GetState(DWORD timeout_ms, FILTER_STATE* state) override;
  HRESULT TT_STDCALL SetSyncSource(IReferenceClock* clock) override;
  HRESULT TT_STDCALL GetSyncSource(IReferenceClock** clock) override;

  // IBaseFilter
  HRESULT TT_STDCALL EnumPins(IEnumPins** out) override;
  HRESULT TT_STDCALL FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT TT_STDCALL QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT TT_STDCALL JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT TT_STDCALL QueryVendorInfo(LPWSTR* info) override;

  // Host side.
  IPin* InputPin() { return &pin_; }
  // The connection's format block (WAVEFORMATEX and extra bytes); empty
  // while unconnected.
  std::vector<BYTE> ConnectionFormat() { return pin_.ConnectionFormat(); }
  // Why the stream was refused, or empty.
  std::string Failure();
  bool EndOfStreamSeen() const { return end_of_stream_.load(); }
  // Samples that Receive is holding right now, waiting for Run or for the
  // clock to reach their start.
  int HeldSamples() const { return held_.load(); }
  // End time of the last sample accepted, in 100 ns units.
  REFERENCE_TIME Position() const { return position_.load(); }
  unsigned long long SamplesAccepted() const { return samples_.load(); }

  // Whether a media type is PCM in a WAVEFORMATEX that the sink can write.
  static bool AcceptsType(const AM_MEDIA_TYPE& type);

 private:
  friend class SinkPin;
  SinkFilter(PcmOutput* output, bool pace) : pin_(this), output_(output), pace_(pace) {}
  ~SinkFilter() override;

  HRESULT Reject(HRESULT code, std::string why) TT_EXCLUDES(mutex_, events_mutex_);
  // Rewrites admission_ from the state, the connection, the flush, the
  // refusal and the end of the stream; mutex_ held.
  void Admit() TT_REQUIRES(mutex_);
  // A new stream, at time 0: expected start, refusal, end of stream,
  // position and count reset; mutex_ held. Pause and Run from Stopped.
  void BeginStream() TT_REQUIRES(mutex_);
  // Waits until the clock reaches `stream_time`, or the filter stops.
  // Called without the lock.
  bool WaitForStreamTime(REFERENCE_TIME stream_time) TT_EXCLUDES(mutex_);

  SinkPin pin_;
  PcmOutput* const output_;
  const bool pace_;

  // Recursive: a graph's Notify may call JoinFilterGraph on the same thread.
  RecursiveMutex events_mutex_;
  IMediaEventSink* event_sink_ TT_GUARDED_BY(events_mutex_) = nullptr;  // no reference, as the graph

  Mutex mutex_ TT_ACQUIRED_AFTER(events_mutex_);
  std::condition_variable state_changed_;
  FILTER_STATE state_ TT_GUARDED_BY(mutex_) = State_Stopped;
  REFERENCE_TIME run_start_ TT_GUARDED_BY(mutex_) = 0;
  IReferenceClock* clock_ TT_GUARDED_BY(mutex_) = nullptr;  // one reference
  IFilterGraph* graph_ TT_GUARDED_BY(mutex_) = nullptr;     // no reference: the graph holds the filter
  std::u16string name_ TT_GUARDED_BY(mutex_);
  bool refused_ TT_GUARDED_BY(mutex_) = false;
  std::string failure_ TT_GUARDED_BY(mutex_);

  // Read by Receive without the lock; written under mutex_, except that
  // Receive advances next_start_ past each sample it takes.
  // What Receive answers before it looks at a sample: S_OK while it takes
  // samples, VFW_E_WRONG_STATE when stopped, VFW_E_NOT_CONNECTED, S_FALSE
  // while flushing or after a refusal.
  std::atomic<HRESULT> admission_{VFW_E_WRONG_STATE};
  std::atomic<WORD> block_align_{1};
  std::atomic<REFERENCE_TIME> next_start_{0};  // the start the next sample must have

  std::atomic<bool> end_of_stream_{false};
  std::atomic<int> held_{0};  // changed under mutex_, read without it
  std::atomic<REFERENCE_TIME> position_{0};
  std::atomic<unsigned long long> samples_{0};
};

}  // namespace tacitune::host
