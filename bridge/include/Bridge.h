// One service's connection to the virtual machine.
//
// A bridge owns the wake-up pipe (its read end is the fd the multiplexer polls), the channel to
// the virtual machine, its Fifo (the two rings of its part of the shared segment) and the worker
// thread that reads the channel. The main thread runs the bridge inside the multiplexer: each
// pass takes at most one queued datagram and dispatches it; system datagrams (close, log level,
// deferred calls) are handled here, all others go to handleNonSystemDatagram, whose base form
// runs the service's hooks on the main thread (ThreadedBridge hands them to its workers).
//
// Construction registers the bridge with the BridgeManager, so every bridge of a process must be
// constructed before the first one connects. connect() runs once; close() is idempotent.
//
// Locks, in the only order in which they nest: the send mutex (one datagram and its ring payload
// at a time, any thread), then the queue mutex (queueCondition_.mutex: the incoming queue and the
// reply slot; taken only by the bridge's own methods, around queue operations, never while a
// handler runs), then the wake mutex (the wake-up pipe's write end, only around its write and
// its close). Everything else (the
// pending-reply table, the request id and reply target stacks) belongs to the main thread.
//
// Received datagrams own their payloads (see Datagram.h): the queue, the reply slot and the
// pending-reply table hold them by value, and each step hands them on by moving.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <vector>

#include "bridge/include/BridgeWorker.h"
#include "bridge/include/Datagram.h"
#include "bridge/include/RequestIdAllocator.h"
#include "util/IOMultiplexer.h"
#include "util/QJNSLThreading.h"

class DataListReader;
class DataListWriter;
class Fifo;

// The request a synchronous handler is answering: Bridge::postReply sends to it and marks it.
struct ReplyTarget {
  uint16_t type;
  int8_t id;
  bool replied;
};

// A function the main thread runs for a deferred native call.
using MainThreadFunction = void (*)(void* argument);

class Bridge : public MuxedObject {
 public:
  static constexpr uint32_t kRequiredSegmentSize = 0x80000;
  static constexpr uint32_t kDefaultConnectTimeoutMs = 120000;
  // Above this many queued datagrams the bridge worker waits for the main thread.
  static constexpr size_t kBackPressureThreshold = 1024;

  explicit Bridge(int32_t bridgeId);
  ~Bridge() override;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // --- The multiplexer's side (main thread).
  int prepareForPoll(bool& allowIdle, bool& allowTimers, bool& workDone) override;
  void handlePollEvents(short revents) override;

  // --- Hooks of a service.
  // Runs on the main thread when the virtual machine closes the bridge, before the channel
  // closes.
  virtual void onClose();
  virtual void handleAsyncRequest(uint16_t type, DataListReader& reader);
  virtual void handleSyncRequest(uint16_t type, DataListReader& reader, DataListWriter& writer);
  // The 64-bit service kind announced in CREATE (see bridge/include/ServiceKinds.h).
  virtual uint64_t getServiceId();
  // Every datagram that is not a system datagram, on the main thread. Takes over its payload
  // (the datagram is left without one).
  virtual void handleNonSystemDatagram(Datagram& datagram);

  // --- Connection.
  uint32_t requiredSegmentSize() const { return kRequiredSegmentSize; }
  int32_t getBridgeId() const { return bridgeId_; }
  // Wake-up pipe, channel, segment, Fifo and the CREATE / CREATE_ACK handshake; each wait uses
  // the full time-out (milliseconds). True when connected; on failure everything is undone.
  bool connect(uint32_t timeoutMs);
  bool connectWithDefaultTimeout() { return connect(kDefaultConnectTimeoutMs); }
  bool createFifo(bool isCreator);
  // Destroys the Fifo (closing and unlinking its semaphores) and unregisters the bridge.
  void destroyFifo();
  // Writes one byte to the wake-up pipe. Any thread; takes the wake mutex.
  void wakeUp();
  bool isConnected() const { return channelFd_ >= 0; }
  // The bridge's Fifo (null when not connected); read by the bridge worker.
  Fifo* fifo() const { return fifo_; }

