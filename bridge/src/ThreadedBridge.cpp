#include "bridge/include/ThreadedBridge.h"

#include <new>
#include <utility>

#include "bridge/include/DataList.h"
#include "util/CrashLines.h"
#include "util/Log.h"

namespace {
const char kUnit[] = "bridge\\src\\ThreadedBridge";
thread_local int tWorkerSlot = -1;
}  // namespace

int ThreadedBridge::currentWorkerSlot() { return tWorkerSlot; }

ThreadedBridge::ThreadedBridge(int32_t bridgeId, int workerCount) : Bridge(bridgeId) {
  initializeMutex(&requestQueueMutex_);
  slots_ = new (std::nothrow) WorkerSlot[workerCount > 0 ? workerCount : 0];
  if (slots_ == nullptr) {
    logMessage(0, "Out of memory");
    fatalAssert(kUnit, crash_line::kThreadedSlotsOutOfMemory, "ThreadedBridge");
  }
  slotCount_ = workerCount;
  for (int i = 0; i < slotCount_; ++i) start(&slots_[i]);
}

ThreadedBridge::~ThreadedBridge() {
  // Workers never end on their own; a bridge that goes away first stops them, so that no worker
  // is left waiting on a condition that is being destroyed. A worker inside a handler finishes
  // that request first.
  {
    MutexLock hold(&requestQueueMutex_);
    stopping_ = true;
  }
  for (int i = 0; i < slotCount_; ++i) {
    {
      MutexLock hold(&slots_[i].condition.mutex);
      slots_[i].waiting = false;
      slots_[i].condition.signal();
    }
    pthread_join(slots_[i].thread, nullptr);
  }
  delete[] slots_;
  destroyMutex(&requestQueueMutex_);
}

void ThreadedBridge::start(WorkerSlot* slot) {
  StartRecord* record = new (std::nothrow) StartRecord{this, slot};
  if (record == nullptr) {
    logMessage(0, "Out of memory");
    fatalAssert(kUnit, crash_line::kThreadedStartOutOfMemory, "start");
  }
  // The 64 KB stack; a thread that cannot start ends the process with the pthread_attr_init,
  // pthread_attr_setstack or pthread_create text.
  static const ThreadStartSite kSite = {
      kUnit,
      {crash_line::kThreadedThreadAttributes, crash_line::kThreadedThreadStack,
       crash_line::kThreadedThreadCreate},
      "start",
      true};
  slot->thread = createLayerThread(&ThreadedBridge::workerEntry, record, &kSite);
}

void ThreadedBridge::handleNonSystemDatagram(Datagram& datagram) {
  if (datagram.isSynchronous() && datagram.isReply()) {
    logMessage(0, "Threaded Bridge was not designed to handle ump-->jvm sync messaging");
    fatalAssert(kUnit, crash_line::kThreadedReplyReceived, "handleNonSystemDatagram");
  }
  {
    MutexLock hold(&requestQueueMutex_);
    requestQueue_.push_back(std::move(datagram));
  }
  wakeOneWorker();
}

size_t ThreadedBridge::queuedRequestCount() {
  MutexLock hold(&requestQueueMutex_);
  return requestQueue_.size();
}

int ThreadedBridge::idleWorkerCount() {
  int idle = 0;
  for (int i = 0; i < slotCount_; ++i) {
    MutexLock hold(&slots_[i].condition.mutex);
    if (slots_[i].waiting) ++idle;
  }
  return idle;
}

void ThreadedBridge::wakeOneWorker() {
  for (int i = 0; i < slotCount_; ++i) {
    WorkerSlot& slot = slots_[i];
    bool chosen;
    {
      MutexLock hold(&slot.condition.mutex);
      chosen = slot.waiting;
      slot.waiting = false;
    }
    // Signalled once the mutex is free, so that the woken worker does not at once block on it
    // again. The cleared flag is what the worker tests; a worker that sees it before the signal
    // arrives goes on, and the signal then finds nobody or a fresh wait that tests the flag.
    if (chosen) {
      slot.condition.signal();
      return;
    }
  }
}

void* ThreadedBridge::workerEntry(void* startRecord) {
  StartRecord* record = static_cast<StartRecord*>(startRecord);
  ThreadedBridge* bridge = record->bridge;
  WorkerSlot* slot = record->slot;
  delete record;
  bridge->workerMain(slot);
  return nullptr;
}

void ThreadedBridge::workerMain(WorkerSlot* slot) {
  tWorkerSlot = static_cast<int>(slot - slots_);
  // One reply writer per worker, emptied for every request: a result set of a megabyte is
  // written into memory that is already there instead of into fresh pages each time.
  DataListWriter writer;
  for (;;) {
    lockMutex(&requestQueueMutex_);
    if (stopping_) {
      unlockMutex(&requestQueueMutex_);
      return;
    }
    if (requestQueue_.empty()) {
      // The slot is marked waiting before the queue mutex is released, and wakeOneWorker clears
      // the mark before it signals, so a wake-up between the release and the wait is not lost.
      lockMutex(&slot->condition.mutex);
      slot->waiting = true;
      unlockMutex(&requestQueueMutex_);
      while (slot->waiting) slot->condition.wait();
      unlockMutex(&slot->condition.mutex);
      continue;
    }
    Datagram datagram = std::move(requestQueue_.front());
    requestQueue_.pop_front();
    unlockMutex(&requestQueueMutex_);

    DataListReader reader;
    prepDatagramReturnValues(datagram, &reader);
    if (datagram.isSynchronous()) {
      writer.clear();
      handleSyncRequest(datagram.getType(), reader, writer);
      postDatagramInternal(datagram.getType(), &writer, datagram.getId(), true);
    } else {
      handleAsyncRequest(datagram.getType(), reader);
    }
  }
}
