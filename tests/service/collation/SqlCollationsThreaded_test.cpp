// Four connections on four threads, each sorting through its own language collations at once,
// as the database service's request workers do.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "service/collation/SqlCollations.h"
#include "src/base/SlContext.h"

namespace {

// Each worker has its own in-memory database and its own collation, so no connection is shared.
// Workers report by number, and the main thread checks the numbers after joining: 1 for a failed
// open, 2 for a failed prepare, 3 for a wrong row count.
TEST(SqlCollationsThreaded, ConnectionsSortConcurrently) {
  slContextInstance();  // the context exists before any worker allocates
  const char* names[] = {"czech", "spanish", "hungarian", "pinyin"};
  std::vector<std::thread> workers;
  // Elements are ints because each thread writes its own slot unlocked; vector<bool> would pack
  // neighbours into one byte.
  std::vector<int> failures(4, 0);
  for (int w = 0; w < 4; ++w) {
    // w is copied because the loop changes it while the thread runs.
    workers.emplace_back([&, w] {
      sqlite3* db = nullptr;
      if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
        failures[w] = 1;
        return;
      }
      sqlite3_collation_needed(db, nullptr, sqliteCollationNeeded);
      sqlite3_exec(db, "CREATE TABLE t(w TEXT)", nullptr, nullptr, nullptr);
      for (int i = 0; i < 200; ++i) {
        // For i = 3 this gives 'v', "ch" and 43 times 'd'.
        std::string word = std::string(1, char('a' + (i * 7) % 26)) + "ch" +
                           std::string(40 + i % 5, char('a' + i % 26));
        sqlite3_exec(db, ("INSERT INTO t VALUES ('" + word + "')").c_str(), nullptr, nullptr,
                     nullptr);
      }
      for (int round = 0; round < 5; ++round) {
        sqlite3_stmt* st = nullptr;
        std::string sql = std::string("SELECT w FROM t ORDER BY w COLLATE ") + names[w];
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
          failures[w] = 2;
          break;
        }
        int rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) ++rows;
        sqlite3_finalize(st);
        // A failing step also ends the loop, so only the count reveals it.
        if (rows != 200) failures[w] = 3;
      }
      sqlite3_close(db);
    });
  }
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
