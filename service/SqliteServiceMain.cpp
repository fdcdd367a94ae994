// The database service process. Started by the platform with exactly one argument, the epoch.
//
// Exit statuses: 0 after the virtual machine closed the bridge, 1 without exactly one
// argument, 2 when the SQL engine (or the text library's context) could not be started, 3 when
// the bridge did not connect.
#include <sqlite3.h>

#include <cstdlib>

#include "service/KeyRegistry.h"
#include "service/SqlService.h"
#include "service/SqliteServiceStartup.h"
#include "util/IOMultiplexer.h"
#include "util/Log.h"

namespace {

constexpr uint32_t kConnectTimeoutMs = 480000;

// Tests shorten the wait for the virtual machine; the device never sets this.
uint32_t connectTimeoutMs() {
  const char* setting = std::getenv("SQLSERVICE_CONNECT_TIMEOUT_MS");
  if (setting == nullptr || *setting == '\0') return kConnectTimeoutMs;
  char* end = nullptr;
  unsigned long long value = std::strtoull(setting, &end, 10);
  return *end == '\0' && value <= UINT32_MAX ? static_cast<uint32_t>(value) : kConnectTimeoutMs;
}

// The service lives as long as the process; it is never destroyed.
SqlService* gService = nullptr;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    logMessage(0, "Could not start the sqlite service: missing epoch parameter");
    return 1;
  }
  int rc = initializeSqliteService();
  if (rc != 0) {
    logMessage(0, "Could not start the sqlite service: failed sqlite init, rc: %d", rc);
    return 2;
  }
  IOMultiplexer* multiplexer = IOMultiplexer::instance();
  gService = new SqlService(parseEpoch(argv[1]));
  if (!gService->connect(connectTimeoutMs())) {
    logMessage(0, "VUDU failed to connect to the bridge.");
    return 3;
  }
  multiplexer->registerMuxed(gService);
  while (!gService->isDone()) multiplexer->processNextMessage();
  logMessage(3, "Shutting down sqlite service.");
  gService->close();
  keyRegistryClear();
  sqlite3_shutdown();
  return 0;
}
