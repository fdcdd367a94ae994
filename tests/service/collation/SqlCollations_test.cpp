// The SQL language collations over an in-memory database.
#include "service/collation/SqlCollations.h"

#include <gtest/gtest.h>

#include "src/base/SlContext.h"
#include "src/collate/SlCollator.h"

#include <string>
#include <vector>

namespace {

// Gives each test a fresh in-memory database with the collation callback installed but no language
// collation registered yet; the first statement that names one makes SQLite ask for it.
class SqlCollations : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    sqlite3_collation_needed(db_, nullptr, sqliteCollationNeeded);
    exec("CREATE TABLE t(w TEXT)");
  }
  void TearDown() override { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    // A fatal assertion leaves only this helper, so the calling test carries on after a failed
    // statement.
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
  }
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
    // st stays null when the prepare fails, which skips the loop and makes the finalize a no-op.
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      // Queries passed here must yield non-NULL values, since a NULL column comes back as a null
      // pointer.
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    return out;
  }
  sqlite3* db_ = nullptr;
};

struct OrderCase {
  const char* collation;
  std::vector<std::string> words;   // inserted in this order
  std::vector<std::string> sorted;  // expected ORDER BY result
};

// The words are chosen where the language departs from byte order: Czech puts "ch" after "hz",
// Catalan "ll" after "lz", Hungarian "cs" after "cz". Spanish has ñ both as one code point and as
// n with a combining tilde, and both must land between "nz" and "o".
TEST_F(SqlCollations, OrderByEachRegisteredCollation) {
  const OrderCase cases[] = {
      {"standard", {"b", "a", "c"}, {"a", "b", "c"}},
      {"pinyin", {"b", "a"}, {"a", "b"}},
      {"french", {"b", "a"}, {"a", "b"}},
      {"spanish", {"o", "nz", "\xC3\xB1", "n\xCC\x83"}, {"nz", "\xC3\xB1", "n\xCC\x83", "o"}},
      {"turkish", {"i", "\xC4\xB1", "h"}, {"h", "\xC4\xB1", "i"}},
      {"catalan", {"lz", "ll", "la"}, {"la", "lz", "ll"}},
      {"afrikaans", {"b", "a"}, {"a", "b"}},
      {"czech", {"i", "ch", "hz"}, {"hz", "ch", "i"}},
      {"hungarian", {"cz", "cs", "d"}, {"cz", "cs", "d"}},
      {"polish", {"m", "\xC5\x82", "lz"}, {"lz", "\xC5\x82", "m"}},
      {"romanian", {"b", "\xC4\x83", "az"}, {"az", "\xC4\x83", "b"}},
  };
  for (const OrderCase& c : cases) {
    exec("DELETE FROM t");
    for (const std::string& w : c.words) exec("INSERT INTO t VALUES ('" + w + "')");
    EXPECT_EQ(column(std::string("SELECT w FROM t ORDER BY w COLLATE ") + c.collation), c.sorted)
        << c.collation;
  }
}

TEST_F(SqlCollations, IndexBuiltWithACollationIsQueried) {
  // The collation belongs to the column, so the index and the comparisons below use it without a
  // COLLATE clause.
  exec("CREATE TABLE c(w TEXT COLLATE czech)");
  exec("CREATE INDEX ci ON c(w)");
  for (const char* w : {"i", "ch", "hz", "Ch", "c"}) {
    exec(std::string("INSERT INTO c VALUES ('") + w + "')");
  }
  // "c" sorts below "hz" and "hz" itself is excluded. Byte order would also place "ch" below "hz"
  // and lose it.
  EXPECT_EQ(column("SELECT w FROM c WHERE w > 'hz' ORDER BY w"),
            (std::vector<std::string>{"ch", "Ch", "i"}));
  // Equality ignores case here, so both "ch" and "Ch" match.
  EXPECT_EQ(column("SELECT count(*) FROM c WHERE w = 'CH'"), std::vector<std::string>{"2"});
  EXPECT_EQ(column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST_F(SqlCollations, UpperCaseNameRegistersUnderThatSpelling) {
  // Run only for its effect: preparing the statement triggers the registration that the next query
  // looks up by exact spelling.
  column("SELECT w FROM t ORDER BY w COLLATE PINYIN");
  EXPECT_EQ(column("SELECT name FROM pragma_collation_list WHERE name = 'PINYIN'"),
            std::vector<std::string>{"PINYIN"});
}

TEST_F(SqlCollations, NamesWithoutATableFailWithTheMissingCollationError) {
  for (const char* name :
       {"thai", "twchinese", "hkchinese", "hebrew", "arabic", "japanese", "korean", "klingon"}) {
    sqlite3_stmt* st = nullptr;
    std::string sql = std::string("SELECT w FROM t ORDER BY w COLLATE ") + name;
    // The collation is resolved while preparing, so the error appears here and not at the first
    // step.
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_ERROR) << name;
    EXPECT_EQ(std::string(sqlite3_errmsg(db_)), std::string("no such collation sequence: ") + name);
    sqlite3_finalize(st);
  }
}

// SQLite refuses to replace a collation while a statement runs (SQLITE_BUSY) and then does not
// call the destroy callback: the collator made for the refused registration must be freed.
TEST_F(SqlCollations, RefusedRegistrationDoesNotLeak) {
  exec("INSERT INTO t VALUES ('a'), ('b')");
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db_, "SELECT w FROM t ORDER BY w COLLATE czech", -1, &st, nullptr),
            SQLITE_OK);
  // Stopping on a row keeps the statement active, which is what makes SQLite refuse the
  // replacement.
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  // Measured after czech was registered by the prepare, so only the refused attempt can change the
  // figure.
  int32_t before = slContextInstance()->bytesInUse();
  // Called directly because SQLite would not ask again for a collation it already has.
  sqliteCollationNeeded(nullptr, db_, SQLITE_UTF16, "czech");
  // Proves that the refusal happened; without it, equal byte counts would say nothing about the
  // refused path.
  EXPECT_EQ(sqlite3_errcode(db_), SQLITE_BUSY);
  EXPECT_EQ(slContextInstance()->bytesInUse(), before);
  sqlite3_finalize(st);
}

// Lengths are in bytes, not UTF-16 units, so 2 covers one letter. With length 0 the text is empty
// and sorts first.
TEST(SqlCollationCompare, BAfterAUnderStandard) {
  int error = 0;
  SlCollatorHandle* c = slCreateCollator(&error, 1, 0, 0, 0);
  ASSERT_NE(c, nullptr);
  const char16_t a[] = u"a", b[] = u"b";
  EXPECT_EQ(sqliteCollationCompare(c, 2, b, 2, a), 1);
  EXPECT_EQ(sqliteCollationCompare(c, 2, a, 2, b), -1);
  EXPECT_EQ(sqliteCollationCompare(c, 3, a, 2, a), 0);  // an odd byte is truncated
  EXPECT_EQ(sqliteCollationCompare(c, 2, a, 0, b), 1);
  sqliteCollationDestroy(c);
  sqliteCollationDestroy(nullptr);
}

}  // namespace
