#include "bridge/include/BridgeWorker.h"

#include <utility>

#include "bridge/include/Bridge.h"
#include "bridge/include/BridgeConnection.h"
#include "bridge/include/Datagram.h"
#include "bridge/include/SystemDatagrams.h"
#include "platform/Channel.h"
#include "platform/Errors.h"
#include "util/CrashLines.h"
#include "util/Log.h"
#include "util/QJNSLThreading.h"

namespace {
const char kUnit[] = "bridge\\src\\BridgeWorker";
}  // namespace

BridgeWorker::~BridgeWorker() { stop(); }

void BridgeWorker::attach(int channelFd, Bridge* bridge) {
  channelFd_ = channelFd;
  bridge_ = bridge;
}

void BridgeWorker::start() {
  stop_.store(false);
  started_ = true;
  // The 64 KB stack; a thread that cannot start ends the process without a text of its own.
  static const ThreadStartSite kSite = {
      kUnit,
      {crash_line::kWorkerThreadAttributes, crash_line::kWorkerThreadStack,
       crash_line::kWorkerThreadCreate},
      "start",
      false};
  thread_ = createLayerThread(&BridgeWorker::threadEntry, this, &kSite);
  if (bridge_ != nullptr && bridge_->getBridgeId() == 5) {
    struct sched_param parameters;
    parameters.sched_priority = sched_get_priority_min(SCHED_FIFO);
    if (pthread_setschedparam(thread_, SCHED_FIFO, &parameters) != 0) {
      fatalAssert(kUnit, crash_line::kWorkerThreadSchedule, "start");
    }
  }
}

void BridgeWorker::stop() {
  stop_.store(true);
  if (started_) {
    pthread_join(thread_, nullptr);
    started_ = false;
  }
}

void* BridgeWorker::threadEntry(void* self) {
  static_cast<BridgeWorker*>(self)->run();
  return nullptr;
}

void BridgeWorker::run() {
  while (!stop_.load()) {
    int events = platform::descriptorPoll(channelFd_, platform::kPollReadable, -1);
    if (events < 0) {
      if (platform::lastError() != platform::kErrTryAgain) {
        logMessage(0, "poll failed: %d", platform::lastError());
      }
      continue;
    }
    if (stop_.load()) break;
    if ((events & platform::kPollReadable) != 0) readIncoming();
    if ((events & (platform::kPollHangUp | platform::kPollError)) != 0 && !stop_.load()) {
      // The virtual machine went away without closing the bridge and everything it sent has
      // been read: nothing more will come, and polling a hung-up channel would only spin.
      // The main thread closes the bridge as if the virtual machine had sent close, so that the
      // service shuts down instead of waiting for ever on a peer that is gone.
      logMessage(0, "bridge channel hung up");
      Datagram close;
      close.setSystem(true);
      close.setType(SystemDatagram::CLOSE);
      bridge_->enqueueIncoming(std::move(close), false);
      bridge_->wakeUp();
      break;
    }
  }
}

void BridgeWorker::readIncoming() {
  // The main thread is woken as soon as the first datagram is queued, not after the read that
  // finds the channel empty: that read would otherwise delay every request. Datagrams queued
  // after the first wake it once more at the end.
  bool woken = false, queuedSinceWake = false;
  while (!stop_.load()) {
    Datagram datagram;
    if (!BridgeConnection::readDatagram(channelFd_, bridge_->fifo(), &datagram)) break;
    bridge_->enqueueIncoming(std::move(datagram), true);
    if (!woken) {
      bridge_->wakeUp();
      woken = true;
    } else {
      queuedSinceWake = true;
    }
  }
  if (queuedSinceWake) bridge_->wakeUp();
}
