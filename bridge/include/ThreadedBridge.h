// A bridge whose requests run on a fixed pool of worker threads.
//
// The main thread only queues each non-system datagram and wakes one idle worker; a worker takes
// the front request, runs the service's handleSyncRequest / handleAsyncRequest hook and posts the
// reply itself (the bridge's send mutex serialises it with other senders). Requests are picked up
// in queue order and may complete in any order; the virtual machine matches replies by type and
// id. The hooks therefore run concurrently and must be thread-safe.
//
// A threaded bridge serves the virtual machine's requests only: it does not make synchronous
// requests of its own, and a reply datagram reaching it is fatal.
//
// Locks: the request queue mutex, then at most one slot's mutex (never the reverse). The workers
// start in the constructor and run until the bridge is destroyed (the system never destroys its
// threaded bridge); the destructor lets each worker finish its current request and joins it.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <deque>

#include "bridge/include/Bridge.h"
#include "util/QJNSLThreading.h"

class ThreadedBridge : public Bridge {
 public:
  ThreadedBridge(int32_t bridgeId, int workerCount);
  ~ThreadedBridge() override;

  void handleNonSystemDatagram(Datagram& datagram) override;

  // How many requests wait for a worker (for diagnostics and tests).
  size_t queuedRequestCount();
  // How many workers wait idle for a request (for diagnostics and tests).
  int idleWorkerCount();
  // The slot index (0 .. n-1) of the calling request worker; -1 on any other thread. Lets a
  // service keep per-worker state.
  static int currentWorkerSlot();

 private:
  struct WorkerSlot {
    pthread_t thread{};
    ConditionVariable condition;
    bool waiting = false;  // guarded by condition.mutex
  };
  struct StartRecord {
    ThreadedBridge* bridge;
    WorkerSlot* slot;
  };

  void start(WorkerSlot* slot);
  void wakeOneWorker();
  static void* workerEntry(void* startRecord);
  void workerMain(WorkerSlot* slot);

  Mutex requestQueueMutex_;
  std::deque<Datagram> requestQueue_;  // guarded by requestQueueMutex_
  bool stopping_ = false;              // guarded by requestQueueMutex_
  WorkerSlot* slots_ = nullptr;
  int slotCount_ = 0;
};
