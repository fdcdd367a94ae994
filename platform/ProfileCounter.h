// The device's hardware profile counter: MMCounterMap maps the counter's page into a caller's
// block (4096 bytes, aligned to 4096) and answers the address of the 32-bit counter word and an
// information word.
//
// A host has no such counter: MMCounterMap answers kCounterNotSupported unless a test installs
// the fake counter. The fake places its word inside the given block, answers its address and
// the scripted information word, or fails with the scripted code. Tests change the counter's
// value through setFakeProfileCounterValue.
//
// Locking: a mutex guards the fake's set-up; the counter word itself is read by its mapper
// without a lock, as the hardware's would be.
#pragma once

#include <cstdint>

namespace platform {

constexpr int kCounterNotSupported = 66;

// 0 on success (both outputs set), else kCounterNotSupported or another code.
int MMCounterMap(void* block, volatile uint32_t** counter, uint32_t* information);

struct FakeProfileCounter {
  int result;            // what MMCounterMap answers; 0 maps the counter
  uint32_t wordOffset;   // index of the counter word in the block (below 1024)
  uint32_t information;  // the information word
  uint32_t value;        // the counter's value when mapped
};

// Installs the fake (a copy is kept); null removes it.
void installFakeProfileCounter(const FakeProfileCounter* fake);
// Stores a new value in the last mapped counter word; false when nothing is mapped.
bool setFakeProfileCounterValue(uint32_t value);
// How many times MMCounterMap was called.
int profileCounterMapCalls();

}  // namespace platform
