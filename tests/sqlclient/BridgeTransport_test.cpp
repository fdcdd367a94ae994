// The transport over the stand-in's bridge, against a scripted native end of a socket pair:
// replies reach the caller that waits for their type and id, in whatever order they come.
#include "vmstub/sqlclient/BridgeTransport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace sqlclient {
namespace {

struct Header {
  uint8_t b[28] = {};
  uint16_t type() const { return static_cast<uint16_t>(b[1] | (b[2] << 8)); }
};

class ScriptedNative {
 public:
  ScriptedNative() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    vmFd = fds[0];
    nativeFd = fds[1];
  }
  ~ScriptedNative() { ::close(nativeFd); }

  Header read() {
    Header h;
    EXPECT_EQ(::read(nativeFd, h.b, sizeof h.b), 28);
    return h;
  }
  // Answers a request with the 4-byte value inline.
  void reply(const Header& request, int32_t value) {
    Header r;
    r.b[0] = 0x20;
    r.b[1] = request.b[1];
    r.b[2] = request.b[2];
    r.b[3] = request.b[3];
    std::memcpy(r.b + 4, &value, 4);
    EXPECT_EQ(::write(nativeFd, r.b, sizeof r.b), 28);
  }

  int vmFd = -1;
  int nativeFd = -1;
};

int32_t valueOf(const std::vector<uint8_t>& reply) {
  int32_t v = 0;
  std::memcpy(&v, reply.data(), 4);
  return v;
}

TEST(BridgeTransport, RepliesReachTheirOwnCallersInAnyOrder) {
  ScriptedNative native;
  vmstub::VmBridge bridge(native.vmFd, 0);
  BridgeTransport transport(bridge, 10000);

  std::atomic<bool> slowDone{false};
  std::vector<uint8_t> slowReply, quickReply;
  std::thread slow([&] {
    slowReply = transport.roundTrip(300, {});
    slowDone = true;
  });
  Header first = native.read();
  EXPECT_EQ(first.type(), 300);
  std::thread quick([&] { quickReply = transport.roundTrip(301, {}); });
  Header second = native.read();
  EXPECT_EQ(second.type(), 301);
  native.reply(second, 2);
  quick.join();  // answered while the first request is still outstanding
  EXPECT_FALSE(slowDone);
  EXPECT_EQ(valueOf(quickReply), 2);
  native.reply(first, 1);
  slow.join();
  EXPECT_EQ(valueOf(slowReply), 1);
  EXPECT_EQ(slowReply.size(), 24u);  // inline: the header's whole payload area
}

TEST(BridgeTransport, AClosedChannelFailsTheWaitingCaller) {
  ScriptedNative native;
  vmstub::VmBridge bridge(native.vmFd, 0);
  BridgeTransport transport(bridge, 10000);
  std::thread closer([&] {
    native.read();
    ::shutdown(native.nativeFd, SHUT_RDWR);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(transport.roundTrip(256, {}), TransportError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  closer.join();
}

TEST(BridgeTransport, NoReplyInTimeIsAnError) {
  ScriptedNative native;
  vmstub::VmBridge bridge(native.vmFd, 0);
  BridgeTransport transport(bridge, 100);
  EXPECT_THROW(transport.roundTrip(256, {}), TransportError);
}

}  // namespace
}  // namespace sqlclient
