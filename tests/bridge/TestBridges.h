// Bridges of the child process in the bridge tests, and the small request protocol they speak.
//
// Request types (payloads are DataLists):
//   kEcho    int n, n bytes          -> the same
//   kStatus  -                       -> int deferred-call count, int log level, int extra
//   kEmpty   -                       -> the handler writes nothing
//   kBlock   int tag                 -> int tag, int worker slot (threaded bridge: waits for the
//                                       child's main thread to release the tag)
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "bridge/include/Bridge.h"
#include "bridge/include/DataList.h"
#include "bridge/include/ThreadedBridge.h"

namespace bridgetest {

constexpr int32_t kTestBridgeId = 0x2a;
constexpr uint64_t kTestServiceKind = 0x5445535442524731ull;  // "TESTBRG1"

enum : uint16_t {
  kEcho = 300,
  kStatus = 301,
  kEmpty = 302,
  kBlock = 303,
  kNested = 304,
  kAbandon = 305,
  kOwnRequest = 400
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed = 1);
// The echo payload (int n, n bytes) as the VM side sends it.
std::vector<uint8_t> echoPayload(const std::vector<uint8_t>& bytes);
// Reads an int from a received payload at a byte offset (little-endian).
int32_t intAt(const std::vector<uint8_t>& payload, size_t offset);
std::vector<uint8_t> intsPayload(std::initializer_list<int32_t> values);

// Handles the echo protocol on the main thread; everything else through `onSync` / `onAsync`.
class TestBridge : public Bridge {
 public:
  TestBridge() : Bridge(kTestBridgeId) {}
  uint64_t getServiceId() override { return kTestServiceKind; }
  void handleSyncRequest(uint16_t type, DataListReader& reader, DataListWriter& writer) override;
  void handleAsyncRequest(uint16_t type, DataListReader& reader) override;
  void onClose() override;

  std::function<void(uint16_t, DataListReader&, DataListWriter&)> onSync;
  std::function<void(uint16_t, DataListReader&)> onAsync;
  std::function<void()> onCloseHook;
  int32_t extra = 0;
  bool closed = false;
};

// Runs the multiplexer until the bridge has been closed by the virtual machine.
void runUntilClosed(TestBridge& bridge);

// A request counter for deferred calls.
extern std::atomic<int> gDeferredCalls;
void countDeferredCall(void* argument);

}  // namespace bridgetest
