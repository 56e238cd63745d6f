// What the activation test and its test server agree on: the class the
// server serves and the probes it exports besides the COM entry points.
#pragma once

#include "platform/platform.h"

namespace tacitune::testing {

inline constexpr CLSID kServedClass{0x5e1f0a11, 0x7c3d, 0x4b2a, {0x9e, 0x01, 0x52, 0x41, 0x43, 0x54, 0x49, 0x56}};
// Registered to the test server, which does not serve it.
inline constexpr CLSID kUnservedClass{0x5e1f0a12, 0x7c3d, 0x4b2a, {0x9e, 0x01, 0x52, 0x41, 0x43, 0x54, 0x49, 0x56}};

// extern "C" LONG ActivationServerLiveObjects(): objects and class objects alive.
inline constexpr char kLiveObjectsProbe[] = "ActivationServerLiveObjects";
// extern "C" LONG ActivationServerLoads(): times the server's load-time
// constructor ran in this copy of the server.
inline constexpr char kLoadsProbe[] = "ActivationServerLoads";
// extern "C" void ActivationServerLock(BOOL lock): what its class object's
// LockServer does, without a class object.
inline constexpr char kLockProbe[] = "ActivationServerLock";

// The server calls extern "C" void TacituneActivationTestGate(const char*
// where) of the process that loaded it, when there is one: from its load-time
// constructor with kGateAtLoad, on entry to DllGetClassObject with
// kGateAtGetClassObject, and in an object's Release after the last
// reference went (the object is destroyed and no longer counted, so
// DllCanUnloadNow says S_OK, but the thread is still in the server's code)
// with kGateAfterLastRelease. A test holds the server there to line up a
// race (tests/support/server_gate.h).
inline constexpr char kGateSymbol[] = "TacituneActivationTestGate";
inline constexpr char kGateAtLoad[] = "load";
inline constexpr char kGateAtGetClassObject[] = "DllGetClassObject";
inline constexpr char kGateAfterLastRelease[] = "after the last Release";

}  // namespace tacitune::testing
