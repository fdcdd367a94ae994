// The thread that reads a bridge's channel.
//
// One per connected bridge (a member of Bridge). It waits on the channel, reads every datagram
// (fetching ring payloads), hands each to the bridge's queue (Bridge::enqueueIncoming, which
// takes the queue mutex itself) and wakes the main thread through the wake-up pipe.
// Back-pressure lives in Bridge::enqueueIncoming: above 1024 queued datagrams the worker waits
// for the main thread.
//
// attach/start/stop run on the owning thread (the bridge's main thread); the stop flag is the
// only field the worker thread reads while it runs.
#pragma once

#include <pthread.h>

#include <atomic>

class Bridge;

class BridgeWorker {
 public:
  BridgeWorker() = default;
  ~BridgeWorker();
  BridgeWorker(const BridgeWorker&) = delete;
  BridgeWorker& operator=(const BridgeWorker&) = delete;

  void attach(int channelFd, Bridge* bridge);
  // Starts the thread with a 64 KB stack. Fatal when the thread cannot be created.
  void start();
  // Sets the stop flag; when started, joins the thread. The thread sees the flag only once its
  // poll returns: close the channel first.
  void stop();
  void requestStop() { stop_.store(true); }
  bool stopRequested() const { return stop_.load(); }
  bool isStarted() const { return started_; }

 private:
  static void* threadEntry(void* self);
  void run();
  void readIncoming();

  int channelFd_ = -1;
  Bridge* bridge_ = nullptr;
  pthread_t thread_{};
  std::atomic<bool> stop_{false};
  bool started_ = false;
};
