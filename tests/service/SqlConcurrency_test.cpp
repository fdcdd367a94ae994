// Requests of several clients on several threads at once, as the bridge's four workers run them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/SqlHandlers.h"
#include "service/SqlServiceState.h"
#include "tests/service/SqlServiceFixture.h"

namespace {

// Forwards to the service's state and records how many requests of each client hold its lock
// at once.
class OverlapCheckingClients : public SqlServiceClients {
 public:
  explicit OverlapCheckingClients(SqlServiceState& state) : state_(state) {}

  ConnectionTable& getConnectionTable() override { return state_.getConnectionTable(); }
  StatementTable& getStatementTable() override { return state_.getStatementTable(); }
  BlobTable& getBlobTable() override { return state_.getBlobTable(); }
  // Counts a holder only after the real lock has been obtained, and only on code 0, since a failed
  // attempt holds nothing. The flag is never cleared, so one overlap at any moment is still
  // visible at the end. Locks taken directly through getClientMutex are not counted.
  int32_t lockClient(int32_t client) override {
    int32_t code = state_.lockClient(client);
    if (code == 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (++holders_[client] > 1) overlapped_ = true;
    }
    return code;
  }
  void unlockClient(int32_t client) override {
    {
      // The count must drop before the real lock is released. In the other order a waiting thread
      // could lock and count itself first, giving 2 and a false overlap.
      std::lock_guard<std::mutex> lock(mutex_);
      --holders_[client];
    }
    state_.unlockClient(client);
  }
  bool hasClient(int32_t client) override { return state_.hasClient(client); }
  Mutex* getClientMutex(int32_t client) override { return state_.getClientMutex(client); }
  void removeClient(int32_t client) override { state_.removeClient(client); }

  bool overlapped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return overlapped_;
  }

 private:
  SqlServiceState& state_;
  // Guards the map and the flag, because holders of different clients' locks update them at the
  // same time.
  std::mutex mutex_;
  std::map<int32_t, int> holders_;
  bool overlapped_ = false;
};

// The pointer is valid only as long as the string, and the length has to be passed separately.
const uint8_t* sqlBytes(const std::string& sql) {
  return reinterpret_cast<const uint8_t*>(sql.data());
}

// One client's session: a table of its own, rows inserted through 293, read back through 281.
void session(SqlServiceClients& service, const sqltest::DeviceRoot& device, int32_t client,
             int worker, std::atomic<int>* failures) {
  // Failures from all workers go into one shared counter, which the test reads after joining them.
  auto expect = [&](bool ok) {
    if (!ok) ++*failures;
  };
  Handle connection = 0;
  std::string path = device.path("c" + std::to_string(client) + ".db");
  expect(sqliteOpenHandler(service, client, path.c_str(), true, false, &connection) == 0);
  std::string table = "w" + std::to_string(worker);
  std::string create = "CREATE TABLE IF NOT EXISTS " + table + " (n, s)";
  // Starting at SQLITE_BUSY makes the loop run at least once. Two workers share each client's file
  // through separate connections, so one may find it locked by the other and has to try again.
  int32_t code = SQLITE_BUSY;
  for (int attempt = 0; attempt < 200 && code == SQLITE_BUSY; ++attempt) {
    code = sqliteExecHandler(service, client, connection, sqlBytes(create),
                             static_cast<int32_t>(create.size()));
  }
  expect(code == SQLITE_DONE);
  std::string insertSql = "INSERT INTO " + table + " VALUES (?, ?)";
  Handle insert = 0;
  expect(sqlitePrepareHandler(service, client, connection, sqlBytes(insertSql),
                              static_cast<int32_t>(insertSql.size()), &insert) == 0);
  for (int i = 0; i < 20; ++i) {
    // The two placeholders draw on separate arrays, so each array has one entry although there are
    // two kinds. All of these locals must outlive the retries below, since values only points at
    // them.
    const int32_t kinds[] = {1, 3};
    const int64_t integers[] = {i};
    std::string text = "row" + std::to_string(i);
    uint8_t* arrays[] = {reinterpret_cast<uint8_t*>(&text[0])};
    const int32_t lengths[] = {static_cast<int32_t>(text.size())};
    SqlBoundValues values;
    values.kinds = kinds;
    values.kindCount = 2;
    values.integers = integers;
    values.integerCount = 1;
    values.byteArrays = arrays;
    values.byteArrayLengths = lengths;
    values.byteArrayCount = 1;
    int64_t rowId = 0;
    code = SQLITE_BUSY;
    for (int attempt = 0; attempt < 200 && (code == SQLITE_BUSY || code == SQLITE_LOCKED ||
                                            code == SQLITE_LOCKED_SHAREDCACHE);
         ++attempt) {
      // A statement that has already run takes no new bindings until it is reset, so every attempt
      // starts with a reset, the first one included.
      sqliteResetHandler(service, client, insert);
      code = sqliteExecBoundHandler(service, client, insert, values, &rowId);
    }
    expect(code == SQLITE_OK);
  }
  std::string selectSql = "SELECT n, s FROM " + table;
  Handle select = 0;
  expect(sqlitePrepareHandler(service, client, connection, sqlBytes(selectSql),
                              static_cast<int32_t>(selectSql.size()), &select) == 0);
  SqlResultSet result;
  sqliteQueryHandler(service, client, select, 1000, true, &result);
  // The file outlives a session, so a worker's table holds 20, 40 and then 60 rows over its three
  // rounds. Only the lower bound holds in every round.
  expect(result.code == SQLITE_DONE && result.rows >= 20);
  // Both statements go before the connection, because closing a connection that still has
  // statements answers SQLITE_BUSY.
  expect(sqliteFinalizeHandler(service, client, insert) == 0);
  expect(sqliteFinalizeHandler(service, client, select) == 0);
  expect(sqliteCloseHandler(service, client, connection) == 0);
}

