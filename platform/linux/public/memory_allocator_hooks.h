// Test hooks of the platform memory allocator: counters that let a test see
// when allocators die and when their buffer memory is freed. The memory
// itself comes from `new (std::nothrow)`, so the test binaries' nothrow-new
// fault injection reaches the allocator's creation and Commit.
#pragma once

#include "platform/platform.h"

// Memory allocators currently alive.
TT_PLATFORM_API LONG TacitunePlatformMemoryAllocatorsAlive();
// Allocators that currently hold buffer memory (committed, or decommitted
// with samples still out).
TT_PLATFORM_API LONG TacitunePlatformAllocatorBufferSetsLive();
// GetBuffer calls blocked right now on `allocator`, which must be one of
// this library's memory allocators. Lets a test know a waiter really sleeps
// before it frees a buffer or decommits.
TT_PLATFORM_API LONG TacitunePlatformAllocatorBlockedGetBuffers(IMemAllocator* allocator);
