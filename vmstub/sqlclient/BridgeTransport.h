// The database client's transport over the virtual machine stand-in's bridge.
//
// Each round trip is one synchronous request (fresh id) and the reply of the same type and id.
// Requests of several threads are outstanding at once, as the virtual machine's are. There is no
// receiver thread: a waiting caller reads the channel itself, so a lone synchronous caller is
// woken by the socket directly. While one caller reads, the others wait on the condition; the
// reader files every reply it reads for its caller, and when it has its own (or gives up) it
// hands the reading on by waking the others, so a long request of one client never holds back
// the reply to another. While a transport exists nobody else may receive on its bridge.
//
// Locking: the mutex guards the arrived replies, the reading flag, the closed flag and the reason;
// it is never held while the channel is read.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "vmstub/VmBridge.h"
#include "vmstub/sqlclient/SqlTransport.h"

namespace sqlclient {

class BridgeTransport : public SqlTransport {
 public:
  // The bridge stays owned by the caller and must outlive the transport.
  explicit BridgeTransport(vmstub::VmBridge& bridge, int timeoutMs = 30000);
  ~BridgeTransport() override = default;
  BridgeTransport(const BridgeTransport&) = delete;
  BridgeTransport& operator=(const BridgeTransport&) = delete;

  std::vector<uint8_t> roundTrip(uint16_t type, const std::vector<uint8_t>& payload) override;

 private:
  // Reads one datagram, waiting at most waitMs for its header; files a reply or marks the
  // channel closed. Called with `hold` locked and reading_ set; returns with it locked.
  void readOne(std::unique_lock<std::mutex>& hold, int waitMs);

  vmstub::VmBridge& bridge_;
  const int timeoutMs_;
  std::mutex mutex_;
  std::condition_variable changed_;  // a reply was filed, the reader left, or the channel ended
  std::map<std::pair<uint16_t, int8_t>, std::vector<uint8_t>> replies_;  // by type and id
  bool reading_ = false;  // one caller reads the channel
  bool closed_ = false;   // the channel ended or failed
  std::string reason_;
};

}  // namespace sqlclient
