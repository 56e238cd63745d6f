// OutOfMemoryAs: the one guard that keeps std::bad_alloc from leaving a COM
// or C entry point. It runs `body` and answers what the body answers, or
// `failure` (E_OUTOFMEMORY, ERROR_NOT_ENOUGH_MEMORY) when an allocation in
// it throws. Whatever the body built before the throw is its own to undo
// (hold it in owners, so unwinding frees it). Any other exception is a
// fault of ours and ends the process (the guard is noexcept).
//
//   return OutOfMemoryAs(E_OUTOFMEMORY, [&]() -> HRESULT { ... });
#pragma once

#include <new>

namespace tacitune {

template <typename Code, typename Body>
Code OutOfMemoryAs(Code failure, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return failure;
  }
}

}  // namespace tacitune
