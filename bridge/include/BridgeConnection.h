// Descriptor and ring I/O of a bridge: the channel, the wake-up pipe and the bridge's Fifo.
//
// Plain functions; they hold no state and take no lock. Callers serialise: the bridge worker is
// the only reader of the channel and of the read ring, senders hold the bridge's send mutex
// while they write the channel and the write ring. Failing I/O other than would-block ends the
// process (the bridge cannot recover from a broken channel or ring).
//
// Time-outs are milliseconds; 0 means "no waiting" where a function offers one, and every wait
// uses the full time-out on its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bridge/include/ReceivedPayload.h"

class Datagram;
class Fifo;

namespace BridgeConnection {

// One non-blocking read / write. Returns the bytes moved, 0 when the call would block.
long readNonBlocking(int fd, void* buffer, size_t n);
long writeNonBlocking(int fd, const void* buffer, size_t n);

// Polls one descriptor for `events` (1 readable, 4 writable; -1 time-out waits for ever). Returns
// the events seen, 0 on time-out.
int pollFor(int fd, short events, int timeoutMs);

// Up to 10 non-blocking attempts, then (timeoutMs != 0) polls with the time-out until the bytes
// are in or a poll times out. Returns the bytes moved.
size_t readFully(int fd, void* buffer, size_t n, int timeoutMs);
size_t writeFully(int fd, const void* buffer, size_t n, int timeoutMs);

// Reads one 28-byte header and, for an out-of-line datagram, its payload from the read ring.
// The non-blocking form fails unless a whole header is there at once.
bool readDatagram(int fd, Fifo* fifo, Datagram* datagram);
bool readDatagramWithTimeout(int fd, Fifo* fifo, Datagram* datagram, int timeoutMs);
// Writes the 28-byte header only (a ring payload is the sender's business). True when all 28
// bytes went.
bool writeDatagram(int fd, Datagram* datagram);
bool writeDatagramWithTimeout(int fd, Datagram* datagram, int timeoutMs);

// Fetches the out-of-line payload of `datagram` from the ring and attaches it.
void readFifoForDatagram(Fifo* fifo, Datagram* datagram);
// Allocates `length` bytes and fills them from the read ring, giving a stalled peer 20
// attempts with growing sleeps after its last progress. Null when `length` is not positive.
ReceivedPayload readFifo(Fifo* fifo, int32_t length);
// One write into the write ring; the bytes written (possibly 0).
size_t writeFifoNonBlocking(Fifo* fifo, const uint8_t* data, size_t offset, size_t length);
// Writes every byte, waiting with the same back-off while the ring is full.
void writeFifoBlocking(Fifo* fifo, const uint8_t* data, size_t offset, size_t length);

}  // namespace BridgeConnection
