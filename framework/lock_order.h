// The locks of a filter and its pins, what each guards, and the one order in
// which they are taken. Every other header refers here.
//
// 1. Filter lock (FilterBase::FilterLock, owned by the derived filter; also
//    every pin's PinLock). Reentrant. Serialises the state changes (Stop,
//    Pause, Run hold it while they call the pins' OnActivate, OnDeactivate
//    and OnRunStart), the connection changes (Connect, ReceiveConnection,
//    Disconnect hold it throughout negotiation, including the calls into the
//    peer), SetSink, and a streaming pin's worker lifetime (start, commands,
//    join). The state itself is atomic: written only under this lock, read
//    anywhere without it.
//    Stop and Pause hold it while they wait for a worker thread to end, so
//    NOTHING that a peer may call (IPin and IBaseFilter queries, the
//    enumerators, QueryAccept, ...) and nothing on a worker thread waits for
//    it. Those calls use only the leaf locks below. (Where that wait could
//    never end, a Stop whose decommit failed while the worker is inside
//    GetBuffer, it lets go of the worker instead; who joins it then, and
//    when: source/streaming_pin_base.h.)
// 2. Worker call lock (WorkerThread): serialises commands to one worker.
//    Taken under the filter lock by the state changes.
// 3. Event lock (FilterBase): guards the event sink and is held while the
//    sink's Notify runs, so that once JoinFilterGraph has replaced the sink
//    no event reaches the graph the filter left. RaiseGraphEvent (on a
//    worker thread) and JoinFilterGraph take it with no other lock of the
//    filter held. A sink's Notify may call back into the filter and its pins
//    with anything that takes only leaf locks (queries, JoinFilterGraph on
//    the same thread); it must not wait for a thread that may be calling
//    JoinFilterGraph or a state change at that moment.
// 4. Leaf locks. A thread that holds one takes no other lock and calls out
//    of the framework only to AddRef a peer, graph or clock (which never
//    blocks):
//    - filter info lock (FilterBase): name, graph, clock, run start time;
//    - pin array lock (SourceFilterBase): the pin array;
//    - connection lock (PinBase, one per pin): the peer pin, the connection
//      media type, an output pin's peer IMemInputPin and allocator, and the
//      last NewSegment values. The connection fields are written with both
//      the filter lock and this lock held, and change only while the filter
//      is stopped, so a pointer read under this lock stays valid while the
//      filter is paused or running or while the reader holds the filter
//      lock. (An output pin also keeps atomic copies of its two pointers,
//      stored under this lock and read on purpose without it by the worker:
//      framework/output_pin_base.h.);
//    - a derived pin's own lock (the silence pin's state lock): serialises
//      the writes of the stream stop. The stop is atomic and the worker
//      reads it on purpose without this lock; the stream position is atomic
//      and written only on the worker, the buffer length fixed at
//      construction, so neither is guarded by it.
//
// Order: filter lock, then call lock; event lock before any leaf lock; a leaf
// lock last. A worker thread takes only the event lock and leaf locks, but
// for one case: a teardown that runs on the worker (its call out of the
// module dropped the last reference) takes the filter lock as any teardown
// does. Nothing waits there, since every holder of the filter lock holds a
// reference on the filter, and none is left.
//
// What the compiler checks of the order: a leaf lock that is a member beside
// the lock it follows says so with TT_ACQUIRED_AFTER (the filter info lock
// after the filter and event locks, a pin's connection lock after its pin
// lock, the pin array lock after the source filter's lock), and the clang
// and tsa presets build with -Wthread-safety-beta, under which Clang refuses
// taking them the other way round within one function. Not encoded: the
// worker call lock (WorkerThread cannot name its filter's lock), a derived
// pin's own lock, and the filter lock's reentrancy; across function calls
// the analysis sees no order at all, so those stay rules of this file.
#pragma once
