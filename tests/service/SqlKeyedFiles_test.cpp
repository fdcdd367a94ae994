// Keyed opens and attachments through the device file-system adapter.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "service/KeyRegistry.h"
#include "service/SqlHandlers.h"
#include "tests/service/SqlServiceFixture.h"

namespace {

using sqltest::SqlServiceTest;

// Makes repeatable keys: each byte is the seed plus 13 times its index, wrapped to eight bits.
// With seed 9, byte 31 is 9 + 403 = 412, stored as 156. Different seeds below 256 differ in each
// byte.
std::vector<uint8_t> keyOf(uint8_t seed, size_t length = 16) {
  std::vector<uint8_t> key(length);
  for (size_t i = 0; i < length; ++i) key[i] = static_cast<uint8_t>(seed + i * 13);
  return key;
}

class KeyedFileTest : public SqlServiceTest {
 protected:
  // Keeps two ways of having no key apart: a null pointer is passed with length -1, an empty
  // vector with length 0. The open may create the file and is not read-only.
  int32_t openKeyed(int32_t client, const std::string& path, const std::vector<uint8_t>* key,
                    Handle* connection, int32_t baseOffset = 0) {
    return sqliteOpenWithKeyHandler(service_, client, path.c_str(), true, false, baseOffset,
                                    key == nullptr ? nullptr : key->data(),
                                    key == nullptr ? -1 : static_cast<int32_t>(key->size()),
                                    connection);
  }

  // The first value of table t through a fresh connection with the key; SQLite's code when the
  // file cannot be read.
  int32_t readBack(const std::string& path, const std::vector<uint8_t>* key, int64_t* value,
                   int32_t baseOffset = 0) {
    // Works as client 9 and closes everything it opened, so repeated calls do not build on each
    // other. `value` is written only when a row arrives, so callers must check for SQLITE_ROW
    // before using it.
    Handle connection = 0;
    int32_t code = openKeyed(9, path, key, &connection, baseOffset);
    if (code != SQLITE_OK) return code;
    Handle select = 0;
    const std::string sql = "SELECT v FROM t";
    // SQLite first reads the file when it compiles or runs a statement, so a wrong key may pass
    // the open and show up only here.
    code =
        sqlitePrepareHandler(service_, 9, connection, reinterpret_cast<const uint8_t*>(sql.data()),
                             static_cast<int32_t>(sql.size()), &select);
    if (code == SQLITE_OK) {
      code = sqliteStepHandler(service_, 9, select);
      // The column has to be read before the finalize below, which ends the life of the row.
      if (code == SQLITE_ROW) *value = sqlite3_column_int64(statementOf(select, 9), 0);
      sqliteFinalizeHandler(service_, 9, select);
    }
    // Also reached when the prepare failed, so the file is not left open for the next attempt.
    sqliteCloseHandler(service_, 9, connection);
    return code;
  }

