// How the database client reaches the service: one synchronous request, one reply.
//
// The client encodes arguments and decodes replies; a transport only moves the payload bytes
// of one request to the service and brings back the payload of the reply with the same type
// and id. The end-to-end transport runs over the virtual machine stand-in's bridge; unit tests
// use scripted transports that answer hand-built bytes.
//
// Implementations must allow round trips from several threads at once (the parallel-client
// tests issue requests of different clients concurrently); they need not order them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace sqlclient {

class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SqlTransport {
 public:
  virtual ~SqlTransport() = default;

  // Sends `payload` as a synchronous request of `type` and returns the reply's payload.
  // Throws TransportError when the request cannot be sent or no reply comes back.
  virtual std::vector<uint8_t> roundTrip(uint16_t type, const std::vector<uint8_t>& payload) = 0;
};

}  // namespace sqlclient
