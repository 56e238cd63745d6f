// The thread environment block that Windows code finds through a segment
// register (%fs on i386, %gs on x86_64). Only threads that may run code of a
// loaded PE module get one: the thread that loads such a module, and a
// thread made by CreateThread that a loaded PE module hears of (it gets its
// TEB before the module's thread notifications run on it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tacitune::platform {

// Whether this build can give threads a TEB (and so run PE modules).
bool TebSupported();

// Gives the calling thread a TEB if it has none; false if memory, a
// thread-specific key or the segment was refused. The TEB is released when
// the thread ends (not the main thread's: it lasts until the process ends).
bool EnsureThreadTeb();

// The calling thread's TEB, or null.
void* CurrentTeb();

// Start of a thread made by CreateThread: the floating-point control state
// a Windows thread starts with. It gets a TEB only when a PE module is to
// hear of it (the thread notifications give it one first): a TEB costs a
// mapping and a segment-base system call, and on x86_64 makes each switch
// to the thread reload its GS base.
void PrepareCreatedThread();

// A new thread starts with its creator's segment base (x86_64's %gs base;
// on i386 its TLS descriptors and %fs), so Windows code on it would reach
// the creator's TEB. Called on a thread whose creator had a TEB: unless the
// thread has one of its own by now, the base is cleared, so that such code
// faults instead.
void DropInheritedTeb();

// Static TLS of PE modules. A module with a TLS directory gets a slot of
// every TEB's TLS array (the array at TEB + 0x2C on i386, + 0x58 on x86_64); each thread's
// slot points to its own copy of the module's template. RegisterStaticTls
// fills the slot in every live TEB and in every TEB made later, and returns
// the slot, or -1 if none is free or memory ran out.
struct StaticTlsTemplate {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t zero_fill;
};
int RegisterStaticTls(const StaticTlsTemplate& tls);
void UnregisterStaticTls(int slot);

}  // namespace tacitune::platform
