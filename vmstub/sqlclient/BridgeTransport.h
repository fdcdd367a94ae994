// The database client's transport over the virtual machine stand-in's bridge.
//
// Each round trip is one synchronous request (fresh id) and the reply of the same type and id.
// Requests of several threads are outstanding at once, as the virtual machine's are: one
// receiver thread reads every datagram from the bridge and hands each reply to the caller that
// waits for its type and id, so a long request of one client never holds back the reply to
// another. While a transport exists nobody else may receive on its bridge.
//
// Locking: the reply mutex guards the arrived replies, the closed flag and the reason.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "vmstub/VmBridge.h"
#include "vmstub/sqlclient/SqlTransport.h"

namespace sqlclient {

class BridgeTransport : public SqlTransport {
 public:
  // The bridge stays owned by the caller and must outlive the transport. Starts the receiver.
  explicit BridgeTransport(vmstub::VmBridge& bridge, int timeoutMs = 30000);
  // Stops the receiver; the bridge may then be received on again (for closing it).
  ~BridgeTransport() override;
  BridgeTransport(const BridgeTransport&) = delete;
  BridgeTransport& operator=(const BridgeTransport&) = delete;

  std::vector<uint8_t> roundTrip(uint16_t type, const std::vector<uint8_t>& payload) override;

 private:
  void receiveLoop();

  vmstub::VmBridge& bridge_;
  const int timeoutMs_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<std::pair<uint16_t, int8_t>, std::vector<uint8_t>> replies_;  // by type and id
  bool stopping_ = false;
  bool closed_ = false;  // the channel ended or failed
  std::string reason_;
  std::thread receiver_;
};

}  // namespace sqlclient
