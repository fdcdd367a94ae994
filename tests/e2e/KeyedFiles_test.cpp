// Keyed files through the real executable: a connection reaches a keyed file's pages only with
// that file's key, in either order of opening (the shared cache hands a second open of a path
// the first opener's pages); a file torn by a kill opens again; a file has one name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/ServiceRun.h"

namespace e2e {
namespace {

using sqlclient::Bytes;
using sqlclient::ResultSet;
using sqlclient::SqlClient;

constexpr int32_t kCantOpen = 14;

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first column of a query's rows as text, or the prepare's or query's code as "<code>".
std::vector<std::string> column(SqlClient& db, int32_t conn, const std::string& sql) {
  sqlclient::Reply<int32_t> stmt = db.prepare(conn, sql);
  if (stmt.code != kOk) return {"<" + std::to_string(stmt.code) + ">"};
  ResultSet rs = db.query(stmt.value, 1000, false);
  std::vector<std::string> out;
  if (rs.code != kDone) out.push_back("<" + std::to_string(rs.code) + ">");
  for (int32_t r = 0; r < rs.rows && rs.code == kDone; ++r) {
    sqlclient::Cell cell = rs.cell(r, 0);
    out.push_back(cell.type == sqlclient::kInteger ? std::to_string(cell.integer) : cell.text());
  }
  db.finalize(stmt.value);
  return out;
}

class KeyedFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(run.ok()) << run.error(); }

  ServiceRun run;
  SqlClient owner = run.client(3);
  SqlClient other = run.client(4);
  const Bytes key = Bytes(16, 0x5a);
};

// Another client opens or attaches the path of a keyed file that is open: only its own key with
// its own base offset reaches the rows; every other answer hands over no connection or schema.
TEST_F(KeyedFiles, AnOpenKeyedFileIsReachedOnlyWithItsKey) {
  const std::string path = "/media/mmc/vault.db";
  sqlclient::Reply<int32_t> held = owner.openWithKey(path, true, false, 0, key);
  ASSERT_EQ(held.code, kOk);
  execOk(owner, held.value, "CREATE TABLE s(w TEXT)");
  execOk(owner, held.value, "INSERT INTO s VALUES('saffron-saffron')");

  struct Case {
    const char* what;
    bool withKey;
    Bytes key;
    int32_t baseOffset;
    int32_t code;
  };
  const Case cases[] = {
      {"no key", false, {}, 0, kNotADb},
      {"an empty key", true, {}, 0, kNotADb},
      {"a wrong key", true, Bytes(16, 0xa5), 0, kNotADb},
      {"a longer key with the same first bytes", true, Bytes(32, 0x5a), 0, kNotADb},
      {"a refused key of 5 bytes", true, Bytes(5, 0x5a), 0, kCantOpen},
      {"the key with another base offset", true, Bytes(16, 0x5a), 16, kNotADb},
  };
  int32_t plain = openDatabase(other, "plain.db");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sqlclient::Reply<int32_t> opened =
        c.withKey ? other.openWithKey(path, false, false, c.baseOffset, c.key)
                  : other.open(path, false, false);
    EXPECT_EQ(opened.code, c.code);
    EXPECT_EQ(opened.value, 0);
    EXPECT_EQ(other.attach(plain, path, "v", c.baseOffset, c.key), c.code);
    // Nothing stays attached under the alias.
    EXPECT_EQ(column(other, plain, "SELECT w FROM v.s"), std::vector<std::string>{"<1>"});
  }
  sqlclient::Reply<int32_t> same = other.openWithKey(path, false, false, 0, key);
  ASSERT_EQ(same.code, kOk);
  EXPECT_EQ(column(other, same.value, "SELECT w FROM s"),
            std::vector<std::string>{"saffron-saffron"});
  execOk(other, same.value, "INSERT INTO s VALUES('clove-clove')");
  EXPECT_EQ(other.close(same.value), kOk);
  EXPECT_EQ(other.attach(plain, path, "v", 0, key), kOk);
  EXPECT_EQ(column(other, plain, "SELECT count(*) FROM v.s"), std::vector<std::string>{"2"});
  execOk(other, plain, "DETACH DATABASE v");
  EXPECT_EQ(other.close(plain), kOk);
  EXPECT_EQ(owner.close(held.value), kOk);
  std::string file = fileText(run.hostPath(path));
  EXPECT_EQ(file.find("saffron"), std::string::npos);
  EXPECT_EQ(file.find("clove"), std::string::npos);
}

