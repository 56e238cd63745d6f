// PointerList: a doubly linked list of untyped pointers. It owns its nodes,
// not what the values point to; values are compared by pointer equality.
// Not thread-safe: it belongs to one owner.
#pragma once

#include "platform/types.h"

namespace tacitune {

class PointerList {
 public:
  struct Node {
    Node* previous;
    Node* next;
    void* value;
  };
  // A position designates a node; null is no position.
  using Position = Node*;

  PointerList() = default;
  ~PointerList() { Clear(); }
  PointerList(const PointerList&) = delete;
  PointerList& operator=(const PointerList&) = delete;

  // The new last node, or null (list unchanged) when memory is short.
  Position Append(void* value);
  // Appends every value of `other` in order; false at the first failed
  // Append (what was appended stays).
  bool AppendAll(const PointerList& other);
  // The first node holding `value`, or null.
  Position Find(const void* value) const;
  Position FirstPosition() const { return first_; }
  // The value at `position`, moving it to the next node; null for none.
  void* NextValue(Position& position) const;
  void* ValueAt(Position position) const { return position ? position->value : nullptr; }
  // Unlinks and frees one node; returns its value.
  void* Remove(Position position);
  void Clear();
  LONG Count() const { return count_; }

 private:
  Node* first_ = nullptr;
  Node* last_ = nullptr;
  LONG count_ = 0;
};

}  // namespace tacitune
