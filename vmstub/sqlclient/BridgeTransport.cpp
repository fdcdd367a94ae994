#include "vmstub/sqlclient/BridgeTransport.h"

#include <chrono>

#include "platform/Channel.h"
#include "platform/Errors.h"

namespace sqlclient {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

BridgeTransport::BridgeTransport(vmstub::VmBridge& bridge, int timeoutMs)
    : bridge_(bridge), timeoutMs_(timeoutMs) {}

void BridgeTransport::readOne(std::unique_lock<std::mutex>& hold, int waitMs) {
  hold.unlock();
  // Wait for the next header no longer than the caller may wait, then take the whole datagram
  // with the full time-out: a long payload must be drained from the ring while the service
  // writes it, however long that takes.
  int fd = bridge_.channelFd();
  int ready = fd >= 0 ? platform::descriptorPoll(fd, platform::kPollReadable, waitMs) : 1;
  bool nothingYet = ready == 0 || (ready < 0 && platform::lastError() == platform::kErrTryAgain);
  vmstub::Message m;
  bool received = !nothingYet && bridge_.receive(&m, timeoutMs_, ready > 0);
  hold.lock();
  if (nothingYet) return;
  if (received) {
    // The service sends nothing else on its own.
    if (m.isReply()) replies_[{m.type(), m.id()}] = std::move(m.payload);
    return;
  }
  closed_ = true;
  // Otherwise a datagram failed to arrive whole; the bridge said why.
  reason_ = bridge_.peerClosed() || bridge_.channelFd() < 0 ? "the service closed the channel"
                                                            : bridge_.error();
}

std::vector<uint8_t> BridgeTransport::roundTrip(uint16_t type,
                                                const std::vector<uint8_t>& payload) {
  int8_t id = bridge_.sendRequest(type, payload);
  if (id == 0) throw TransportError("request " + std::to_string(type) + ": cannot send");
  auto key = std::make_pair(type, id);
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    auto found = replies_.find(key);
    if (found != replies_.end()) {
      std::vector<uint8_t> reply = std::move(found->second);
      replies_.erase(found);
      return reply;
    }
    if (closed_) throw TransportError("request " + std::to_string(type) + ": " + reason_);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      throw TransportError("request " + std::to_string(type) + ": no reply in time");
    }
    if (reading_) {
      changed_.wait_until(hold, deadline);
      continue;
    }
    reading_ = true;
    readOne(hold, static_cast<int>(left.count()));
    reading_ = false;
    // Whoever was given a reply takes it; one of the others takes over the reading.
    changed_.notify_all();
  }
}

}  // namespace sqlclient
