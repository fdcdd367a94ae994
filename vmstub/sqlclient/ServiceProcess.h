// Starting the database service the way the device's platform does, for the stand-in.
//
// The virtual machine's side owns the channel, so it listens first; then it starts the service
// executable with its arguments (normally just the epoch) and an environment that points the
// device paths at a host directory (DEVICE_ROOT), sends the debug log to a file, and may
// shorten the connect time-out (SQLSERVICE_CONNECT_TIMEOUT_MS). The device root is prepared
// with a mounted media partition ($DEVICE_ROOT/media/mmc).
//
// The calling process's own DEVICE_ROOT is set to the same directory, because the stand-in
// finds the channel through it. One ServiceProcess per process at a time; not thread-safe.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "vmstub/VmBridge.h"

namespace sqlclient {

struct ServiceOptions {
  std::string executable;              // the service executable
  std::vector<std::string> arguments;  // after the program name; the epoch alone normally
  std::string deviceRoot;              // host directory standing in for "/"
  int connectTimeoutMs = -1;           // exported when >= 0
  std::string logFile;                 // DEVICE_LOG_FILE when not empty
  bool listen = true;                  // false: no channel exists when the service starts
};

class ServiceProcess {
 public:
  explicit ServiceProcess(ServiceOptions options);
  // A service that is still running is killed and reaped.
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Prepares the device root, listens on the channel and starts the service.
  bool start();
  // Accepts the service's bridge without answering its CREATE (for tests that answer otherwise).
  bool accept(int timeoutMs);
  // Accepts the service's bridge and completes the handshake for the database service kind.
  bool connect(int timeoutMs);
  // Valid after a successful accept or connect.
  vmstub::VmBridge& bridge() { return *bridge_; }

  // Sends the close system datagram, waits for the channel to close and the process to end.
  // Returns the exit status as wait() does.
  int closeAndWait(int timeoutMs);
  // Waits for the process to end: its exit status, -1 when a signal ended it, -2 on time-out.
  int wait(int timeoutMs);
  // The signal that ended the process (after wait() answered -1).
  int termSignal() const { return termSignal_; }

  pid_t pid() const { return pid_; }
  const std::string& error() const { return error_; }
  const ServiceOptions& options() const { return options_; }
  // The debug log the service wrote so far (empty without a log file).
  std::string logText() const;

 private:
  bool fail(const std::string& text);

  ServiceOptions options_;
  vmstub::Listener listener_;
  std::unique_ptr<vmstub::VmBridge> bridge_;
  pid_t pid_ = -1;
  int exitStatus_ = -2;
  int termSignal_ = 0;
  std::string error_;
};

// Creates a fresh directory under the system's temporary directory ("<prefix>XXXXXX").
std::string makeTemporaryDirectory(const std::string& prefix);
// Removes a directory tree (best effort).
void removeTree(const std::string& path);

}  // namespace sqlclient
