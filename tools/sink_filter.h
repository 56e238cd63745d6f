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
// Threads: the host's thread drives state and connection; the source's
// streaming thread calls Receive and EndOfStream. `mutex_` guards the
// members marked so; the pin is part of the filter and shares its count and
// its lock. `events_mutex_` guards the event sink and is held while its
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
#include <mutex>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/interfaces.h"
#include "tools/pcm_output.h"

namespace tacitune::host {

// {6E3E5C41-8D07-4A4B-9F0C-2B7D9A1C5E10}: the host's own sink class.
inline constexpr CLSID kHostSinkClsid{0x6E3E5C41, 0x8D07, 0x4A4B, {0x9F, 0x0C, 0x2B, 0x7D, 0x9A, 0x1C, 0x5E, 0x10}};

class SinkFilter;

class SinkPin final : public IPin, public IMemInputPin {
 public:
  explicit SinkPin(SinkFilter* filter) : filter_(filter) {}

  HRESULT TT_STDCALL QueryInterface(REFIID riid, void** ppv) override;
  ULONG TT_STDCALL AddRef() override;
  ULONG TT_STDCALL Release() override;

  // IPin
  HRESULT TT_STDCALL Connect(IPin* receive_pin, const AM_MEDIA_TYPE* type) override;
  HRESULT TT_STDCALL ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  HRESULT TT_STDCALL Disconnect() override;
  HRESULT TT_STDCALL ConnectedTo(IPin** pin) override;
  HRESULT TT_STDCALL ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT TT_STDCALL QueryPinInfo(PIN_INFO* info) override;
  HRESULT TT_STDCALL QueryDirection(PIN_DIRECTION* direction) override;
  HRESULT TT_STDCALL QueryId(LPWSTR* id) override;
  HRESULT TT_STDCALL QueryAccept(const AM_MEDIA_TYPE* type) override;
  HRESULT TT_STDCALL EnumMediaTypes(IEnumMediaTypes** out) override;
  HRESULT TT_STDCALL QueryInternalConnections(IPin** pins, ULONG* count) override;
  HRESULT TT_STDCALL EndOfStream() override;
  HRESULT TT_STDCALL BeginFlush() override;
  HRESULT TT_STDCALL EndFlush() override;
  HRESULT TT_STDCALL NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // IMemInputPin
  HRESULT TT_STDCALL GetAllocator(IMemAllocator** allocator) override;
  HRESULT TT_STDCALL NotifyAllocator(IMemAllocator* allocator, BOOL read_only) override;
  HRESULT TT_STDCALL GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  HRESULT TT_STDCALL Receive(IMediaSample* sample) override;
  HRESULT TT_STDCALL ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
  HRESULT TT_STDCALL ReceiveCanBlock() override;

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

class SinkFilter final : public IBaseFilter {
 public:
  // A new sink with a reference count of 1 that writes to `output` (not
  // owned; it must outlive the streaming). `pace` holds each sample until
  // the clock given by SetSyncSource reaches its start time.
  static SinkFilter* Create(PcmOutput* output, bool pace) { return new SinkFilter(output, pace); }

  HRESULT TT_STDCALL QueryInterface(REFIID riid, void** ppv) override;
  ULONG TT_STDCALL AddRef() override;
  ULONG TT_STDCALL Release() override;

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
  std::vector<BYTE> ConnectionFormat();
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
  ~SinkFilter();

  HRESULT Reject(HRESULT code, std::string why);
  // Rewrites admission_ from the state, the connection, the flush, the
  // refusal and the end of the stream; mutex_ held.
  void Admit();
  // A new stream, at time 0: expected start, refusal, end of stream,
  // position and count reset; mutex_ held. Pause and Run from Stopped.
  void BeginStream();
  // Waits until the clock reaches `stream_time`, or the filter stops.
  // Called without the lock.
  bool WaitForStreamTime(REFERENCE_TIME stream_time);
  void ReleaseConnection();

  std::atomic<ULONG> refs_{1};
  SinkPin pin_;
  PcmOutput* const output_;
  const bool pace_;

  // Recursive: a graph's Notify may call JoinFilterGraph on the same thread.
  std::recursive_mutex events_mutex_;
  IMediaEventSink* event_sink_ = nullptr;  // guarded by events_mutex_; no reference, as the graph

  // Guarded by mutex_, every member up to next_start_.
  std::mutex mutex_;
  std::condition_variable state_changed_;
  FILTER_STATE state_ = State_Stopped;
  REFERENCE_TIME run_start_ = 0;
  IReferenceClock* clock_ = nullptr;  // one reference
  IFilterGraph* graph_ = nullptr;     // no reference: the graph holds the filter
  std::u16string name_;
  IPin* peer_ = nullptr;                // one reference while connected
  IMemAllocator* allocator_ = nullptr;  // one reference, from NotifyAllocator
  AM_MEDIA_TYPE connection_type_{};     // pbFormat points into format_
  std::vector<BYTE> format_;
  bool flushing_ = false;
  bool refused_ = false;
  std::string failure_;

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
