// The SQL language collations through the real executable: ordering under every registered
// collation, an index kept in a collation's order and searched by a later service process, the
// spelling a collation registers under, and the names that have no table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/ServiceRun.h"

namespace e2e {
namespace {

using sqlclient::ResultSet;
using sqlclient::SqlClient;
using ::testing::HasSubstr;
using Words = std::vector<std::string>;

// Every row of a query, each cell as text ("NULL" for NULL).
std::vector<Words> rows(SqlClient& db, int32_t conn, const std::string& sql) {
  int32_t stmt = prepareOk(db, conn, sql);
  ResultSet rs = db.query(stmt, 1000, false);
  EXPECT_EQ(rs.code, kDone) << sql;
  std::vector<Words> out(rs.rows);
  std::vector<sqlclient::Cell> cells = rs.cells();
  for (int32_t r = 0; r < rs.rows; ++r) {
    for (int32_t c = 0; c < rs.columns(); ++c) {
      const sqlclient::Cell& cell = cells[r * rs.columns() + c];
      out[r].push_back(cell.type == sqlclient::kNull      ? "NULL"
                       : cell.type == sqlclient::kInteger ? std::to_string(cell.integer)
                                                          : cell.text());
    }
  }
  db.finalize(stmt);
  return out;
}

// The first column of every row.
Words column(SqlClient& db, int32_t conn, const std::string& sql) {
  Words out;
  for (const Words& row : rows(db, conn, sql)) out.push_back(row.at(0));
  return out;
}

void insertWords(SqlClient& db, int32_t conn, const std::string& table, const Words& words) {
  for (const std::string& w : words) {
    execOk(db, conn, "INSERT INTO " + table + " VALUES('" + w + "')");
  }
}

// Han words for the pinyin cases: yi, zhong, ni, hao, a in the order of their UTF-8 bytes.
const Words kHanWords = {"\xE4\xB8\x80", "\xE4\xB8\xAD", "\xE4\xBD\xA0", "\xE5\xA5\xBD",
                         "\xE9\x98\xBF"};
// The same words in pinyin order: a, hao, ni, yi, zhong.
const Words kHanPinyin = {"\xE9\x98\xBF", "\xE5\xA5\xBD", "\xE4\xBD\xA0", "\xE4\xB8\x80",
                          "\xE4\xB8\xAD"};

class Collations : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run.ok()) << run.error();
    conn = openDatabase(db, "collate.db");
    execOk(db, conn, "CREATE TABLE t(w TEXT)");
  }
  void TearDown() override { EXPECT_EQ(db.close(conn), kOk); }

  ServiceRun run;
  SqlClient db = run.client(7);
  int32_t conn = 0;
};

