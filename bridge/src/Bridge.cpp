#include "bridge/include/Bridge.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "bridge/include/BridgeConnection.h"
#include "bridge/include/BridgeManager.h"
#include "bridge/include/DataList.h"
#include "bridge/include/Fifo.h"
#include "bridge/include/SystemDatagrams.h"
#include "platform/Channel.h"
#include "platform/Errors.h"
#include "platform/WakeFifo.h"
#include "util/CrashLines.h"
#include "util/Log.h"

namespace {

const char kUnit[] = "bridge\\src\\Bridge";

constexpr size_t kInlinePayloadBytes = kDatagramInlinePayloadSize;
// How long one send waits for a full channel to drain before the datagram counts as unsent.
constexpr int kFullChannelWaitMs = 10000;

// Deferred native calls never leave the process, so their datagram names functions and
// arguments by index rather than by address: the same three 32-bit words work on 32- and 64-bit
// builds, and a datagram that was not made by callOnMainThread cannot name arbitrary code.
// A function is entered once and keeps its index (index + 1 on the datagram); an argument holds
// a slot from posting until its call runs (slot + 1; 0 is a null argument).
struct DeferredCallTable {
  Mutex mutex;
  std::vector<MainThreadFunction> functions;
  std::vector<void*> arguments;
  std::vector<uint32_t> freeArgumentSlots;

  DeferredCallTable() { initializeMutex(&mutex); }

  int32_t functionIndex(MainThreadFunction function) {
    MutexLock hold(&mutex);
    for (size_t i = 0; i < functions.size(); ++i) {
      if (functions[i] == function) return static_cast<int32_t>(i + 1);
    }
    functions.push_back(function);
    return static_cast<int32_t>(functions.size());
  }
  int32_t holdArgument(void* argument) {
    if (argument == nullptr) return 0;
    MutexLock hold(&mutex);
    if (!freeArgumentSlots.empty()) {
      uint32_t slot = freeArgumentSlots.back();
      freeArgumentSlots.pop_back();
      arguments[slot] = argument;
      return static_cast<int32_t>(slot + 1);
    }
    arguments.push_back(argument);
    return static_cast<int32_t>(arguments.size());
  }
  MainThreadFunction function(int32_t index) {
    MutexLock hold(&mutex);
    if (index <= 0 || static_cast<size_t>(index) > functions.size()) return nullptr;
    return functions[static_cast<size_t>(index) - 1];
  }
  // Returns false for a slot that holds nothing.
  bool releaseArgument(int32_t index, void** argument) {
    *argument = nullptr;
    if (index == 0) return true;
    MutexLock hold(&mutex);
    if (index < 0 || static_cast<size_t>(index) > arguments.size()) return false;
    size_t slot = static_cast<size_t>(index) - 1;
    if (arguments[slot] == nullptr) return false;
    *argument = arguments[slot];
    arguments[slot] = nullptr;
    freeArgumentSlots.push_back(static_cast<uint32_t>(slot));
    return true;
  }
};

DeferredCallTable& deferredCalls() {
  static DeferredCallTable* table = new DeferredCallTable;
  return *table;
}

void wakePipeName(int32_t bridgeId, char* buffer, size_t size) {
  std::snprintf(buffer, size, "/sys/fifo/bridge_%x_%x", static_cast<unsigned>(bridgeId),
                static_cast<unsigned>(platform::currentProcessId()));
}

}  // namespace

Bridge::Bridge(int32_t bridgeId) : bridgeId_(bridgeId) {
  initializeMutex(&sendMutex_);
  initializeMutex(&wakeMutex_);
  BridgeManager::getInstance()->registerBridge(this);
  registered_ = true;
}

Bridge::~Bridge() {
  close();
  destroyMutex(&wakeMutex_);
  destroyMutex(&sendMutex_);
}

void Bridge::onClose() {}
void Bridge::handleAsyncRequest(uint16_t, DataListReader&) {}
void Bridge::handleSyncRequest(uint16_t, DataListReader&, DataListWriter&) {}
uint64_t Bridge::getServiceId() { return 0; }

