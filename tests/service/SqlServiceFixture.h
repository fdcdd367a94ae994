// A database service without a bridge: the handlers and the dispatcher over a real SQLite,
// with database files in a fresh device root per test.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "service/SqlHandlers.h"
#include "service/SqlServiceState.h"

namespace sqltest {

// Configures and starts the SQL engine once per process, as the service's start-up does.
void ensureSqlEngine();

// A device root with a media partition, made fresh for one test and removed after it.
class DeviceRoot {
 public:
  DeviceRoot();
  ~DeviceRoot();
  // The device path of a database file on the media partition.
  std::string path(const std::string& name) const;
  // The host path of a device path.
  std::string hostPath(const std::string& devicePath) const;
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

class SqlServiceTest : public ::testing::Test {
 protected:
  static constexpr int32_t kClient = 8;

  SqlServiceTest();
  ~SqlServiceTest() override;

  // Opens (creating) a database of the media partition for the client; fails the test on error.
  Handle open(const std::string& name, int32_t client = kClient);
  Handle prepare(Handle connection, const std::string& sql, int32_t client = kClient);
  // Runs one statement to its end; returns the last step's code.
  int32_t exec(Handle connection, const std::string& sql, int32_t client = kClient);
  sqlite3* connectionOf(Handle connection, int32_t client = kClient);
  sqlite3_stmt* statementOf(Handle statement, int32_t client = kClient);

  DeviceRoot device_;
  SqlServiceState service_{5};
};

}  // namespace sqltest