// Each word list sorts one way in byte order and another under the collation; the collation's
// order is decided by what its tailoring adds to the root order (strength is primary, so case
// and accents alone decide nothing, and the lists hold no words that compare equal).
TEST_F(Collations, OrderByEachRegisteredCollation) {
  struct Case {
    const char* collation;
    Words words;   // inserted in this order
    Words sorted;  // ORDER BY under the collation
  };
  const Case cases[] = {
      {"standard", {"b", "a", "C"}, {"a", "b", "C"}},
      {"pinyin", kHanWords, kHanPinyin},
      {"french", {"f", "\xC3\xA9", "d"}, {"d", "\xC3\xA9", "f"}},
      // n-tilde is a letter of its own after n
      {"spanish", {"o", "\xC3\xB1", "nz"}, {"nz", "\xC3\xB1", "o"}},
      // dotless i is a letter of its own before i
      {"turkish", {"i", "\xC4\xB1", "h"}, {"h", "\xC4\xB1", "i"}},
      // ll sorts after every other l
      {"catalan", {"lz", "ll", "la"}, {"la", "lz", "ll"}},
      {"afrikaans", {"z", "\xC3\xA1", "b"}, {"\xC3\xA1", "b", "z"}},
      // c-caron after c, ch after h
      {"czech", {"i", "ch", "hz", "\xC4\x8D", "cz", "d"}, {"cz", "\xC4\x8D", "d", "hz", "ch", "i"}},
      // cs after c, dzs after dz
      {"hungarian", {"d", "cs", "cz", "dzs", "dzz"}, {"cz", "cs", "d", "dzz", "dzs"}},
      // l-stroke after l
      {"polish", {"m", "\xC5\x82", "lz"}, {"lz", "\xC5\x82", "m"}},
      // a-breve after a
      {"romanian", {"b", "\xC4\x83", "az"}, {"az", "\xC4\x83", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.collation);
    execOk(db, conn, "DELETE FROM t");
    insertWords(db, conn, "t", c.words);
    EXPECT_NE(column(db, conn, "SELECT w FROM t ORDER BY w"), c.sorted) << "byte order agrees";
    EXPECT_EQ(column(db, conn, std::string("SELECT w FROM t ORDER BY w COLLATE ") + c.collation),
              c.sorted);
    EXPECT_EQ(column(db, conn,
                     std::string("SELECT w FROM t ORDER BY w COLLATE ") + c.collation + " DESC"),
              Words(c.sorted.rbegin(), c.sorted.rend()));
  }
}

TEST_F(Collations, ComparisonsUnderStandard) {
  struct Case {
    const char* expression;
    const char* value;
  };
  const Case cases[] = {
      {"'b' > 'a' COLLATE standard", "1"}, {"'a' > 'b' COLLATE standard", "0"},
      {"'B' > 'a' COLLATE standard", "1"},  // 0 in byte order
      {"'A' = 'a' COLLATE standard", "1"},  // case counts for nothing at primary strength
      {"'b' COLLATE standard < 'c'", "1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(column(db, conn, std::string("SELECT ") + c.expression), Words{c.value})
        << c.expression;
  }
}

TEST_F(Collations, UpperCaseNameRegistersUnderThatSpelling) {
  insertWords(db, conn, "t", kHanWords);
  EXPECT_EQ(column(db, conn, "SELECT w FROM t ORDER BY w COLLATE PINYIN"), kHanPinyin);
  Words registered;
  for (const Words& row : rows(db, conn, "PRAGMA collation_list")) registered.push_back(row.at(1));
  EXPECT_NE(std::find(registered.begin(), registered.end(), "PINYIN"), registered.end());
}

TEST_F(Collations, NamesWithoutATableFailToPrepare) {
  for (const char* name : {"thai", "korean", "klingon"}) {
    sqlclient::Reply<int32_t> r =
        db.prepare(conn, std::string("SELECT w FROM t ORDER BY w COLLATE ") + name);
    // Connections answer extended codes; this engine's is SQLITE_ERROR_MISSING_COLLSEQ.
    EXPECT_EQ(r.code & 0xFF, kError) << name;
    EXPECT_EQ(db.errmsg(conn).value, std::string("no such collation sequence: ") + name);
  }
  // The connection still serves the collations that exist.
  db.finalize(prepareOk(db, conn, "SELECT w FROM t ORDER BY w COLLATE czech"));
}

// An index built by one service process in a column's collation is searched by the next one,
// whose collator is a fresh object: both must agree on the order stored in the file.
TEST(CollationIndex, BuiltInOneRunSearchedInTheNext) {
  std::string root = sqlclient::makeTemporaryDirectory("qj-e2e.");
  RunOptions o;
  o.deviceRoot = root;
  {
    ServiceRun run(o);
    ASSERT_TRUE(run.ok()) << run.error();
    SqlClient db = run.client(7);
    int32_t conn = openDatabase(db, "indexed.db");
    execOk(db, conn, "CREATE TABLE c(w TEXT COLLATE czech)");
    execOk(db, conn, "CREATE INDEX ci ON c(w)");
    insertWords(db, conn, "c", {"i", "ch", "hz", "Ch", "c", "h", "cz", "\xC4\x8D", "d"});
    EXPECT_EQ(db.close(conn), kOk);
  }
  {
    ServiceRun run(o);
    ASSERT_TRUE(run.ok()) << run.error();
    SqlClient db = run.client(7);
    int32_t conn = openDatabase(db, "indexed.db");
    struct Case {
      const char* where;
      const char* plan;  // the index search the plan must name
      Words found;       // ordered by the index, ties by insertion
    };
    const Case cases[] = {
        {"w > 'h' AND w < 'i'", "USING COVERING INDEX ci (w>? AND w<?)", {"hz", "ch", "Ch"}},
        {"w >= '\xC4\x8D' AND w < 'h'", "USING COVERING INDEX ci (w>? AND w<?)", {"\xC4\x8D", "d"}},
        {"w = 'CH'", "USING COVERING INDEX ci (w=?)", {"ch", "Ch"}},
        {"w = 'x'", "USING COVERING INDEX ci (w=?)", {}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.where);
      std::string query = std::string("SELECT w FROM c WHERE ") + c.where + " ORDER BY w, rowid";
      std::vector<Words> plan = rows(db, conn, "EXPLAIN QUERY PLAN " + query);
      ASSERT_FALSE(plan.empty());
      EXPECT_THAT(plan[0].back(), HasSubstr(c.plan));
      EXPECT_EQ(column(db, conn, query), c.found);
    }
    // Rows added now land in the stored order.
    insertWords(db, conn, "c", {"chz", "\xC4\x8Dz"});
    EXPECT_EQ(column(db, conn, "SELECT w FROM c ORDER BY w, rowid"),
              (Words{"c", "cz", "\xC4\x8D", "\xC4\x8Dz", "d", "h", "hz", "ch", "Ch", "chz", "i"}));
    EXPECT_EQ(column(db, conn, "PRAGMA integrity_check"), Words{"ok"});
    EXPECT_EQ(db.close(conn), kOk);
  }
  sqlclient::removeTree(root);
}

}  // namespace
}  // namespace e2e
