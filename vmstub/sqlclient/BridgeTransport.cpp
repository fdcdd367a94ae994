#include "vmstub/sqlclient/BridgeTransport.h"

#include <chrono>

#include "platform/Channel.h"
#include "platform/Errors.h"

namespace sqlclient {

namespace {

// How long the receiver waits for a header before it looks at the stop request again.
constexpr int kReceiveSliceMs = 50;

}  // namespace

BridgeTransport::BridgeTransport(vmstub::VmBridge& bridge, int timeoutMs)
    : bridge_(bridge), timeoutMs_(timeoutMs), receiver_([this] { receiveLoop(); }) {}

BridgeTransport::~BridgeTransport() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  receiver_.join();
}

void BridgeTransport::receiveLoop() {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (stopping_) return;
    }
    // Wait for the next header in short slices (to see a stop request), then take the whole
    // datagram with the full time-out: a long payload must be drained from the ring while the
    // service writes it, however long that takes.
    int fd = bridge_.channelFd();
    if (fd >= 0) {
      int ready = platform::descriptorPoll(fd, platform::kPollReadable, kReceiveSliceMs);
      if (ready == 0 || (ready < 0 && platform::lastError() == platform::kErrTryAgain)) continue;
    }
    vmstub::Message m;
    if (bridge_.receive(&m, timeoutMs_)) {
      if (!m.isReply()) continue;  // the service sends nothing else on its own
      std::lock_guard<std::mutex> hold(mutex_);
      replies_[{m.type(), m.id()}] = std::move(m.payload);
      arrived_.notify_all();
      continue;
    }
    if (bridge_.peerClosed() || bridge_.channelFd() < 0) {
      std::lock_guard<std::mutex> hold(mutex_);
      closed_ = true;
      reason_ = "the service closed the channel";
      arrived_.notify_all();
      return;
    }
    // Otherwise a datagram failed to arrive whole; the bridge said why.
    std::lock_guard<std::mutex> hold(mutex_);
    closed_ = true;
    reason_ = bridge_.error();
    arrived_.notify_all();
    return;
  }
}

std::vector<uint8_t> BridgeTransport::roundTrip(uint16_t type,
                                                const std::vector<uint8_t>& payload) {
  int8_t id = bridge_.sendRequest(type, payload);
  if (id == 0) throw TransportError("request " + std::to_string(type) + ": cannot send");
  std::unique_lock<std::mutex> hold(mutex_);
  auto key = std::make_pair(type, id);
  bool answered = arrived_.wait_for(hold, std::chrono::milliseconds(timeoutMs_), [&] {
    return closed_ || replies_.count(key) != 0;
  });
  auto found = replies_.find(key);
  if (found == replies_.end()) {
    throw TransportError("request " + std::to_string(type) + ": " +
                         (answered ? reason_ : std::string("no reply in time")));
  }
  std::vector<uint8_t> reply = std::move(found->second);
  replies_.erase(found);
  return reply;
}

}  // namespace sqlclient
