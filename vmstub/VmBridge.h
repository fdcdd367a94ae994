// The virtual machine's stand-in: its side of one bridge.
//
// A Listener binds the device channel ($DEVICE_ROOT/services/jvm) and accepts bridges; each
// accepted connection becomes a VmBridge, which reads CREATE, checks the service kind, attaches
// the bridge's part of the shared segment, answers CREATE_ACK, and then exchanges datagrams:
// requests with inline or ring payloads, replies matched by type and id, and the close and
// set-log-level system datagrams. It implements the protocol of docs/bridge-protocol.md on its
// own and touches the native process only through the channel, the segment and the semaphores.
//
// Threads: sends are serialised by one mutex and receives by another, so one thread may send
// while another receives; replies that a receiver reads on behalf of someone else stay in a
// backlog that both receive calls consult first.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vmstub/SharedRings.h"
#include "vmstub/WireDatagram.h"

namespace vmstub {

// One received datagram with its payload (the 24 inline bytes, or the out-of-line bytes).
struct Message {
  WireDatagram header;
  std::vector<uint8_t> payload;

  uint16_t type() const { return header.type(); }
  int8_t id() const { return header.id(); }
  bool isReply() const { return header.isReply(); }
};

// What a bridge announced in CREATE, with the process id from the channel's peer credentials.
struct CreateInfo {
  int32_t bridgeId = 0;
  uint64_t serviceKind = 0;
  int32_t segmentSize = 0;
  int32_t partSize = 0;
  int32_t partOffset = 0;
  int32_t nativePid = 0;
};

class VmBridge {
 public:
  VmBridge(int channelFd, int32_t peerPid);
  ~VmBridge();
  VmBridge(const VmBridge&) = delete;
  VmBridge& operator=(const VmBridge&) = delete;

  // The whole handshake: reads CREATE, checks the kind (0 accepts any), attaches and answers
  // CREATE_ACK 1; a wrong kind or a failed attach is answered with 0. True when accepted.
  bool handshake(uint64_t expectedKind, int timeoutMs);
  // The steps on their own, for tests that answer otherwise.
  bool readCreate(int timeoutMs);
  bool attachSegment();
  bool sendCreateAck(int32_t answer);
  const CreateInfo& createInfo() const { return create_; }

  // Sends one datagram; payloads above 24 bytes go through ring B, written while the native
  // side drains it. False when the channel or the ring fails (error() says why).
  bool send(uint8_t flags, uint16_t type, int8_t id, const void* payload, size_t n,
            int timeoutMs = 10000);
  bool sendAsync(uint16_t type, const std::vector<uint8_t>& payload);
  // Sends a synchronous request with a fresh id (1..127) and returns the id, or 0 on failure.
  int8_t sendRequest(uint16_t type, const std::vector<uint8_t>& payload);
  bool sendClose();
  bool sendSetLogLevel(int32_t level);

  // Next datagram in arrival order (backlog first). False on time-out, end of channel or error.
  // `readable`: the caller has just polled the channel readable, so the read comes first and
  // the poll only when another thread took the datagram meanwhile.
  bool receive(Message* out, int timeoutMs, bool readable = false);
  // The reply of the given type and id; other datagrams read meanwhile go to the backlog.
  bool awaitReply(uint16_t type, int8_t id, Message* out, int timeoutMs);
  // sendRequest + awaitReply.
  bool call(uint16_t type, const std::vector<uint8_t>& payload, Message* reply,
            int timeoutMs = 10000);

  // True when the native side has closed the channel (seen by a receive).
  bool peerClosed() const { return peerClosed_; }
  void closeChannel();
  int channelFd() const { return fd_; }
  const std::string& error() const { return error_; }

 private:
  bool receiveFromChannel(Message* out, int timeoutMs, bool readable = false);
  bool fail(const std::string& text);

  int fd_;
  CreateInfo create_;
  SharedRings rings_;
  std::mutex sendMutex_;     // one datagram and its ring payload at a time
  std::mutex receiveMutex_;  // guards the channel's read side, the backlog and ring A
  std::deque<Message> backlog_;
  int nextId_ = 0;
  bool peerClosed_ = false;
  std::string error_;
};

class Listener {
 public:
  Listener() = default;
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds $DEVICE_ROOT/services/jvm and creates $DEVICE_ROOT/sys/fifo for the bridges' wake-up
  // pipes (the device has both; a host directory starts empty).
  bool listen();
  // Waits up to timeoutMs for one bridge. Null on time-out or error.
  std::unique_ptr<VmBridge> accept(int timeoutMs);
  int fd() const { return fd_; }
  void close();

 private:
  int fd_ = -1;
};

}  // namespace vmstub