// ---------------------------------------------------------------------------------------------
// Connecting

bool Bridge::openWakePipe() {
  char name[64];
  wakePipeName(bridgeId_, name, sizeof name);
  if (platform::fifoCreate(name, 0600) != 0 &&
      platform::lastError() != platform::kErrAlreadyExists) {
    logMessage(0, "failed to create %s: %d", "pipe", platform::lastError());
    return false;
  }
  fd = platform::fifoOpenRead(name);
  if (fd < 0) {
    logMessage(0, "failed to open fifo for reading: %d", platform::lastError());
    platform::fifoRemove(name);
    return false;
  }
  wakeWriteFd_ = platform::fifoOpenWrite(name);
  if (wakeWriteFd_ < 0) {
    logMessage(0, "failed to open fifo for writing: %d", platform::lastError());
    platform::fifoRemove(name);
    closeWakePipe();
    return false;
  }
  // Both ends are open: the pipe lives on as a pair private to the process.
  platform::fifoRemove(name);
  return true;
}

void Bridge::closeWakePipe() {
  {
    // Other threads write the wake-up byte under the wake mutex: none may write to a released
    // descriptor number (which may already name another file), and the write end goes first,
    // since a write into a pipe without a reader raises a signal that ends the process.
    MutexLock hold(&wakeMutex_);
    platform::descriptorClose(wakeWriteFd_);
    wakeWriteFd_ = -1;
  }
  platform::descriptorClose(fd);
  fd = -1;
}

bool Bridge::connect(uint32_t timeoutMs) {
  if (channelFd_ != -1) {
    logMessage(0, "bridge::connect started off with m_channelID: %d", channelFd_);
    fatalAssert(kUnit, crash_line::kBridgeConnectedTwice, "connect");
  }
  if (!openWakePipe()) return false;
  channelFd_ = platform::channelOpen("/services/jvm");
  if (channelFd_ < 0) {
    logMessage(0, "channel open failed: %d", platform::lastError());
    channelFd_ = -1;
    closeWakePipe();
    return false;
  }
  BridgeManager::getInstance()->lockBridgeManager();
  if (!createFifo(true)) {
    logMessage(0, "Failed to create fifo");
    closeChannel();
    platform::descriptorClose(channelFd_);
    channelFd_ = -1;
    channelShutDown_ = false;
    closeWakePipe();
    return false;
  }
  if (!handshake(timeoutMs)) {
    close();
    return false;
  }
  worker_.attach(channelFd_, this);
  worker_.start();
  return true;
}

bool Bridge::handshake(uint32_t timeoutMs) {
  BridgeManager* manager = BridgeManager::getInstance();
  CreatePayload payload;
  payload.bridgeId = bridgeId_;
  payload.serviceId = getServiceId();
  payload.segmentSize = static_cast<int32_t>(manager->getShmemSize());
  payload.partSize = static_cast<int32_t>(manager->getSegmentSize(bridgeId_));
  payload.partOffset = static_cast<int32_t>(manager->getOffset(bridgeId_));
  DataListWriter create;
  writeCreatePayload(&create, payload);

  Datagram request;
  request.setSystem(true);
  request.setType(SystemDatagram::CREATE);
  request.setPayload(create.getData(), static_cast<int32_t>(create.getSize()));
  int timeout = static_cast<int>(timeoutMs);
  if (!BridgeConnection::writeDatagramWithTimeout(channelFd_, &request, timeout)) {
    logMessage(0, "bridge connection failed to send bridge create message to jvm");
    return false;
  }
  Datagram answer;
  if (!BridgeConnection::readDatagramWithTimeout(channelFd_, fifo_, &answer, timeout)) {
    logMessage(0, "bridge connection timed out waiting for jvm to respond");
    return false;
  }
  const char* failure = nullptr;
  if (!answer.isSystem()) {
    failure = "bridge connection expected system datagram";
  } else if (answer.getType() != SystemDatagram::CREATE_ACK) {
    failure = "bridge connection expected CREATE_ACK datagram";
  } else if (answer.isOutOfLine()) {
    // The answer is only ever read from the inline area, which this datagram does not have.
    failure = "bridge connection request was rejected by jvm";
  } else {
    DataListReader reader;
    prepDatagramReturnValues(answer, &reader);
    if (!readCreateAccepted(&reader)) failure = "bridge connection request was rejected by jvm";
  }
  if (failure != nullptr) {
    logMessage(0, "%s", failure);
    return false;
  }
  return true;
}

