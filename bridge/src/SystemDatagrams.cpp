/*
 * Converts the create and deferred-call payloads to and from data lists. Position gives each value
 * its meaning, so a reader must take the fields in the same order and widths as its writer; change
 * both together.
 */
#include "bridge/include/SystemDatagrams.h"

#include "bridge/include/DataList.h"

void writeCreatePayload(DataListWriter* writer, const CreatePayload& payload) {
  writer->writeInt(payload.bridgeId);
  // The service kind as 8 raw bytes, low 32-bit word first (little-endian on the wire).
  writer->writeLong(static_cast<int64_t>(payload.serviceId));
  writer->writeInt(payload.segmentSize);
  writer->writeInt(payload.partSize);
  writer->writeInt(payload.partOffset);
}

CreatePayload readCreatePayload(DataListReader* reader) {
  CreatePayload payload;
  payload.bridgeId = reader->readInt();
  // The cast back to unsigned restores all 64 bits, including a set top bit that travelled as a
  // negative number.
  payload.serviceId = static_cast<uint64_t>(reader->readLong());
  payload.segmentSize = reader->readInt();
  payload.partSize = reader->readInt();
  payload.partOffset = reader->readInt();
  return payload;
}

// Only the value 1 means accepted; any other integer reads as a refusal.
bool readCreateAccepted(DataListReader* reader) { return reader->readInt() == 1; }

void writeDeferredCallPayload(DataListWriter* writer, const DeferredCallPayload& payload) {
  writer->writeInt(payload.functionA);
  writer->writeInt(payload.functionB);
  writer->writeInt(payload.argument);
}

DeferredCallPayload readDeferredCallPayload(DataListReader* reader) {
  DeferredCallPayload payload;
  payload.functionA = reader->readInt();
  payload.functionB = reader->readInt();
  payload.argument = reader->readInt();
  return payload;
}
