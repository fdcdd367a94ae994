// jvmsql: plays the virtual machine towards the database service and talks SQL through it.
//
//   jvmsql [options] demo                 the scripted session of the README
//   jvmsql [options] sql DBPATH [FILE]    runs the SQL of FILE (standard input without one, or
//                                         with "-") against the database at device path DBPATH
//
// Options:
//   --service PATH   the service executable (default: the one built beside this tool)
//   --root DIR       the host directory standing in for the device's "/" (default: a fresh
//                    temporary directory, removed at the end); DIR/media/mmc is created
//   --epoch N        the epoch the service is started with (default 7)
//   --client N       the client id of the requests (default 1)
//
// Like the platform, the tool listens on the channel, starts the service with the epoch,
// accepts its bridge and completes the handshake; it then sends the typed requests, closes the
// bridge and reports the service's exit status. Exit status: 0 when everything succeeded and
// the service ended with 0; 1 when an SQL statement failed; 2 when the service could not be
// started, reached or closed; 3 when the service ended with another status.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "vmstub/sqlclient/BridgeTransport.h"
#include "vmstub/sqlclient/ResultTable.h"
#include "vmstub/sqlclient/ServiceProcess.h"
#include "vmstub/sqlclient/SqlClient.h"
#include "vmstub/sqlclient/SqlScript.h"

#ifndef QJ_SQLSERVICE_PATH
#define QJ_SQLSERVICE_PATH ""
#endif

