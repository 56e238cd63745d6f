// InputPin: the skeleton of a downstream input pin (IPin + IMemInputPin) for
// everything that hosts the module from outside: the tool's sink, the tests'
// fake pin, the bench's sink, the checker's hostile peers. It keeps the
// connection (peer, media type, notified allocator) and the flushing flag,
// answers the queries, and leaves what a pin does with samples to the
// derived class through the hooks below.
//
//   class Sink final : public client::InputPin {
//    public:
//     Sink() : InputPin(u"Input", u"In", nullptr) {}
//     HRESULT TT_STDCALL Receive(IMediaSample* sample) override;  // the one hook a pin must write
//    protected:
//     bool Accepts(const AM_MEDIA_TYPE& type) override;
//   };
//   RefPtr<Sink> sink = MakeCom<Sink>();
//
// The rules it keeps, whatever the derived class does:
//   ReceiveConnection  E_POINTER for a null connector or type;
//                      VFW_E_ALREADY_CONNECTED while connected or while
//                      another ReceiveConnection is under way; then
//                      CanChangeConnection's refusal; VFW_E_INVALID_DIRECTION
//                      unless the connector answers PINDIR_OUTPUT;
//                      VFW_E_TYPE_NOT_ACCEPTED unless Accepts (and for a
//                      format block that is absent but sized, or larger
//                      than kMaxFormatBytes); E_OUTOFMEMORY when the block
//                      cannot be copied; then CheckConnection's refusal.
//                      On success it holds one reference on the connector
//                      and its own copy of the type (without pUnk).
//   Disconnect         CanChangeConnection's refusal; S_FALSE when not
//                      connected; otherwise drops the peer and the notified
//                      allocator and answers S_OK.
//   ConnectedTo        the peer with a reference, or null and
//                      VFW_E_NOT_CONNECTED.
//   ConnectionMediaType  a copy (format block in task memory), or a zeroed
//                      type and VFW_E_NOT_CONNECTED.
//   Connect            an input pin is connected to: E_UNEXPECTED.
//   QueryPinInfo / QueryDirection / QueryId  PINDIR_INPUT, the name and the
//                      id given to the constructor (the id in task memory),
//                      the filter with a reference (or null).
//   EnumMediaTypes     an empty enumerator: the pin takes what it is offered.
//   QueryInternalConnections  E_NOTIMPL (a sink has no output pins).
//   NotifyAllocator    E_POINTER for null; keeps the allocator (one
//                      reference) once CheckAllocator agrees.
//   ReceiveMultiple    Receive per sample, stopping at the first answer
//                      other than S_OK, which it returns.
//   ReceiveCanBlock    S_FALSE unless a derived class says otherwise.
//
// Lifetime: a pin given a filter is a member of it, as a graph expects, and
// its AddRef and Release are the filter's (holding the pin holds the
// filter); a pin without one stands alone with its own count (MakeCom).
//
// Threads: any thread may call any method. `mutex_` guards the connection
// and is a leaf: it is held only while the skeleton reads or writes its own
// fields, never while it calls a hook, the peer or an allocator. So every
// hook runs with no lock of the skeleton held, may take the derived class's
// own locks, and may call the accessors (IsConnected, Peer, ...), as may the
// derived class's code under its own locks. ReceiveConnection and
// Disconnect are meant to come from one thread at a time (the graph's);
// when they race, the reservation keeps the pin consistent: one connection
// wins, the other is refused as already connected.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "com/close_policies.h"
#include "kit/com_implements.h"
#include "kit/mutex.h"
#include "kit/ref_ptr.h"
#include "platform/platform.h"

namespace tacitune::client {

class InputPin : public ComImplements<InputPin, IPin, IMemInputPin> {
 public:
  // The largest format block a connection may carry; a larger one is
  // refused before it is copied.
  static constexpr ULONG kMaxFormatBytes = 1u << 20;

  // An embedded pin's count is its filter's.
  ULONG TT_STDCALL AddRef() override;
  ULONG TT_STDCALL Release() override;

  // IPin. Each is virtual, so a derived pin may wrap one (record, script)
  // and call the skeleton's.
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

  // IMemInputPin. Receive is left to the derived class: see the hooks.
  HRESULT TT_STDCALL GetAllocator(IMemAllocator** allocator) override;
  HRESULT TT_STDCALL NotifyAllocator(IMemAllocator* allocator, BOOL read_only) override;
  HRESULT TT_STDCALL GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  HRESULT TT_STDCALL ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
  HRESULT TT_STDCALL ReceiveCanBlock() override;