  // Returns void because the fatal assertions need it. They leave only this helper, so the calling
  // test carries on after a failure.
  void createKeyed(int32_t client, const std::string& path, const std::vector<uint8_t>* key,
                   int64_t value, int32_t baseOffset = 0) {
    Handle connection = 0;
    ASSERT_EQ(openKeyed(client, path, key, &connection, baseOffset), SQLITE_OK);
    ASSERT_EQ(exec(connection, "CREATE TABLE t (v)", client), SQLITE_DONE);
    ASSERT_EQ(exec(connection, "INSERT INTO t VALUES (" + std::to_string(value) + ")", client),
              SQLITE_DONE);
    ASSERT_EQ(sqliteCloseHandler(service_, client, connection), SQLITE_OK);
  }
};

TEST_F(KeyedFileTest, AKeyedFileReadsBackOnlyWithItsKey) {
  const std::string path = device_.path("secret.db");
  // The plain area before the encrypted one is written by whoever made the file.
  {
    std::FILE* file = std::fopen(device_.hostPath(path).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // These 512 bytes match the base offset given below, so the database starts right after them.
    std::vector<char> prefix(512, 'P');
    std::fwrite(prefix.data(), 1, prefix.size(), file);
    std::fclose(file);
  }
  std::vector<uint8_t> key = keyOf(1), wrong = keyOf(2);
  createKeyed(kClient, path, &key, 42, 512);
  // The key is registered only for the duration of the open and must not remain afterwards.
  EXPECT_FALSE(keyRegistryContains(path.c_str()));
  int64_t value = 0;
  EXPECT_EQ(readBack(path, &key, &value, 512), SQLITE_ROW);
  EXPECT_EQ(value, 42);
  // With no key and offset 0, SQLite finds the letter P where its header should be.
  EXPECT_EQ(readBack(path, nullptr, &value), SQLITE_NOTADB);
  // The offset is right this time, so the key alone makes the header unreadable.
  EXPECT_EQ(readBack(path, &wrong, &value, 512), SQLITE_NOTADB);
}

TEST_F(KeyedFileTest, AbsentOrEmptyKeysOpenPlainFiles) {
  const std::string path = device_.path("plain.db");
  std::vector<uint8_t> empty;
  createKeyed(kClient, path, &empty, 7);
  int64_t value = 0;
  // A file made with an empty key is read with no key at all, which shows that it was written
  // unencrypted.
  EXPECT_EQ(readBack(path, nullptr, &value), SQLITE_ROW);
  EXPECT_EQ(value, 7);
  createKeyed(kClient, device_.path("plain2.db"), nullptr, 8);
  EXPECT_EQ(readBack(device_.path("plain2.db"), nullptr, &value), SQLITE_ROW);
  EXPECT_EQ(value, 8);
}

TEST_F(KeyedFileTest, AttachWithAKeyReadsTheKeyedFile) {
  const std::string path = device_.path("attached.db");
  // A 32-byte key, where the other keyed tests use 16. With no base offset, the encrypted area
  // starts at the first byte.
  std::vector<uint8_t> key = keyOf(9, 32);
  createKeyed(kClient, path, &key, 99);
  Handle connection = open("main.db");
  EXPECT_EQ(sqliteAttachHandler(service_, kClient, connection, path.c_str(), "k", 0, key.data(),
                                static_cast<int32_t>(key.size())),
            SQLITE_OK);
  EXPECT_FALSE(keyRegistryContains(path.c_str()));
  Handle select = prepare(connection, "SELECT v FROM k.t");
  ASSERT_EQ(sqliteStepHandler(service_, kClient, select), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statementOf(select), 0), 99);

  // The file is open already: another client's attachment shares the cache, and the key it
  // registered is taken by no file and removed after the statement.
  Handle other = 0;
  // A separate client with its own connection, so only the attached file is common to both.
  ASSERT_EQ(sqliteOpenHandler(service_, 2, device_.path("other.db").c_str(), true, false, &other),
            SQLITE_OK);
  EXPECT_EQ(sqliteAttachHandler(service_, 2, other, path.c_str(), "k2", 0, key.data(),
                                static_cast<int32_t>(key.size())),
            SQLITE_OK);
  EXPECT_FALSE(keyRegistryContains(path.c_str()));
  Handle shared = prepare(other, "SELECT v FROM k2.t", 2);
  ASSERT_EQ(sqliteStepHandler(service_, 2, shared), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statementOf(shared, 2), 0), 99);
}

TEST_F(KeyedFileTest, PathsOffTheMediaPartitionsOrWrittenAsUrisAreRefused) {
  // In turn: a directory outside the media partitions, a path with no root, a URI that picks its
  // own file system, and a path that starts on the partition but climbs out of it.
  for (const char* path : {"/data/x.db", "relative.db", "file:/media/mmc/u.db?vfs=unix-none",
                           "/media/mmc/../../etc/x.db"}) {
    SCOPED_TRACE(path);
    // Starts at -1 so that the 0 checked below must have been written by the handler.
    Handle connection = -1;
    EXPECT_NE(sqliteOpenHandler(service_, kClient, path, true, false, &connection), SQLITE_OK);
    EXPECT_EQ(connection, 0);
    EXPECT_EQ(service_.getConnectionTable().liveCount(), 0);
  }
  struct stat info;
  // The file named inside the URI must not have been created either.
  EXPECT_NE(stat(device_.hostPath("/media/mmc/u.db").c_str(), &info), 0);
  Handle connection = -1;
  // The loop accepts any failure code; this pins down the one for a path off the partitions.
  EXPECT_EQ(sqliteOpenHandler(service_, kClient, "/data/x.db", true, false, &connection),
            SQLITE_IOERR);
}

}  // namespace
