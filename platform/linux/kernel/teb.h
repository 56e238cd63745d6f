// The thread environment block that Windows code finds through a segment
// register (%fs on i386, %gs on x86_64). Only threads that may run code of a loaded PE
// module get one: the thread that loads such a module, threads made by
// CreateThread, and host threads that ask for one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tacitune::platform {

// Whether this build can give threads a TEB (and so run PE modules).
bool TebSupported();

// Gives the calling thread a TEB if it has none; false if the system
// refused the segment. The TEB is released when the thread ends.
bool EnsureThreadTeb();

// The calling thread's TEB, or null.
void* CurrentTeb();

// Start of a thread made by CreateThread: a TEB, and the floating-point
// control state a Windows thread starts with.
void PrepareCreatedThread();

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