  // Queues a datagram read by the bridge worker (fromChannel true) or made by it; takes the
  // queue mutex. Above kBackPressureThreshold queued datagrams it waits for the main thread.
  // Does not wake the main thread: the worker wakes it once per batch (wakeUp).
  void enqueueIncoming(Datagram datagram, bool fromChannel);

  // --- Sending (any thread). payload may be null (no payload).
  bool postDatagramInternal(uint16_t type, const DataListWriter* payload, int8_t id, bool isReply);
  bool postDatagram(uint16_t type, const DataListWriter* payload);
  bool postReply(ReplyTarget* target, const DataListWriter* payload);
  // The innermost synchronous request being handled on the main thread; null when none.
  ReplyTarget* currentReplyTarget();

  // Hands the payload to `reader` (which then owns it); an inline payload reads as a copy of
  // its 24 bytes. Without a reader an out-of-line payload is dropped.
  void prepDatagramReturnValues(Datagram& datagram, DataListReader* reader);

  // --- The main thread's dispatch.
  bool processOneQueued();
  void processSystemDatagram(Datagram& datagram);
  uint16_t peekQueuedType();
  // How many datagrams wait in the incoming queue (for diagnostics and tests).
  size_t queuedDatagramCount();

  // --- Deferred native calls, run on the main thread in queue order. They never leave the
  // process: the datagram carries indexes into a table of the process, never addresses.
  void postToMainThread(const DataListWriter& payload);
  void callOnMainThread(MainThreadFunction function);
  void callOnMainThread(MainThreadFunction function, void* argument);

  // --- The bridge's own synchronous requests to the virtual machine (main thread only).
  bool sendSyncRequest(uint16_t type, const DataListWriter* payload, DataListReader* reader,
                       uint32_t cookie, bool nested);
  int8_t nextRequestId();
  // Ends every nested wait registered with `cookie` without a reply.
  void markPendingDone(uint32_t cookie);
  // Moves the last queued synchronous datagram with `id` into `out`, dropping earlier ones.
  bool takeQueuedReply(int8_t id, Datagram* out);
  // Blocks on the wake-up pipe until the reply arrives; the multiplexer does not run meanwhile.
  bool waitForReply(uint16_t type, int8_t id, DataListReader* reader);
  // Runs nested multiplexer passes until the reply arrives or the wait is abandoned.
  bool awaitPendingReply(uint16_t type, int8_t id, uint32_t cookie, DataListReader* reader);

  // --- Closing (main thread). Each step skips what is already closed.
  void close();
  void closeChannel();

 protected:
  // The bridge's part of the shared segment (null until connected).
  uint8_t* segmentAddress() const { return segmentAddress_; }

 private:
  struct ReplySlot {
    Datagram datagram;
    uint16_t awaitedType = 0;
    int8_t awaitedId = 0;
    bool arrived = false;
    bool waiting = false;
  };

  static int32_t pendingKey(uint16_t type, int8_t id) {
    return static_cast<int32_t>(type) | static_cast<int32_t>(static_cast<uint32_t>(id) << 16);
  }
  // Requires: the queue mutex is held.
  bool takeQueuedReplyLocked(int8_t id, Datagram* out);
  bool openWakePipe();
  void closeWakePipe();
  bool handshake(uint32_t timeoutMs);
  void runDeferredCall(Datagram& datagram);

  int32_t bridgeId_;
  int channelFd_ = -1;
  int wakeWriteFd_ = -1;  // guarded by the wake mutex once the pipe is open
  Fifo* fifo_ = nullptr;
  std::deque<Datagram> queue_;  // guarded by the queue mutex
  Mutex sendMutex_;
  Mutex wakeMutex_;
  ConditionVariable queueCondition_;
  std::map<int32_t, std::list<PendingReply>> pendingReplies_;
  std::set<int8_t> idsInUse_;
  std::vector<int8_t> currentRequestIds_;
  std::vector<ReplyTarget> replyTargets_;
  RequestIdAllocator requestIds_;  // the next own request id, starting below 0xFF
  ReplySlot replySlot_;            // guarded by the queue mutex
  BridgeWorker worker_;
  uint8_t* segmentAddress_ = nullptr;
  // The channel has been shut down but its descriptor is kept until the worker is joined.
  bool channelShutDown_ = false;
  bool registered_ = false;  // with the BridgeManager
};
