/*
 * Drives the blob, exec, attach, status and release request handlers directly against a service
 * state and real SQLite databases, without any transport in between. Each handler takes the
 * service, a client id and integer handles, answers a SQLite or service code, and hands results
 * back through out parameters. Those parameters are often preset to a value the handler must
 * overwrite, so an untouched output fails the test. Tests build objects through the fixture's
 * helpers, then check both the answers and the tables' live counts, which show whether objects
 * were released.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "service/KeyRegistry.h"
#include "service/SqlHandlers.h"
#include "tests/service/SqlServiceFixture.h"

namespace {

using sqltest::SqlServiceTest;

const uint8_t* bytesOf(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

// Starts each test with one table holding a single row, whose rowid is 1. The stored value is
// eight bytes in which every byte equals its own offset, so a read shows at once which range it
// covered.
class BlobTest : public SqlServiceTest {
 protected:
  BlobTest() {
    connection_ = open("blobs.db");
    EXPECT_EQ(exec(connection_, "CREATE TABLE b (data)"), SQLITE_DONE);
    EXPECT_EQ(exec(connection_, "INSERT INTO b VALUES (x'0001020304050607')"), SQLITE_DONE);
  }

  // Opens the value of row 1; the tests pass 1 when they go on to write and 0 when they only read.
  // The handle starts at -1 so that a handler that leaves it alone is noticed.
  Handle openBlob(int32_t flags) {
    Handle blob = -1;
    EXPECT_EQ(
        sqliteBlobOpenHandler(service_, kClient, connection_, "main", "b", "data", 1, flags, &blob),
        SQLITE_OK);
    return blob;
  }

  Handle connection_;
};

TEST_F(BlobTest, ReadWriteAndSize) {
  Handle blob = openBlob(1);
  // The top byte is the service's epoch and the low part the slot. Each kind of object has its own
  // table, so the first blob gets slot 0 although the connection already occupies slot 0 of its
  // table.
  EXPECT_EQ(static_cast<uint32_t>(blob), 0x05000000u);
  int32_t size = 0;
  EXPECT_EQ(sqliteBlobBytesHandler(service_, kClient, blob, &size), SQLITE_OK);
  EXPECT_EQ(size, 8);
  // Length comes before offset: two bytes at offset 3 replace 03 and 04. The read below takes four
  // bytes from offset 2 and so sees 02, AA, BB, 05, with an untouched byte on either side.
  EXPECT_EQ(sqliteBlobWriteHandler(service_, kClient, blob, bytesOf("\xAA\xBB"), 2, 3), SQLITE_OK);
  std::vector<uint8_t> data;
  bool has = false;
  EXPECT_EQ(sqliteBlobReadHandler(service_, kClient, blob, 4, 2, &data, &has), SQLITE_OK);
  EXPECT_TRUE(has);
  EXPECT_EQ(data, (std::vector<uint8_t>{0x02, 0xAA, 0xBB, 0x05}));
  // Beyond the end: as many bytes as asked for, all zero.
  EXPECT_EQ(sqliteBlobReadHandler(service_, kClient, blob, 4, 6, &data, &has), SQLITE_ERROR);
  // Offset 6 plus length 4 is 10, past the size of 8. Bytes 6 and 7 do exist, but the read is not
  // shortened to them.
  EXPECT_EQ(data, (std::vector<uint8_t>(4, 0)));
  EXPECT_EQ(sqliteBlobCloseHandler(service_, kClient, blob), SQLITE_OK);
  EXPECT_EQ(service_.getBlobTable().liveCount(), 0);
}

TEST_F(BlobTest, StaleBlobHandles) {
  Handle blob = openBlob(0);
  ASSERT_EQ(sqliteBlobCloseHandler(service_, kClient, blob), SQLITE_OK);
  int32_t size = -1;
  std::vector<uint8_t> data;
  bool has = false;
  EXPECT_EQ(sqliteBlobBytesHandler(service_, kClient, blob, &size), SQLITE_OK);
  EXPECT_EQ(size, 0);
  // The buffer still has the requested length and counts as present even though the code reports
  // misuse. Size and close, in contrast, answer OK on the same dead handle.
  EXPECT_EQ(sqliteBlobReadHandler(service_, kClient, blob, 3, 0, &data, &has), SQLITE_MISUSE);
  EXPECT_TRUE(has);
  EXPECT_EQ(data, (std::vector<uint8_t>(3, 0)));
  EXPECT_EQ(sqliteBlobWriteHandler(service_, kClient, blob, bytesOf("x"), 1, 0), SQLITE_MISUSE);
  EXPECT_EQ(sqliteBlobCloseHandler(service_, kClient, blob), SQLITE_OK);
}

TEST_F(BlobTest, OpenFailures) {
  struct Case {
    const char* what;
    Handle connection;
    const char* table;
    const char* column;
    int64_t row;
    int32_t code;
  };
  // The epoch tag is the right one, but slot 0x42 was never filled, so the lookup fails on the
  // slot and not on the tag.
  const Handle stale = static_cast<Handle>(0x05000042);
  const Case cases[] = {
      {"connection that does not resolve", stale, "b", "data", 1, kSqlNoObject},
      {"absent table name", connection_, nullptr, "data", 1, SQLITE_MISUSE},
      {"absent column name", connection_, "b", nullptr, 1, SQLITE_MISUSE},
      {"no such row", connection_, "b", "data", 99, SQLITE_ERROR},
      {"no such table", connection_, "nope", "data", 1, SQLITE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Handle blob = -1;
    EXPECT_EQ(sqliteBlobOpenHandler(service_, kClient, c.connection, "main", c.table, c.column,
                                    c.row, 0, &blob),
              c.code);
    // Zero replaces the preset -1. Live handles of this service carry tag 5, so 0 cannot be
    // mistaken for one of them.
    EXPECT_EQ(blob, 0);
  }
  EXPECT_EQ(service_.getBlobTable().liveCount(), 0);
}

TEST_F(BlobTest, ReadLengthsThatCannotBeAnsweredAreRefusedWithoutARead) {
  Handle blob = openBlob(0);
  struct Case {
    int32_t length;
    int32_t code;
  };
  // Negative lengths and lengths that are too large get different codes; 0x100000, which is 1 MiB,
  // already counts as too large. Unlike a failed read past the end, these leave no data at all, so
  // no buffer of the requested size is handed back.
  for (Case c : {Case{-1, SQLITE_ERROR}, Case{INT32_MIN, SQLITE_ERROR},
                 Case{0x7FFFFFFF, kSqlTooBig}, Case{0x100000, kSqlTooBig}}) {
    SCOPED_TRACE(c.length);
    std::vector<uint8_t> data;
    bool has = true;
    EXPECT_EQ(sqliteBlobReadHandler(service_, kClient, blob, c.length, 0, &data, &has), c.code);
    EXPECT_FALSE(has);
    EXPECT_TRUE(data.empty());
  }
}

class ExecTest : public SqlServiceTest {};

TEST_F(ExecTest, RunsTheFirstStatementToItsEnd) {
  Handle connection = open("exec.db");
  EXPECT_EQ(exec(connection, "CREATE TABLE t (x NOT NULL)"), SQLITE_DONE);
  EXPECT_EQ(exec(connection, "INSERT INTO t VALUES (1), (2)"), SQLITE_DONE);
  // The answer is the extended constraint code, not the plain SQLITE_CONSTRAINT.
  EXPECT_EQ(exec(connection, "INSERT INTO t VALUES (NULL)"), SQLITE_CONSTRAINT_NOTNULL);
  EXPECT_EQ(exec(connection, "SELECT * FROM t"), SQLITE_DONE);
  // Only the first statement runs, so 4 is never inserted. The final count is 3: two rows from the
  // first insert, none from the rejected NULL, and one from here.
  EXPECT_EQ(exec(connection, "INSERT INTO t VALUES (3); INSERT INTO t VALUES (4)"), SQLITE_DONE);
  // Blank text compiles to no statement, which is answered as misuse and not as success.
  EXPECT_EQ(exec(connection, "  "), SQLITE_MISUSE);
  EXPECT_EQ(exec(connection, "SELEKT"), SQLITE_ERROR);
  EXPECT_EQ(exec(static_cast<Handle>(0x05000033), "SELECT 1"), kSqlNoObject);
  Handle count = prepare(connection, "SELECT count(*) FROM t");
  ASSERT_EQ(sqliteStepHandler(service_, kClient, count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statementOf(count), 0), 3);
}

class AttachTest : public SqlServiceTest {};

TEST_F(AttachTest, StatementTextQuotesBothNames) {
  EXPECT_EQ(attachStatementText("/media/mmc/o'brien.db", "x"),
            "ATTACH DATABASE '/media/mmc/o''brien.db' AS 'x'");
  // The doubled quote keeps the whole alias inside one string literal, so the text after it stays
  // part of the name and never becomes SQL.
  EXPECT_EQ(attachStatementText("a", "it' AS y; DROP TABLE t; --"),
            "ATTACH DATABASE 'a' AS 'it'' AS y; DROP TABLE t; --'");
}

TEST_F(AttachTest, AttachesAFileWhoseNameHoldsAQuote) {
  Handle other = open("o'brien.db");
  ASSERT_EQ(exec(other, "CREATE TABLE there (v)"), SQLITE_DONE);
  ASSERT_EQ(exec(other, "INSERT INTO there VALUES (7)"), SQLITE_DONE);
  ASSERT_EQ(sqliteCloseHandler(service_, kClient, other), SQLITE_OK);

  Handle connection = open("main.db");
  // A null key with length -1 stands for no key.
  EXPECT_EQ(sqliteAttachHandler(service_, kClient, connection, device_.path("o'brien.db").c_str(),
                                "ob", 0, nullptr, -1),
            SQLITE_OK);
  Handle check = prepare(connection, "SELECT v FROM ob.there");
  ASSERT_EQ(sqliteStepHandler(service_, kClient, check), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statementOf(check), 0), 7);
  // The authorizer is back on: SQL text still may not attach a file.
  EXPECT_EQ(exec(connection, "ATTACH DATABASE '" + device_.path("x.db") + "' AS x"), SQLITE_AUTH);
}

TEST_F(AttachTest, FailuresStillRestoreTheAuthorizerAndDropTheKey) {
  Handle connection = open("main.db");
  const std::string file = device_.path("keyed.db");
  uint8_t key[16];
  std::memset(key, 0x5A, sizeof(key));
  // The same alias twice fails the second time.
  ASSERT_EQ(sqliteAttachHandler(service_, kClient, connection, file.c_str(), "k", 0, key, 16),
            SQLITE_OK);
  // By now the alias is taken, so SQLite itself rejects the statement after the handler has
  // prepared for it. The checks that follow show that this path cleans up too: no key remains for
  // the file, and the authorizer again refuses files while still allowing an in-memory database.
  EXPECT_EQ(sqliteAttachHandler(service_, kClient, connection, file.c_str(), "k", 0, key, 16),
            SQLITE_ERROR);
  EXPECT_FALSE(keyRegistryContains(file.c_str()));
  EXPECT_EQ(exec(connection, "ATTACH DATABASE '" + device_.path("y.db") + "' AS y"), SQLITE_AUTH);
  EXPECT_EQ(exec(connection, "ATTACH DATABASE ':memory:' AS m"), SQLITE_DONE);
  EXPECT_EQ(sqliteAttachHandler(service_, kClient, static_cast<Handle>(0x05000044), file.c_str(),
                                "z", 0, nullptr, -1),
            kSqlNoObject);
  EXPECT_EQ(sqliteAttachHandler(service_, kClient, connection, nullptr, "z", 0, nullptr, -1),
            SQLITE_MISUSE);
}

class StatusTest : public SqlServiceTest {};

// The count at index 13 spans clients: one connection belongs to the fixture's client and one to
// client 3. The value at index 14 is the same before and after the opens.
TEST_F(StatusTest, MemoryStatusCountsOpenConnectionsAndEndsWith64) {
  int32_t values[kMemoryStatusValues];
  EXPECT_EQ(sqliteMemoryStatusHandler(service_, values), SQLITE_OK);
  EXPECT_EQ(values[13], 0);
  EXPECT_EQ(values[14], 64);
  open("one.db");
  open("two.db", 3);
  EXPECT_EQ(sqliteMemoryStatusHandler(service_, values), SQLITE_OK);
  EXPECT_EQ(values[13], 2);
  EXPECT_EQ(values[14], 64);
  EXPECT_GT(values[0], 0);          // memory in use
  EXPECT_GE(values[1], values[0]);  // its highest
  EXPECT_GT(values[10], 0);         // largest allocation
}

TEST_F(StatusTest, StatusAndDbStatus) {
  int32_t current = -1, highest = -1;
  EXPECT_EQ(sqliteStatusHandler(99, 0, &current, &highest), SQLITE_MISUSE);
  // The status request takes neither service nor client, so it leaves no client entry behind.
  EXPECT_FALSE(service_.hasClient(kClient));

  Handle connection = open("status.db");
  ASSERT_EQ(exec(connection, "CREATE TABLE t (x)"), SQLITE_DONE);
  EXPECT_EQ(sqliteStatusHandler(SQLITE_STATUS_MEMORY_USED, 0, &current, &highest), SQLITE_OK);
  EXPECT_GT(current, 0);
  EXPECT_GE(highest, current);
  int32_t values[kDbStatusValues] = {-1, -1, -1, -1};
  bool has = false;
  EXPECT_EQ(sqliteDbStatusHandler(service_, kClient, connection, values, &has), SQLITE_OK);
  EXPECT_TRUE(has);
  EXPECT_GT(values[1], 0);  // page-cache memory
  EXPECT_GT(values[2], 0);  // schema memory
  EXPECT_EQ(sqliteDbStatusHandler(service_, kClient, static_cast<Handle>(0x05000011), values, &has),
            kSqlNoObject);
  // The earlier success had set the flag, so the failing request must clear it.
  EXPECT_FALSE(has);
}

class ReleaseTest : public SqlServiceTest {};

TEST_F(ReleaseTest, ReleasesEveryObjectOfTheListedClientsOnce) {
  Handle connection = open("release.db", 3);
  ASSERT_EQ(exec(connection, "CREATE TABLE b (data)", 3), SQLITE_DONE);
  ASSERT_EQ(exec(connection, "INSERT INTO b VALUES (x'00')", 3), SQLITE_DONE);
  prepare(connection, "SELECT 1", 3);
  Handle blob = -1;
  ASSERT_EQ(sqliteBlobOpenHandler(service_, 3, connection, "main", "b", "data", 1, 0, &blob),
            SQLITE_OK);
  Handle kept = open("kept.db", 4);

  // Client 3 is listed twice and 99 never made a request. The repeat must not release anything a
  // second time, and the unknown id must not gain an entry.
  const int32_t clients[] = {3, 3, 99};
  EXPECT_EQ(sqliteReleaseClientsHandler(service_, clients, 3), SQLITE_OK);
  EXPECT_FALSE(service_.hasClient(3));
  EXPECT_FALSE(service_.hasClient(99));
  EXPECT_EQ(service_.getBlobTable().liveCount(), 0);
  EXPECT_EQ(service_.getStatementTable().liveCount(), 0);
  EXPECT_EQ(service_.getConnectionTable().liveCount(), 1);
  EXPECT_NE(connectionOf(kept, 4), nullptr);
  // A later request of the same id starts afresh.
  Handle again = open("release.db", 3);
  // The freed slot 0 is used again and the tag belongs to the service, not the client, so the new
  // handle equals the old one. A handle value kept from before a release can therefore resolve to
  // a newer object.
  EXPECT_EQ(again, connection);
  EXPECT_TRUE(service_.hasClient(3));
}

}  // namespace
