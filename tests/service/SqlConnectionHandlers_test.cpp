/*
 * Checks the requests that open and close connections, prepare and step statements, bind
 * parameters, and read names, counts and messages. An object is found by handle, owning client and
 * epoch tag together; when any of these does not match, the handler answers much as SQLite does
 * for a null object. The tests send requests through the handlers and often look at the raw SQLite
 * object behind a handle to confirm the effect. Order matters in many of them, since a statement
 * must be reset before it is bound again, and a connection closed before its statements answers
 * busy.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "service/SqlAuthorizer.h"
#include "service/SqlHandlers.h"
#include "tests/service/SqlServiceFixture.h"
#include "tests/support/LogCapture.h"
#include "util/Log.h"

namespace {

using sqltest::SqlServiceTest;

// Points into the string without copying. A literal argument creates a temporary that lives until
// the end of the full expression, which is long enough for a handler call but not for a stored
// pointer.
const uint8_t* bytesOf(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}
// Counts bytes, not characters, which matters for UTF-8 text.
int32_t sizeOf(const std::string& text) { return static_cast<int32_t>(text.size()); }

class ConnectionTest : public SqlServiceTest {};

// With epoch 5 the top byte is 05 and the low part counts slots from 0, so two opens give
// 0x05000000 and 0x05000001.
TEST_F(ConnectionTest, OpenGivesTaggedHandlesInSlotOrder) {
  Handle first = open("a.db");
  Handle second = open("b.db");
  EXPECT_EQ(static_cast<uint32_t>(first), 0x05000000u);
  EXPECT_EQ(static_cast<uint32_t>(second), 0x05000001u);
  EXPECT_EQ(service_.getConnectionTable().liveCount(), 2);
  EXPECT_NE(connectionOf(first), nullptr);
}

// All cases name the same file, which must stay missing: if one of them created it, a later open
// could succeed. A failed open must also overwrite the preset -1 with 0 and occupy no slot.
TEST_F(ConnectionTest, FailedOpensAnswerSqlitesCodeAndLeaveNoConnection) {
  struct Case {
    const char* what;
    bool create;
    bool readOnly;
    int32_t code;
  };
  const Case cases[] = {
      {"read-only open of a missing file", false, true, SQLITE_CANTOPEN},
      {"read-write open of a missing file", false, false, SQLITE_CANTOPEN},
      // The flags reach SQLite unchanged; it refuses this combination.
      {"create and read-only together", true, true, SQLITE_MISUSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Handle connection = -1;
    EXPECT_EQ(sqliteOpenHandler(service_, kClient, device_.path("missing.db").c_str(), c.create,
                                c.readOnly, &connection),
              c.code);
    EXPECT_EQ(connection, 0);
    EXPECT_EQ(service_.getConnectionTable().liveCount(), 0);
  }
}

TEST_F(ConnectionTest, ConnectionsAnswerExtendedCodesAndKeepTemporaryStorageInMemory) {
  Handle connection = open("codes.db");
  ASSERT_EQ(exec(connection, "CREATE TABLE t (k INTEGER PRIMARY KEY, v UNIQUE)"), SQLITE_DONE);
  ASSERT_EQ(exec(connection, "INSERT INTO t (v) VALUES (1)"), SQLITE_DONE);
  // The extended code tells a unique violation from other constraint failures; without extended
  // codes the answer would be the plain SQLITE_CONSTRAINT.
  EXPECT_EQ(exec(connection, "INSERT INTO t (v) VALUES (1)"), SQLITE_CONSTRAINT_UNIQUE);

  // The authorizer ignores a temp_store pragma from SQL text; read the setting behind its back.
  sqlite3* db = connectionOf(connection);
  sqlite3_set_authorizer(db, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA temp_store", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 2);  // MEMORY
  sqlite3_finalize(stmt);
  sqlite3_set_authorizer(db, sqliteAuthorizer, nullptr);
}

TEST_F(ConnectionTest, ClosingTwiceAnswersZeroTheSecondTime) {
  Handle connection = open("close.db");
  EXPECT_EQ(sqliteCloseHandler(service_, kClient, connection), SQLITE_OK);
  EXPECT_EQ(service_.getConnectionTable().liveCount(), 0);
  // The slot is already empty, so this is handled like closing a null connection, which SQLite
  // accepts as harmless.
  EXPECT_EQ(sqliteCloseHandler(service_, kClient, connection), SQLITE_OK);
  // A client that never made a request has no mutex: answered at once.
  EXPECT_EQ(sqliteCloseHandler(service_, 42, connection), SQLITE_OK);
  // Answering an unknown client must not create an entry for it, or stray closes would pile up
  // client state.
  EXPECT_FALSE(service_.hasClient(42));
}

TEST_F(ConnectionTest, ARefusedCloseStillReleasesTheHandle) {
  Handle connection = open("busy.db");
  Handle statement = prepare(connection, "SELECT 1");
  // Fetched before the close, because afterwards the handle no longer leads to the connection. It
  // is compared below with the connection the statement still reports.
  sqlite3* db = connectionOf(connection);
  // The caller sees SQLITE_BUSY, yet the handle is gone and cannot be closed again. Retrying the
  // close would answer OK without doing anything.
  EXPECT_EQ(sqliteCloseHandler(service_, kClient, connection), SQLITE_BUSY);
  EXPECT_EQ(connectionOf(connection), nullptr);
  EXPECT_EQ(service_.getConnectionTable().liveCount(), 0);
  // The statement still runs; finalizing it frees the connection (a leak shows in the
  // sanitizer build).
  EXPECT_EQ(sqliteStepHandler(service_, kClient, statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_db_handle(statementOf(statement)), db);
  EXPECT_EQ(sqliteFinalizeHandler(service_, kClient, statement), SQLITE_OK);
}

// Client 8 owns both objects and client 7 uses the same handle values. Handles are looked up per
// client, so knowing a number does not give access to the object.
TEST_F(ConnectionTest, AnotherClientsHandleDoesNotResolve) {
  Handle connection = open("foreign.db", 8);
  Handle statement = prepare(connection, "SELECT 1", 8);
  Handle stolen = -1;
  EXPECT_EQ(sqlitePrepareHandler(service_, 7, connection, bytesOf("SELECT 1"), 8, &stolen),
            SQLITE_MISUSE);
  EXPECT_EQ(stolen, 0);
  EXPECT_EQ(sqliteStepHandler(service_, 7, statement), SQLITE_MISUSE);
  // Closing another client's handle finds no owner entry and leaves the object alone.
  EXPECT_EQ(sqliteCloseHandler(service_, 7, connection), SQLITE_OK);
  EXPECT_EQ(sqliteFinalizeHandler(service_, 7, statement), SQLITE_OK);
  // The owner can still step its statement, which shows that the OK given to client 7 did not mean
  // anything was finalized.
  EXPECT_EQ(sqliteStepHandler(service_, 8, statement), SQLITE_ROW);
}

TEST_F(ConnectionTest, PrepareCompilesOnlyTheFirstStatement) {
  Handle connection = open("prepare.db");
  Handle statement = prepare(connection, "CREATE TABLE t (x); CREATE TABLE u (y)");
  EXPECT_EQ(sqliteStepHandler(service_, kClient, statement), SQLITE_DONE);
  // Each created table adds a row to sqlite_master, so 1 means that only t exists and the text
  // after the first semicolon was dropped.
  Handle check = prepare(connection, "SELECT count(*) FROM sqlite_master");
  ASSERT_EQ(sqliteStepHandler(service_, kClient, check), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statementOf(check), 0), 1);
}

// SQLite compiles a lone comment successfully but yields no statement. The prepare therefore
// succeeds, while nothing enters the statement table and stepping the handle is misuse.
TEST_F(ConnectionTest, PrepareOfNoStatementGivesAHandleWithoutObject) {
  Handle connection = open("blank.db");
  Handle statement = prepare(connection, "   -- nothing here\n");
  EXPECT_EQ(statementOf(statement), nullptr);
  EXPECT_EQ(sqliteStepHandler(service_, kClient, statement), SQLITE_MISUSE);
  EXPECT_EQ(service_.getStatementTable().liveCount(), 0);
}

TEST_F(ConnectionTest, PrepareFailuresAnswerTheCodeAndHandleZero) {
  Handle connection = open("bad.db");
  Handle statement = -1;
  EXPECT_EQ(sqlitePrepareHandler(service_, kClient, connection, bytesOf("SELEC 1"), 7, &statement),
            SQLITE_ERROR);
  EXPECT_EQ(statement, 0);
  ReplyString message;
  // A failed prepare leaves no statement to ask, so the explanation has to be fetched from the
  // connection, before another request on it replaces the message.
  EXPECT_EQ(sqliteErrmsgHandler(service_, kClient, connection, &message), SQLITE_OK);
  EXPECT_STREQ(message.get(), "near \"SELEC\": syntax error");
  // Absent SQL text.
  EXPECT_EQ(sqlitePrepareHandler(service_, kClient, connection, nullptr, -1, &statement),
            SQLITE_MISUSE);
}

// What a handle that does not resolve answers, request by request.
TEST_F(ConnectionTest, StaleHandlesAnswerAsSqliteAnswersANullObject) {
  const Handle stale = static_cast<Handle>(0x06000000);  // another epoch's tag
  qjtest::LogCapture log;
  // The messages checked below are logged at level 2, so the level is raised before the requests
  // are made. It is set back to 0 at the end so that the setting does not carry over.
  setLogLevel(3);
  int32_t count = -1;
  int64_t rowId = 0;
  ReplyString text;
  Handle statement = -1;

  EXPECT_EQ(sqlitePrepareHandler(service_, kClient, stale, bytesOf("SELECT 1"), 8, &statement),
            SQLITE_MISUSE);
  EXPECT_EQ(sqliteStepHandler(service_, kClient, stale), SQLITE_MISUSE);
  EXPECT_EQ(sqliteResetHandler(service_, kClient, stale), SQLITE_OK);
  EXPECT_EQ(sqliteFinalizeHandler(service_, kClient, stale), SQLITE_OK);
  EXPECT_EQ(sqliteCloseHandler(service_, kClient, stale), SQLITE_OK);
  EXPECT_EQ(sqliteErrmsgHandler(service_, kClient, stale, &text), SQLITE_OK);
  // This is the text SQLite itself gives for a null connection; it does not mean that memory ran
  // out.
  EXPECT_STREQ(text.get(), "out of memory");
  EXPECT_EQ(sqliteColumnCountHandler(service_, kClient, stale, &count), SQLITE_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(sqliteLastInsertRowidHandler(service_, kClient, stale, &rowId), SQLITE_MISUSE);
  // Row id and change count answer misuse together with -1, so a caller that looks only at the
  // value cannot take it for a real result. The column count request above had left 0 in count,
  // which means the -1 below was written by the handler.
  EXPECT_EQ(rowId, -1);
  EXPECT_EQ(sqliteChangesHandler(service_, kClient, stale, &count), SQLITE_MISUSE);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(sqliteBindNullHandler(service_, kClient, stale, 1), SQLITE_MISUSE);
  EXPECT_EQ(sqliteBindIntHandler(service_, kClient, stale, 1, 5), SQLITE_MISUSE);
  EXPECT_EQ(sqliteBindInt64Handler(service_, kClient, stale, 1, 5), SQLITE_MISUSE);
  EXPECT_EQ(sqliteBindDoubleHandler(service_, kClient, stale, 1, 0.5), SQLITE_MISUSE);
  EXPECT_EQ(sqliteBindZeroblobHandler(service_, kClient, stale, 1, 4), SQLITE_MISUSE);
  EXPECT_EQ(sqliteBindBlobHandler(service_, kClient, stale, 1, bytesOf("ab"), 2), SQLITE_MISUSE);
  EXPECT_EQ(sqliteBindTextHandler(service_, kClient, stale, 1, bytesOf("ab"), 2), SQLITE_MISUSE);
  EXPECT_EQ(sqliteBindParameterIndexHandler(service_, kClient, stale, ":a", &count), SQLITE_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(sqliteBindParameterCountHandler(service_, kClient, stale, &count), SQLITE_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(sqliteBindParameterNameHandler(service_, kClient, stale, 1, &text), SQLITE_OK);
  // The variable still held the error message from above, so null shows that the handler clears an
  // earlier text.
  EXPECT_EQ(text.get(), nullptr);

  // This request and the clear-and-reset below differ from the rest: they answer 1 and log a
  // message naming the handler. A plain reset of the same handle answered OK.
  EXPECT_EQ(sqliteColumnNameHandler(service_, kClient, stale, 0, &text), 1);
  EXPECT_EQ(text.get(), nullptr);
  EXPECT_EQ(sqliteClearAndResetHandler(service_, kClient, stale), 1);
  EXPECT_TRUE(log.contains(
      std::string("sqliteColumnNameHandler: null statement pointer due to stale handle.")));
  EXPECT_TRUE(log.contains(
      std::string("sqliteClearAndResetHandler: null statement pointer due to stale handle.")));
  // Only the lines about the null pointer are held to level 2; other lines captured meanwhile may
  // have any level.
  for (const auto& line : log.lines()) {
    if (line.text.find("null statement pointer") != std::string::npos) {
      EXPECT_EQ(line.level, 2u);
    }
  }
  setLogLevel(0);
}

TEST_F(ConnectionTest, ColumnNameOfAFinalizedStatementAnswersOne) {
  Handle connection = open("names.db");
  Handle statement = prepare(connection, "SELECT 1 AS one, 2 AS two");
  ReplyString name;
  EXPECT_EQ(sqliteColumnNameHandler(service_, kClient, statement, 1, &name), SQLITE_OK);
  EXPECT_STREQ(name.get(), "two");
  // The columns are 0 and 1, so 2 is out of range. On a live statement that is still OK, with the
  // old name replaced by null; only a statement that no longer exists makes the answer 1.
  EXPECT_EQ(sqliteColumnNameHandler(service_, kClient, statement, 2, &name), SQLITE_OK);
  EXPECT_EQ(name.get(), nullptr);
  ASSERT_EQ(sqliteFinalizeHandler(service_, kClient, statement), SQLITE_OK);
  EXPECT_EQ(sqliteColumnNameHandler(service_, kClient, statement, 0, &name), 1);
}

TEST_F(ConnectionTest, RowIdAndChangesOfTheConnection) {
  Handle connection = open("rowid.db");
  ASSERT_EQ(exec(connection, "CREATE TABLE t (x)"), SQLITE_DONE);
  ASSERT_EQ(exec(connection, "INSERT INTO t VALUES (1), (2), (3)"), SQLITE_DONE);
  int64_t rowId = 0;
  int32_t changes = 0;
  EXPECT_EQ(sqliteLastInsertRowidHandler(service_, kClient, connection, &rowId), SQLITE_OK);
  // One insert adds three rows: the row id is that of the last, and the change count covers all
  // rows of the statement.
  EXPECT_EQ(rowId, 3);
  EXPECT_EQ(sqliteChangesHandler(service_, kClient, connection, &changes), SQLITE_OK);
  EXPECT_EQ(changes, 3);
}

// Each bind request, read back through the bound parameter.
TEST_F(ConnectionTest, BindsReachTheParameter) {
  Handle connection = open("bind.db");
  // The three uses of ?1 are one parameter, so a single bind feeds every column. Column 1 then
  // names the stored type and column 2 its length, which SQLite counts in bytes for blobs and in
  // characters for everything else.
  Handle statement = prepare(connection, "SELECT ?1, typeof(?1), length(?1)");
  sqlite3_stmt* stmt = statementOf(statement);
  const std::string text = "h\xC3\xA9llo";
  // One way of binding and what SQLite should then report. A length of -1 means that length() must
  // itself be null, as it is for a null value.
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below may not capture anything. They pass client 8
    // literally, which has to be the client that owns the statement, or the handle would not
    // resolve.
    int32_t (*bind)(SqlServiceTest*, SqlServiceClients&, Handle);
    const char* type;
    int length;
  };
  // Static, because lambdas without captures can read it while they could not read the local text.
  static std::string kText;
  kText = text;
  const Case cases[] = {
      {"null",
       [](SqlServiceTest*, SqlServiceClients& s, Handle h) {
         return sqliteBindNullHandler(s, 8, h, 1);
       },
       "null", -1},
      {"int",
       [](SqlServiceTest*, SqlServiceClients& s, Handle h) {
         // The length of a number is that of its text form: "-7" has two characters.
         return sqliteBindIntHandler(s, 8, h, 1, -7);
       },
       "integer", 2},
      {"int64",
       [](SqlServiceTest*, SqlServiceClients& s, Handle h) {
         // 1 << 40 is 1099511627776, which has 13 digits and does not fit in 32 bits, so a
         // shortened value would change the length.
         return sqliteBindInt64Handler(s, 8, h, 1, INT64_C(1) << 40);
       },
       "integer", 13},
      {"double",
       [](SqlServiceTest*, SqlServiceClients& s, Handle h) {
         return sqliteBindDoubleHandler(s, 8, h, 1, 2.5);
       },
       "real", 3},
      {"zeroblob",
       [](SqlServiceTest*, SqlServiceClients& s, Handle h) {
         return sqliteBindZeroblobHandler(s, 8, h, 1, 9);
       },
       "blob", 9},
      {"blob",
       [](SqlServiceTest*, SqlServiceClients& s, Handle h) {
         // The leading zero byte would end a C string at once; a length of 3 shows that the given
         // size is what counts.
         static const uint8_t kBlob[] = {0, 1, 2};
         return sqliteBindBlobHandler(s, 8, h, 1, kBlob, 3);
       },
       "blob", 3},
      {"empty blob",
       [](SqlServiceTest*, SqlServiceClients& s, Handle h) {
         // A null pointer with length 0 is an empty value, while length -1 is an absent one.
         // SQLite would bind null for any null pointer, so the handler has to tell the two apart.
         // The text cases follow the same rule.
         return sqliteBindBlobHandler(s, 8, h, 1, nullptr, 0);
       },
       "blob", 0},
      {"absent blob",
       [](SqlServiceTest*, SqlServiceClients& s, Handle h) {
         return sqliteBindBlobHandler(s, 8, h, 1, nullptr, -1);
       },
       "null", -1},
      {"text in UTF-8",
       [](SqlServiceTest*, SqlServiceClients& s, Handle h) {
         // The text is six bytes long but has five characters, because é takes two bytes. The
         // expected 5 shows that the bytes were taken as UTF-8.
         return sqliteBindTextHandler(s, 8, h, 1, bytesOf(kText), sizeOf(kText));
       },
       "text", 5},
      {"empty text",
       [](SqlServiceTest*, SqlServiceClients& s, Handle h) {
         return sqliteBindTextHandler(s, 8, h, 1, nullptr, 0);
       },
       "text", 0},
      {"absent text",
       [](SqlServiceTest*, SqlServiceClients& s, Handle h) {
         return sqliteBindTextHandler(s, 8, h, 1, nullptr, -1);
       },
       "null", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case left the statement on a row, where a bind would be refused. Resetting
    // keeps the old binding, which the next bind then replaces.
    ASSERT_EQ(sqliteResetHandler(service_, kClient, statement), SQLITE_OK);
    ASSERT_EQ(c.bind(this, service_, statement), SQLITE_OK);
    ASSERT_EQ(sqliteStepHandler(service_, kClient, statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)), c.type);
    if (c.length < 0) {
      EXPECT_EQ(sqlite3_column_type(stmt, 2), SQLITE_NULL);
    } else {
      EXPECT_EQ(sqlite3_column_int(stmt, 2), c.length);
    }
  }
  ASSERT_EQ(sqliteResetHandler(service_, kClient, statement), SQLITE_OK);
  // Parameters are numbered from 1 and the statement has only ?1, so index 2 is out of range.
  EXPECT_EQ(sqliteBindIntHandler(service_, kClient, statement, 2, 1), SQLITE_RANGE);
  // A statement that is running takes no bindings.
  ASSERT_EQ(sqliteStepHandler(service_, kClient, statement), SQLITE_ROW);
  EXPECT_EQ(sqliteBindIntHandler(service_, kClient, statement, 1, 1), SQLITE_MISUSE);
}

TEST_F(ConnectionTest, ParameterNamesIndexesAndCount) {
  Handle connection = open("params.db");
  // The parameters are numbered in order of appearance: :a is 1, the bare ? is 2 and @c is 3.
  Handle statement = prepare(connection, "SELECT :a, ?, @c");
  int32_t value = -1;
  ReplyString name;
  EXPECT_EQ(sqliteBindParameterCountHandler(service_, kClient, statement, &value), SQLITE_OK);
  EXPECT_EQ(value, 3);
  // The name is looked up together with its prefix character.
  EXPECT_EQ(sqliteBindParameterIndexHandler(service_, kClient, statement, "@c", &value), SQLITE_OK);
  EXPECT_EQ(value, 3);
  // An unknown name is not an error. Index 0 says it was not found, which is unambiguous because
  // real indexes start at 1.
  EXPECT_EQ(sqliteBindParameterIndexHandler(service_, kClient, statement, ":zz", &value),
            SQLITE_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(sqliteBindParameterIndexHandler(service_, kClient, statement, nullptr, &value),
            SQLITE_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(sqliteBindParameterNameHandler(service_, kClient, statement, 1, &name), SQLITE_OK);
  EXPECT_STREQ(name.get(), ":a");
  // A bare ? has no name, so the answer is OK with a null text, replacing the :a from before.
  EXPECT_EQ(sqliteBindParameterNameHandler(service_, kClient, statement, 2, &name), SQLITE_OK);
  EXPECT_EQ(name.get(), nullptr);
  int32_t columns = 0;
  EXPECT_EQ(sqliteColumnCountHandler(service_, kClient, statement, &columns), SQLITE_OK);
  EXPECT_EQ(columns, 3);
}

TEST_F(ConnectionTest, ClearAndResetDropsTheBindings) {
  Handle connection = open("clear.db");
  Handle statement = prepare(connection, "SELECT ?1");
  ASSERT_EQ(sqliteBindIntHandler(service_, kClient, statement, 1, 5), SQLITE_OK);
  ASSERT_EQ(sqliteStepHandler(service_, kClient, statement), SQLITE_ROW);
  // A plain reset would keep the 5. This request also makes the statement ready to run, so the
  // next step needs no separate reset and returns null.
  EXPECT_EQ(sqliteClearAndResetHandler(service_, kClient, statement), SQLITE_OK);
  ASSERT_EQ(sqliteStepHandler(service_, kClient, statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_type(statementOf(statement), 0), SQLITE_NULL);
}

TEST_F(ConnectionTest, LibraryVersionIsTheInstalledOne) {
  ReplyString version;
  EXPECT_EQ(sqliteLibversionHandler(&version), SQLITE_OK);
  EXPECT_STREQ(version.get(), sqlite3_libversion());
  // The version request takes no service or client, so it cannot leave an entry behind.
  EXPECT_FALSE(service_.hasClient(kClient));
}

TEST_F(ConnectionTest, HandlesOfOtherEpochsDoNotResolve) {
  struct Case {
    int32_t epoch;
    uint32_t topByte;
  };
  // Only the low byte of the epoch reaches the handle: 256 gives 0 and -1 gives 255. Epochs such
  // as 200 set the top bit and make the handle negative, hence the unsigned cast before the shift
  // below.
  for (Case c : {Case{5, 5}, Case{200, 200}, Case{256, 0}, Case{0, 0}, Case{-1, 255}}) {
    SCOPED_TRACE(c.epoch);
    SqlServiceState service(c.epoch);
    Handle connection = -1;
    ASSERT_EQ(
        sqliteOpenHandler(service, 1, device_.path("epoch.db").c_str(), true, false, &connection),
        SQLITE_OK);
    EXPECT_EQ(static_cast<uint32_t>(connection) >> 24, c.topByte);
    Handle statement = -1;
    EXPECT_EQ(sqlitePrepareHandler(service, 1, connection, bytesOf("SELECT 1"), 8, &statement),
              SQLITE_OK);
    // The same handle value in a service of another epoch's low byte does not resolve there.
    EXPECT_EQ(service_.getConnectionTable().lookup(1, connection), nullptr);
    // The id of the client to release, passed as a list of one. This frees the connection and the
    // statement, neither of which was closed, before the local service goes out of scope.
    int32_t released = 1;
    sqliteReleaseClientsHandler(service, &released, 1);
  }
}

}  // namespace