bool Bridge::createFifo(bool isCreator) {
  BridgeManager* manager = BridgeManager::getInstance();
  segmentAddress_ = manager->getBridgeMemoryAddress(bridgeId_);
  fifo_ = new (std::nothrow) Fifo(isCreator, bridgeId_, platform::currentProcessId(),
                                  segmentAddress_, manager->getSegmentSize(bridgeId_));
  if (fifo_ == nullptr) {
    logMessage(0, "Out of memory");
    fatalAssert(kUnit, crash_line::kBridgeFifoOutOfMemory, "createFifo");
  }
  if (!fifo_->isInitialized()) {
    destroyFifo();
    return false;
  }
  return true;
}

void Bridge::destroyFifo() {
  delete fifo_;
  fifo_ = nullptr;
  segmentAddress_ = nullptr;
  // Also a bridge that never connected leaves the manager when it goes.
  if (registered_) BridgeManager::getInstance()->unregisterBridge(bridgeId_);
  registered_ = false;
}

void Bridge::wakeUp() {
  // A mutex of its own: the main thread, woken by this byte, goes straight for the queue mutex,
  // which the waker therefore no longer holds.
  static const uint8_t kWakeByte = 'x';
  MutexLock hold(&wakeMutex_);
  if (wakeWriteFd_ >= 0) BridgeConnection::writeNonBlocking(wakeWriteFd_, &kWakeByte, 1);
}

// ---------------------------------------------------------------------------------------------
// Incoming datagrams

void Bridge::enqueueIncoming(Datagram datagram, bool fromChannel) {
  if (fromChannel && datagram.isSystem() && datagram.getType() == SystemDatagram::DEFERRED_CALL) {
    // Deferred calls are accepted only from inside the process: this one goes with its payload.
    return;
  }
  MutexLock hold(&queueCondition_.mutex);
  if (datagram.isSynchronous() && replySlot_.waiting && !replySlot_.arrived &&
      replySlot_.awaitedType == datagram.getType() && replySlot_.awaitedId == datagram.getId()) {
    replySlot_.datagram = std::move(datagram);
    replySlot_.arrived = true;
    return;
  }
  queue_.push_back(std::move(datagram));
  // A stopping worker is not held back: close() waits for it to end.
  if (queue_.size() > kBackPressureThreshold && !worker_.stopRequested()) {
    wakeUp();
    queueCondition_.wait();
  }
}

bool Bridge::processOneQueued() {
  Datagram datagram;
  {
    MutexLock hold(&queueCondition_.mutex);
    if (queue_.empty()) return false;
    bool wasOverThreshold = queue_.size() > kBackPressureThreshold;
    datagram = std::move(queue_.front());
    queue_.pop_front();
    if (wasOverThreshold) queueCondition_.signal();
  }
  processSystemDatagram(datagram);
  return true;
}

uint16_t Bridge::peekQueuedType() {
  MutexLock hold(&queueCondition_.mutex);
  return queue_.empty() ? 0 : queue_.front().getType();
}

size_t Bridge::queuedDatagramCount() {
  MutexLock hold(&queueCondition_.mutex);
  return queue_.size();
}

int Bridge::prepareForPoll(bool& allowIdle, bool& allowTimers, bool& workDone) {
  bool processed = processOneQueued();
  if (processed) workDone = true;
  if (processed || !pendingReplies_.empty()) {
    allowIdle = false;
    allowTimers = false;
  }
  return platform::kPollReadable;
}

