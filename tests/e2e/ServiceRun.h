// One run of the real database service executable, driven through the stand-in.
//
// Each run gets its own device root (a fresh temporary directory with a mounted media
// partition), starts the service with the given arguments and a short connect time-out, and,
// unless told otherwise, accepts its bridge and completes the handshake. Destroying a run that
// is still connected closes the bridge and expects the service to end with status 0.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vmstub/sqlclient/BridgeTransport.h"
#include "vmstub/sqlclient/ServiceProcess.h"
#include "vmstub/sqlclient/SqlClient.h"

namespace e2e {

constexpr int kWaitMs = 20000;

// SQLite codes the tests compare with.
enum : int32_t {
  kOk = 0,
  kError = 1,
  kNoObject = 1,  // the service's own code: no usable object for the request
  kMisuse = 21,
  kAuth = 23,
  kRange = 25,
  kNotADb = 26,
  kRow = 100,
  kDone = 101,
  kTooBig = 65536,
};

struct RunOptions {
  std::vector<std::string> arguments{"5"};
  int connectTimeoutMs = kWaitMs;
  bool listen = true;
  bool connect = true;
  std::string deviceRoot;  // empty: a fresh one, removed with the run
};

class ServiceRun {
 public:
  explicit ServiceRun(RunOptions options = RunOptions());
  ~ServiceRun();

  // False (with error()) when the service could not be started or reached.
  bool ok() const { return ok_; }
  const std::string& error() const { return process_->error(); }

  // Clients of a run that is not connected fail every request with TransportError.
  sqlclient::SqlClient client(int32_t id) { return sqlclient::SqlClient(transport(), id); }
  sqlclient::SqlTransport& transport();
  sqlclient::ServiceProcess& process() { return *process_; }
  const std::string& deviceRoot() const { return root_; }
  std::string hostPath(const std::string& devicePath) const { return root_ + devicePath; }

  // Closes the bridge and returns the service's exit status (see ServiceProcess::wait). Clients
  // of the run fail every later request.
  int closeAndWait();

 private:
  std::string root_;
  bool ownRoot_;
  bool ok_ = false;
  bool finished_ = false;
  std::unique_ptr<sqlclient::ServiceProcess> process_;
  std::unique_ptr<sqlclient::BridgeTransport> transport_;
};

// The service executable built in this tree.
std::string serviceExecutable();

// A connection of `db` to a fresh database file on the media partition; fails the test when
// the open does not succeed.
int32_t openDatabase(sqlclient::SqlClient& db, const std::string& name);
// Runs one statement with the execution request and expects it to finish (101).
void execOk(sqlclient::SqlClient& db, int32_t conn, const std::string& sql);
// Prepares and returns a statement handle; fails the test when the prepare does not answer 0.
int32_t prepareOk(sqlclient::SqlClient& db, int32_t conn, const std::string& sql);

// The tag (top byte) and slot (low 24 bits) of a handle.
inline uint32_t tagOf(int32_t handle) { return static_cast<uint32_t>(handle) >> 24; }
inline uint32_t slotOf(int32_t handle) { return static_cast<uint32_t>(handle) & 0xFFFFFFu; }
inline int32_t makeHandle(uint32_t tag, uint32_t slot) {
  return static_cast<int32_t>((tag << 24) | slot);
}

}  // namespace e2e
