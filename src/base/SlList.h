// The intrusive circular list of the library's cache (SlHashMap). Nodes are owned by whoever
// inserts them; the list only links them. Not thread-safe.
#pragma once

#include <cstdint>

class SlHashValue;

struct SlListNode {
  SlListNode* previous;
  SlListNode* next;
  SlHashValue* value;
};

class SlList {
 public:
  // Links `node` before `position`; a null position appends at the tail. Into an empty list the
  // node becomes the head.
  void insertBefore(SlListNode* node, SlListNode* position);
  // Like insertBefore, but a node inserted before the head becomes the head.
  void insertFront(SlListNode* node, SlListNode* position);
  void remove(SlListNode* node);
  // Makes `node` (already in the list) the head, keeping the order of the others.
  void moveToFront(SlListNode* node) {
    if (node == head_) return;
    // Unlinked and linked again just before the head. For the tail (already there) the same
    // stores rewrite the links they find, which costs less than telling it apart: cache hits
    // land on the tail or on any other node unpredictably.
    node->previous->next = node->next;
    node->next->previous = node->previous;
    node->next = head_;
    node->previous = head_->previous;
    head_->previous->next = node;
    head_->previous = node;
    head_ = node;
  }

  SlListNode* head() const { return head_; }
  SlListNode* tail() const { return head_ == nullptr ? nullptr : head_->previous; }
  int32_t count() const { return count_; }
  // Forgets every node without touching them.
  void reset() {
    head_ = nullptr;
    count_ = 0;
  }

 private:
  SlListNode* head_ = nullptr;
  int32_t count_ = 0;
};