void Bridge::handlePollEvents(short revents) {
  if ((revents & platform::kPollReadable) == 0) return;
  uint8_t discard[16];
  if (fd >= 0) BridgeConnection::readNonBlocking(fd, discard, sizeof discard);
  processOneQueued();
}

void Bridge::processSystemDatagram(Datagram& datagram) {
  if (!datagram.isSystem()) {
    handleNonSystemDatagram(datagram);
    return;
  }
  switch (datagram.getType()) {
    case SystemDatagram::CLOSE:
      onClose();
      close();
      break;
    case SystemDatagram::SET_LOG_LEVEL: {
      DataListReader reader;
      prepDatagramReturnValues(datagram, &reader);
      setLogLevel(static_cast<uint32_t>(reader.readInt()));
      break;
    }
    case SystemDatagram::DEFERRED_CALL:
      runDeferredCall(datagram);
      break;
    default:
      break;
  }
}

void Bridge::runDeferredCall(Datagram& datagram) {
  if (datagram.isOutOfLine()) return;
  DataListReader reader;
  prepDatagramReturnValues(datagram, &reader);
  DeferredCallPayload call = readDeferredCallPayload(&reader);
  DeferredCallTable& table = deferredCalls();
  void* argument;
  if (!table.releaseArgument(call.argument, &argument)) return;
  MainThreadFunction function =
      call.functionB != 0 ? table.function(call.functionB) : table.function(call.functionA);
  if (function != nullptr) function(argument);
}

void Bridge::handleNonSystemDatagram(Datagram& datagram) {
  if (datagram.isSynchronous() && datagram.isReply()) {
    auto found = pendingReplies_.find(pendingKey(datagram.getType(), datagram.getId()));
    if (found != pendingReplies_.end() && !found->second.empty() &&
        found->second.front().datagram.getType() == datagram.getType() &&
        !found->second.front().done) {
      PendingReply& entry = found->second.front();
      entry.datagram = std::move(datagram);
      entry.done = true;
    }
    // A reply nobody waits for goes with the caller's datagram.
    return;
  }
  DataListReader reader;
  prepDatagramReturnValues(datagram, &reader);
  if (datagram.isSynchronous()) {
    replyTargets_.push_back(ReplyTarget{datagram.getType(), datagram.getId(), false});
    currentRequestIds_.push_back(datagram.getId());
    DataListWriter writer;
    handleSyncRequest(datagram.getType(), reader, writer);
    ReplyTarget target = replyTargets_.back();
    replyTargets_.pop_back();
    currentRequestIds_.pop_back();
    if (!target.replied) postDatagramInternal(target.type, &writer, target.id, true);
  } else {
    currentRequestIds_.push_back(0);
    handleAsyncRequest(datagram.getType(), reader);
    currentRequestIds_.pop_back();
  }
}

void Bridge::prepDatagramReturnValues(Datagram& datagram, DataListReader* reader) {
  if (datagram.isOutOfLine()) {
    ReceivedPayload data = datagram.takeOutOfLineData();
    if (data != nullptr && reader != nullptr) reader->setBuffer(std::move(data));
    return;
  }
  if (reader == nullptr) return;
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(kInlinePayloadBytes));
  if (copy == nullptr) {
    logMessage(0, "Out of memory");
    fatalAssert(kUnit, crash_line::kBridgeInlinePayloadOutOfMemory, "prepDatagramReturnValues");
  }
  std::memcpy(copy, datagram.getInlinePayload(), kInlinePayloadBytes);
  reader->setBuffer(adoptPayload(copy, kInlinePayloadBytes));
}

// ---------------------------------------------------------------------------------------------
// Sending

