// The adapter under request workers: keyed opens, transactions and a shared wal-index from
// several threads at once.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/vfs/UnixVfs.h"
#include "tests/vfs/VfsFixture.h"

namespace {

using vfstest::Key;
using vfstest::VfsFixture;

class DeviceVfsThreadsTest : public VfsFixture {};

// Byte i is n * 31 + i cut to 8 bits, so keyFor(9) runs from 23 (279 - 256) to 54. Different small
// n give different 32-byte keys, the AES-256 length.
Key keyFor(int n) {
  Key k;
  for (int i = 0; i < 32; ++i) k.bytes.push_back(static_cast<unsigned char>(n * 31 + i));
  return k;
}

// Retries a statement while another connection holds the lock it needs.
int execRetrying(sqlite3* db, const std::string& sql) {
  // There is no retry limit: the loop ends only when the lock is released or another result comes
  // back. Each retry runs the whole string from its first statement, so a batch that turned busy
  // after its BEGIN would fail on the second BEGIN. The batch below avoids this because its worker
  // has the database to itself.
  for (;;) {
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    // The mask folds extended codes into the primary one: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xFF is 5, SQLITE_BUSY.
    if (rc != SQLITE_BUSY && (rc & 0xFF) != SQLITE_BUSY && rc != SQLITE_LOCKED) return rc;
    std::this_thread::yield();
  }
}

TEST_F(DeviceVfsThreadsTest, WorkersOpenAndWriteKeyedDatabasesAtOnce) {
  constexpr int kWorkers = 4;
  constexpr int kRounds = 5;
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    // w is copied because the loop changes it while the worker runs; failures can be a reference
    // because the joins come before it leaves scope.
    workers.emplace_back([this, w, &failures] {
      Key key = keyFor(w);
      std::string path =
          (w % 2 == 0 ? "/media/mmc/own" : "/media/usd/own") + std::to_string(w) + ".db";
      for (int round = 0; round < kRounds; ++round) {
        sqlite3* db = open(path, &key);
        if (db == nullptr) {
          failures++;
          return;
        }
        // Rows build up over the reopens, so the count goes 2, 4, up to 10, and each round also
        // reads back what earlier rounds wrote under the same key.
        if (execRetrying(db, "CREATE TABLE IF NOT EXISTS t(x TEXT)") != SQLITE_OK ||
            execRetrying(db,
                         "BEGIN; INSERT INTO t VALUES(hex(randomblob(500))); "
                         "INSERT INTO t VALUES(hex(randomblob(500))); COMMIT") != SQLITE_OK ||
            queryInt(db, "SELECT count(*) FROM t") != 2 * (round + 1)) {
          failures++;
        }
        sqlite3_close(db);
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// Connections on several threads write one keyed WAL database through the shared wal-index.
TEST_F(DeviceVfsThreadsTest, ThreadsShareAWriteAheadLog) {
  Key key = keyFor(9);
  const std::string path = "/media/mmc/walthreads.db";
  sqlite3* setup = open(path, &key);
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(queryText(setup, "PRAGMA journal_mode=WAL"), "wal");
  exec(setup, "CREATE TABLE t(thread INTEGER, n INTEGER)");

  constexpr int kThreads = 3;
  constexpr int kInserts = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      sqlite3* db = open(path, &key);
      if (db == nullptr) {
        failures++;
        return;
      }
      for (int i = 0; i < kInserts; ++i) {
        std::string sql =
            "INSERT INTO t VALUES(" + std::to_string(t) + ", " + std::to_string(i) + ")";
        if (execRetrying(db, sql) != SQLITE_OK) failures++;
        // Checked at i = 0, 10, 20 and 30, expecting 1, 11, 21 and 31. The filter on thread keeps
        // the other writers' rows out of the count.
        if (i % 10 == 0 &&
            queryInt(db, "SELECT count(*) FROM t WHERE thread = " + std::to_string(t)) != i + 1) {
          failures++;
        }
      }
      sqlite3_close(db);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(queryInt(setup, "SELECT count(*) FROM t"), kThreads * kInserts);
  EXPECT_EQ(queryText(setup, "PRAGMA integrity_check"), "ok");
  sqlite3_close(setup);
  // Checked after setup closes, since an open WAL connection keeps the shared node alive.
  EXPECT_EQ(unixLiveShmNodes(), 0);
}

// Keyed opens of one path by several workers at once: each file record gets the key of its own
// request, none opens as a plain file.
TEST_F(DeviceVfsThreadsTest, ConcurrentKeyedOpensOfOnePathEachGetTheirKey) {
  Key key = keyFor(4);
  const std::string path = "/media/usd/same.db";
  sqlite3* setup = open(path, &key);
  ASSERT_NE(setup, nullptr);
  exec(setup, "CREATE TABLE t(x); INSERT INTO t VALUES(1)");
  sqlite3_close(setup);
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::atomic<int> plainOpens{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        sqlite3* db = open(path, &key);
        // The null test must come first, as the later operands use db. The row count also catches
        // a key that is present but wrong.
        if (db == nullptr || reinterpret_cast<UnixFile*>(mainFile(db))->key == nullptr ||
            queryInt(db, "SELECT count(*) FROM t") != 1) {
          plainOpens++;
        }
        // After a failed open db may be null, which sqlite3_close accepts as a no-op.
        sqlite3_close(db);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(plainOpens.load(), 0);
}

}  // namespace
