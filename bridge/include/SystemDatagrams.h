// The system datagrams (flag 0x80): the bridge's own protocol, and their payloads.
//
//   0 CREATE         native -> virtual machine: int bridge id, 8 raw bytes service kind (low
//                    word first), int segment size, int part size, int part offset (24 bytes)
//   1 CREATE_ACK     virtual machine -> native: first int 1 accepts the bridge, anything else
//                    rejects it
//   2 close          virtual machine -> native: no payload
//   3 set log level  virtual machine -> native: int level
//   4 deferred call  native -> own main thread only: int function A, int function B, int
//                    argument; one that arrives over the channel is dropped unread
//
// Other system types are ignored. The payloads are DataLists (bridge/include/DataList.h).
#pragma once

#include <cstdint>

class DataListReader;
class DataListWriter;

struct SystemDatagram {
  enum Type : uint16_t {
    CREATE = 0,
    CREATE_ACK = 1,
    CLOSE = 2,
    SET_LOG_LEVEL = 3,
    DEFERRED_CALL = 4,
  };
};

struct CreatePayload {
  int32_t bridgeId;
  uint64_t serviceId;
  int32_t segmentSize;
  int32_t partSize;
  int32_t partOffset;
};

// Exactly 24 bytes.
void writeCreatePayload(DataListWriter* writer, const CreatePayload& payload);
CreatePayload readCreatePayload(DataListReader* reader);

// Whether a CREATE_ACK payload accepts the bridge.
bool readCreateAccepted(DataListReader* reader);

// The references of a deferred call, as the process that posts it chose them: the main thread
// calls B(argument) when B is non-zero, else A(argument) when A is non-zero.
struct DeferredCallPayload {
  int32_t functionA;
  int32_t functionB;
  int32_t argument;
};

void writeDeferredCallPayload(DataListWriter* writer, const DeferredCallPayload& payload);
DeferredCallPayload readDeferredCallPayload(DataListReader* reader);
