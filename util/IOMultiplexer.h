// The poll-based main loop of a native service.
//
// The main thread calls processNextMessage in a loop. Each pass asks the registered objects (at
// most four, walked in ascending fd order) which events they want, runs the thread's due timers,
// lets an optional idle handler work when nothing else is pending, and hands ready events to
// their objects. Everything runs on the loop's thread; nothing is locked. Other threads reach
// the loop only through a registered object's descriptor.
#pragma once

#include <cstddef>
#include <map>

class IOMultiplexer;

// An object whose descriptor the multiplexer polls.
class MuxedObject {
 public:
  virtual ~MuxedObject();

  // Called at the start of every pass. May clear allowIdle / allowTimers to keep idle work and
  // timers from running this pass, and set workDone when it did work (the pass then returns at
  // once). Returns the poll events wanted for `fd` (0: not interested this pass).
  virtual int prepareForPoll(bool& allowIdle, bool& allowTimers, bool& workDone) = 0;
  // Called with the non-zero events poll returned for `fd`.
  virtual void handlePollEvents(short revents) = 0;

  int fd = -1;
  IOMultiplexer* multiplexer = nullptr;
};

class IdleHandler {
 public:
  virtual ~IdleHandler() = default;
  virtual void beginPass() = 0;
  virtual bool hasIdleWork() = 0;
  virtual void runIdleWork() = 0;
};

class IOMultiplexer {
 public:
  static constexpr size_t kMaxMuxedObjects = 4;
  static constexpr int kMaxPollTimeoutMs = 64800000;  // 18 hours

  // Creates the process's instance (done once by a static initialiser); null when out of memory.
  static IOMultiplexer* create();
  // The process's instance.
  static IOMultiplexer* instance();

  // Fatal when the fd is already registered or four objects are.
  void registerMuxed(MuxedObject* object);
  // Removes the entry that holds the object, also when its fd changed since it registered;
  // fatal when the object is not registered.
  void deregisterMuxed(MuxedObject* object);
  // One pass of the loop.
  void processNextMessage();
  // Null removes the handler. The multiplexer does not own it.
  void setIdleHandler(IdleHandler* handler) { idleHandler_ = handler; }

 private:
  IdleHandler* idleHandler_ = nullptr;
  std::map<int, MuxedObject*> objects_;
};
