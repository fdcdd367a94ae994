// The database client's transport over the virtual machine stand-in's bridge.
//
// Each round trip is one synchronous request (fresh id) and the reply of the same type and id.
// The bridge serialises sends and receives on its own, so several threads may call at once.
#pragma once

#include "vmstub/VmBridge.h"
#include "vmstub/sqlclient/SqlTransport.h"

namespace sqlclient {

class BridgeTransport : public SqlTransport {
 public:
  // The bridge stays owned by the caller and must outlive the transport.
  explicit BridgeTransport(vmstub::VmBridge& bridge, int timeoutMs = 30000)
      : bridge_(bridge), timeoutMs_(timeoutMs) {}

  std::vector<uint8_t> roundTrip(uint16_t type, const std::vector<uint8_t>& payload) override;

 private:
  vmstub::VmBridge& bridge_;
  int timeoutMs_;
};

}  // namespace sqlclient