// The other order: a keyed open or attachment of a file that is open without a key fails, and
// nothing it would have written lands in the file in the clear.
TEST_F(KeyedFiles, AKeyedOpenOfAFileOpenWithoutAKeyFails) {
  const std::string path = "/media/mmc/open.db";
  int32_t held = openDatabase(owner, "open.db");
  execOk(owner, held, "CREATE TABLE s(w TEXT)");
  int32_t plain = openDatabase(other, "plain.db");
  for (const Bytes& k : {key, Bytes(5, 1)}) {
    SCOPED_TRACE(k.size());
    int32_t refused = k.size() == 5 ? kCantOpen : kNotADb;
    sqlclient::Reply<int32_t> keyed = other.openWithKey(path, false, false, 0, k);
    EXPECT_EQ(keyed.code, refused);
    EXPECT_EQ(keyed.value, 0);
    EXPECT_EQ(other.attach(plain, path, "v", 0, k), refused);
    EXPECT_EQ(other.exec(plain, "INSERT INTO v.s VALUES('meant-to-be-secret')"), kError);
  }
  EXPECT_EQ(owner.close(held), kOk);
  EXPECT_EQ(other.close(plain), kOk);
  EXPECT_EQ(fileText(run.hostPath(path)).find("meant-to-be-secret"), std::string::npos);
}

// A keyed database in write-ahead-log mode, its service killed with committed frames not yet
// checkpointed, and then both files torn as a kill between blocks and tail byte used to leave
// them: the next service opens it, and every committed row is there.
TEST(KeyedFileTears, ATornKeyedFileOpensAgainWithItsCommittedRows) {
  const Bytes key(32, 0x77);
  const std::string path = "/media/mmc/torn.db";
  std::string root;
  {
    ServiceRun first;
    ASSERT_TRUE(first.ok()) << first.error();
    root = first.deviceRoot();
    SqlClient db = first.client(1);
    sqlclient::Reply<int32_t> conn = db.openWithKey(path, true, false, 0, key);
    ASSERT_EQ(conn.code, kOk);
    EXPECT_EQ(column(db, conn.value, "PRAGMA journal_mode=WAL"), std::vector<std::string>{"wal"});
    execOk(db, conn.value, "PRAGMA wal_autocheckpoint=0");
    execOk(db, conn.value, "CREATE TABLE t(n INTEGER)");
    for (int i = 1; i <= 20; ++i) {
      execOk(db, conn.value, "INSERT INTO t VALUES(" + std::to_string(i) + ")");
    }
    kill(first.process().pid(), SIGKILL);
    first.closeAndWait();
    // Keep the device root for the next run.
    std::string copy = sqlclient::makeTemporaryDirectory("qj-e2e-torn.");
    std::filesystem::copy(root + "/media", copy + "/media",
                          std::filesystem::copy_options::recursive);
    root = copy;
  }
  for (const char* suffix : {"", "-wal"}) {
    std::string host = root + path + suffix;
    struct stat st;
    ASSERT_EQ(stat(host.c_str(), &st), 0) << host;
    ASSERT_EQ(st.st_size % 16, 1) << host;
    ASSERT_EQ(truncate(host.c_str(), st.st_size - 1), 0);
  }
  RunOptions options;
  options.deviceRoot = root;
  {
    ServiceRun second(options);
    ASSERT_TRUE(second.ok()) << second.error();
    SqlClient db = second.client(1);
    sqlclient::Reply<int32_t> conn = db.openWithKey(path, false, false, 0, key);
    ASSERT_EQ(conn.code, kOk);
    EXPECT_EQ(column(db, conn.value, "SELECT count(*) || ' ' || sum(n) FROM t"),
              std::vector<std::string>{"20 210"});
    EXPECT_EQ(column(db, conn.value, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    execOk(db, conn.value, "INSERT INTO t VALUES(21)");
    EXPECT_EQ(db.close(conn.value), kOk);
  }
  sqlclient::removeTree(root);
}

// Two names of one file would give it two records, two sets of locks, and lost commits: the
// names with empty or "." components are refused, and the file keeps one writer at a time.
TEST_F(KeyedFiles, AFileHasOneName) {
  int32_t conn = openDatabase(owner, "a.db");
  execOk(owner, conn, "CREATE TABLE t(x)");
  for (const char* alias : {"/media/mmc//a.db", "/media/mmc/./a.db"}) {
    SCOPED_TRACE(alias);
    sqlclient::Reply<int32_t> second = other.open(alias, false, false);
    EXPECT_NE(second.code, kOk);
    EXPECT_EQ(second.value, 0);
    int32_t plain = openDatabase(other, "b.db");
    EXPECT_NE(other.attach(plain, alias, "x", 0, {}), kOk);
    EXPECT_EQ(other.close(plain), kOk);
  }
  EXPECT_EQ(owner.close(conn), kOk);
}

}  // namespace
}  // namespace e2e