bool Bridge::postDatagramInternal(uint16_t type, const DataListWriter* payload, int8_t id,
                                  bool isReply) {
  size_t n = payload != nullptr ? payload->getSize() : 0;
  const uint8_t* data = payload != nullptr ? payload->getData() : nullptr;
  Datagram datagram;
  if (!prepareOutgoingDatagram(&datagram, type, data, n, id, isReply)) return false;
  MutexLock hold(&sendMutex_);
  if (channelFd_ < 0 || channelShutDown_ || fifo_ == nullptr) {
    logMessage(0, "failed to send datagram of type: %d", type);
    return false;
  }
  size_t written = 0;
  if (datagram.isOutOfLine()) written = BridgeConnection::writeFifoNonBlocking(fifo_, data, 0, n);
  // A full channel waits for the virtual machine to read rather than dropping the datagram at
  // once (a lost reply would leave its requester waiting for ever). The wait is bounded so that
  // a peer that stops reading cannot hold the send mutex, and with it close(), for ever.
  if (BridgeConnection::writeFully(channelFd_, datagram.getHeader(), kDatagramHeaderSize,
                                   kFullChannelWaitMs) != kDatagramHeaderSize) {
    logMessage(0, "failed to send datagram of type: %d", type);
    // Payload bytes already in ring A would be read as the start of the next out-of-line
    // payload: the stream to the virtual machine cannot be kept whole. A peer stalled this long
    // would also end the process on the ring itself (writeFifoBlocking).
    if (written > 0) fatalAssert(kUnit, __LINE__, "postDatagramInternal");
    return false;
  }
  if (datagram.isOutOfLine() && written < n) {
    BridgeConnection::writeFifoBlocking(fifo_, data, written, n - written);
  }
  return true;
}

bool Bridge::postDatagram(uint16_t type, const DataListWriter* payload) {
  return postDatagramInternal(type, payload, 0, false);
}

bool Bridge::postReply(ReplyTarget* target, const DataListWriter* payload) {
  target->replied = true;
  return postDatagramInternal(target->type, payload, target->id, true);
}

ReplyTarget* Bridge::currentReplyTarget() {
  return replyTargets_.empty() ? nullptr : &replyTargets_.back();
}

// ---------------------------------------------------------------------------------------------
// Deferred native calls

void Bridge::postToMainThread(const DataListWriter& payload) {
  Datagram datagram;
  datagram.setSystem(true);
  datagram.setType(SystemDatagram::DEFERRED_CALL);
  size_t n = payload.getSize();
  datagram.setPayload(payload.getData(),
                      static_cast<int32_t>(n < kInlinePayloadBytes ? n : kInlinePayloadBytes));
  bool wasEmpty;
  {
    MutexLock hold(&queueCondition_.mutex);
    wasEmpty = queue_.empty();
    queue_.push_back(std::move(datagram));
  }
  if (wasEmpty) wakeUp();
}

void Bridge::callOnMainThread(MainThreadFunction function) {
  if (function == nullptr) return;
  DataListWriter payload;
  writeDeferredCallPayload(&payload,
                           DeferredCallPayload{deferredCalls().functionIndex(function), 0, 0});
  postToMainThread(payload);
}

void Bridge::callOnMainThread(MainThreadFunction function, void* argument) {
  if (function == nullptr) return;
  DataListWriter payload;
  writeDeferredCallPayload(&payload, DeferredCallPayload{0, deferredCalls().functionIndex(function),
                                                         deferredCalls().holdArgument(argument)});
  postToMainThread(payload);
}

// ---------------------------------------------------------------------------------------------
// The bridge's own synchronous requests

int8_t Bridge::nextRequestId() {
  return requestIds_.next([this](int8_t id) { return idsInUse_.count(id) != 0; });
}

bool Bridge::sendSyncRequest(uint16_t type, const DataListWriter* payload, DataListReader* reader,
                             uint32_t cookie, bool nested) {
  int8_t id = !currentRequestIds_.empty() && currentRequestIds_.back() != 0
                  ? currentRequestIds_.back()
                  : nextRequestId();
  if (!postDatagramInternal(type, payload, id, false)) return false;
  return nested ? awaitPendingReply(type, id, cookie, reader) : waitForReply(type, id, reader);
}

bool Bridge::takeQueuedReply(int8_t id, Datagram* out) {
  MutexLock hold(&queueCondition_.mutex);
  return takeQueuedReplyLocked(id, out);
}

