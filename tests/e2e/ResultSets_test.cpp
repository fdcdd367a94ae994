// Result sets (281), integer columns (291, 292) and bound execution (293) through the real
// executable, with their size limits.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/e2e/ServiceRun.h"

namespace e2e {
namespace {

using sqlclient::BoundParams;
using sqlclient::Bytes;
using sqlclient::ResultSet;
using sqlclient::SqlClient;

using Types = std::vector<int32_t>;
using ByteLists = std::vector<std::optional<Bytes>>;

class ResultSets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run.ok()) << run.error();
    conn = openDatabase(db, "rs.db");
    execOk(db, conn, "CREATE TABLE two(a, b)");
    execOk(db, conn, "INSERT INTO two VALUES(1, 'a')");
    execOk(db, conn, "INSERT INTO two VALUES(NULL, x'0102')");
  }
  void TearDown() override {
    for (int32_t s : statements) db.finalize(s);
    EXPECT_EQ(db.close(conn), kOk);
  }
  int32_t prepare(const std::string& sql) {
    int32_t s = prepareOk(db, conn, sql);
    statements.push_back(s);
    return s;
  }

  ServiceRun run;
  SqlClient db = run.client(7);
  int32_t conn = 0;
  std::vector<int32_t> statements;
};

TEST_F(ResultSets, TwoColumnRowsWithNullAndBlob) {
  ResultSet rs = db.query(prepare("SELECT a, b FROM two ORDER BY rowid"), 10, true);
  EXPECT_EQ(rs.code, kDone);
  EXPECT_EQ(rs.rows, 2);
  EXPECT_EQ(rs.names, (std::vector<std::optional<std::string>>{"a", "b"}));
  EXPECT_EQ(rs.types, (Types{1, 3, 5, 4}));
  EXPECT_EQ(rs.integers, (std::vector<int64_t>{1}));
  EXPECT_EQ(rs.byteArrays, (ByteLists{Bytes{'a'}, std::nullopt, Bytes{1, 2}}));
  EXPECT_FALSE(rs.reals);
}

TEST_F(ResultSets, RowLimitsStopAndResume) {
  int32_t s = prepare("SELECT a, b FROM two ORDER BY rowid");
  ResultSet first = db.query(s, 1, false);
  EXPECT_EQ(first.code, kRow);
  EXPECT_EQ(first.rows, 1);
  EXPECT_FALSE(first.names);
  EXPECT_EQ(first.types, (Types{1, 3}));
  ResultSet second = db.query(s, 1, false);
  EXPECT_EQ(second.code, kRow);
  EXPECT_EQ(second.types, (Types{5, 4}));
  ResultSet end = db.query(s, 1, false);
  EXPECT_EQ(end.code, kDone);
  EXPECT_EQ(end.rows, 0);
  EXPECT_EQ(end.types, Types{});

  ResultSet none = db.query(prepare("SELECT a, b FROM two"), 0, true);
  EXPECT_EQ(none.code, kOk);
  EXPECT_EQ(none.rows, 0);
  EXPECT_FALSE(none.types);
  EXPECT_EQ(none.names, (std::vector<std::optional<std::string>>{"a", "b"}));
}

TEST_F(ResultSets, EmptyResultHasAnEmptyTypeList) {
  ResultSet rs = db.query(prepare("SELECT a, b FROM two WHERE 0"), 5, false);
  EXPECT_EQ(rs.code, kDone);
  EXPECT_EQ(rs.rows, 0);
  EXPECT_EQ(rs.types, Types{});
  EXPECT_FALSE(rs.integers || rs.byteArrays || rs.reals);
  // A statement without columns fills nothing.
  ResultSet ddl = db.query(prepare("CREATE TABLE later(x)"), 5, true);
  EXPECT_EQ(ddl.code, kOk);
  EXPECT_FALSE(ddl.names || ddl.types);
}

TEST_F(ResultSets, TextStopsAtAnEmbeddedZeroByteAndBlobsDoNot) {
  ResultSet rs = db.query(
      prepare("SELECT CAST(x'61620063' AS TEXT), x'61620063', 2.5, -2.5e-5, 1e22"), 1, false);
  EXPECT_EQ(rs.code, kRow);
  EXPECT_EQ(rs.types, (Types{3, 4, 2, 2, 2}));
  EXPECT_EQ(rs.cell(0, 0).text(), "ab");
  EXPECT_EQ(*rs.cell(0, 1).bytes, (Bytes{'a', 'b', 0, 'c'}));
  // Values that the engine's text-to-number conversion gives exactly on every processor.
  EXPECT_EQ(rs.reals, (std::vector<double>{2.5, -2.5e-5, 1e22}));
}

