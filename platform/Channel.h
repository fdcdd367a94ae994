// The device service channel through which a bridge reaches the virtual machine, and the plain
// descriptor I/O that the bridge performs on it and on its wake-up pipe.
//
// On the device "/services/jvm" is a kernel service. On a host it is a Unix-domain socket of type
// SOCK_SEQPACKET at $DEVICE_ROOT/services/jvm: the virtual machine's side binds and listens, each
// bridge connects once and keeps the connection. One write is one packet, so a 28-byte datagram
// header always arrives whole or not at all.
//
// Every call here reports failures as -1 with the device's error in platform::lastError(); the
// would-block and interrupted cases both read as kErrTryAgain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The host path of a device path: $DEVICE_ROOT + devicePath ("/" + devicePath when unset).
std::string hostPathOf(const char* devicePath);

// Opens the channel at `devicePath` for reading and writing, non-blocking. Returns the
// descriptor or -1.
int channelOpen(const char* devicePath);

// The virtual machine's side (its stand-ins and tests): binds and listens at `devicePath`,
// replacing a stale socket file and creating the parent directory. Returns the descriptor or -1.
int channelListen(const char* devicePath);
// Accepts one bridge; the descriptor is blocking. `peerPid` receives the connecting process id
// from the connection's peer credentials. Returns the descriptor or -1.
int channelAccept(int listenFd, int32_t* peerPid);

// The calling process's id.
int32_t currentProcessId();

// One read or write on a descriptor (no retry). Returns the byte count, 0 at end of stream for
// a read, or -1.
long descriptorRead(int fd, void* buffer, size_t n);
long descriptorWrite(int fd, const void* buffer, size_t n);
// Records that `fd` is (or no longer is) the write end of a FIFO, which descriptorWrite then
// writes without first trying it as a socket. descriptorClose forgets it.
void noteFifoDescriptor(int fd, bool isFifo);

// Readiness bits as the device's poll reports them.
constexpr short kPollReadable = 0x1;
constexpr short kPollWritable = 0x4;
constexpr short kPollError = 0x8;
constexpr short kPollHangUp = 0x10;

// Waits up to timeoutMs (-1: for ever) for `events` on one descriptor. Returns the events seen
// (0 on time-out) or -1.
int descriptorPoll(int fd, short events, int timeoutMs);

void descriptorClose(int fd);

// Shuts both directions of the channel down without releasing the descriptor: the peer sees the
// hang-up and a thread polling the descriptor wakes up (a plain close wakes nobody on a host).
void channelShutdown(int fd);

}  // namespace platform
