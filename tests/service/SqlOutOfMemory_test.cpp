// Handlers when the service's own allocations fail: each answers 7 and leaves nothing behind
// (no table entry, no open SQLite object; the sanitizer build reports any leak).
//
// This executable replaces the global allocation functions: once armed, the n-th allocation
// after arming throws std::bad_alloc. SQLite allocates with malloc and is not affected.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "service/SqlHandlers.h"
#include "tests/service/SqlServiceFixture.h"

// The replaced functions pair malloc with free themselves.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
// Allocations left before one fails; negative: none fails.
std::atomic<long> gAllocationsLeft{-1};
}  // namespace

// Counts down only while armed. Starting from 2, two allocations pass and the third throws; the
// counter then stays at 0, so later ones throw too until it is set back to -1. A failed exchange
// reloads `left`, so the loop tests the new value again and two threads cannot use up the same
// step. Size 0 is raised to 1, because a null from malloc would be taken for a failure.
void* operator new(size_t size) {
  long left = gAllocationsLeft.load();
  while (left >= 0) {
    if (left == 0) throw std::bad_alloc();
    if (gAllocationsLeft.compare_exchange_weak(left, left - 1)) break;
  }
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}
void* operator new[](size_t size) { return operator new(size); }
// Goes through the throwing form so that it obeys the same countdown, and turns the exception into
// the null its callers expect.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }

namespace {

// SQLite's allocator, wrapped: once armed, its next allocation fails.
sqlite3_mem_methods gSqliteMemory;
std::atomic<bool> gFailNextSqliteAllocation{false};

void* failingSqliteMalloc(int size) {
  // The exchange clears the flag as it reads it, so exactly one allocation fails and the following
  // ones go to the real allocator.
  if (gFailNextSqliteAllocation.exchange(false)) return nullptr;
  return gSqliteMemory.xMalloc(size);
}

// Installed before the engine starts (the tests' first fixture starts it).
bool installFailingSqliteMalloc() {
  // Must come first: it fills in the original functions, which the copy below starts from and
  // failingSqliteMalloc forwards to.
  sqlite3_config(SQLITE_CONFIG_GETMALLOC, &gSqliteMemory);
  sqlite3_mem_methods wrapped = gSqliteMemory;
  wrapped.xMalloc = failingSqliteMalloc;
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &wrapped) == SQLITE_OK;
}
// Initialising this at namespace scope runs the installation before main. SQLite accepts an
// allocator only before it is initialised and refuses it afterwards, so the result is kept for the
// test that depends on it.
const bool kSqliteMallocWrapped = installFailingSqliteMalloc();

using sqltest::SqlServiceTest;

class OutOfMemoryTest : public SqlServiceTest {
 protected:
  // Runs `request` with the k-th allocation failing, k = 0, 1, ..., until it no longer answers
  // 7; after every answer of 7, `clean` must hold. Returns how many runs answered 7.
  int failEachAllocationInTurn(const std::function<int32_t()>& request,
                               const std::function<void()>& clean) {
    int failures = 0;
    // The bound turns a request that answers 7 forever into a test failure instead of an endless
    // loop.
    for (long k = 0; k < 200; ++k) {
      gAllocationsLeft = k;
      int32_t code = request();
      // Disarmed before `clean` runs, because its checks may allocate and would otherwise fail
      // themselves.
      gAllocationsLeft = -1;
      if (code != kSqlNoMemory) return failures;
      ++failures;
      clean();
    }
    ADD_FAILURE() << "the request never got through";
    return failures;
  }

  // Points into the string without copying, so `text` must outlive the call that uses the result.
  const uint8_t* bytes(const std::string& text) {
    return reinterpret_cast<const uint8_t*>(text.data());
  }
};

TEST_F(OutOfMemoryTest, OpenClosesTheConnectionItCouldNotEnter) {
  Handle connection = -1;
  // Built before arming, so its own allocations are not part of the countdown.
  const std::string path = device_.path("oom.db");
  int failures = failEachAllocationInTurn(
      [&] { return sqliteOpenHandler(service_, kClient, path.c_str(), true, false, &connection); },
      [&] {
        EXPECT_EQ(connection, 0);
        EXPECT_EQ(service_.getConnectionTable().liveCount(), 0);
        // The table keeps a record per owner as well as the entries, and a failed open must not
        // leave an empty one behind.
        EXPECT_EQ(service_.getConnectionTable().ownerCount(), 0u);
      });
  // Shows that at least one failure was really injected; otherwise the checks above would never
  // have run.
  EXPECT_GT(failures, 0);
  EXPECT_NE(connectionOf(connection), nullptr);
}

