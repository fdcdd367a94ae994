// The service's requests through the real executable: one tour of all 39 types, the answers
// for handles that do not resolve, handle ownership, execution, attaching, status and release.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/e2e/ServiceRun.h"

namespace e2e {
namespace {

using sqlclient::BoundParams;
using sqlclient::Bytes;
using sqlclient::ResultSet;
using sqlclient::SqlClient;

// Fixture that gives each test its own service process and one client, number 7, because gtest
// builds a new fixture object per test. Tests therefore start with an empty handle table and can
// assert exact slots and connection counts. The query helpers use the same requests the tests
// check, so a fault in prepare, query or finalize shows up through them too.
class Requests : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no request is sent to a service
  // that did not start.
  void SetUp() override { ASSERT_TRUE(run.ok()) << run.error(); }

  // The first column of every row of a query as text ("NULL" for NULL), read by `client`.
  std::vector<std::string> column(SqlClient& client, int32_t conn, const std::string& sql) {
    // Reading with at(0) throws for a row without columns, which fails the test instead of reading
    // outside the vector.
    std::vector<std::string> out;
    for (const auto& row : rows(client, conn, sql)) out.push_back(row.at(0));
    return out;
  }
  // Shorthand for the fixture's own client; tests with a second client must pass that client,
  // since handles belong to the client that opened them.
  std::vector<std::string> column(int32_t conn, const std::string& sql) {
    return column(db, conn, sql);
  }
  // Runs a query from prepare to finalize and returns its cells as text, row by row. The SQL must
  // have result columns: a statement without them answers kOk rather than kDone and would fail the
  // check below.
  std::vector<std::vector<std::string>> rows(SqlClient& client, int32_t conn,
                                             const std::string& sql) {
    int32_t stmt = prepareOk(client, conn, sql);
    // The result must finish within this one call, since there is no second query for a remainder.
    ResultSet rs = client.query(stmt, 1000, false);
    EXPECT_EQ(rs.code, kDone) << sql;
    // One empty inner vector per row, so the loops can append cells in column order; zero rows
    // give an empty result.
    std::vector<std::vector<std::string>> out(rs.rows);
    std::vector<sqlclient::Cell> cells = rs.cells();
    for (int32_t r = 0; r < rs.rows; ++r) {
      for (int32_t c = 0; c < rs.columns(); ++c) {
        // Cells lie row after row in one flat list: with 5 columns, row 2 column 1 is index 2 * 5
        // + 1 = 11.
        const sqlclient::Cell& cell = cells[r * rs.columns() + c];
        // Whatever is neither NULL nor integer is read as text, which is why the tests select
        // hex(b) when they compare blobs through this helper.
        out[r].push_back(cell.type == sqlclient::kNull      ? "NULL"
                         : cell.type == sqlclient::kInteger ? std::to_string(cell.integer)
                                                            : cell.text());
      }
    }
    // Reached even when the code check above fails, because EXPECT does not return. A statement
    // left open here would make a later close of the connection answer 5.
    client.finalize(stmt);
    return out;
  }

