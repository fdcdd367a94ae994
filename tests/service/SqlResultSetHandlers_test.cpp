/*
 * Runs the handlers that answer a whole query, or a whole bound statement, in one call over real
 * SQLite tables. The tests fill a table through exec, prepare a statement and pass its handle to
 * sqliteQueryHandler, a column handler or sqliteExecBoundHandler, then compare the returned code
 * with the rows and value lists. ResultSetTest supplies the connection and table t that the
 * derived fixtures also use. In the row queries SQLITE_DONE means the statement ran out,
 * SQLITE_ROW that the row limit stopped it first, and kSqlTooBig that the request was refused or
 * its rows dropped for size.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "service/SqlHandlers.h"
#include "tests/service/SqlServiceFixture.h"

namespace {

using sqltest::SqlServiceTest;

// Type codes are SQLite's own: 1 integer, 2 real, 3 text, 4 blob, 5 NULL. They run row by row
// while the values sit in one list per type, so a reader walks the codes and takes the next entry
// of the matching list.
class ResultSetTest : public SqlServiceTest {
 protected:
  ResultSetTest() {
    connection_ = open("rows.db");
    // The columns have no declared type, so SQLite stores each value in the type it was given and
    // the expected type codes follow directly from the literals.
    EXPECT_EQ(exec(connection_, "CREATE TABLE t (a, b)"), SQLITE_DONE);
  }

  SqlResultSet query(const std::string& sql, int32_t rowLimit, bool withNames) {
    // The statement stays open after the call; it goes when the fixture's destructor releases the
    // client.
    Handle statement = prepare(connection_, sql);
    SqlResultSet result;
    sqliteQueryHandler(service_, kClient, statement, rowLimit, withNames, &result);
    return result;
  }

  static std::vector<std::string> names(const SqlResultSet& result) {
    std::vector<std::string> out;
    for (const ReplyString& name : result.names) out.push_back(name.get());
    return out;
  }

  // The byte-array cells as strings; "<null>" for a NULL cell.
  static std::vector<std::string> byteArrays(const SqlResultSet& result) {
    std::vector<std::string> out;
    // Only cells with a length of zero or more move the offset: lengths {1, -1, 2} over the bytes
    // 61 01 02 give "a", a NULL and the bytes 01 02.
    size_t offset = 0;
    for (int32_t length : result.byteLengths) {
      if (length < 0) {
        out.push_back("<null>");
        continue;
      }
      out.emplace_back(reinterpret_cast<const char*>(result.byteData.data()) + offset,
                       static_cast<size_t>(length));
      offset += static_cast<size_t>(length);
    }
    return out;
  }

  Handle connection_;
};

TEST_F(ResultSetTest, TwoColumnRowsWithNullAndBlob) {
  ASSERT_EQ(exec(connection_, "INSERT INTO t VALUES (1, 'a'), (NULL, x'0102')"), SQLITE_DONE);
  SqlResultSet all = query("SELECT a, b FROM t ORDER BY rowid", 10, true);
  EXPECT_EQ(all.code, SQLITE_DONE);
  EXPECT_EQ(all.rows, 2);
  EXPECT_EQ(names(all), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(all.hasTypeCodes);
  // Row one gives 1, 3 and row two 5, 4. The NULL in column a adds an entry of negative length to
  // the byte arrays and nothing to the integers, which is why the integer list is just {1}.
  EXPECT_EQ(all.typeCodes, (std::vector<int32_t>{1, 3, 5, 4}));
  EXPECT_EQ(all.integers, (std::vector<int64_t>{1}));
  EXPECT_EQ(byteArrays(all), (std::vector<std::string>{"a", "<null>", "\x01\x02"}));
  EXPECT_TRUE(all.reals.empty());

  // With a limit of 1 the second row is still unread, so the code is SQLITE_ROW.
  SqlResultSet first = query("SELECT a, b FROM t ORDER BY rowid", 1, false);
  EXPECT_EQ(first.code, SQLITE_ROW);
  EXPECT_EQ(first.rows, 1);
  EXPECT_FALSE(first.hasNames);
  EXPECT_EQ(first.typeCodes, (std::vector<int32_t>{1, 3}));
}

// hasTypeCodes separates a query that ran and found nothing from one that was not stepped: the
// WHERE a > 5 select gives SQLITE_DONE with an empty but present code list, while limits 0 and -3
// give SQLITE_OK with no list.
TEST_F(ResultSetTest, RowLimitsBelowOneAndEmptyResults) {
  ASSERT_EQ(exec(connection_, "INSERT INTO t VALUES (1, 2)"), SQLITE_DONE);
  struct Case {
    const char* sql;
    int32_t rowLimit;
    int32_t code;
    bool hasTypeCodes;
  };
  const Case cases[] = {
      {"SELECT a FROM t", 0, SQLITE_OK, false},
      {"SELECT a FROM t", -3, SQLITE_OK, false},
      {"SELECT a FROM t WHERE a > 5", 5, SQLITE_DONE, true},
      {"DELETE FROM t WHERE a > 5", 5, SQLITE_OK, false},  // no columns: nothing is stepped
      // A limit whose buffers could never be sized up front still reads what comes.
      {"SELECT a FROM t", 0x7FFFFFFF, SQLITE_DONE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sql) + " limit " + std::to_string(c.rowLimit));
    SqlResultSet result = query(c.sql, c.rowLimit, false);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.hasTypeCodes, c.hasTypeCodes);
    // The largest limit does read the one row of the table, so the checks for an empty result
    // leave it out.
    if (c.rowLimit != 0x7FFFFFFF) {
      EXPECT_EQ(result.rows, 0);
      EXPECT_TRUE(result.typeCodes.empty());
    }
    EXPECT_TRUE(result.byteLengths.empty() || c.rowLimit == 0x7FFFFFFF);
  }
}

// The cast makes a text of the bytes a, b, zero, c, and just "ab" comes back. The three cells land
// in three different lists, so their order in the row survives only in the type codes 3, 2, 1.
TEST_F(ResultSetTest, TextStopsAtItsFirstZeroByteAndRealsKeepTheirValue) {
  SqlResultSet result = query("SELECT CAST(x'61620063' AS TEXT), 2.5, 7", 1, false);
  EXPECT_EQ(result.typeCodes, (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(byteArrays(result), (std::vector<std::string>{"ab"}));
  EXPECT_EQ(result.reals, (std::vector<double>{2.5}));
  EXPECT_EQ(result.integers, (std::vector<int64_t>{7}));
}

TEST_F(ResultSetTest, CellsMayTakeTheWholeBudgetButNotOneByteMore) {
  // A blob and an integer: the integer counts 8 bytes.
  const int64_t blob = kResultSetBudget - 8;
  struct Case {
    int64_t blobBytes;
    int32_t code;
    int32_t rows;
  };
  // A row that fills the budget exactly is read; one byte more drops it along with its type codes.
  // The names arrive in both cases, and the exact case fits with them present, so they are not
  // charged to the budget.
  for (Case c : {Case{blob, SQLITE_DONE, 1}, Case{blob + 1, kSqlTooBig, 0}}) {
    SCOPED_TRACE(c.blobBytes);
    SqlResultSet result = query("SELECT zeroblob(" + std::to_string(c.blobBytes) + "), 1", 5, true);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.rows, c.rows);
    EXPECT_EQ(result.hasTypeCodes, c.rows > 0);
    EXPECT_EQ(result.names.size(), 2u);
  }
  // The budget counts across rows: two rows of a 523775-byte blob and a NULL (1 byte) each.
  ASSERT_EQ(exec(connection_, "INSERT INTO t VALUES (zeroblob(523775), NULL)"), SQLITE_DONE);
  ASSERT_EQ(exec(connection_, "INSERT INTO t VALUES (zeroblob(523775), NULL)"), SQLITE_DONE);
  // Each row takes 523775 + 1 = 523776, together 1047552, which still fits.
  SqlResultSet exact = query("SELECT a, b FROM t", 5, false);
  EXPECT_EQ(exact.code, SQLITE_DONE);
  EXPECT_EQ(exact.rows, 2);
  // An integer counts 8 where the NULL counted 1, so the total rises by 7 to 1047559 and no longer
  // fits. Row one is dropped as well: a result over the budget keeps no partial rows.
  ASSERT_EQ(exec(connection_, "UPDATE t SET b = 0 WHERE rowid = 2"), SQLITE_DONE);
  SqlResultSet over = query("SELECT a, b FROM t", 5, false);
  EXPECT_EQ(over.code, kSqlTooBig);
  EXPECT_EQ(over.rows, 0);
  EXPECT_TRUE(over.integers.empty());
  EXPECT_TRUE(over.byteLengths.empty());
}

// An empty text or blob counts 1 against the budget, as a NULL does, so that a reply of empty
// cells is bounded too: a cell of each kind fills the budget exactly, and one row more is too big.
TEST_F(ResultSetTest, EmptyCellsCountAgainstTheBudgetAsNullsDo) {
  // Each row has four cells that count 1, so a quarter of the budget in rows fills it. The
  // recursive query yields one row beyond that.
  const int64_t rows = kResultSetBudget / 4;
  const std::string cells =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
      std::to_string(rows + 1) + ") SELECT '', x'', NULL, CAST('' AS BLOB) FROM c";
  struct Case {
    int32_t rowLimit;
    int32_t code;
    int32_t rowsRead;
  };
  // A limit of exactly that many rows stops before the surplus row and gives SQLITE_ROW. With the
  // largest limit the surplus row is reached, the budget breaks and the rows already read are
  // discarded.
  for (Case c : {Case{static_cast<int32_t>(rows), SQLITE_ROW, static_cast<int32_t>(rows)},
                 Case{0x7fffffff, kSqlTooBig, 0}}) {
    SCOPED_TRACE(c.rowLimit);
    SqlResultSet result = query(cells, c.rowLimit, false);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.rows, c.rowsRead);
    EXPECT_EQ(result.typeCodes.size(), static_cast<size_t>(c.rowsRead) * 4);
  }
}

TEST_F(ResultSetTest, AStepErrorKeepsTheRowsReadBeforeIt) {
  ASSERT_EQ(exec(connection_, "INSERT INTO t VALUES (1, 1), (2, 0)"), SQLITE_DONE);
  // The second row overflows abs() and fails its step.
  SqlResultSet result = query(
      "SELECT a, abs(CASE WHEN b = 0 THEN -9223372036854775807 - 1 ELSE b END) FROM t "
      "ORDER BY rowid",
      10, false);
  // Unlike kSqlTooBig, which empties the result, a failed step leaves row one and its codes in
  // place beside the error code.
  EXPECT_EQ(result.code, SQLITE_ERROR);
  EXPECT_EQ(result.rows, 1);
  EXPECT_EQ(result.typeCodes, (std::vector<int32_t>{1, 1}));
}

// The top byte 0x05 matches the tag of the fixture's service, but no statement was prepared under
// this handle. The result then looks like that of a query that was not stepped, so a caller cannot
// tell the two apart by the code.
TEST_F(ResultSetTest, StaleStatementGivesAnEmptySuccess) {
  SqlResultSet result;
  sqliteQueryHandler(service_, kClient, static_cast<Handle>(0x05000077), 10, true, &result);
  EXPECT_EQ(result.code, SQLITE_OK);
  EXPECT_EQ(result.rows, 0);
  EXPECT_FALSE(result.hasNames);
  EXPECT_FALSE(result.hasTypeCodes);
}

class ColumnQueryTest : public ResultSetTest {};

TEST_F(ColumnQueryTest, ValuesOfOneColumnWithTheDefaultForNull) {
  ASSERT_EQ(exec(connection_, "INSERT INTO t VALUES (1, 0), (NULL, 0), (5000000000, 0)"),
            SQLITE_DONE);
  std::vector<int32_t> ints;
  std::vector<int64_t> longs;
  bool has = false;
  Handle statement = prepare(connection_, "SELECT a FROM t ORDER BY rowid");
  EXPECT_EQ(sqliteQueryIntColumnHandler(service_, kClient, statement, 10, -9, &ints, &has),
            SQLITE_DONE);
  EXPECT_TRUE(has);
  // The NULL becomes the given default, -9. The int variant keeps the low 32 bits of a wider
  // value: 5000000000 - 4294967296 = 705032704.
  EXPECT_EQ(ints, (std::vector<int32_t>{1, -9, static_cast<int32_t>(INT64_C(5000000000))}));
  // Rewinds the statement so that the long variant starts again at row one.
  ASSERT_EQ(sqliteResetHandler(service_, kClient, statement), SQLITE_OK);
  EXPECT_EQ(sqliteQueryLongColumnHandler(service_, kClient, statement, 2, -9, &longs, &has),
            SQLITE_ROW);
  EXPECT_EQ(longs, (std::vector<int64_t>{1, -9}));
  // No reset comes between these two calls, so this one goes on at row three. It also replaces the
  // contents of the list instead of appending to them.
  EXPECT_EQ(sqliteQueryLongColumnHandler(service_, kClient, statement, 2, -9, &longs, &has),
            SQLITE_DONE);
  EXPECT_EQ(longs, (std::vector<int64_t>{INT64_C(5000000000)}));
}

// The table stays empty here, so a refused limit is refused for its own size and not for the rows
// it would have read.
TEST_F(ColumnQueryTest, RowLimitsAndColumnCounts) {
  Handle one = prepare(connection_, "SELECT a FROM t");
  Handle two = prepare(connection_, "SELECT a, b FROM t");
  const Handle stale = static_cast<Handle>(0x05000099);
  struct Case {
    const char* what;
    bool wide;  // 292
    Handle statement;
    int32_t rowLimit;
    int32_t code;
    bool hasValues;
  };
  // Both largest limits stand for the same number of bytes: 261888 * 4 = 130944 * 8 = 1047552.
  // Negative limits are too big here, whereas sqliteQueryHandler answers them with SQLITE_OK. The
  // value -0x40000000 matters because times 8 it wraps to 0 in 32 bits and would pass for a size
  // that fits.
  const Case cases[] = {
      {"291 at its largest limit", false, one, 261888, SQLITE_DONE, true},
      {"291 one beyond", false, one, 261889, kSqlTooBig, false},
      {"292 at its largest limit", true, one, 130944, SQLITE_DONE, true},
      {"292 one beyond", true, one, 130945, kSqlTooBig, false},
      {"291 huge", false, one, 0x7FFFFFFF, kSqlTooBig, false},
      {"291 negative", false, one, -1, kSqlTooBig, false},
      {"292 negative", true, one, -0x40000000, kSqlTooBig, false},
      {"291 zero steps nothing", false, one, 0, SQLITE_OK, false},
      {"291 two columns", false, two, 10, kSqlNoObject, false},
      {"292 two columns", true, two, 10, kSqlNoObject, false},
      {"291 stale", false, stale, 10, kSqlNoObject, false},
      {"292 stale", true, stale, 10, kSqlNoObject, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The flag and the lists start with wrong contents, so a handler that returns early without
    // clearing its outputs fails the case.
    bool has = true;
    int32_t code;
    if (c.wide) {
      std::vector<int64_t> values{9};
      code = sqliteQueryLongColumnHandler(service_, kClient, c.statement, c.rowLimit, 0, &values,
                                          &has);
      EXPECT_TRUE(values.empty());
    } else {
      std::vector<int32_t> values{9};
      code =
          sqliteQueryIntColumnHandler(service_, kClient, c.statement, c.rowLimit, 0, &values, &has);
      EXPECT_TRUE(values.empty());
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(has, c.hasValues);
    // The cases share their statements, so each one leaves its statement rewound. The code is
    // ignored because the stale handle passes through here too.
    sqliteResetHandler(service_, kClient, c.statement);
  }
}

class ExecBoundTest : public ResultSetTest {
 protected:
  // Each entry of kinds fills the next parameter, taking its value from the next unused entry of
  // the list for that kind: 1 from integers, 2 from reals, 3 and 4 from byteArrays.
  struct Lists {
    std::vector<int32_t> kinds;
    std::vector<int64_t> integers;
    std::vector<std::string> byteArrays;
    // May be shorter than byteArrays; entries beyond its end count as present.
    std::vector<bool> absent;  // per byte array
    std::vector<double> reals;
  };

  int32_t execBound(Handle statement, const Lists& lists, int64_t* rowId) {
    std::vector<uint8_t*> pointers;
    std::vector<int32_t> lengths;
    // The handler wants pointers to writable bytes, so it gets copies. They must not be resized
    // after this, as the pointers lead into them until the handler returns.
    std::vector<std::string> copies = lists.byteArrays;
    for (size_t i = 0; i < copies.size(); ++i) {
      bool isAbsent = i < lists.absent.size() && lists.absent[i];
      // An absent array is a null pointer with length -1. An empty string still gives a non-null
      // pointer with length 0, so the two stay distinct.
      pointers.push_back(isAbsent ? nullptr : reinterpret_cast<uint8_t*>(&copies[i][0]));
      lengths.push_back(isAbsent ? -1 : static_cast<int32_t>(copies[i].size()));
    }
    // Holds plain pointers into lists and the local vectors, so it is valid just for the call
    // below.
    SqlBoundValues values;
    values.kinds = lists.kinds.data();
    values.kindCount = static_cast<int32_t>(lists.kinds.size());
    values.integers = lists.integers.data();
    values.integerCount = static_cast<int32_t>(lists.integers.size());
    values.byteArrays = pointers.data();
    values.byteArrayLengths = lengths.data();
    values.byteArrayCount = static_cast<int32_t>(pointers.size());
    values.reals = lists.reals.data();
    values.realCount = static_cast<int32_t>(lists.reals.size());
    return sqliteExecBoundHandler(service_, kClient, statement, values, rowId);
  }
};

TEST_F(ExecBoundTest, InsertBindsEveryKindAndAnswersTheRowId) {
  ASSERT_EQ(exec(connection_, "CREATE TABLE k (p, q, r, s, u, v)"), SQLITE_DONE);
  Handle insert = prepare(connection_, "INSERT INTO k VALUES (?, ?, ?, ?, ?, ?)");
  int64_t rowId = -1;
  // Kind 5 binds NULL but still uses up a byte array: "ignored" is passed over for q, and r gets
  // the two bytes 00 62. The unknown kind 9 takes its parameter position without touching any
  // list.
  Lists lists{{3, 5, 4, 1, 2, 9}, {42}, {"t", "ignored", std::string("\0b", 2)}, {}, {0.25}};
  EXPECT_EQ(execBound(insert, lists, &rowId), SQLITE_OK);
  EXPECT_EQ(rowId, 1);
  // The same statement runs again with no reset by the caller, so a finished run leaves it ready
  // for new binds.
  EXPECT_EQ(execBound(insert, lists, &rowId), SQLITE_OK);
  EXPECT_EQ(rowId, 2);
  Handle check = prepare(connection_,
                         "SELECT typeof(p), p, typeof(q), typeof(r), hex(r), s, v, typeof(u), u "
                         "FROM k WHERE rowid = 1");
  ASSERT_EQ(sqliteStepHandler(service_, kClient, check), SQLITE_ROW);
  sqlite3_stmt* row = statementOf(check);
  auto text = [&](int column) {
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(row, column)));
  };
  EXPECT_EQ(text(0), "text");
  EXPECT_EQ(text(1), "t");
  EXPECT_EQ(text(2), "null");
  EXPECT_EQ(text(3), "blob");
  EXPECT_EQ(text(4), "0062");
  EXPECT_EQ(sqlite3_column_int64(row, 5), 42);
  EXPECT_EQ(sqlite3_column_type(row, 6), SQLITE_NULL);  // kind 9 binds nothing
  EXPECT_EQ(text(7), "real");
  EXPECT_EQ(sqlite3_column_double(row, 8), 0.25);
}

TEST_F(ExecBoundTest, ASelectThatYieldsARowIsNeitherResetNorCleared) {
  ASSERT_EQ(exec(connection_, "INSERT INTO t VALUES (1, 1)"), SQLITE_DONE);
  Handle select = prepare(connection_, "SELECT a FROM t WHERE a = ?");
  int64_t rowId = -1;
  // SQLITE_ROW leaves the statement on its row, so the column can still be read below. No insert
  // finished, so the row id is set to 0.
  EXPECT_EQ(execBound(select, Lists{{1}, {1}, {}, {}, {}}, &rowId), SQLITE_ROW);
  EXPECT_EQ(rowId, 0);
  EXPECT_EQ(sqlite3_column_int(statementOf(select), 0), 1);
}

TEST_F(ExecBoundTest, FailedBindsClearTheBindingsAndShortListsAreNeverOverrun) {
  Handle insert = prepare(connection_, "INSERT INTO t VALUES (?, ?)");
  struct Case {
    const char* what;
    Lists lists;
    int32_t code;
  };
  // A kind without a value left in its list stops with SQLITE_MISUSE, and a third bind on two
  // parameters gives SQLITE_RANGE. Kind 5 alone may find its list empty, since it needs no bytes.
  const Case cases[] = {
      {"more kinds than parameters", {{1, 1, 1}, {1, 2, 3}, {}, {}, {}}, SQLITE_RANGE},
      {"integer list short", {{1, 1}, {1}, {}, {}, {}}, SQLITE_MISUSE},
      {"real list short", {{2}, {}, {}, {}, {}}, SQLITE_MISUSE},
      {"byte-array list short", {{3, 4}, {}, {"x"}, {}, {}}, SQLITE_MISUSE},
      {"no byte array for NULL is fine", {{5, 5}, {}, {}, {}, {}}, SQLITE_OK},
      {"absent byte array binds NULL", {{3}, {}, {"x"}, {true}, {}}, SQLITE_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Leave a binding behind that a failure must clear.
    if (c.code != SQLITE_OK) {
      ASSERT_EQ(sqliteBindIntHandler(service_, kClient, insert, 2, 77), SQLITE_OK);
    }
    int64_t rowId = -1;
    EXPECT_EQ(execBound(insert, c.lists, &rowId), c.code);
    if (c.code != SQLITE_OK) {
      EXPECT_EQ(rowId, 0);
      // Inserts a row from whatever is still bound. If a failure had left parameter 2 alone, this
      // row would hold 77 in b and the count at the end would not be 0.
      ASSERT_EQ(sqliteStepHandler(service_, kClient, insert), SQLITE_DONE);
      ASSERT_EQ(sqliteResetHandler(service_, kClient, insert), SQLITE_OK);
    }
  }
  Handle check = prepare(connection_, "SELECT count(*) FROM t WHERE b = 77");
  ASSERT_EQ(sqliteStepHandler(service_, kClient, check), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statementOf(check), 0), 0);
}

// With a value to bind the call fails at the bind; with empty lists it gets as far as the step.
// Both give SQLITE_MISUSE, where the column queries answer kSqlNoObject for such a handle.
TEST_F(ExecBoundTest, StaleStatementAnswersTheFirstBindsCode) {
  const Handle stale = static_cast<Handle>(0x05000055);
  int64_t rowId = -1;
  EXPECT_EQ(execBound(stale, Lists{{1}, {1}, {}, {}, {}}, &rowId), SQLITE_MISUSE);
  EXPECT_EQ(execBound(stale, Lists{}, &rowId), SQLITE_MISUSE);  // the step's code
  EXPECT_EQ(rowId, 0);
}

}  // namespace