TEST_F(OutOfMemoryTest, PrepareAndBlobOpenReleaseWhatTheyMade) {
  Handle connection = open("oom2.db");
  ASSERT_EQ(exec(connection, "CREATE TABLE b (data)"), SQLITE_DONE);
  ASSERT_EQ(exec(connection, "INSERT INTO b VALUES (x'01')"), SQLITE_DONE);
  const std::string sql = "SELECT data FROM b";
  Handle statement = -1;
  EXPECT_GT(failEachAllocationInTurn(
                [&] {
                  return sqlitePrepareHandler(service_, kClient, connection, bytes(sql),
                                              static_cast<int32_t>(sql.size()), &statement);
                },
                [&] {
                  EXPECT_EQ(statement, 0);
                  EXPECT_EQ(service_.getStatementTable().liveCount(), 0);
                }),
            0);
  // The blob is opened on row 1 with flag 0, which means reading only. `statement` stays open from
  // its last, successful run.
  Handle blob = -1;
  EXPECT_GT(failEachAllocationInTurn(
                [&] {
                  return sqliteBlobOpenHandler(service_, kClient, connection, "main", "b", "data",
                                               1, 0, &blob);
                },
                [&] {
                  EXPECT_EQ(blob, 0);
                  EXPECT_EQ(service_.getBlobTable().liveCount(), 0);
                }),
            0);
  // Nothing half-made keeps the connection busy.
  ASSERT_EQ(sqliteFinalizeHandler(service_, kClient, statement), SQLITE_OK);
  ASSERT_EQ(sqliteBlobCloseHandler(service_, kClient, blob), SQLITE_OK);
  EXPECT_EQ(sqliteCloseHandler(service_, kClient, connection), SQLITE_OK);
}

TEST_F(OutOfMemoryTest, ResultSetsAndColumnsAnswerSevenWithNothingFilled) {
  Handle connection = open("oom3.db");
  ASSERT_EQ(exec(connection, "CREATE TABLE t (a, b)"), SQLITE_DONE);
  ASSERT_EQ(exec(connection, "INSERT INTO t VALUES (1, 'one'), (2.5, x'02'), (NULL, 3)"),
            SQLITE_DONE);
  Handle select = prepare(connection, "SELECT a, b FROM t");
  // Shared by all the runs, so the checks after a failure also show that rows gathered before it
  // were cleared.
  SqlResultSet result;
  EXPECT_GT(failEachAllocationInTurn(
                [&] {
                  // A failed run may already have stepped the statement, so each attempt goes back
                  // to the first row.
                  sqliteResetHandler(service_, kClient, select);
                  sqliteQueryHandler(service_, kClient, select, 10, true, &result);
                  return result.code;
                },
                [&] {
                  EXPECT_EQ(result.rows, 0);
                  EXPECT_FALSE(result.hasNames);
                  EXPECT_FALSE(result.hasTypeCodes);
                  EXPECT_TRUE(result.byteData.empty());
                }),
            0);
  EXPECT_EQ(result.code, SQLITE_DONE);
  // Three rows are below the limit of ten, so the last run reaches the end and answers
  // SQLITE_DONE.
  EXPECT_EQ(result.rows, 3);

  Handle column = prepare(connection, "SELECT a FROM t");
  std::vector<int64_t> values;
  // Starts as true, so the first failed run has to clear it.
  bool hasValues = true;
  EXPECT_GT(failEachAllocationInTurn(
                [&] {
                  sqliteResetHandler(service_, kClient, column);
                  return sqliteQueryLongColumnHandler(service_, kClient, column, 10, -1, &values,
                                                      &hasValues);
                },
                [&] { EXPECT_FALSE(hasValues); }),
            0);
  // Read as integers, 2.5 is cut to 2, and the NULL takes the -1 passed as its replacement.
  EXPECT_EQ(values, (std::vector<int64_t>{1, 2, -1}));
}