  // Must stay declared before db: members are initialised in declaration order, and db is made
  // from run. Destruction goes the other way, so the client goes before the service run.
  ServiceRun run;
  SqlClient db = run.client(7);
};

// Reads a whole file unchanged, in binary mode. A file that cannot be opened gives an empty
// string, so a search that expects npos needs a separate check that the file exists.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every request type once, in the order an application would use them.
TEST_F(Requests, EveryRequestTypeAnswers) {
  sqlclient::Reply<std::optional<std::string>> version = db.libversion();  // 265
  EXPECT_EQ(version.code, kOk);
  // Compares with the library linked into the test, so test and service must be built with the
  // same SQLite version.
  EXPECT_EQ(version.value, std::string(sqlite3_libversion()));
  sqlclient::Reply<sqlclient::StatusValues> memory = db.status(0, false);  // 279
  EXPECT_EQ(memory.code, kOk);
  EXPECT_GT(memory.value.current, 0);
  // The highest value is a high-water mark, so it cannot lie below the current one.
  EXPECT_GE(memory.value.highest, memory.value.current);

  int32_t conn = openDatabase(db, "tour.db");                                     // 256
  execOk(db, conn, "CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB, z BLOB)");  // 288
  // One named parameter and four bare ones: :i takes index 1 and the question marks take 2 to 5,
  // which gives the count of 5 checked next.
  int32_t ins = prepareOk(db, conn, "INSERT INTO t VALUES(:i, ?, ?, ?, ?)");      // 259
  EXPECT_EQ(db.bindParameterCount(ins).value, 5);                                 // 277
  EXPECT_EQ(db.bindParameterIndex(ins, std::string(":i")).value, 1);              // 276
  EXPECT_EQ(db.bindParameterName(ins, 1).value, std::string(":i"));               // 278
  // A bare question mark has no name, so the reply carries no string at all rather than an empty
  // one.
  EXPECT_FALSE(db.bindParameterName(ins, 2).value);
  // Parameter indexes start at 1. These five calls fill the first row with a different bind
  // request for each column.
  EXPECT_EQ(db.bindInt(ins, 1, 7), kOk);                   // 269
  EXPECT_EQ(db.bindDouble(ins, 2, 2.5), kOk);              // 271
  EXPECT_EQ(db.bindText(ins, 3, std::string("x")), kOk);   // 274
  EXPECT_EQ(db.bindBlob(ins, 4, Bytes{1, 2}), kOk);        // 273
  EXPECT_EQ(db.bindZeroblob(ins, 5, 3), kOk);              // 272
  EXPECT_EQ(db.step(ins), kDone);                          // 260
  EXPECT_EQ(db.lastInsertRowid(conn).value, 1);            // 266
  EXPECT_EQ(db.changes(conn).value, 1);                    // 267
  // In SQLite a reset keeps the bindings. The second row therefore changes just i and r and reuses
  // the text and both blobs from the first.
  EXPECT_EQ(db.reset(ins), kOk);                           // 262
  // 2 to the power 40 does not fit in 32 bits, so a value cut to an int on the way would show up
  // in the read below.
  EXPECT_EQ(db.bindInt64(ins, 1, int64_t{1} << 40), kOk);  // 270
  EXPECT_EQ(db.bindNull(ins, 2), kOk);                     // 268
  EXPECT_EQ(db.step(ins), kDone);
  // Unlike the plain reset above, this also drops the bindings, so the third row can be inserted
  // without binding anything.
  EXPECT_EQ(db.clearAndReset(ins), kOk);  // 280
  EXPECT_EQ(db.step(ins), kDone);         // every parameter NULL now
  EXPECT_EQ(db.finalize(ins), kOk);       // 261

  // Ordering by rowid gives the rows in insertion order, which the row numbers in the checks below
  // depend on.
  int32_t sel = prepareOk(db, conn, "SELECT i, r, s, b, z FROM t ORDER BY rowid");
  EXPECT_EQ(db.columnCount(sel).value, 5);                   // 264
  // Column numbers start at 0, unlike parameter indexes, so 3 is the fourth column.
  EXPECT_EQ(db.columnName(sel, 3).value, std::string("b"));  // 275
  ResultSet rs = db.query(sel, 10, true);                    // 281
  EXPECT_EQ(rs.code, kDone);
  // Fatal on purpose: the cell reads below index up to row 2.
  ASSERT_EQ(rs.rows, 3);
  EXPECT_EQ(rs.cell(0, 0).integer, 7);
  // 2.5 has an exact binary form, so comparing with equality is sound here.
  EXPECT_EQ(rs.cell(0, 1).real, 2.5);
  EXPECT_EQ(rs.cell(0, 2).text(), "x");
  EXPECT_EQ(*rs.cell(0, 3).bytes, (Bytes{1, 2}));
  // The zeroblob bound with length 3 comes back as three real zero bytes.
  EXPECT_EQ(*rs.cell(0, 4).bytes, Bytes(3, 0));
  EXPECT_EQ(rs.cell(1, 0).integer, int64_t{1} << 40);
  EXPECT_EQ(rs.cell(1, 1).type, sqlclient::kNull);
  for (int c = 0; c < 5; ++c) EXPECT_EQ(rs.cell(2, c).type, sqlclient::kNull);
  db.finalize(sel);

  // The filter leaves out the row holding 2 to the power 40, which an int column cannot carry. The
  // IS NULL part is needed because NULL < 100 is not true in SQL.
  int32_t ints = prepareOk(db, conn, "SELECT i FROM t WHERE i < 100 OR i IS NULL ORDER BY rowid");
  sqlclient::Reply<std::optional<std::vector<int32_t>>> iv =
      db.queryIntColumn(ints, 10, -1);  // 291
  EXPECT_EQ(iv.code, kDone);
  // The NULL row comes back as -1, the substitute passed with the request.
  EXPECT_EQ(iv.value, (std::vector<int32_t>{7, -1}));
  db.finalize(ints);
  // No filter this time: the 64-bit variant carries the large value whole, and the NULL row
  // becomes the -9 passed as substitute.
  int32_t longs = prepareOk(db, conn, "SELECT i FROM t ORDER BY rowid");
  sqlclient::Reply<std::optional<std::vector<int64_t>>> lv =
      db.queryLongColumn(longs, 10, -9);  // 292
  EXPECT_EQ(lv.code, kDone);
  EXPECT_EQ(lv.value, (std::vector<int64_t>{7, int64_t{1} << 40, -9}));
  db.finalize(longs);

  int32_t bound = prepareOk(db, conn, "INSERT INTO t(i, s) VALUES(?, ?)");
  // Parameters are bound in the order they are added: 8 goes to i and "y" to s. The reply value is
  // the new rowid, 4, after the three rows already there.
  sqlclient::Reply<int64_t> row = db.execBound(bound, BoundParams().integer(8).text("y"));  // 293
  EXPECT_EQ(row.code, kOk);
  EXPECT_EQ(row.value, 4);
  db.finalize(bound);

  // Opens column b of rowid 1 for writing; that cell holds the bytes 1, 2 bound at the start.
  sqlclient::Reply<int32_t> blob = db.blobOpen(conn, "main", "t", "b", 1, 1);  // 283
  ASSERT_EQ(blob.code, kOk);
  EXPECT_EQ(db.blobBytes(blob.value).value, 2);                                 // 285
  // Write takes the bytes and then the offset, read takes the length and then the offset. Putting
  // 9 at offset 1 turns 1, 2 into 1, 9.
  EXPECT_EQ(db.blobWrite(blob.value, Bytes{9}, 1), kOk);                        // 287
  sqlclient::Reply<std::optional<Bytes>> read = db.blobRead(blob.value, 2, 0);  // 286
  EXPECT_EQ(read.code, kOk);
  EXPECT_EQ(read.value, (Bytes{1, 9}));
  // Must come before the connection is closed below: SQLite refuses to close a connection that
  // still has an open blob handle.
  EXPECT_EQ(db.blobClose(blob.value), kOk);  // 284

  sqlclient::Reply<std::optional<std::vector<int32_t>>> dbs = db.dbStatus(conn);  // 290
  EXPECT_EQ(dbs.code, kOk);
  ASSERT_TRUE(dbs.value);
  EXPECT_EQ(dbs.value->size(), 4u);
  sqlclient::Reply<std::optional<std::vector<int32_t>>> mem = db.memoryStatus();  // 282
  EXPECT_EQ(mem.code, kOk);
  ASSERT_TRUE(mem.value);
  // Fatal, since the next lines index up to entry 14.
  ASSERT_EQ(mem.value->size(), 15u);
  // Entry 13 is the number of open connections, here just the tour's own; other tests watch it
  // rise and fall with open and close.
  EXPECT_EQ((*mem.value)[13], 1);
  EXPECT_EQ((*mem.value)[14], 64);
  EXPECT_GT((*mem.value)[0], 0);

  EXPECT_EQ(db.attach(conn, "/media/mmc/other.db", "other", 0, std::nullopt), kOk);  // 289
  execOk(db, conn, "CREATE TABLE other.u(x)");
  // This is SQLite's text for a connection whose latest call succeeded, so it depends on the
  // statement before it having worked.
  EXPECT_EQ(db.errmsg(conn).value, std::string("not an error"));  // 263
  EXPECT_EQ(db.close(conn), kOk);                                 // 258

  // The tests with keys use lengths of 16, 24 and 32 bytes, one length per test.
  Bytes key(16, 0x5a);
  sqlclient::Reply<int32_t> keyed = db.openWithKey("/media/mmc/k.db", true, false, 0, key);  // 257
  EXPECT_EQ(keyed.code, kOk);
  execOk(db, keyed.value, "CREATE TABLE k(x)");
  EXPECT_EQ(db.close(keyed.value), kOk);
  EXPECT_EQ(db.releaseClients({7}), kOk);  // 294

  // Types outside the table are answered with an empty reply: an inline payload of zeros.
  for (uint16_t type : {255, 295}) {
    // The payload is client number 7 as four little-endian bytes. 255 and 295 lie directly outside
    // the range 256 to 294, which holds the 39 types.
    Bytes reply = db.raw(type, Bytes{7, 0, 0, 0});
    // The expected value takes its length from the reply, so this checks that the bytes are zero
    // and leaves the size to the next check.
    EXPECT_EQ(reply, Bytes(reply.size(), 0)) << type;
    EXPECT_LE(reply.size(), sqlclient::kInlinePayloadBytes) << type;
  }
}

// A 20-byte bound execution whose byte-array list claims two million entries reads past its end
// once per entry: the log gets the first such line and one line with the count of the others,
// not a line per entry.
TEST_F(Requests, AHugeCountInAShortRequestLogsItsReadsPastTheEndOnce) {
  // Encodes an int as four bytes, lowest first. Going through uint32_t keeps the shift well
  // defined for negative values; 2000000 is 0x1E8480 and becomes 80 84 1E 00.
  auto le32 = [](int32_t v) {
    Bytes b(4);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
    return b;
  };
  Bytes payload;
  // Five ints make the 20 bytes. The first is the client number and the last is the claimed count,
  // with no entry data after it.
  for (int32_t v : {7, 0, 0, 0, 2000000}) {
    Bytes b = le32(v);
    payload.insert(payload.end(), b.begin(), b.end());
  }
  ASSERT_EQ(payload.size(), 20u);
  // Sent raw so that the count can disagree with the data. The reply is not examined; the next
  // request shows that the service still answers.
  db.raw(293, payload);
  EXPECT_EQ(db.libversion().code, kOk);
  // The count line is written when the worker releases the payload, which may come after the
  // reply (and after the next request's reply, on another worker): wait for it.
  std::string log = run.process().logText();
  // Waits at most 500 times 10 ms, about five seconds, and stops as soon as the count line
  // appears.
  for (int i = 0; i < 500 && log.find(" further reads past end") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log = run.process().logText();
  }
  // A line per entry would mean two million lines, far above this 64 KiB bound.
  EXPECT_LT(log.size(), 65536u);
  size_t first = log.find("DataListReader: start of read is past end");
  size_t count = log.find(" further reads past end");
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(count, std::string::npos);
  // The count phrase is 23 characters long and itself contains "past end", so the search starts
  // beyond it to find a further line and not the same one.
  EXPECT_EQ(log.find("past end", count + 24), std::string::npos) << "one count line";
}

// What each request answers for handles that resolve to nothing.
TEST_F(Requests, HandlesThatDoNotResolveGetTheDocumentedAnswers) {
  int32_t conn = openDatabase(db, "stale.db");  // gives client 7 its mutex
  execOk(db, conn, "CREATE TABLE t(b BLOB)");
  // A handle that no open or prepare returned. The same number stands in for a connection, a
  // statement and a blob in the cases below.
  const int32_t bad = makeHandle(5, 50);
  // The lambdas capture by reference and run later, in table order, so bad and db must outlive the
  // table. Each reduces its reply to the result code; the accompanying values are checked after
  // the loop.
  const struct {
    const char* name;
    std::function<int32_t()> code;
    int32_t expected;
  } cases[] = {
      {"prepare", [&] { return db.prepare(bad, std::string("SELECT 1")).code; }, kMisuse},
      {"step", [&] { return db.step(bad); }, kMisuse},
      {"reset", [&] { return db.reset(bad); }, kOk},
      {"finalize", [&] { return db.finalize(bad); }, kOk},
      {"close", [&] { return db.close(bad); }, kOk},
      {"errmsg", [&] { return db.errmsg(bad).code; }, kOk},
      {"columnCount", [&] { return db.columnCount(bad).code; }, kOk},
      {"lastInsertRowid", [&] { return db.lastInsertRowid(bad).code; }, kMisuse},
      {"changes", [&] { return db.changes(bad).code; }, kMisuse},
      {"bindNull", [&] { return db.bindNull(bad, 1); }, kMisuse},
      {"bindInt", [&] { return db.bindInt(bad, 1, 1); }, kMisuse},
      {"bindInt64", [&] { return db.bindInt64(bad, 1, 1); }, kMisuse},
      {"bindDouble", [&] { return db.bindDouble(bad, 1, 1); }, kMisuse},
      {"bindZeroblob", [&] { return db.bindZeroblob(bad, 1, 1); }, kMisuse},
      {"bindBlob", [&] { return db.bindBlob(bad, 1, Bytes{1}); }, kMisuse},
      {"bindText", [&] { return db.bindText(bad, 1, std::string("a")); }, kMisuse},
      {"columnName", [&] { return db.columnName(bad, 0).code; }, kNoObject},
      {"bindParameterIndex", [&] { return db.bindParameterIndex(bad, std::string(":a")).code; },
       kOk},
      {"bindParameterCount", [&] { return db.bindParameterCount(bad).code; }, kOk},
      {"bindParameterName", [&] { return db.bindParameterName(bad, 1).code; }, kOk},
      {"clearAndReset", [&] { return db.clearAndReset(bad); }, kNoObject},
      {"query", [&] { return db.query(bad, 10, true).code; }, kOk},
      {"queryIntColumn", [&] { return db.queryIntColumn(bad, 10, 0).code; }, kNoObject},
      {"queryLongColumn", [&] { return db.queryLongColumn(bad, 10, 0).code; }, kNoObject},
      {"execBound with a kind", [&] { return db.execBound(bad, BoundParams().integer(1)).code; },
       kMisuse},
      {"execBound without kinds", [&] { return db.execBound(bad, BoundParams()).code; }, kMisuse},
      {"blobOpen", [&] { return db.blobOpen(bad, "main", "t", "b", 1, 0).code; }, kNoObject},
      {"blobClose", [&] { return db.blobClose(bad); }, kOk},
      {"blobBytes", [&] { return db.blobBytes(bad).code; }, kOk},
      {"blobRead", [&] { return db.blobRead(bad, 4, 0).code; }, kMisuse},
      {"blobWrite", [&] { return db.blobWrite(bad, Bytes{1}, 0); }, kMisuse},
      {"exec", [&] { return db.exec(bad, std::string("SELECT 1")); }, kNoObject},
      {"attach", [&] { return db.attach(bad, "/media/mmc/x.db", "x", 0, std::nullopt); },
       kNoObject},
      {"dbStatus", [&] { return db.dbStatus(bad).code; }, kNoObject},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the name tells which request
  // answered differently.
  for (const auto& c : cases) EXPECT_EQ(c.code(), c.expected) << c.name;

  // The values that come with those codes.
  EXPECT_EQ(db.prepare(bad, std::string("SELECT 1")).value, 0);
  // The same text SQLite gives for the message of a null connection; it does not mean that memory
  // ran out.
  EXPECT_EQ(db.errmsg(bad).value, std::string("out of memory"));
  EXPECT_EQ(db.columnCount(bad).value, 0);
  // -1 cannot be confused with a real answer of 0, which a valid connection can give before its
  // first insert.
  EXPECT_EQ(db.lastInsertRowid(bad).value, -1);
  EXPECT_EQ(db.changes(bad).value, -1);
  EXPECT_FALSE(db.columnName(bad, 0).value);
  EXPECT_EQ(db.bindParameterIndex(bad, std::string(":a")).value, 0);
  EXPECT_FALSE(db.bindParameterName(bad, 1).value);
  ResultSet rs = db.query(bad, 10, true);
  EXPECT_EQ(rs.rows, 0);
  // The lists are absent, which is different from being present and empty.
  EXPECT_FALSE(rs.names || rs.types || rs.integers || rs.byteArrays || rs.reals);
  EXPECT_FALSE(db.queryIntColumn(bad, 10, 0).value);
  EXPECT_EQ(db.execBound(bad, BoundParams().integer(1)).value, 0);
  EXPECT_EQ(db.blobOpen(bad, "main", "t", "b", 1, 0).value, 0);
  EXPECT_EQ(db.blobBytes(bad).value, 0);
  // The reply still has the requested length, filled with zeros, although the code is kMisuse. A
  // caller must check the code before using the bytes.
  EXPECT_EQ(db.blobRead(bad, 4, 0).value, Bytes(4, 0));
  EXPECT_FALSE(db.dbStatus(bad).value);
  // The connection itself was never disturbed.
  execOk(db, conn, "INSERT INTO t VALUES(x'01')");
}

// A request sent without the synchronous flag is not run and gets no reply.
TEST_F(Requests, AnAsynchronousStepDoesNothing) {
  int32_t conn = openDatabase(db, "async.db");
  execOk(db, conn, "CREATE TABLE t(x)");
  int32_t ins = prepareOk(db, conn, "INSERT INTO t VALUES(1)");
  // The payload is built by hand, client number first and then the statement handle, so that it
  // can be sent without waiting for a reply.
  sqlclient::PayloadWriter w;
  w.writeInt(db.clientId());
  w.writeInt(ins);
  // This result says nothing about whether the step ran; the row count below decides that.
  ASSERT_TRUE(run.process().bridge().sendAsync(sqlclient::kStep, w.bytes()));
  // A later synchronous request of the same client is answered, and nothing was inserted.
  EXPECT_EQ(column(conn, "SELECT count(*) FROM t"), (std::vector<std::string>{"0"}));
  // The same statement, sent synchronously, does insert. The count then goes from 0 to exactly 1;
  // had the earlier step run late, it would be 2, as the table has no constraint.
  EXPECT_EQ(db.step(ins), kDone);
  EXPECT_EQ(column(conn, "SELECT count(*) FROM t"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(db.finalize(ins), kOk);
  EXPECT_EQ(db.close(conn), kOk);
}

// Handles are looked up per client: client 7 gets the same codes for client 8's handles as for
// handles that do not exist.
TEST_F(Requests, AClientCannotUseAnotherClientsHandles) {
  SqlClient other = run.client(8);
  int32_t conn = openDatabase(other, "eight.db");
  execOk(other, conn, "CREATE TABLE t(x)");
  execOk(other, conn, "INSERT INTO t VALUES(1)");
  int32_t stmt = prepareOk(other, conn, "SELECT x FROM t");

  EXPECT_EQ(db.prepare(conn, std::string("SELECT 1")).code, kMisuse);
  // Refused before any SQL runs, so the single row stays in the table for the owner's step below.
  EXPECT_EQ(db.exec(conn, std::string("DELETE FROM t")), kNoObject);
  EXPECT_EQ(db.step(stmt), kMisuse);
  // Closing and finalizing someone else's handle finds nothing to close.
  EXPECT_EQ(db.close(conn), kOk);
  EXPECT_EQ(db.finalize(stmt), kOk);
  // The table has one row, so kRow proves several things at once: the DELETE did not run, the
  // foreign step did not advance the statement, and the foreign finalize left it alive.
  EXPECT_EQ(other.step(stmt), kRow);
  // Has to precede the close, which would answer 5 while the statement is open.
  EXPECT_EQ(other.finalize(stmt), kOk);
  EXPECT_EQ(other.exec(conn, std::string("SELECT x FROM t")), kDone);
  EXPECT_EQ(other.close(conn), kOk);
}

// A repeated close finds an unresolved handle and answers kOk, so kOk does not prove that a
// connection was open. Other requests do tell: exec on the closed handle gives kNoObject.
TEST_F(Requests, ClosingTwiceAnswersZeroBothTimes) {
  int32_t conn = openDatabase(db, "twice.db");
  EXPECT_EQ(db.close(conn), kOk);
  EXPECT_EQ(db.close(conn), kOk);
  EXPECT_EQ(db.exec(conn, std::string("SELECT 1")), kNoObject);
  int32_t again = openDatabase(db, "twice.db");
  // The new handle is equal as a whole number, not just in its slot. A handle must be forgotten
  // once closed, because the same number may later name a different connection.
  EXPECT_EQ(again, conn);  // the freed slot is reused lowest first
}

// SQLite refuses to close a connection with unfinished statements and answers 5, busy. The handle
// is gone all the same, so the close cannot be tried again through it; the statement keeps its own
// handle.
TEST_F(Requests, CloseRefusedWhileAStatementIsOpenStillReleasesTheHandle) {
  int32_t conn = openDatabase(db, "busy.db");
  int32_t stmt = prepareOk(db, conn, "SELECT 1");
  EXPECT_EQ(db.close(conn), 5);
  EXPECT_EQ(db.exec(conn, std::string("SELECT 1")), kNoObject);
  EXPECT_EQ(db.step(stmt), kRow);  // the statement and its connection live on
  EXPECT_EQ(db.finalize(stmt), kOk);
}

// Opens one connection more than a hundred and checks that handles from before and after the
// growth work side by side.
TEST_F(Requests, TheHundredAndFirstConnectionGrowsTheTable) {
  std::vector<int32_t> conns;
  for (int i = 0; i < 101; ++i) conns.push_back(openDatabase(db, "many.db"));
  // Fatal, because the lines below rely on the first and last handle being slots 0 and 100 of a
  // gapless run.
  for (int i = 0; i < 101; ++i) ASSERT_EQ(slotOf(conns[i]), static_cast<uint32_t>(i));
  EXPECT_EQ((*db.memoryStatus().value)[13], 101);
  execOk(db, conns[0], "CREATE TABLE t(x)");
  // The first connection created the table and the last one writes to it: both ends of the grown
  // table resolve and reach the same file.
  execOk(db, conns[100], "INSERT INTO t VALUES(100)");
  // A handle nobody was given still resolves to nothing after the growth.
  EXPECT_EQ(db.exec(makeHandle(5, 110), std::string("SELECT 1")), kNoObject);
  for (int32_t c : conns) EXPECT_EQ(db.close(c), kOk);
  // The count falls back from 101 to 0, so growing the table lost no connection on close.
  EXPECT_EQ((*db.memoryStatus().value)[13], 0);
}

// exec steps one statement until it finishes or fails. Success is kDone, not kOk, even for a
// SELECT, whose rows are passed over and not returned.
TEST_F(Requests, ExecRunsTheFirstStatementToItsEnd) {
  int32_t conn = openDatabase(db, "exec.db");
  execOk(db, conn, "CREATE TABLE t(x NOT NULL)");
  EXPECT_EQ(db.exec(conn, std::string("INSERT INTO t VALUES(1)")), kDone);
  // The extended code keeps the primary one in its low byte: 1299 is 5 * 256 + 19, where 19 is
  // SQLite's constraint error.
  EXPECT_EQ(db.exec(conn, std::string("INSERT INTO t VALUES(NULL)")), 1299);  // NOT NULL, extended
  EXPECT_EQ(db.exec(conn, std::string("INSERT INTO missing VALUES(1)")), kError);
  EXPECT_EQ(db.exec(conn, std::string("SELECT x FROM t")), kDone);
  // Text after the first statement is ignored without an error. Row 2 is inserted and row 3 is
  // not, as the next query confirms.
  EXPECT_EQ(db.exec(conn, std::string("INSERT INTO t VALUES(2); INSERT INTO t VALUES(3)")), kDone);
  EXPECT_EQ(column(conn, "SELECT x FROM t ORDER BY x"), (std::vector<std::string>{"1", "2"}));
  // Text holding just a comment compiles to no statement, so there is nothing to step and the
  // answer is kMisuse.
  EXPECT_EQ(db.exec(conn, std::string("  -- nothing\n")), kMisuse);
  EXPECT_EQ(db.close(conn), kOk);
}

// File and schema names reach SQLite as values, so quotes inside them stay ordinary characters.
TEST_F(Requests, AttachTakesAnyFileNameAsOneLiteral) {
  int32_t conn = openDatabase(db, "main.db");
  EXPECT_EQ(db.attach(conn, "/media/mmc/o'brien.db", "o'b", 0, std::nullopt), kOk);
  // In SQL the schema name needs double quotes, as an identifier containing an apostrophe.
  execOk(db, conn, "CREATE TABLE \"o'b\".t(x)");
  execOk(db, conn, "INSERT INTO \"o'b\".t VALUES('quoted')");
  // A name that tries to end its literal attaches a file of exactly that name.
  EXPECT_EQ(db.attach(conn, "/media/mmc/x.db' AS y; --", "z", 0, std::nullopt), kOk);
  std::vector<std::string> names;
  for (const auto& row : rows(db, conn, "PRAGMA database_list")) names.push_back(row.at(1));
  EXPECT_NE(std::find(names.begin(), names.end(), "o'b"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "z"), names.end());
  EXPECT_EQ(db.close(conn), kOk);

  // Opening the file by its own name proves that the row went to exactly that file and not to one
  // with a shortened or altered name.
  int32_t direct = openDatabase(db, "o'brien.db");
  EXPECT_EQ(column(direct, "SELECT x FROM t"), (std::vector<std::string>{"quoted"}));
  EXPECT_EQ(db.close(direct), kOk);
  // hostPath gives the place on the test machine that stands for the service's path, so the file
  // can be examined without the service.
  std::ifstream odd(run.hostPath("/media/mmc/x.db' AS y; --"));
  EXPECT_TRUE(odd.good());
}

TEST_F(Requests, AttachWithAKeyEncryptsTheAttachedFile) {
  const Bytes key(32, 0xc3);
  int32_t conn = openDatabase(db, "plain.db");
  EXPECT_EQ(db.attach(conn, "/media/mmc/vault.db", "vault", 0, key), kOk);
  execOk(db, conn, "CREATE TABLE vault.s(w TEXT)");
  // A distinctive word that would be easy to find in the file if the page were stored unencrypted.
  execOk(db, conn, "INSERT INTO vault.s VALUES('marzipan-marzipan')");
  // Detaching and closing come before the file is read, so that the search sees what was finally
  // written.
  execOk(db, conn, "DETACH DATABASE vault");
  EXPECT_EQ(db.close(conn), kOk);
  // An absent file would pass this search too; the keyed open and query below show that the file
  // exists and holds the row.
  EXPECT_EQ(fileText(run.hostPath("/media/mmc/vault.db")).find("marzipan"), std::string::npos);

  sqlclient::Reply<int32_t> keyed = db.openWithKey("/media/mmc/vault.db", false, true, 0, key);
  ASSERT_EQ(keyed.code, kOk);
  EXPECT_EQ(column(keyed.value, "SELECT w FROM s"),
            (std::vector<std::string>{"marzipan-marzipan"}));
  EXPECT_EQ(db.close(keyed.value), kOk);

  // Opening without the key succeeds because SQLite does not read the database until it is needed.
  // Preparing a query loads the schema, and there the encrypted header is rejected.
  sqlclient::Reply<int32_t> plain = db.open("/media/mmc/vault.db", false, true);
  ASSERT_EQ(plain.code, kOk);
  EXPECT_EQ(db.prepare(plain.value, std::string("SELECT w FROM s")).code, kNotADb);
  // The open did hand out a connection, so it has to be closed even though no query could run on
  // it.
  EXPECT_EQ(db.close(plain.value), kOk);
}

// The first 100 bytes of the file belong to someone else's data; the database starts after them.
// They must survive unchanged and unencrypted while the database part is encrypted.
TEST_F(Requests, OpenWithKeyKeepsTheBaseAreaInTheClear) {
  const std::string base(100, 'B');
  { std::ofstream(run.hostPath("/media/mmc/based.db"), std::ios::binary) << base; }
  const Bytes key(24, 0x11);
  sqlclient::Reply<int32_t> conn = db.openWithKey("/media/mmc/based.db", true, false, 100, key);
  ASSERT_EQ(conn.code, kOk);
  execOk(db, conn.value, "CREATE TABLE s(w TEXT)");
  execOk(db, conn.value, "INSERT INTO s VALUES('nutmeg-nutmeg-nutmeg')");
  EXPECT_EQ(db.close(conn.value), kOk);
  std::string file = fileText(run.hostPath("/media/mmc/based.db"));
  // Creating the database and writing to it left the prefix byte for byte as it was.
  EXPECT_EQ(file.substr(0, 100), base);
  EXPECT_EQ(file.find("nutmeg"), std::string::npos);
  // An unencrypted SQLite database begins with this text. Its absence shows that the database
  // header is encrypted as well as the row data.
  EXPECT_EQ(file.find("SQLite format 3"), std::string::npos);

  // Reopening takes the same base size and the same key as the first open.
  conn = db.openWithKey("/media/mmc/based.db", false, false, 100, key);
  ASSERT_EQ(conn.code, kOk);
  EXPECT_EQ(column(conn.value, "SELECT w FROM s"),
            (std::vector<std::string>{"nutmeg-nutmeg-nutmeg"}));
  EXPECT_EQ(db.close(conn.value), kOk);
}

// Statements whose parse recurses deeper than a request worker's stack holds (long sums, many-way
// compound selects, both at once, nested subqueries) answer an error; none ends the service, and
// the connection goes on answering.
TEST_F(Requests, DeepStatementsAnswerAnErrorInsteadOfEndingTheService) {
  int32_t conn = openDatabase(db, "deep.db");
  // Builds a sum with the given number of ones: 3 gives 1+1+1. SQLite nests such a sum to the
  // left, so depth grows with the number of terms.
  auto sum = [](int terms) {
    std::string text = "1";
    for (int i = 1; i < terms; ++i) text += "+1";
    return text;
  };
  struct Case {
    int sumTerms;
    int selects;
    int nesting;
  };
  // Sizes approach or reach SQLite's default limits of 1000 expression levels and 500 compound
  // terms, first one kind of depth at a time and then combined.
  const Case cases[] = {
      {700, 1, 0},   {999, 1, 0},   {1, 499, 0}, {1, 500, 0},
      {300, 300, 0}, {999, 499, 0}, {1, 1, 300}, {200, 1, 200},
  };
  for (const Case& c : cases) {
    // Adds the sizes of the current case to failure messages from this round of the loop.
    SCOPED_TRACE(std::to_string(c.sumTerms) + " terms, " + std::to_string(c.selects) +
                 " selects, " + std::to_string(c.nesting) + " subqueries");
    std::string first = sum(c.sumTerms);
    // Wraps the sum from the inside out: one term and two levels give (SELECT (SELECT 1)).
    for (int i = 0; i < c.nesting; ++i) first = "(SELECT " + first + ")";
    std::string sql = "SELECT " + first;
    // The sum stands in the first SELECT alone; the others add just compound depth. They have one
    // column each, as a compound needs equal column counts.
    for (int i = 1; i < c.selects; ++i) sql += " UNION ALL SELECT 1";
    sqlclient::Reply<int32_t> stmt = db.prepare(conn, sql);
    // Both answers are accepted here, since the point is that the service survives. A statement
    // that does compile must also run, which the branch below checks.
    EXPECT_TRUE(stmt.code == kOk || stmt.code == kError) << stmt.code;
    if (stmt.code == kOk) {
      EXPECT_EQ(db.step(stmt.value), kRow);
      EXPECT_EQ(db.finalize(stmt.value), kOk);
    }
    // Run after each case on the same connection, so a damaged connection or a dead service is
    // noticed at the size that caused it.
    EXPECT_EQ(column(conn, "SELECT 6*7"), std::vector<std::string>{"42"});
  }
  // Every build answers as the device, whose worker stack holds neither of these.
  EXPECT_EQ(db.prepare(conn, "SELECT " + sum(700)).code, kError);
  std::string compound = "SELECT 1";
  for (int i = 1; i < 499; ++i) compound += " UNION ALL SELECT 1";
  EXPECT_EQ(db.prepare(conn, compound).code, kError);
  EXPECT_EQ(db.close(conn), kOk);
}

TEST_F(Requests, OpenRefusesPathsOutsideTheMediaPartitionsAndMissingFiles) {
  sqlclient::Reply<int32_t> outside = db.open("/data/x.db", true, false);
  // The low byte holds the primary code; masking accepts whichever extended I/O error the service
  // reports.
  EXPECT_EQ(outside.code & 0xff, 10);  // an I/O error
  EXPECT_EQ(outside.value, 0);
  sqlclient::Reply<int32_t> missing = db.open("/media/mmc/none.db", false, true);
  // 14 is SQLite's code for a file that cannot be opened. This one is compared whole, without a
  // mask.
  EXPECT_EQ(missing.code, 14);
  EXPECT_EQ(missing.value, 0);
  EXPECT_EQ((*db.memoryStatus().value)[13], 0);  // nothing stayed open
}

// SQL text may run only the admitted pragmas (names compared exactly) and attach only memory.
TEST_F(Requests, TheAuthorizerAdmitsTwelvePragmasAndOnlyMemoryAttachments) {
  int32_t conn = openDatabase(db, "auth.db");
  execOk(db, conn, "CREATE TABLE t(x)");
  const struct {
    const char* sql;
    bool admitted;
  } pragmas[] = {
      {"PRAGMA synchronous", true},        {"PRAGMA journal_mode", true},
      {"PRAGMA user_version", true},       {"PRAGMA collation_list", true},
      {"PRAGMA database_list", true},      {"PRAGMA foreign_keys", true},
      {"PRAGMA freelist_count", true},     {"PRAGMA page_count", true},
      {"PRAGMA journal_size_limit", true}, {"PRAGMA integrity_check", true},
      {"PRAGMA quick_check", true},        {"PRAGMA compile_options", true},
      {"PRAGMA JOURNAL_MODE", false},      {"PRAGMA Journal_Mode", false},
      {"PRAGMA cache_size", false},        {"PRAGMA table_info(t)", false},
      {"PRAGMA writable_schema", false},
  };
  for (const auto& p : pragmas) {
    int32_t stmt = prepareOk(db, conn, p.sql);
    ResultSet rs = db.query(stmt, 1000, false);
    if (p.admitted) {
      EXPECT_EQ(rs.code, kDone) << p.sql;
      EXPECT_GE(rs.rows, 1) << p.sql;
    } else {
      // An ignored pragma compiles to nothing: no result columns, no rows, no error.
      EXPECT_EQ(db.columnCount(stmt).value, 0) << p.sql;
      EXPECT_EQ(rs.code, kOk) << p.sql;
      EXPECT_EQ(rs.rows, 0) << p.sql;
      EXPECT_EQ(db.step(stmt), kDone) << p.sql;
    }
    db.finalize(stmt);
  }

  execOk(db, conn, "PRAGMA user_version = 9");
  execOk(db, conn, "PRAGMA USER_VERSION = 3");  // ignored
  // Reading 9 and not 3 proves that the upper-case assignment had no effect, although it reported
  // success.
  EXPECT_EQ(column(conn, "PRAGMA user_version"), (std::vector<std::string>{"9"}));

  EXPECT_EQ(db.exec(conn, std::string("ATTACH DATABASE ':memory:' AS m")), kDone);
  EXPECT_EQ(db.exec(conn, std::string("ATTACH DATABASE '/media/mmc/f.db' AS f")), kAuth);
  // The memory name is compared exactly as well, so a different case counts as a file name and is
  // denied.
  EXPECT_EQ(db.exec(conn, std::string("ATTACH DATABASE ':MEMORY:' AS f")), kAuth);
  // The attach request switches the authorizer off only for its own statement.
  EXPECT_EQ(db.attach(conn, "/media/mmc/g.db", "g", 0, std::nullopt), kOk);
  EXPECT_EQ(db.exec(conn, std::string("ATTACH DATABASE '/media/mmc/f.db' AS f")), kAuth);
  EXPECT_EQ(db.exec(conn, std::string("PRAGMA cache_size = 10")), kDone);
  EXPECT_EQ(db.close(conn), kOk);
}

TEST_F(Requests, BlobsReadAndWriteUntilTheirHandleIsClosed) {
  int32_t conn = openDatabase(db, "blob.db");
  execOk(db, conn, "CREATE TABLE t(b BLOB)");
  // Blob handles cannot change a value's size, so the eight bytes are reserved when the row is
  // inserted.
  execOk(db, conn, "INSERT INTO t VALUES(zeroblob(8))");
  // There is no row 99: the open fails and the handle value is 0.
  sqlclient::Reply<int32_t> missing = db.blobOpen(conn, "main", "t", "b", 99, 1);
  EXPECT_EQ(missing.code, kError);
  EXPECT_EQ(missing.value, 0);
  sqlclient::Reply<int32_t> reader = db.blobOpen(conn, "main", "t", "b", 1, 0);
  ASSERT_EQ(reader.code, kOk);
  // 8 is SQLite's read-only error.
  EXPECT_EQ(db.blobWrite(reader.value, Bytes{1}, 0), 8);  // read-only blob handle
  EXPECT_EQ(db.blobClose(reader.value), 8);               // closing reports the handle's last error

  sqlclient::Reply<int32_t> blob = db.blobOpen(conn, "main", "t", "b", 1, 1);
  ASSERT_EQ(blob.code, kOk);
  EXPECT_EQ(db.blobBytes(blob.value).value, 8);
  // Two bytes at offset 6 fill positions 6 and 7, the last of the eight, so this is the highest
  // offset that still fits them.
  EXPECT_EQ(db.blobWrite(blob.value, Bytes{0xde, 0xad}, 6), kOk);
  // Three bytes from offset 5 give one untouched zero and then the two written bytes.
  EXPECT_EQ(db.blobRead(blob.value, 3, 5).value, (Bytes{0, 0xde, 0xad}));
  // Past the end: an error and as many zero bytes as were asked for.
  sqlclient::Reply<std::optional<Bytes>> past = db.blobRead(blob.value, 4, 6);
  EXPECT_EQ(past.code, kError);
  EXPECT_EQ(past.value, Bytes(4, 0));
  // Three bytes at offset 6 would reach 9 in a value of 8. The whole write is refused; the final
  // hex check shows that not even the first two were stored.
  EXPECT_EQ(db.blobWrite(blob.value, Bytes(3, 1), 6), kError);
  // Errors for a bad range do not carry over to close, unlike the read-only error above.
  EXPECT_EQ(db.blobClose(blob.value), kOk);

  // The closed handle is stale now.
  EXPECT_EQ(db.blobBytes(blob.value).value, 0);
  EXPECT_EQ(db.blobRead(blob.value, 2, 0).code, kMisuse);
  EXPECT_EQ(db.blobWrite(blob.value, Bytes{1}, 0), kMisuse);
  EXPECT_EQ(db.blobClose(blob.value), kOk);
  // Six zero bytes and DE AD: the one valid write is there and nothing from the failed ones.
  EXPECT_EQ(column(conn, "SELECT hex(b) FROM t"), (std::vector<std::string>{"000000000000DEAD"}));
  EXPECT_EQ(db.close(conn), kOk);
}

// A negative length must fail without data and leave the handle working.
TEST_F(Requests, NegativeBlobReadLengthReadsNothing) {
  int32_t conn = openDatabase(db, "neg.db");
  execOk(db, conn, "CREATE TABLE t(b BLOB)");
  execOk(db, conn, "INSERT INTO t VALUES(x'0102')");
  sqlclient::Reply<int32_t> blob = db.blobOpen(conn, "main", "t", "b", 1, 0);
  ASSERT_EQ(blob.code, kOk);
  sqlclient::Reply<std::optional<Bytes>> r = db.blobRead(blob.value, -1, 0);
  EXPECT_NE(r.code, kOk);
  // Accepts both an absent and an empty byte array; what matters is that no bytes are returned.
  EXPECT_TRUE(!r.value || r.value->empty());
  EXPECT_EQ(db.blobRead(blob.value, 2, 0).value, (Bytes{1, 2}));  // still usable
  EXPECT_EQ(db.blobClose(blob.value), kOk);
  EXPECT_EQ(db.close(conn), kOk);
}

TEST_F(Requests, StatusRequests) {
  // 265 and 279 work before any client has made a request: this is the run's first request.
  EXPECT_EQ(db.status(0, false).code, kOk);
  // 99 is not a counter SQLite knows. The test asks just for a failure, without fixing its code.
  sqlclient::Reply<sqlclient::StatusValues> bad = db.status(99, false);
  EXPECT_NE(bad.code, kOk);
  int32_t conn = openDatabase(db, "status.db");
  sqlclient::Reply<std::optional<std::vector<int32_t>>> st = db.dbStatus(conn);
  EXPECT_EQ(st.code, kOk);
  ASSERT_TRUE(st.value);
  EXPECT_EQ(st.value->size(), 4u);
  EXPECT_EQ(db.close(conn), kOk);
  // Once closed, the handle gives neither a code of success nor a list, while the global status
  // requests need no connection.
  EXPECT_EQ(db.dbStatus(conn).code, kNoObject);
  EXPECT_FALSE(db.dbStatus(conn).value);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(db.memoryStatus().value->at(14), 64);
}

TEST_F(Requests, ReleaseClosesEverythingOfTheListedClients) {
  // A second client in the same service, so the release can be checked for what it removes and for
  // what it leaves alone.
  SqlClient three = run.client(3);
  int32_t conn = openDatabase(three, "three.db");
  execOk(three, conn, "CREATE TABLE t(b BLOB)");
  execOk(three, conn, "INSERT INTO t VALUES(x'00')");
  int32_t stmt = prepareOk(three, conn, "SELECT b FROM t");
  // Client 3 now holds a connection, a statement and a blob at once. A plain close would be
  // refused in this state, so the release has to deal with the dependents too.
  sqlclient::Reply<int32_t> blob = three.blobOpen(conn, "main", "t", "b", 1, 0);
  ASSERT_EQ(blob.code, kOk);
  int32_t mine = openDatabase(db, "seven.db");
  EXPECT_EQ((*db.memoryStatus().value)[13], 2);

  // The list may name a client twice, or one that made no request, and still answers kOk.
  EXPECT_EQ(db.releaseClients({3, 3, 99}), kOk);
  // One of the two connections is gone; the remaining one belongs to client 7.
  EXPECT_EQ((*db.memoryStatus().value)[13], 1);
  // The statement, blob and connection handles now give the answers of handles that resolve to
  // nothing.
  EXPECT_EQ(three.step(stmt), kMisuse);
  EXPECT_EQ(three.blobBytes(blob.value).value, 0);
  EXPECT_EQ(three.prepare(conn, std::string("SELECT 1")).code, kMisuse);
  // Client 7 is untouched; client 3 starts afresh.
  execOk(db, mine, "CREATE TABLE t(x)");
  int32_t again = openDatabase(three, "three.db");
  // Release drops handles, not data: the row inserted before it is still in the file.
  EXPECT_EQ(column(three, again, "SELECT hex(b) FROM t"), (std::vector<std::string>{"00"}));
  EXPECT_EQ(three.close(again), kOk);
  EXPECT_EQ(db.close(mine), kOk);
}

}  // namespace
}  // namespace e2e
