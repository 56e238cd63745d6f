// Hooks of the Linux platform library for tests and hosts: fault injection,
// leak counters and the table of platform classes behind CoCreateInstance.
// They have no Windows counterpart and are never called by system code.
#pragma once

#include "platform/platform.h"

// Creates a new object of a platform class with one reference, asking for
// `riid`. Platform classes cannot be aggregated.
using PlatformClassCreate = HRESULT (*)(REFIID riid, void** ppv);

// Adds or replaces a platform class.
TT_PLATFORM_API void TacitunePlatformSetClass(REFCLSID clsid, PlatformClassCreate create);
// Removes a platform class; CoCreateInstance then falls back to the registry.
TT_PLATFORM_API void TacitunePlatformRemoveClass(REFCLSID clsid);
// Restores the built-in table (memory allocator, filter mappers).
TT_PLATFORM_API void TacitunePlatformRestoreClasses();

// Fault injection: the nth call from now (1 = the next one) fails, as if
// out of memory or resources; 0 turns the injection off. Each counter is
// process-wide and counts every thread's calls.
TT_PLATFORM_API void TacitunePlatformFailTaskAllocation(LONG nth);
TT_PLATFORM_API void TacitunePlatformFailEventCreation(LONG nth);
TT_PLATFORM_API void TacitunePlatformFailThreadCreation(LONG nth);

// Leak counters: task-memory blocks and kernel handles (events, threads)
// currently allocated and not freed or closed.
TT_PLATFORM_API LONG TacitunePlatformTaskBlocksOutstanding();
TT_PLATFORM_API LONG TacitunePlatformHandlesOutstanding();

// Threads blocked in WaitForSingleObject on `handle` (an event or a
// thread) right now; -1 for a handle that is not open. Lets a test know a
// waiter has really gone to sleep before it signals.
TT_PLATFORM_API LONG TacitunePlatformBlockedWaiters(HANDLE handle);

// COM initialisation depth of the calling thread (0 when uninitialised).
TT_PLATFORM_API LONG TacitunePlatformComInitDepth();

// Why the calling thread's last LoadLibraryA failed, in words (for a PE
// module: which check refused it, or which DLL it imports that nothing
// provides); empty if it succeeded.
TT_PLATFORM_API LPCSTR TacitunePlatformLastLoadError();
