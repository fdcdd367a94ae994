/*
 * Imitates the hardware counter by placing a scripted word in the caller's block. Installing the
 * fake, mapping it and changing its value share one mutex and a pointer to the last mapped word,
 * which lives in the caller's memory.
 */
#include "platform/ProfileCounter.h"

#include <atomic>
#include <mutex>

namespace platform {
namespace {

constexpr uint32_t kBlockWords = 4096 / 4;

std::mutex gMutex;
bool gInstalled = false;             // guarded by gMutex
FakeProfileCounter gFake{};          // guarded by gMutex
volatile uint32_t* gWord = nullptr;  // guarded by gMutex: the word last handed out
std::atomic<int> gCalls{0};

}  // namespace

int MMCounterMap(void* block, volatile uint32_t** counter, uint32_t* information) {
  // Counted before any check, so refused calls count too.
  gCalls.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gInstalled) return kCounterNotSupported;
  if (gFake.result != 0) return gFake.result;
  // Offset 1023 is the last word of the 4096-byte block.
  if (block == nullptr || gFake.wordOffset >= kBlockWords) return kCounterNotSupported;
  volatile uint32_t* word = static_cast<volatile uint32_t*>(block) + gFake.wordOffset;
  *word = gFake.value;
  gWord = word;
  *counter = word;
  *information = gFake.information;
  return 0;
}

void installFakeProfileCounter(const FakeProfileCounter* fake) {
  std::lock_guard<std::mutex> lock(gMutex);
  gInstalled = fake != nullptr;
  if (fake != nullptr) gFake = *fake;
  // Value changes answer false until the next successful mapping.
  gWord = nullptr;
}

bool setFakeProfileCounterValue(uint32_t value) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gWord == nullptr) return false;
  *gWord = value;
  return true;
}

int profileCounterMapCalls() { return gCalls.load(std::memory_order_relaxed); }

}  // namespace platform
