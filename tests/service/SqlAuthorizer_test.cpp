#include "service/SqlAuthorizer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "service/SqlHandlers.h"
#include "tests/service/SqlServiceFixture.h"

namespace {

TEST(SqlAuthorizerTest, PragmasAreComparedByteForByte) {
  struct Case {
    const char* name;
    int answer;
  };
  // The ignored names include near misses: other letter case, a trailing space and a name one
  // letter short. They rule out matching that folds case or compares only a prefix.
  const Case cases[] = {
      {"synchronous", SQLITE_OK},
      {"journal_mode", SQLITE_OK},
      {"user_version", SQLITE_OK},
      {"collation_list", SQLITE_OK},
      {"compile_options", SQLITE_OK},
      {"database_list", SQLITE_OK},
      {"foreign_keys", SQLITE_OK},
      {"freelist_count", SQLITE_OK},
      {"page_count", SQLITE_OK},
      {"journal_size_limit", SQLITE_OK},
      {"integrity_check", SQLITE_OK},
      {"quick_check", SQLITE_OK},
      {"JOURNAL_MODE", SQLITE_IGNORE},
      {"Synchronous", SQLITE_IGNORE},
      {"cache_size", SQLITE_IGNORE},
      {"temp_store", SQLITE_IGNORE},
      {"journal_mode ", SQLITE_IGNORE},
      {"page_coun", SQLITE_IGNORE},
      {"", SQLITE_IGNORE},
      {nullptr, SQLITE_IGNORE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name == nullptr ? "(null)" : c.name);
    EXPECT_EQ(sqliteAuthorizer(nullptr, SQLITE_PRAGMA, c.name, nullptr, "main", nullptr), c.answer);
  }
}

TEST(SqlAuthorizerTest, OnlyInMemoryDatabasesMayBeAttached) {
  struct Case {
    const char* file;
    int answer;
  };
  // SQLite treats only the exact lower-case name as in-memory, so :MEMORY: would name a file. It
  // passes null when the file is not a string literal, as with a bound parameter.
  for (Case c : {Case{":memory:", SQLITE_OK}, Case{":MEMORY:", SQLITE_DENY},
                 Case{"file::memory:", SQLITE_DENY}, Case{"/media/mmc/a.db", SQLITE_DENY},
                 Case{"", SQLITE_DENY}, Case{nullptr, SQLITE_DENY}}) {
    SCOPED_TRACE(c.file == nullptr ? "(null)" : c.file);
    EXPECT_EQ(sqliteAuthorizer(nullptr, SQLITE_ATTACH, c.file, nullptr, nullptr, nullptr),
              c.answer);
  }
  EXPECT_EQ(sqliteAuthorizer(nullptr, SQLITE_SELECT, nullptr, nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(sqliteAuthorizer(nullptr, SQLITE_DETACH, "x", nullptr, nullptr, nullptr), SQLITE_OK);
}

class AuthorizedConnectionTest : public sqltest::SqlServiceTest {};

TEST_F(AuthorizedConnectionTest, SqlTextFromTheVirtualMachine) {
  Handle connection = open("auth.db");
  struct Case {
    const char* sql;
    int32_t code;
    bool row;  // whether the first step gives a row
  };
  const Case cases[] = {
      {"PRAGMA journal_mode", SQLITE_ROW, true},
      {"PRAGMA JOURNAL_MODE", SQLITE_DONE, false},
      {"PRAGMA cache_size = 10", SQLITE_DONE, false},
      {"PRAGMA user_version = 7", SQLITE_DONE, false},
      {"ATTACH DATABASE ':memory:' AS mem", SQLITE_DONE, false},
      {"ATTACH DATABASE '/media/mmc/other.db' AS other", SQLITE_AUTH, false},
      {"ATTACH DATABASE ? AS param", SQLITE_AUTH, false},
      {"VACUUM INTO '/media/mmc/copy.db'", SQLITE_AUTH, false},
      // SQL text cannot hand the library addresses or load code.
      {"SELECT fts3_tokenizer('simple', fts3_tokenizer('porter'))", SQLITE_ERROR, false},
      {"SELECT load_extension('/media/mmc/lib.so')", SQLITE_ERROR, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Handle statement = -1;
    int32_t code =
        sqlitePrepareHandler(service_, kClient, connection, reinterpret_cast<const uint8_t*>(c.sql),
                             static_cast<int32_t>(std::string(c.sql).size()), &statement);
    if (code == SQLITE_OK) code = sqliteStepHandler(service_, kClient, statement);
    EXPECT_EQ(code, c.code);
    // The result is not checked, since a failed prepare leaves no statement to finalize.
    sqliteFinalizeHandler(service_, kClient, statement);
  }
  // The admitted user_version pragma took effect; the ignored cache_size did not.
  Handle check = prepare(connection, "PRAGMA user_version");
  ASSERT_EQ(sqliteStepHandler(service_, kClient, check), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statementOf(check), 0), 7);
  sqlite3* db = connectionOf(connection);
  sqlite3_set_authorizer(db, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA cache_size", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_NE(sqlite3_column_int(stmt, 0), 10);
  sqlite3_finalize(stmt);
  // Put back so that the connection ends the test with its authorizer in place.
  sqlite3_set_authorizer(db, sqliteAuthorizer, nullptr);
}

TEST_F(AuthorizedConnectionTest, ALanguageCollationThatDoesNotRegisterFailsThePrepare) {
  Handle connection = open("collate.db");
  ASSERT_EQ(exec(connection, "CREATE TABLE t (s)"), SQLITE_DONE);
  Handle statement = -1;
  const std::string sql = "SELECT s FROM t ORDER BY s COLLATE thai";
  // SQLite looks up a collation while it compiles the statement, so the error comes from the
  // prepare and not from the first step.
  EXPECT_EQ(sqlitePrepareHandler(service_, kClient, connection,
                                 reinterpret_cast<const uint8_t*>(sql.data()),
                                 static_cast<int32_t>(sql.size()), &statement),
            SQLITE_ERROR_MISSING_COLLSEQ);
  // No statement came out of the prepare, so the message is read from the connection.
  ReplyString message;
  sqliteErrmsgHandler(service_, kClient, connection, &message);
  EXPECT_STREQ(message.get(), "no such collation sequence: thai");
}

}  // namespace