bool Bridge::takeQueuedReplyLocked(int8_t id, Datagram* out) {
  bool found = false;
  size_t n = queue_.size();
  for (size_t i = 0; i < n; ++i) {
    Datagram d = std::move(queue_.front());
    queue_.pop_front();
    if (d.isSynchronous() && d.getId() == id) {
      *out = std::move(d);  // an earlier match goes with its payload
      found = true;
    } else {
      queue_.push_back(std::move(d));
    }
  }
  return found;
}

bool Bridge::waitForReply(uint16_t type, int8_t id, DataListReader* reader) {
  Datagram reply;
  bool found = false;
  {
    // Looking in the queue and arming the slot happen under one hold of the queue mutex: a
    // reply that arrived in between would otherwise sit in the queue unseen.
    MutexLock hold(&queueCondition_.mutex);
    found = takeQueuedReplyLocked(id, &reply);
    if (!found) {
      replySlot_.awaitedType = type;
      replySlot_.awaitedId = id;
      replySlot_.arrived = false;
      replySlot_.waiting = true;
    }
  }
  while (!found) {
    uint8_t byte;
    if (BridgeConnection::readNonBlocking(fd, &byte, 1) == 0) {
      BridgeConnection::pollFor(fd, platform::kPollReadable, -1);
      continue;
    }
    MutexLock hold(&queueCondition_.mutex);
    if (replySlot_.arrived) {
      reply = std::move(replySlot_.datagram);
      replySlot_ = ReplySlot();
      found = true;
    }
  }
  prepDatagramReturnValues(reply, reader);
  return true;
}

bool Bridge::awaitPendingReply(uint16_t type, int8_t id, uint32_t cookie, DataListReader* reader) {
  Datagram early;
  if (takeQueuedReply(id, &early)) {
    prepDatagramReturnValues(early, reader);
    return true;
  }
  int32_t key = pendingKey(type, id);
  PendingReply entry;
  entry.datagram.setType(type);
  entry.done = false;
  entry.cookie = cookie;
  entry.abandoned = false;
  pendingReplies_[key].push_back(std::move(entry));
  idsInUse_.insert(id);
  for (;;) {
    PendingReply& first = pendingReplies_[key].front();
    if (first.abandoned || first.done) break;
    multiplexer->processNextMessage();
  }
  std::list<PendingReply>& list = pendingReplies_[key];
  PendingReply& first = list.front();
  bool result = false;
  // An abandoned wait's late reply goes with its entry.
  if (!first.abandoned) {
    prepDatagramReturnValues(first.datagram, reader);
    result = true;
  }
  list.pop_front();
  if (list.empty()) {
    pendingReplies_.erase(key);
    idsInUse_.erase(id);
  }
  return result;
}

void Bridge::markPendingDone(uint32_t cookie) {
  for (auto& entry : pendingReplies_) {
    for (PendingReply& pending : entry.second) {
      if (pending.cookie == cookie) pending.abandoned = true;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Closing

void Bridge::closeChannel() {
  MutexLock hold(&sendMutex_);
  if (channelFd_ < 0 || channelShutDown_) return;
  // Shutting the socket down is what the peer sees as the close, and what makes the worker's
  // poll return (closing a descriptor that another thread polls wakes nobody on this host). The
  // descriptor itself is released once the worker has been joined.
  platform::channelShutdown(channelFd_);
  channelShutDown_ = true;
}

void Bridge::close() {
  worker_.requestStop();
  {
    // Releases a worker held back by back-pressure; it sees the stop request under this mutex.
    MutexLock hold(&queueCondition_.mutex);
    queueCondition_.signal();
  }
  closeChannel();
  worker_.stop();
  if (channelFd_ >= 0) {
    MutexLock hold(&sendMutex_);
    platform::descriptorClose(channelFd_);
    channelFd_ = -1;
  }
  destroyFifo();
  closeWakePipe();
  // No reply can come any more: nested waits end instead of spinning for ever.
  for (auto& entry : pendingReplies_) {
    for (PendingReply& pending : entry.second) pending.abandoned = true;
  }
}
