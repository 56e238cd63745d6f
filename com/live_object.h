// The module's live-object count, which DllCanUnloadNow consults: every
// ComponentBase object and every class object counts from construction to
// destruction.
#pragma once

#include "platform/platform.h"

namespace tacitune {

LONG LiveObjectCount();
void AddLiveObject();
void RemoveLiveObject();

// A member that counts its owner as live for as long as the owner exists.
class LiveObject {
 public:
  LiveObject() { AddLiveObject(); }
  ~LiveObject() { RemoveLiveObject(); }
  LiveObject(const LiveObject&) = delete;
  LiveObject& operator=(const LiveObject&) = delete;
};

}  // namespace tacitune
