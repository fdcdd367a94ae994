/*
 * Builds the payloads the bridge tests send and answers requests in the child process.
 * runUntilClosed() registers a TestBridge and pumps the multiplexer; the handlers serve kEcho and
 * kStatus themselves and pass the rest to optional hooks, until onClose() sets the flag that ends
 * the loop.
 */
#include "tests/bridge/TestBridges.h"

#include <vector>

#include "util/IOMultiplexer.h"
#include "util/Log.h"

namespace bridgetest {

std::atomic<int> gDeferredCalls{0};

// A null argument adds 1; otherwise the int it points to must still be alive when the call runs.
void countDeferredCall(void* argument) {
  gDeferredCalls.fetch_add(argument != nullptr ? *static_cast<int*>(argument) : 1);
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> bytes(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23 because the low bits of such a generator repeat after short cycles.
    bytes[i] = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

std::vector<uint8_t> intsPayload(std::initializer_list<int32_t> values) {
  std::vector<uint8_t> out;
  for (int32_t v : values) {
    // Low byte first: 300 becomes 2c 01 00 00.
    for (int b = 0; b < 4; ++b)
      out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b)));
  }
  return out;
}

std::vector<uint8_t> echoPayload(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out = intsPayload({static_cast<int32_t>(bytes.size())});
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// Bytes past the end count as 0, so a short payload is read as if zero-filled.
int32_t intAt(const std::vector<uint8_t>& payload, size_t offset) {
  uint32_t v = 0;
  for (int b = 0; b < 4; ++b) {
    if (offset + b < payload.size()) v |= static_cast<uint32_t>(payload[offset + b]) << (8 * b);
  }
  return static_cast<int32_t>(v);
}

void TestBridge::handleSyncRequest(uint16_t type, DataListReader& reader, DataListWriter& writer) {
  if (type == kEcho) {
    int32_t n = reader.readInt();
    std::vector<uint8_t> bytes(n > 0 ? static_cast<size_t>(n) : 0);
    if (!bytes.empty()) reader.memoryCopy(bytes.data(), bytes.size());
    // n goes back even when it is zero or negative and no bytes follow.
    writer.writeInt(n);
    if (!bytes.empty()) writer.writeBytes(bytes.data(), bytes.size());
  } else if (type == kStatus) {
    writer.writeInt(gDeferredCalls.load());
    writer.writeInt(static_cast<int32_t>(getLogLevel()));
    writer.writeInt(extra);
  } else if (onSync) {
    onSync(type, reader, writer);
  }
}

void TestBridge::handleAsyncRequest(uint16_t type, DataListReader& reader) {
  if (onAsync) onAsync(type, reader);
}

void TestBridge::onClose() {
  if (onCloseHook) onCloseHook();
  closed = true;
}

void runUntilClosed(TestBridge& bridge) {
  IOMultiplexer* mux = IOMultiplexer::instance();
  mux->registerMuxed(&bridge);
  while (!bridge.closed) mux->processNextMessage();
}

}  // namespace bridgetest
