/*
 * Checks the start-up steps of the service: reading the epoch from text, passing SQLite's log
 * messages on, and configuring the engine. Configuration is possible only before SQLite is
 * initialized, so the last test starts the engine first and expects the second attempt to fail.
 */
#include "service/SqliteServiceStartup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "tests/service/SqlServiceFixture.h"
#include "tests/support/LogCapture.h"
#include "util/Log.h"

namespace {

TEST(SqliteServiceStartupTest, EpochsConvertAsAPlainDecimal) {
  struct Case {
    const char* text;
    int32_t epoch;
  };
  // Text without leading digits gives 0, and wide values keep their low 32 bits: 4294967301 -
  // 4294967296 = 5.
  const Case cases[] = {
      {"5", 5},   {"200", 200}, {"256", 256},      {"0", 0},
      {"abc", 0}, {"", 0},      {"12abc", 12},     {"  7", 7},
      {"-1", -1}, {"+9", 9},    {"4294967301", 5}, {"99999999999999999999999", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseEpoch(c.text), c.epoch);
  }
}

TEST(SqliteServiceStartupTest, TheLogCallbackWritesCodeAndMessageAtLevelZero) {
  qjtest::LogCapture log;
  sqliteLogCallback(nullptr, 21, "misuse at line 5");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], (qjtest::LogLine{0, "Error Code: 21, Message: misuse at line 5"}));
}

TEST(SqliteServiceStartupTest, StartsOnceAndRefusesToReconfigureARunningEngine) {
  sqltest::ensureSqlEngine();
  qjtest::LogCapture log;
  // The level is raised so that both start-up messages reach the capture.
  setLogLevel(3);
  EXPECT_EQ(initializeSqliteService(), SQLITE_MISUSE);
  setLogLevel(0);
  EXPECT_TRUE(log.contains("Configuring serialized sqlite service."));
  EXPECT_TRUE(log.contains("Could not configure serialized sqlite service. rc: 21"));
  // The engine still runs, in serialized mode with the shared cache.
  EXPECT_EQ(sqlite3_threadsafe(), 1);
  sqlite3* db = nullptr;
  // A successful open shows that the refused configuration left the engine usable.
  ASSERT_EQ(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

}  // namespace
