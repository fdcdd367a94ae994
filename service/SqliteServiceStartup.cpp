#include "service/SqliteServiceStartup.h"

#include <sqlite3.h>

#include <cstdlib>

#include "service/KeyRegistry.h"
#include "service/vfs/DeviceVfs.h"
#include "src/base/SlContext.h"
#include "util/Log.h"

void sqliteLogCallback(void*, int code, const char* message) {
  logMessage(0, "Error Code: %d, Message: %s", code, message);
}

int initializeSqliteService() {
  // The collations allocate through the text library's context from every request worker at
  // once; it is created here, while start-up is still the only thread.
  if (slContextInstance() == nullptr) return SQLITE_NOMEM;
  logMessage(3, "Configuring serialized sqlite service.");
  int rc = sqlite3_config(SQLITE_CONFIG_SERIALIZED);
  if (rc != SQLITE_OK) {
    logMessage(3, "Could not configure serialized sqlite service. rc: %d", rc);
    return rc;
  }
  logMessage(3, "Configuring sqlite3 log to evtrail.");
  rc = sqlite3_config(SQLITE_CONFIG_LOG, sqliteLogCallback, static_cast<void*>(nullptr));
  if (rc != SQLITE_OK) {
    logMessage(3, "Could not configure sqlite3 log to evtrail. rc: %d", rc);
    return rc;
  }
  // File names are plain paths: a URI could name another file system or open options of its
  // own and so step around the device file-system adapter.
  rc = sqlite3_config(SQLITE_CONFIG_URI, 0);
  if (rc != SQLITE_OK) return rc;
  logMessage(3, "Initializing sqlite service.");
  rc = sqlite3_initialize();
  // The engine's own start-up registers its stock file systems; ours take their names.
  if (rc == SQLITE_OK) rc = deviceVfsRegister(keyRegistryTakeKey);
  if (rc != SQLITE_OK) {
    logMessage(3, "Could not initialize sqlite3.");
    return rc;
  }
  logMessage(3, "Enabling shared-cache mode for sqlite service.");
  rc = sqlite3_enable_shared_cache(1);
  if (rc != SQLITE_OK) {
    logMessage(3, "Could not enable shared-cache mode.");
    sqlite3_shutdown();
    return rc;
  }
  logMessage(3, "Initializing key hash.");
  // Without the registry no key could reach a file, and keyed databases would be written in the
  // clear: the service does not start.
  return keyRegistryInit();
}

int32_t parseEpoch(const char* text) {
  return static_cast<int32_t>(static_cast<uint64_t>(std::strtoll(text, nullptr, 10)));
}
