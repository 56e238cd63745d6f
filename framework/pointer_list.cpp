/*
 * Keeps the links, both ends and the count in step as nodes come and go, so that an empty list has
 * null at both ends and a count of zero.
 */
#include "framework/pointer_list.h"

#include <new>

namespace tacitune {

PointerList::Position PointerList::Append(void* value) {
  Node* node = new (std::nothrow) Node{last_, nullptr, value};
  if (!node) return nullptr;
  if (last_) {
    last_->next = node;
  } else {
    first_ = node;
  }
  last_ = node;
  ++count_;
  return node;
}

bool PointerList::AppendAll(const PointerList& other) {
  for (Node* node = other.first_; node; node = node->next) {
    if (!Append(node->value)) return false;
  }
  return true;
}

PointerList::Position PointerList::Find(const void* value) const {
  for (Node* node = first_; node; node = node->next) {
    if (node->value == value) return node;
  }
  return nullptr;
}

void* PointerList::NextValue(Position& position) const {
  if (!position) return nullptr;
  void* value = position->value;
  // Moved on before returning, so the caller's cursor survives removal of the node just read.
  position = position->next;
  return value;
}

// A non-null position must still be in this list, since its node is freed here; where a neighbour
// is missing, first_ or last_ moves instead.
void* PointerList::Remove(Position position) {
  if (!position) return nullptr;
  if (position->previous) {
    position->previous->next = position->next;
  } else {
    first_ = position->next;
  }
  if (position->next) {
    position->next->previous = position->previous;
  } else {
    last_ = position->previous;
  }
  void* value = position->value;
  delete position;
  --count_;
  return value;
}

void PointerList::Clear() {
  Node* node = first_;
  while (node) {
    // Read before the delete frees the node.
    Node* next = node->next;
    delete node;
    node = next;
  }
  first_ = nullptr;
  last_ = nullptr;
  count_ = 0;
}

}  // namespace tacitune
