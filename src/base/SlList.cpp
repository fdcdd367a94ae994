/*
 * Links and unlinks the nodes of a ring in which the head's previous node is the tail. Inserting
 * before the head and appending at the tail therefore write the same links; only head_ tells them
 * apart.
 */
#include "src/base/SlList.h"

void SlList::insertBefore(SlListNode* node, SlListNode* position) {
  if (head_ == nullptr) {
    node->previous = node;
    node->next = node;
    head_ = node;
  } else {
    SlListNode* before = position == nullptr ? head_ : position;
    node->next = before;
    node->previous = before->previous;
    before->previous->next = node;
    before->previous = node;
  }
  ++count_;
}

void SlList::insertFront(SlListNode* node, SlListNode* position) {
  const bool becomesHead = head_ != nullptr && (position == nullptr ? false : position == head_);
  insertBefore(node, position);
  if (becomesHead) head_ = node;
}

void SlList::remove(SlListNode* node) {
  // A node that follows itself is the last one left.
  if (node->next == node) {
    head_ = nullptr;
  } else {
    node->previous->next = node->next;
    node->next->previous = node->previous;
    if (head_ == node) head_ = node->next;
  }
  node->previous = nullptr;
  node->next = nullptr;
  --count_;
}