// The cells of a reply may add up to 1047552 bytes (a NULL counts 1, an integer 8); one more
// byte gives 65536 without rows, and the rows read so far are gone.
TEST_F(ResultSets, TheCellBudgetAllowsExactly1047552Bytes) {
  const struct {
    int secondBlob;
    int32_t code;
    int32_t rows;
  } cases[] = {{523775, kDone, 2}, {523776, kTooBig, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secondBlob);
    execOk(db, conn, "DROP TABLE IF EXISTS big");
    execOk(db, conn, "CREATE TABLE big(i, b)");
    execOk(db, conn, "INSERT INTO big VALUES(1, randomblob(523768))");  // 8 + 523768
    execOk(db, conn,
           "INSERT INTO big VALUES(NULL, zeroblob(" + std::to_string(c.secondBlob) + "))");
    int32_t s = prepareOk(db, conn, "SELECT i, b FROM big ORDER BY rowid");
    ResultSet rs = db.query(s, 10, true);
    EXPECT_EQ(rs.code, c.code);
    EXPECT_EQ(rs.rows, c.rows);
    if (c.rows == 2) {
      EXPECT_EQ(rs.cell(0, 1).bytes->size(), 523768u);
      EXPECT_EQ(*rs.cell(1, 1).bytes, Bytes(c.secondBlob, 0));
    } else {
      EXPECT_FALSE(rs.types || rs.integers || rs.byteArrays);
      EXPECT_EQ(db.query(s, 10, false).code, kDone);  // stepped past the discarded rows
    }
    EXPECT_EQ(db.finalize(s), kOk);
  }
}

// Small cells fit the budget long before their type codes fit 1 MiB: the service sends the
// longer reply (after its warning) and the virtual machine's side takes it whole.
TEST_F(ResultSets, AReplyAboveOneMebibyteArrivesWhole) {
  execOk(db, conn, "CREATE TABLE many(x INTEGER)");
  execOk(db, conn,
         "INSERT INTO many WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
         "WHERE x < 130000) SELECT x FROM c");
  ResultSet rs = db.query(prepare("SELECT x FROM many ORDER BY x"), 130000, false);
  EXPECT_EQ(rs.code, kRow);
  ASSERT_EQ(rs.rows, 130000);
  ASSERT_TRUE(rs.integers);
  EXPECT_EQ(rs.integers->front(), 1);
  EXPECT_EQ(rs.integers->back(), 130000);
  EXPECT_EQ(db.libversion().code, kOk);
}

TEST_F(ResultSets, RowLimitsBeyondAnyBufferStoreNothing) {
  int32_t s = prepare("SELECT a, b FROM two ORDER BY rowid");
  ResultSet rs = db.query(s, 0x7fffffff, false);
  if (rs.code == kDone) {
    EXPECT_EQ(rs.types, (Types{1, 3, 5, 4}));  // read lazily: still the right rows
  } else {
    EXPECT_TRUE(rs.code == kTooBig || rs.code == 7) << rs.code;
    EXPECT_EQ(rs.rows, 0);
  }
  EXPECT_EQ(db.libversion().code, kOk);  // the service lives on
}

// Empty text and blob cells count against the budget: a row limit far beyond it gives 65536 and
// no rows instead of a reply that grows with the limit.
TEST_F(ResultSets, EmptyCellsDoNotGrowAReplyBeyondTheBudget) {
  int32_t s = prepare(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000) "
      "SELECT '', '', x'', '' FROM c");
  ResultSet rs = db.query(s, 2000000, false);
  EXPECT_EQ(rs.code, kTooBig);
  EXPECT_EQ(rs.rows, 0);
  EXPECT_FALSE(rs.types);
  EXPECT_EQ(db.finalize(s), kOk);
  EXPECT_EQ(db.libversion().code, kOk);
}

TEST_F(ResultSets, IntegerColumnsUpToTheirLimits) {
  execOk(db, conn, "CREATE TABLE one(x)");
  execOk(db, conn, "INSERT INTO one VALUES(1), (NULL), (3)");
  const std::string sql = "SELECT x FROM one ORDER BY rowid";

  sqlclient::Reply<std::optional<std::vector<int32_t>>> ints =
      db.queryIntColumn(prepare(sql), 261888, -7);
  EXPECT_EQ(ints.code, kDone);
  EXPECT_EQ(ints.value, (std::vector<int32_t>{1, -7, 3}));
  ints = db.queryIntColumn(prepare(sql), 261889, -7);
  EXPECT_EQ(ints.code, kTooBig);
  EXPECT_FALSE(ints.value);

  sqlclient::Reply<std::optional<std::vector<int64_t>>> longs =
      db.queryLongColumn(prepare(sql), 130944, int64_t{1} << 40);
  EXPECT_EQ(longs.code, kDone);
  EXPECT_EQ(longs.value, (std::vector<int64_t>{1, int64_t{1} << 40, 3}));
  longs = db.queryLongColumn(prepare(sql), 130945, 0);
  EXPECT_EQ(longs.code, kTooBig);
  EXPECT_FALSE(longs.value);

  int32_t s = prepare(sql);
  ints = db.queryIntColumn(s, 2, 0);
  EXPECT_EQ(ints.code, kRow);
  EXPECT_EQ(ints.value, (std::vector<int32_t>{1, 0}));
  ints = db.queryIntColumn(s, 2, 0);
  EXPECT_EQ(ints.code, kDone);
  EXPECT_EQ(ints.value, (std::vector<int32_t>{3}));

  // Exactly one column is required.
  EXPECT_EQ(db.queryIntColumn(prepare("SELECT a, b FROM two"), 5, 0).code, kNoObject);
  EXPECT_EQ(db.queryLongColumn(prepare("SELECT a, b FROM two"), 5, 0).code, kNoObject);
  // Row limits of zero or below never store values.
  for (int32_t limit : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(limit);
    ints = db.queryIntColumn(prepare(sql), limit, 0);
    EXPECT_TRUE(!ints.value || ints.value->empty());
    longs = db.queryLongColumn(prepare(sql), limit, 0);
    EXPECT_TRUE(!longs.value || longs.value->empty());
  }
}

