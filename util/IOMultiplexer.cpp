/*
 * Multiplexes descriptors, timers and idle work on one thread, one pass per call. A pass collects
 * the events its objects want and polls without waiting; only when nothing is ready does it try
 * due timers, then idle work. If neither ran and there are descriptors to watch, it sleeps in poll
 * until one is ready or the next timer is due, and hands the events to their objects. The map
 * holds plain pointers it does not own.
 */
#include "util/IOMultiplexer.h"

#include <poll.h>

#include <algorithm>
#include <new>

#include "platform/Errors.h"
#include "platform/Poll.h"
#include "util/CrashLines.h"
#include "util/Log.h"
#include "util/QJNSLTimer.h"

namespace {

const char kUnit[] = "util\\IOMultiplexer";

IOMultiplexer* gInstance = nullptr;

// Created before the process entry runs.
struct StaticInit {
  StaticInit() { IOMultiplexer::create(); }
} gStaticInit;

}  // namespace

// Does not deregister: that must happen earlier, or the map keeps a dangling pointer.
MuxedObject::~MuxedObject() { multiplexer = nullptr; }

IOMultiplexer* IOMultiplexer::create() {
  gInstance = new (std::nothrow) IOMultiplexer();
  return gInstance;
}

IOMultiplexer* IOMultiplexer::instance() { return gInstance; }

void IOMultiplexer::registerMuxed(MuxedObject* object) {
  if (objects_.count(object->fd) != 0) {
    logMessage(0, "fd %d already registered", object->fd);
    fatalCrash(kUnit, crash_line::kMultiplexerRegisteredTwice, "registerMuxed");
  }
  if (objects_.size() >= kMaxMuxedObjects) {
    logMessage(0, "max number of muxed objects registered");
    fatalCrash(kUnit, crash_line::kMultiplexerFull, "registerMuxed");
  }
  object->multiplexer = this;
  objects_.emplace(object->fd, object);
}

void IOMultiplexer::deregisterMuxed(MuxedObject* object) {
  auto it = objects_.find(object->fd);
  if (it == objects_.end() || it->second != object) {
    // The object's descriptor may have changed since it registered (a closed bridge has none):
    // the entry is the one that holds this object, never another object's.
    it = std::find_if(objects_.begin(), objects_.end(),
                      [object](const auto& entry) { return entry.second == object; });
  }
  if (it == objects_.end()) {
    logMessage(0, "fd %d is not registered", object->fd);
    fatalCrash(kUnit, crash_line::kMultiplexerNotRegistered, "deregisterMuxed");
  }
  objects_.erase(it);
}

void IOMultiplexer::processNextMessage() {
  TimerRegistry* timers = TimerRegistry::instance();
  if (idleHandler_ != nullptr) idleHandler_->beginPass();

  bool allowIdle = true;
  bool allowTimers = true;
  bool workDone = false;
  struct pollfd entries[kMaxMuxedObjects];
  nfds_t count = 0;

  // The map is walked in place, so prepareForPoll must not deregister its own object. An entry
  // with a negative fd is still asked but is not polled.
  for (auto& [fd, object] : objects_) {
    int events = object->prepareForPoll(allowIdle, allowTimers, workDone);
    if (fd >= 0 && events != 0 && count < kMaxMuxedObjects) {
      entries[count].fd = fd;
      entries[count].events = static_cast<short>(events);
      entries[count].revents = 0;
      ++count;
    }
  }
  if (workDone) return;

  int result = count != 0 ? platform::osPoll(entries, count, 0) : 0;
  if (result == 0) {
    // Ending the pass here lets the next one ask the objects again, since callbacks may have
    // changed what they want.
    if (allowTimers && timers->runDueTimers()) return;
    if (allowIdle && idleHandler_ != nullptr && idleHandler_->hasIdleWork()) {
      idleHandler_->runIdleWork();
      return;
    }
  }
  if (count == 0) {
    logMessage(3, "No fds interested in read or write events...");
    return;
  }

  while (result <= 0) {
    int timeout = -1;
    if (allowTimers && timers->hasTimers()) {
      uint64_t wait = timers->timeToNextTimer();
      // The 64-bit wait must fit poll's int: 70000000 ms becomes 64800000, and a later pass waits
      // out the rest.
      timeout = wait > static_cast<uint64_t>(kMaxPollTimeoutMs) ? kMaxPollTimeoutMs
                                                                : static_cast<int>(wait);
    }
    result = platform::osPoll(entries, count, timeout);
    if (result == 0) {
      if (allowTimers) timers->runDueTimers();
      return;
    }
    if (result > 0) break;
    int error = platform::lastError();
    // The timeout is computed afresh on each retry, so interrupted waits do not push a timer back.
    if (error == platform::kErrTryAgain) continue;
    logMessage(0, "poll() error: %d", error);
    fatalCrash(kUnit, crash_line::kMultiplexerPollFailed, "processNextMessage");
  }
  for (nfds_t i = 0; i < count; ++i) {
    if (entries[i].revents == 0) continue;
    // Looked up again because an earlier handler in this loop may have deregistered the object.
    auto it = objects_.find(entries[i].fd);
    if (it != objects_.end()) it->second->handlePollEvents(entries[i].revents);
  }
}
