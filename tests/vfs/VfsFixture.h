// Fixture of the adapter tests: a fresh device root with both media partitions, SQLite started
// with the adapter registered, and small helpers for SQL and for looking at files on the host.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/vfs/DeviceVfs.h"

namespace vfstest {

struct Key {
  std::vector<unsigned char> bytes;
  int32_t baseOffset = 0;
};

// The adapter's key source in these tests, standing in for the service's key registry: a key
// offered for a path (letter case ignored) waits until an open takes it or it is withdrawn
// (wiped). An empty key offers nothing.
void offerKey(const std::string& path, const Key& key);
void withdrawKey(const std::string& path);
bool keyWaiting(const std::string& path);
// The source itself, as deviceVfsRegister takes it.
bool takeKey(const char* path, DeviceVfsKey* key);

class VfsFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // The host path of a device path under this test's root.
  std::string host(const std::string& devicePath) const;
  std::vector<unsigned char> readHostFile(const std::string& devicePath) const;
  bool hostFileExists(const std::string& devicePath) const;
  bool hostFileContains(const std::string& devicePath, const std::string& text) const;
  // Creates the file with `bytes` bytes of base area (0x5A each).
  void writeBaseArea(const std::string& devicePath, int32_t bytes) const;

  // Opens through `vfs` with the key offered for the open (as the service does), and keeps
  // temporary storage in memory. Null on failure, with the code in *rc.
  sqlite3* open(const std::string& devicePath, const Key* key = nullptr, int* rc = nullptr,
                const char* vfs = "unix", int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  static void exec(sqlite3* db, const std::string& sql);
  static int execCode(sqlite3* db, const std::string& sql);
  static int64_t queryInt(sqlite3* db, const std::string& sql);
  static std::string queryText(sqlite3* db, const std::string& sql);
  static sqlite3_file* mainFile(sqlite3* db);

  std::string root_;
};

}  // namespace vfstest
