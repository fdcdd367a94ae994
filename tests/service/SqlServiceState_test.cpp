/*
 * Checks how the service state tags its handle tables and how it keeps one mutex per client. A
 * client's record appears with its first lock or mutex request, counts the threads that hold or
 * wait for the mutex, and can be removed only while that count is zero. The threaded tests use
 * clientUsers to learn that another thread has reached the lock before they go on.
 */
#include "service/SqlServiceState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

// Polls about once a millisecond, up to 5000 times, so a condition that stays false fails after
// some five seconds instead of hanging.
void waitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 5000 && !condition(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(condition());
}

// Only the low 8 bits of the epoch survive: 256 gives 0, 0x1234 gives 0x34 and -1 gives 0xFF.
TEST(SqlServiceStateTest, TablesAreTaggedWithTheEpochsLowByte) {
  struct Case {
    int32_t epoch;
    uint8_t tag;
  };
  for (Case c :
       {Case{0, 0}, Case{5, 5}, Case{200, 200}, Case{256, 0}, Case{0x1234, 0x34}, Case{-1, 0xFF}}) {
    SCOPED_TRACE(c.epoch);
    SqlServiceState service(c.epoch);
    EXPECT_EQ(service.tag(), c.tag);
    // The table needs just an address to store, so no SQLite statement is prepared.
    int object = 0;
    Handle handle = 0;
    ASSERT_TRUE(
        service.getStatementTable().insert(1, reinterpret_cast<sqlite3_stmt*>(&object), &handle));
    // The cast to unsigned keeps the shift from copying the sign bit: tag 0xFF would otherwise
    // read as -1.
    EXPECT_EQ(static_cast<uint32_t>(handle) >> 24, c.tag);
    EXPECT_EQ(service.getConnectionTable().capacity(), SqlServiceState::kTableSlots);
  }
}

TEST(SqlServiceStateTest, AClientsMutexComesWithItsFirstLock) {
  SqlServiceState service(1);
  EXPECT_FALSE(service.hasClient(4));
  ASSERT_EQ(service.lockClient(4), 0);
  EXPECT_TRUE(service.hasClient(4));
  EXPECT_NE(service.getClientMutex(4), nullptr);
  service.unlockClient(4);
  service.removeClient(4);
  EXPECT_FALSE(service.hasClient(4));
  service.removeClient(4);  // nothing left to remove
  // getClientMutex makes a record too.
  EXPECT_NE(service.getClientMutex(6), nullptr);
  EXPECT_TRUE(service.hasClient(6));
}

TEST(SqlServiceStateTest, RequestsOfOneClientWaitForEachOther) {
  SqlServiceState service(1);
  ASSERT_EQ(service.lockClient(4), 0);
  std::atomic<bool> entered{false};
  std::thread second([&] {
    ASSERT_EQ(service.lockClient(4), 0);
    entered = true;
    service.unlockClient(4);
  });
  // Two users are the holder and the waiter, so the second thread is known to have entered
  // lockClient.
  waitFor([&] { return service.clientUsers(4) == 2; });
  // Gives the second thread time to slip through if the lock did not hold it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered);
  // Another client is not held up.
  ASSERT_EQ(service.lockClient(5), 0);
  service.unlockClient(5);
  service.unlockClient(4);
  second.join();
  EXPECT_TRUE(entered);
  EXPECT_EQ(service.clientUsers(4), 0);
}

TEST(SqlServiceStateTest, ReleasingKeepsAMutexThatARequestWaitsFor) {
  SqlServiceState service(1);
  ASSERT_EQ(service.lockClient(3), 0);  // the release request holds the client
  std::atomic<bool> removed{false};
  std::thread waiting([&] {
    ASSERT_EQ(service.lockClient(3), 0);
    while (!removed) std::this_thread::yield();
    service.unlockClient(3);
  });
  // The waiter must be counted before the unlock; otherwise removeClient could find no user and
  // erase the record.
  waitFor([&] { return service.clientUsers(3) == 2; });
  service.unlockClient(3);
  // The other request waits for the mutex or holds it by now: either way it is in use.
  service.removeClient(3);
  // Until now the waiter could not unlock, so its use of the record spans the whole removeClient
  // call.
  removed = true;
  waiting.join();
  // The waiter found its mutex alive; the record goes with the next release.
  EXPECT_TRUE(service.hasClient(3));
  service.removeClient(3);
  EXPECT_FALSE(service.hasClient(3));
}

TEST(SqlServiceStateTest, ManyClientsLockAndReleaseConcurrently) {
  SqlServiceState service(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // The threads start at different offsets over three clients, so locks, removals and new
        // records for the same client overlap.
        int32_t client = (t + i) % 3;
        ASSERT_EQ(service.lockClient(client), 0);
        service.unlockClient(client);
        if (i % 7 == 0) service.removeClient(client);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // A record may or may not be left, depending on timing, so only the user counts are checked.
  for (int32_t client = 0; client < 3; ++client) EXPECT_EQ(service.clientUsers(client), 0);
}

}  // namespace
