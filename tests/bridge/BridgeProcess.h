// Two-process fixture for the bridge: the test process plays the virtual machine (vmstub), a
// forked child is the native service process with its bridge.
//
// The child is forked while the test process has a single thread, so it may start threads of
// its own; it reports through its exit status and its standard error (captured in a file that
// the parent reads). Child-side checks use CHILD_CHECK, which logs the failed condition and
// ends the child with status 100.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "vmstub/VmBridge.h"

namespace bridgetest {

// A private $DEVICE_ROOT for one test, removed afterwards.
class DeviceRoot {
 public:
  DeviceRoot();
  ~DeviceRoot();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

class BridgeProcess {
 public:
  // Forks and runs `body` in the child; its return value is the child's exit status.
  explicit BridgeProcess(std::function<int()> body);
  // Kills a child that is still running.
  ~BridgeProcess();

  // Waits up to timeoutMs for the child. Returns its exit status, 128 + signal when a signal
  // ended it, or -1 when it is still running.
  int wait(int timeoutMs = 20000);
  // What the child wrote to standard error (its debug log).
  std::string log() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string logPath_;
};

// The whole VM side of a test: listener, the accepted bridge and the handshake.
std::unique_ptr<vmstub::VmBridge> acceptBridge(vmstub::Listener& listener, uint64_t kind,
                                               int timeoutMs = 10000);

}  // namespace bridgetest

#define CHILD_CHECK(condition)                                        \
  do {                                                                \
    if (!(condition)) {                                               \
      ::bridgetest::childCheckFailed(__FILE__, __LINE__, #condition); \
    }                                                                 \
  } while (0)

namespace bridgetest {
[[noreturn]] void childCheckFailed(const char* file, int line, const char* condition);
}  // namespace bridgetest
