#include "vmstub/sqlclient/BridgeTransport.h"

#include <string>

namespace sqlclient {

std::vector<uint8_t> BridgeTransport::roundTrip(uint16_t type,
                                                const std::vector<uint8_t>& payload) {
  vmstub::Message reply;
  if (!bridge_.call(type, payload, &reply, timeoutMs_)) {
    throw TransportError("request " + std::to_string(type) + ": " + bridge_.error());
  }
  return std::move(reply.payload);
}

}  // namespace sqlclient
