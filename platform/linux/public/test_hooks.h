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
// The nth registry call (any Reg* function but RegCloseKey) fails with
// ERROR_NOT_ENOUGH_MEMORY before it does anything. Returns what was left of
// the previous arming (the calls still to go before it fires; 0 once it
// fired or when it was off), so a test can pause the countdown around its
// own registry reads and know whether the failure happened.
TT_PLATFORM_API LONG TacitunePlatformFailRegistryCall(LONG nth);
// Runs `hook(context)` at the start of the nth registry call from now (the
// calls the fault above counts), once; 0 turns it off. The hook runs with
// no registry lock held and may call the registry itself (those calls are
// not counted), for instance to change a value between a caller's two
// queries. It may arm itself again as its last step (calls after that
// count).
using RegistryCallHook = void (*)(void* context);
TT_PLATFORM_API void TacitunePlatformBeforeRegistryCall(LONG nth, RegistryCallHook hook, void* context);

// Leak counters: task-memory blocks and kernel handles (events, threads)
// currently allocated and not freed or closed.
TT_PLATFORM_API LONG TacitunePlatformTaskBlocksOutstanding();
TT_PLATFORM_API LONG TacitunePlatformHandlesOutstanding();
// Registry keys opened or created through the registry functions and not
// closed yet (the predefined HKEY_CLASSES_ROOT is not counted).
TT_PLATFORM_API LONG TacitunePlatformRegistryKeysOpen();

// Threads blocked in WaitForSingleObject on `handle` (an event or a
// thread) right now; -1 for a handle that is not open. Lets a test know a
// waiter has really gone to sleep before it signals.
TT_PLATFORM_API LONG TacitunePlatformBlockedWaiters(HANDLE handle);

// LoadLibraryA calls waiting right now for the loader lock, which another
// thread holds while it loads (and runs a module's constructors) or frees.
TT_PLATFORM_API LONG TacitunePlatformLoadsWaiting();

// COM initialisation depth of the calling thread (0 when uninitialised).
TT_PLATFORM_API LONG TacitunePlatformComInitDepth();

// Why the calling thread's last LoadLibraryA failed, in words (for a PE
// module: which check refused it, or which DLL it imports that nothing
// provides); empty if it succeeded.
TT_PLATFORM_API LPCSTR TacitunePlatformLastLoadError();