namespace {

using sqlclient::Bytes;
using sqlclient::ResultTable;
using sqlclient::SqlClient;

constexpr int kConnectTimeoutMs = 20000;
constexpr int32_t kRowsPerReply = 500;
constexpr int32_t kSqliteRow = 100;
constexpr int32_t kSqliteDone = 101;

struct Options {
  std::string service = QJ_SQLSERVICE_PATH;
  std::string root;
  std::string epoch = "7";
  int32_t client = 1;
  std::string command;
  std::vector<std::string> operands;
};

void heading(const std::string& text) { std::printf("\n== %s\n", text.c_str()); }

std::string errorText(SqlClient& db, int32_t conn, int32_t code) {
  sqlclient::Reply<std::optional<std::string>> m = db.errmsg(conn);
  return "error " + std::to_string(code) + ": " + m.value.value_or("(no message)");
}

// Runs one statement on `conn` and prints what it gives: its rows as a table, or how many rows
// it changed. Returns false when the statement failed.
bool runStatement(SqlClient& db, int32_t conn, const std::string& sql) {
  std::printf("sql> %s\n", sql.c_str());
  sqlclient::Reply<int32_t> stmt = db.prepare(conn, sql);
  if (stmt.code != 0) {
    std::printf("%s\n", errorText(db, conn, stmt.code).c_str());
    return false;
  }
  int32_t columns = db.columnCount(stmt.value).value;
  int32_t code;
  if (columns > 0) {
    ResultTable table;
    bool first = true;
    do {
      sqlclient::ResultSet rs = db.query(stmt.value, kRowsPerReply, first);
      table.add(rs);
      first = false;
      code = rs.code;
    } while (code == kSqliteRow);
    if (code == kSqliteDone) {
      if (table.empty())
        std::printf("(no rows)\n");
      else
        std::printf("%s(%zu row%s)\n", table.render().c_str(), table.rowCount(),
                    table.rowCount() == 1 ? "" : "s");
    }
  } else {
    code = db.step(stmt.value);
    // A pragma the service does not admit compiles to nothing, so it has no result columns.
    bool ignored = sql.compare(0, 6, "PRAGMA") == 0 && sql.find('=') == std::string::npos;
    if (code == kSqliteDone) std::printf(ignored ? "ok: ignored, no result\n" : "ok\n");
  }
  bool ok = code == kSqliteDone;
  if (!ok) std::printf("%s\n", errorText(db, conn, code).c_str());
  db.finalize(stmt.value);
  return ok;
}

// Fails the demo with a message when a request does not answer what the session needs.
struct DemoFailure {
  std::string what;
};

void expectCode(const char* what, int32_t code, int32_t wanted) {
  if (code != wanted) {
    throw DemoFailure{std::string(what) + " answered " + std::to_string(code) + ", not " +
                      std::to_string(wanted)};
  }
}

void showQuery(SqlClient& db, int32_t conn, const std::string& sql) {
  if (!runStatement(db, conn, sql)) throw DemoFailure{"query failed: " + sql};
}

// The key of the demo's encrypted database: 32 bytes, AES-256. A real virtual machine gets
// its keys from the device's key store; the demo makes one from the process's randomness.
Bytes demoKey() {
  Bytes key(32);
  std::ifstream random("/dev/urandom", std::ios::binary);
  random.read(reinterpret_cast<char*>(key.data()), static_cast<std::streamsize>(key.size()));
  return key;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void demo(SqlClient& db, const std::string& root) {
  heading("the service");
  sqlclient::Reply<std::optional<std::string>> version = db.libversion();
  std::printf("SQLite %s behind the service\n", version.value.value_or("?").c_str());

  heading("a plain database on the media partition: /media/mmc/fruit.db");
  sqlclient::Reply<int32_t> conn = db.open("/media/mmc/fruit.db", true, false);
  expectCode("open", conn.code, 0);
  std::printf("connection handle 0x%08x\n", static_cast<uint32_t>(conn.value));
  expectCode(
      "create table",
      db.exec(conn.value, std::string("CREATE TABLE fruit(id INTEGER PRIMARY KEY, name TEXT, "
                                      "price REAL, label BLOB)")),
      kSqliteDone);

  heading("inserting rows, each with one bound-execution request");
  sqlclient::Reply<int32_t> insert =
      db.prepare(conn.value, std::string("INSERT INTO fruit(name, price, label) VALUES (?, ?, ?)"));
  expectCode("prepare insert", insert.code, 0);
  struct Row {
    const char* name;
    double price;
    Bytes label;
  };
  const Row rows[] = {{"apple", 0.5, {0xa1}}, {"banana", 0.25, {}}, {"cherry", 3.75, {0xc0, 0xff}}};
  for (const Row& row : rows) {
    sqlclient::BoundParams params;
    params.text(row.name).real(row.price);
    if (row.label.empty())
      params.null();
    else
      params.blob(row.label);
    sqlclient::Reply<int64_t> r = db.execBound(insert.value, params);
    expectCode("bound insert", r.code, 0);
    std::printf("inserted %-7s -> row id %lld\n", row.name, static_cast<long long>(r.value));
  }
  db.finalize(insert.value);

  heading("the rows in one result-set reply, with column names");
  sqlclient::Reply<int32_t> select =
      db.prepare(conn.value, std::string("SELECT id, name, price, label FROM fruit ORDER BY id"));
  expectCode("prepare select", select.code, 0);
  sqlclient::ResultSet rs = db.query(select.value, 100, true);
  expectCode("query", rs.code, kSqliteDone);
  ResultTable table;
  table.add(rs);
  std::printf("%s", table.render().c_str());
  std::printf("reply: code %d, %d rows x %d columns, %zu integers, %zu reals, %zu byte arrays\n",
              rs.code, rs.rows, rs.columns(), rs.integers ? rs.integers->size() : 0,
              rs.reals ? rs.reals->size() : 0, rs.byteArrays ? rs.byteArrays->size() : 0);
  db.finalize(select.value);

  heading("pragmas: admitted ones run, others are ignored");
  showQuery(db, conn.value, "PRAGMA user_version = 7");
  showQuery(db, conn.value, "PRAGMA user_version");
  showQuery(db, conn.value, "PRAGMA cache_size");
  showQuery(db, conn.value, "PRAGMA JOURNAL_MODE");

  heading("attaching from SQL: only in-memory databases");
  showQuery(db, conn.value, "ATTACH DATABASE ':memory:' AS scratch");
  showQuery(db, conn.value, "CREATE TABLE scratch.notes(text TEXT)");
  showQuery(db, conn.value, "INSERT INTO scratch.notes VALUES ('kept in memory')");
  showQuery(db, conn.value, "PRAGMA database_list");
  showQuery(db, conn.value, "SELECT * FROM scratch.notes");
  std::printf("(a file named in SQL is refused:)\n");
  if (runStatement(db, conn.value, "ATTACH DATABASE '/media/mmc/other.db' AS other")) {
    throw DemoFailure{"attaching a file from SQL was allowed"};
  }
  expectCode("close", db.close(conn.value), 0);

  heading("an encrypted database with a 64-byte plain header: /media/mmc/secret.db");
  const std::string hostPath = root + "/media/mmc/secret.db";
  const std::string header = "QJDEMO plain header written by the application, kept in clear.";
  {
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out << header << std::string(64 - header.size(), '\n');
  }
  const Bytes key = demoKey();
  sqlclient::Reply<int32_t> secret = db.openWithKey("/media/mmc/secret.db", true, false, 64, key);
  expectCode("open with key", secret.code, 0);
  std::printf("opened with a %zu-byte key and base offset 64: connection handle 0x%08x\n",
              key.size(), static_cast<uint32_t>(secret.value));
  expectCode("create",
             db.exec(secret.value, std::string("CREATE TABLE secrets(id INTEGER, word TEXT)")),
             kSqliteDone);
  sqlclient::Reply<int32_t> put =
      db.prepare(secret.value, std::string("INSERT INTO secrets VALUES (?, ?)"));
  int64_t id = 0;
  for (const char* word : {"saffron", "vanilla", "cardamom"}) {
    sqlclient::BoundParams params;
    params.integer(++id).text(word);
    expectCode("bound insert", db.execBound(put.value, params).code, 0);
  }
  db.finalize(put.value);
  expectCode("close", db.close(secret.value), 0);
  std::string onDisk = fileText(hostPath);
  std::printf("file is %zu bytes; header intact: %s; \"saffron\" readable on disk: %s\n",
              onDisk.size(), onDisk.compare(0, header.size(), header) == 0 ? "yes" : "no",
              onDisk.find("saffron") == std::string::npos ? "no" : "YES");

  heading("reopening with the key and reading the rows back");
  secret = db.openWithKey("/media/mmc/secret.db", false, true, 64, key);
  expectCode("reopen with key", secret.code, 0);
  showQuery(db, secret.value, "SELECT id, word FROM secrets ORDER BY id");
  expectCode("close", db.close(secret.value), 0);

  heading("the same file opened without the key");
  sqlclient::Reply<int32_t> plain = db.open("/media/mmc/secret.db", false, true);
  if (plain.code == 0) {
    runStatement(db, plain.value, "SELECT count(*) FROM secrets");
    db.close(plain.value);
  } else {
    std::printf("open answered %d\n", plain.code);
  }

  heading("status");
  sqlclient::Reply<std::optional<std::vector<int32_t>>> memory = db.memoryStatus();
  if (memory.value && memory.value->size() == 15) {
    std::printf("memory in use %d bytes (highest %d), open connections %d\n", (*memory.value)[0],
                (*memory.value)[1], (*memory.value)[13]);
  }
}

// Runs every statement of `sql` on a connection to `path`. False when any failed.
bool runScript(SqlClient& db, const std::string& path, const std::string& sql) {
  sqlclient::Reply<int32_t> conn = db.open(path, true, false);
  if (conn.code != 0) {
    // A failed open leaves no connection; its handle 0 may name another one, so it is not closed.
    std::printf("cannot open %s: code %d\n", path.c_str(), conn.code);
    return false;
  }
  bool ok = true;
  for (const std::string& statement : sqlclient::splitStatements(sql)) {
    ok = runStatement(db, conn.value, statement) && ok;
  }
  db.close(conn.value);
  return ok;
}

int usage() {
  std::fprintf(stderr,
               "usage: jvmsql [--service PATH] [--root DIR] [--epoch N] [--client N] demo\n"
               "       jvmsql [--service PATH] [--root DIR] [--epoch N] [--client N] sql DBPATH "
               "[FILE|-]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
    if (i + 1 >= argc) return usage();
    std::string name = argv[i];
    if (name == "--service")
      o.service = argv[i + 1];
    else if (name == "--root")
      o.root = argv[i + 1];
    else if (name == "--epoch")
      o.epoch = argv[i + 1];
    else if (name == "--client")
      o.client = std::atoi(argv[i + 1]);
    else
      return usage();
  }
  if (i >= argc) return usage();
  o.command = argv[i++];
  for (; i < argc; ++i) o.operands.emplace_back(argv[i]);
  if (!(o.command == "demo" && o.operands.empty()) &&
      !(o.command == "sql" && (o.operands.size() == 1 || o.operands.size() == 2))) {
    return usage();
  }
  if (o.service.empty()) {
    std::fprintf(stderr, "jvmsql: no service executable (use --service)\n");
    return 2;
  }

  std::string sql;
  if (o.command == "sql") {
    if (o.operands.size() == 2 && o.operands[1] != "-") {
      std::ifstream in(o.operands[1]);
      if (!in) {
        std::fprintf(stderr, "jvmsql: cannot read %s\n", o.operands[1].c_str());
        return 2;
      }
      std::stringstream s;
      s << in.rdbuf();
      sql = s.str();
    } else {
      std::stringstream s;
      s << std::cin.rdbuf();
      sql = s.str();
    }
  }

  bool temporaryRoot = o.root.empty();
  if (temporaryRoot) o.root = sqlclient::makeTemporaryDirectory("jvmsql.");
  if (o.root.empty()) {
    std::perror("jvmsql: temporary directory");
    return 2;
  }
  sqlclient::ServiceOptions so;
  so.executable = o.service;
  so.arguments = {o.epoch};
  so.deviceRoot = o.root;
  so.logFile = o.root + "/service.log";
  int result = 0;
  {
    sqlclient::ServiceProcess service(so);
    std::printf("device root %s; starting %s %s\n", o.root.c_str(), o.service.c_str(),
                o.epoch.c_str());
    if (!service.start() || !service.connect(kConnectTimeoutMs)) {
      std::fprintf(stderr, "jvmsql: %s\n", service.error().c_str());
      std::fprintf(stderr, "%s", service.logText().c_str());
      result = 2;
    } else {
      const sqlclient::ServiceOptions& opts = service.options();
      std::printf("bridge of pid %d accepted (service log: %s)\n", static_cast<int>(service.pid()),
                  opts.logFile.c_str());
      try {
        // The transport receives on the bridge until it is destroyed, before the close.
        sqlclient::BridgeTransport transport(service.bridge());
        SqlClient db(transport, o.client);
        if (o.command == "demo")
          demo(db, o.root);
        else if (!runScript(db, o.operands[0], sql))
          result = 1;
        db.releaseClients({o.client});
      } catch (const DemoFailure& f) {
        std::printf("demo failed: %s\n", f.what.c_str());
        result = 1;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "jvmsql: %s\n", e.what());
        result = 2;
      }
      heading("closing the bridge");
      int status = service.closeAndWait(10000);
      if (status == -2)
        std::printf("the service did not end\n");
      else if (status == -1)
        std::printf("the service ended by signal %d\n", service.termSignal());
      else
        std::printf("service exit status: %d\n", status);
      if (status != 0 && result == 0) result = status < 0 ? 2 : 3;
    }
  }
  if (temporaryRoot) sqlclient::removeTree(o.root);
  return result;
}