TEST_F(OutOfMemoryTest, AKeyThatCannotBeRegisteredOpensNothing) {
  ASSERT_TRUE(kSqliteMallocWrapped);
  const std::string path = device_.path("never-plain.db");
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  Handle connection = -1;
  // The registry's copy of the key is its first allocation.
  gFailNextSqliteAllocation = true;
  EXPECT_EQ(sqliteOpenWithKeyHandler(service_, kClient, path.c_str(), true, false, 0, key, 16,
                                     &connection),
            kSqlNoMemory);
  // Cleared in case it was not used up, so that it cannot fail an unrelated allocation later.
  gFailNextSqliteAllocation = false;
  EXPECT_EQ(connection, 0);
  EXPECT_EQ(service_.getConnectionTable().liveCount(), 0);
  // Opening for reading does not create the file, so a null result means the handler did not
  // create it either.
  std::FILE* file = std::fopen(device_.hostPath(path).c_str(), "rb");
  EXPECT_EQ(file, nullptr) << "a keyed database must never be created in the clear";
  if (file != nullptr) std::fclose(file);

  Handle main = open("main.db");
  // Armed only after main.db is open, since the open would have used up the single failure.
  gFailNextSqliteAllocation = true;
  EXPECT_EQ(sqliteAttachHandler(service_, kClient, main, path.c_str(), "k", 0, key, 16),
            kSqlNoMemory);
  gFailNextSqliteAllocation = false;
  file = std::fopen(device_.hostPath(path).c_str(), "rb");
  EXPECT_EQ(file, nullptr);
  if (file != nullptr) std::fclose(file);
  // The authorizer is still on.
  EXPECT_EQ(exec(main, "ATTACH DATABASE '" + path + "' AS x"), SQLITE_AUTH);
}

// A release that cannot list a client's handles must not drop the client with its objects still
// entered: they would stay open, unreachable, until the process ends.
TEST_F(OutOfMemoryTest, AReleaseThatRunsOutOfMemoryKeepsWhatItCouldNotTake) {
  Handle connection = open("oom4.db", 3);
  ASSERT_EQ(exec(connection, "CREATE TABLE b (data)", 3), SQLITE_DONE);
  ASSERT_EQ(exec(connection, "INSERT INTO b VALUES (x'01')", 3), SQLITE_DONE);
  Handle statement = prepare(connection, "SELECT data FROM b", 3);
  Handle blob = -1;
  ASSERT_EQ(sqliteBlobOpenHandler(service_, 3, connection, "main", "b", "data", 1, 0, &blob),
            SQLITE_OK);
  const int32_t client = 3;
  // Each round allows one more allocation than the last. The release answers OK even when it could
  // take only part of the client, so the client's disappearance is the only sign that it finished.
  // Later rounds pick up what earlier ones left.
  for (long k = 0; service_.hasClient(client); ++k) {
    ASSERT_LT(k, 200) << "the release never got through";
    gAllocationsLeft = k;
    EXPECT_EQ(sqliteReleaseClientsHandler(service_, &client, 1), SQLITE_OK);
    gAllocationsLeft = -1;
    if (!service_.hasClient(client)) break;
    // Whatever is still entered resolves for its client.
    if (service_.getConnectionTable().liveCount() == 1) {
      EXPECT_NE(connectionOf(connection, 3), nullptr);
    }
    if (service_.getStatementTable().liveCount() == 1) {
      EXPECT_NE(statementOf(statement, 3), nullptr);
    }
  }
  EXPECT_EQ(service_.getBlobTable().liveCount(), 0);
  EXPECT_EQ(service_.getStatementTable().liveCount(), 0);
  EXPECT_EQ(service_.getConnectionTable().liveCount(), 0);
  // Once the client is gone, all three tables must be empty, however many rounds it took.
  EXPECT_EQ(service_.getConnectionTable().ownerCount(), 0u);
}

TEST_F(OutOfMemoryTest, AClientRecordThatCannotBeMadeAnswersSeven) {
  // Zero makes the very next allocation fail, which is the one for the client's record. The code
  // is kept in a local so that the checks run after disarming.
  gAllocationsLeft = 0;
  int32_t code = service_.lockClient(77);
  gAllocationsLeft = -1;
  EXPECT_EQ(code, kSqlNoMemory);
  EXPECT_FALSE(service_.hasClient(77));
}

}  // namespace