TEST_F(ResultSets, BoundExecutionBindsEachKindFromItsList) {
  execOk(db, conn, "CREATE TABLE k(a, b, c, d, e)");
  int32_t ins = prepare("INSERT INTO k VALUES(?, ?, ?, ?, ?)");
  BoundParams p;
  p.kinds = {3, 5, 4, 2, 1};
  p.byteArrays = {Bytes{'t'}, Bytes{'i', 'g', 'n'}, Bytes{'b', 'c'}};
  p.reals = {-0.5};
  p.integers = {int64_t{1} << 50};
  sqlclient::Reply<int64_t> r = db.execBound(ins, p);
  EXPECT_EQ(r.code, kOk);
  EXPECT_EQ(r.value, 1);
  r = db.execBound(ins, BoundParams().integer(2).null().null().null().null());
  EXPECT_EQ(r.code, kOk);
  EXPECT_EQ(r.value, 2);

  ResultSet rs = db.query(
      prepare("SELECT typeof(a), a, typeof(b), typeof(c), hex(c), d, e FROM k WHERE rowid = 1"), 5,
      false);
  ASSERT_EQ(rs.rows, 1);
  EXPECT_EQ(rs.cell(0, 0).text(), "text");
  EXPECT_EQ(rs.cell(0, 1).text(), "t");
  EXPECT_EQ(rs.cell(0, 2).text(), "null");
  EXPECT_EQ(rs.cell(0, 3).text(), "blob");
  EXPECT_EQ(rs.cell(0, 4).text(), "6263");
  EXPECT_EQ(rs.cell(0, 5).real, -0.5);
  EXPECT_EQ(rs.cell(0, 6).integer, int64_t{1} << 50);

  // On a SELECT that yields a row: 100 and no row id.
  int32_t sel = prepare("SELECT a FROM k WHERE rowid = ?");
  r = db.execBound(sel, BoundParams().integer(1));
  EXPECT_EQ(r.code, kRow);
  EXPECT_EQ(r.value, 0);
}

TEST_F(ResultSets, BoundExecutionFailures) {
  execOk(db, conn, "CREATE TABLE u(x UNIQUE, y)");
  int32_t ins = prepare("INSERT INTO u VALUES(?, ?)");
  // A third parameter does not exist: the bind's code, nothing inserted.
  sqlclient::Reply<int64_t> r = db.execBound(ins, BoundParams().integer(1).integer(2).integer(3));
  EXPECT_EQ(r.code, kRange);
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(db.execBound(ins, BoundParams().integer(1).integer(2)).code, kOk);
  // A failing step is answered as it is, and the statement is left for the caller to reset.
  EXPECT_EQ(db.execBound(ins, BoundParams().integer(1).integer(3)).code, 2067);
  EXPECT_EQ(db.reset(ins), 2067);
  EXPECT_EQ(db.execBound(ins, BoundParams().integer(4).integer(5)).code, kOk);
  // An unknown kind binds nothing: the parameter stays NULL.
  BoundParams unknown;
  unknown.kinds = {1, 9};
  unknown.integers = {6};
  EXPECT_EQ(db.execBound(ins, unknown).code, kOk);
  int32_t check = prepare("SELECT count(*) FROM u WHERE x = 6 AND y IS NULL");
  EXPECT_EQ(db.queryIntColumn(check, 1, 0).value, (std::vector<int32_t>{1}));
}

// Lists shorter than the kinds ask for are never read past; the service answers and lives on.
TEST_F(ResultSets, BoundExecutionWithShortListsReadsNothingBeyondThem) {
  execOk(db, conn, "CREATE TABLE s(x, y)");
  int32_t ins = prepare("INSERT INTO s VALUES(?, ?)");
  const struct {
    const char* name;
    BoundParams params;
  } cases[] = {
      {"integers",
       [] {
         BoundParams p;
         p.kinds = {1, 1};
         p.integers = {5};
         return p;
       }()},
      {"byte arrays",
       [] {
         BoundParams p;
         p.kinds = {3, 4};
         p.byteArrays = {Bytes{'a'}};
         return p;
       }()},
      {"reals",
       [] {
         BoundParams p;
         p.kinds = {2, 2};
         p.reals = {};
         return p;
       }()},
      {"nulls",
       [] {
         BoundParams p;
         p.kinds = {5, 5};
         return p;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db.execBound(ins, c.params);
    db.reset(ins);
    EXPECT_EQ(db.libversion().code, kOk);
  }
}

}  // namespace
}  // namespace e2e