  // State, from any thread, each a snapshot that may change at once.
  bool IsConnected() const TT_EXCLUDES(mutex_);
  bool IsFlushing() const { return flushing_.load(std::memory_order_acquire); }
  RefPtr<IPin> Peer() const TT_EXCLUDES(mutex_);
  // The allocator NotifyAllocator last agreed, while connected.
  RefPtr<IMemAllocator> Allocator() const TT_EXCLUDES(mutex_);
  // The connection's format block; empty while unconnected.
  std::vector<BYTE> ConnectionFormat() const TT_EXCLUDES(mutex_);
  IPin* AsPin() { return this; }

 protected:
  // `name` and `id` answer QueryPinInfo and QueryId (the name cut to
  // MAX_PIN_NAME - 1 units). `filter` (not counted: it holds the pin) is
  // QueryPinInfo's filter and makes the pin part of it; null for a pin that
  // stands alone.
  InputPin(std::u16string_view name, std::u16string_view id, IBaseFilter* filter);
  ~InputPin() override;

  // ---- Hooks --------------------------------------------------------------
  // Each runs on the thread that made the call named, with no lock of the
  // skeleton held (see Threads); it may call the accessors above, the
  // derived class's own code, and COM functions; it must not call back into
  // the method that runs it.
  //
  // Receive(IMediaSample*): IMemInputPin::Receive itself, which a derived
  // pin writes (pure here). Runs on the source's streaming thread, directly
  // from the peer (the skeleton adds nothing to the path), and for each
  // sample of ReceiveMultiple; may block only if ReceiveCanBlock says so.

  // Whether the pin takes `type`: QueryAccept's answer (S_OK or S_FALSE) and
  // ReceiveConnection's type check. Any thread. Takes everything by default.
  virtual bool Accepts(const AM_MEDIA_TYPE& type);
  // S_OK, or why the connection cannot change now (VFW_E_NOT_STOPPED while
  // the filter runs). ReceiveConnection and Disconnect ask it first, on the
  // graph's thread. S_OK by default.
  virtual HRESULT CanChangeConnection();
  // ReceiveConnection's last word once every check passed and the type is
  // copied: a failure refuses the connection with that code and leaves the
  // pin unconnected. Graph's thread. S_OK by default.
  virtual HRESULT CheckConnection(IPin* connector, const AM_MEDIA_TYPE& type);
  // After ReceiveConnection made the connection (IsConnected is true) and
  // after Disconnect dropped it (IsConnected is false; the peer is still
  // held until the hook returns). Graph's thread. Nothing by default.
  virtual void OnConnected(const AM_MEDIA_TYPE& type);
  virtual void OnDisconnected();
  // GetAllocator's answer past the null check, `*allocator` already null:
  // an allocator with a reference and S_OK, or a failure. Any thread (the
  // peer's, while it connects). VFW_E_NO_ALLOCATOR by default, so the
  // source brings its own.
  virtual HRESULT ProposeAllocator(IMemAllocator** allocator);
  // GetAllocatorRequirements past the null check. E_NOTIMPL by default.
  virtual HRESULT AllocatorRequirements(ALLOCATOR_PROPERTIES* props);
  // NotifyAllocator past the null check: a failure refuses `allocator` and
  // keeps the one held before. S_OK by default.
  virtual HRESULT CheckAllocator(IMemAllocator* allocator, BOOL read_only);
  // EndOfStream's answer, on the streaming thread. S_OK by default.
  virtual HRESULT OnEndOfStream();
  // After BeginFlush set the flag (IsFlushing is true) and after EndFlush
  // cleared it. The thread that flushes, while Receive may still run on the
  // streaming thread. Nothing by default.
  virtual void OnBeginFlush();
  virtual void OnEndFlush();
  // NewSegment's answer, on the streaming thread. S_OK by default.
  virtual HRESULT OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

 private:
  // Drops the connection into the out-parameters, for release outside the
  // lock.
  void TakeConnection(RefPtr<IPin>* peer, RefPtr<IMemAllocator>* allocator) TT_REQUIRES(mutex_);
  // Ends a reservation made by ReceiveConnection without connecting.
  void CancelReservation() TT_EXCLUDES(mutex_);

  IBaseFilter* const filter_;
  const std::u16string name_;
  const std::u16string id_;

  mutable Mutex mutex_;
  RefPtr<IPin> peer_ TT_GUARDED_BY(mutex_);
  bool connecting_ TT_GUARDED_BY(mutex_) = false;
  AM_MEDIA_TYPE type_ TT_GUARDED_BY(mutex_){};  // pbFormat points into format_
  // In task memory, as the copies handed out are, so a host counts a
  // connection's allocations where it counts the rest of a type's.
  OwnedTaskMemory<BYTE> format_ TT_GUARDED_BY(mutex_);
  RefPtr<IMemAllocator> allocator_ TT_GUARDED_BY(mutex_);

  // Read by Receive without a lock.
  std::atomic<bool> flushing_{false};
};

}  // namespace tacitune::client
