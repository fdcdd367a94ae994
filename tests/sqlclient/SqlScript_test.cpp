// Statement splitting and result tables of the tool.
#include "vmstub/sqlclient/SqlScript.h"
#include "vmstub/sqlclient/ResultTable.h"

#include <gtest/gtest.h>

namespace sqlclient {
namespace {

// Each statement keeps its closing semicolon and its comments but loses surrounding white space,
// and empty statements vanish. A trigger runs on to the semicolon after END. Text left at the end
// is returned as it stands, even with an open quote.
TEST(SplitStatements, SemicolonsInsideLiteralsCommentsAndTriggersDoNotSplit) {
  const struct {
    const char* text;
    std::vector<std::string> statements;
  } cases[] = {
      {"", {}},
      {"  ;; \n", {}},
      {"SELECT 1", {"SELECT 1"}},
      {"SELECT 1; SELECT 2;", {"SELECT 1;", "SELECT 2;"}},
      {"INSERT INTO t VALUES('a;b');\nSELECT \"x;y\" FROM t;",
       {"INSERT INTO t VALUES('a;b');", "SELECT \"x;y\" FROM t;"}},
      {"SELECT 1 -- one; two\n; SELECT 2;", {"SELECT 1 -- one; two\n;", "SELECT 2;"}},
      {"/* a; b */ SELECT 3;", {"/* a; b */ SELECT 3;"}},
      {"CREATE TRIGGER r AFTER INSERT ON t BEGIN DELETE FROM u; INSERT INTO u VALUES(1); END; "
       "SELECT 4;",
       {"CREATE TRIGGER r AFTER INSERT ON t BEGIN DELETE FROM u; INSERT INTO u VALUES(1); END;",
        "SELECT 4;"}},
      {"SELECT 5; SELECT 'unterminated", {"SELECT 5;", "SELECT 'unterminated"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(splitStatements(c.text), c.statements);
  }
}

// A column is as wide as its widest header or cell, counted in characters, plus a space on each
// side: "NULL" beats "bb" and gives 4 + 2 = 6 dashes.
TEST(ResultTable, CellsAndColumnsAreRenderedForPeople) {
  Cell i{kInteger, -42, 0, std::nullopt};
  Cell r{kReal, 0, 0.1, std::nullopt};
  Cell t{kText, 0, 0, Bytes{'h', 0xc3, 0xa9}};
  Cell b{kBlob, 0, 0, Bytes{0x0a, 0xff}};
  Cell n{kNull, 0, 0, std::nullopt};
  EXPECT_EQ(renderCell(i), "-42");
  // Must print as people write it, not as 0.10000000000000001, which seventeen digits would give.
  EXPECT_EQ(renderCell(r), "0.1");
  EXPECT_EQ(renderCell(b), "x'0aff'");
  EXPECT_EQ(renderCell(n), "NULL");
  // "hé" is two characters wide although it is three bytes.
  EXPECT_EQ(renderTable({"a", "bb"}, {{renderCell(t), renderCell(n)}, {"x", ""}}),
            "+----+------+\n"
            "| a  | bb   |\n"
            "+----+------+\n"
            "| h\xc3\xa9 | NULL |\n"
            "| x  |      |\n"
            "+----+------+\n");
}

}  // namespace
}  // namespace sqlclient