TEST(SqlConcurrencyTest, TwoClientsOnFourWorkersNeverOverlapWithinAClient) {
  sqltest::DeviceRoot device;
  SqlServiceState state(5);
  OverlapCheckingClients service(state);
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int worker = 0; worker < 4; ++worker) {
    // The worker number is captured by value because the loop changes it; everything else is
    // shared by reference and stays alive until the joins. Workers 0 and 2 act as client 1,
    // workers 1 and 3 as client 2.
    workers.emplace_back([&, worker] {
      for (int round = 0; round < 3; ++round) {
        session(service, device, 1 + worker % 2, worker, &failures);
      }
    });
  }
  for (auto& thread : workers) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_FALSE(service.overlapped());
  EXPECT_EQ(state.getConnectionTable().liveCount(), 0);
  EXPECT_EQ(state.getStatementTable().liveCount(), 0);
}

TEST(SqlConcurrencyTest, ReleasingAClientWhileItsRequestsRun) {
  sqltest::DeviceRoot device;
  SqlServiceState state(5);
  std::atomic<bool> stop{false};
  std::atomic<int> sessions{0};
  std::thread requests([&] {
    std::string path = device.path("released.db");
    while (!stop) {
      Handle connection = 0;
      if (sqliteOpenHandler(state, 3, path.c_str(), true, false, &connection) != 0) continue;
      Handle statement = 0;
      // Results are ignored on purpose: a release can fall between any two requests, after which
      // the handles no longer resolve. The thread closes nothing itself and leaves that to the
      // releases.
      sqlitePrepareHandler(state, 3, connection, sqlBytes("SELECT 1"), 8, &statement);
      sqliteStepHandler(state, 3, statement);
      ReplyString message;
      sqliteErrmsgHandler(state, 3, connection, &message);
      ++sessions;
    }
  });
  const int32_t clients[] = {3};
  // Goes on until there have been at least 200 releases and 100 finished sessions, so a slow start
  // of the thread cannot let the loop end before the two have really met.
  for (int i = 0; i < 200 || sessions < 100; ++i) sqliteReleaseClientsHandler(state, clients, 1);
  stop = true;
  requests.join();
  // The last session may have opened objects after the loop's final release. Only a release after
  // the join is sure to find them all.
  sqliteReleaseClientsHandler(state, clients, 1);
  EXPECT_FALSE(state.hasClient(3));
  EXPECT_EQ(state.getConnectionTable().liveCount(), 0);
  EXPECT_EQ(state.getStatementTable().liveCount(), 0);
}

}  // namespace
