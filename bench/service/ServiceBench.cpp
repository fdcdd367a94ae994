// The database service through the stand-in, each request path beside its floor:
//
//   Query100k/Service      100k rows of (integer, real, text, blob) read through result-set
//                          replies (281), as many rows per reply as fit its budget
//   Query100k/InProcess    the same query stepped in this process on the same file, every
//                          cell copied out as the service does
//   Insert100k/Service     100k rows inserted with one bound-execution request (293) each,
//                          in one transaction
//   Insert100k/InProcess   the same inserts with a prepared statement in this process
//   RoundTrip/Libversion   one small request and its reply (265)
//   RoundTrip/BarePingPong one 28-byte SOCK_SEQPACKET packet to another process and back
//   Insert100k/RoundTrip   the request of RoundTrip/Libversion again, in the rounds of the
//                          inserts, so that the inserts are read against round trips measured
//                          beside them
//
// Each pair runs interleaved on wall-clock time (bench/common/InterleavedPairs.h) and prints its
// ratio line; the inserts are read against one round trip plus one in-process insert of the same
// rounds. One service process serves the whole run; it is started before the first benchmark and
// closed after the last (its exit status is printed).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "bench/common/InterleavedPairs.h"
#include "vmstub/sqlclient/BridgeTransport.h"
#include "vmstub/sqlclient/ServiceProcess.h"
#include "vmstub/sqlclient/SqlClient.h"

namespace {

using sqlclient::BoundParams;
using sqlclient::Bytes;
using sqlclient::SqlClient;

constexpr int kRows = 100000;
// A row costs about 70 reply bytes (its cells and their type codes and counts): 14000 rows
// keep each reply below the bridge's recommended 1 MiB.
constexpr int32_t kRowsPerReply = 14000;
constexpr int32_t kClient = 1;

struct Session {
  std::string root;
  std::unique_ptr<sqlclient::ServiceProcess> service;
  std::unique_ptr<sqlclient::BridgeTransport> transport;
  std::unique_ptr<SqlClient> db;
};

Session* session = nullptr;

const char* const kCreate = "CREATE TABLE IF NOT EXISTS rows(i INTEGER, r REAL, t TEXT, b BLOB)";
const char* const kSelect = "SELECT i, r, t, b FROM rows";
const char* const kInsert = "INSERT INTO rows VALUES(?, ?, ?, ?)";

std::string rowText(int i) { return "row text " + std::to_string(i); }
Bytes rowBlob(int i) {
  Bytes b(16);
  for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<uint8_t>(i + k);
  return b;
}

// Binds the cells of row `i` to an insert of kInsert.
void bindRow(sqlite3_stmt* insert, int i) {
  std::string t = rowText(i);
  Bytes b = rowBlob(i);
  sqlite3_bind_int64(insert, 1, i);
  sqlite3_bind_double(insert, 2, i * 0.5);
  sqlite3_bind_text(insert, 3, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(insert, 4, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
}

bool startSession() {
  session = new Session;
  session->root = sqlclient::makeTemporaryDirectory("qj-bench.");
  sqlclient::ServiceOptions o;
  o.executable = QJ_SQLSERVICE_PATH;
  o.arguments = {"5"};
  o.deviceRoot = session->root;
  o.connectTimeoutMs = 20000;
  o.logFile = session->root + "/service.log";
  session->service = std::make_unique<sqlclient::ServiceProcess>(o);
  if (!session->service->start() || !session->service->connect(20000)) {
    std::fprintf(stderr, "bench_service: %s\n", session->service->error().c_str());
    return false;
  }
  session->transport = std::make_unique<sqlclient::BridgeTransport>(session->service->bridge());
  session->db = std::make_unique<SqlClient>(*session->transport, kClient);
  return true;
}

void endSession() {
  session->db.reset();
  session->transport.reset();
  int status = session->service->closeAndWait(20000);
  std::printf("service exit status: %d\n", status);
  session->service.reset();
  sqlclient::removeTree(session->root);
  delete session;
}

// The file both query benchmarks read, filled once in process.
const std::string& queryFile() {
  static std::string path;
  if (!path.empty()) return path;
  path = session->root + "/media/mmc/query.db";
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, kInsert, -1, &ins, nullptr);
  for (int i = 0; i < kRows; ++i) {
    bindRow(ins, i);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return path;
}

void Query100kService(benchmark::State& state) {
  queryFile();
  SqlClient& db = *session->db;
  sqlclient::Reply<int32_t> conn = db.open("/media/mmc/query.db", false, true);
  if (conn.code != 0) return state.SkipWithError("open failed");
  int32_t stmt = db.prepare(conn.value, std::string(kSelect)).value;
  int64_t rows = 0;
  for (auto _ : state) {
    int32_t code;
    do {
      sqlclient::ResultSet rs = db.query(stmt, kRowsPerReply, false);
      code = rs.code;
      rows += rs.rows;
      // Every cell is read where it lies in the reply, as a reader of the rows would.
      size_t seen = 0;
      rs.forEachCell([&seen](const sqlclient::CellView& c) {
        seen += c.length + static_cast<size_t>(c.integer) + (c.length > 0 ? c.bytes[0] : 0);
      });
      benchmark::DoNotOptimize(seen);
    } while (code == 100);
    if (code != 101) return state.SkipWithError("query failed");
    db.reset(stmt);
  }
  state.SetItemsProcessed(rows);
  db.finalize(stmt);
  db.close(conn.value);
}

struct CopiedCell {
  int64_t integer;
  double real;
  Bytes bytes;
};

void Query100kInProcess(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(queryFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, kSelect, -1, &stmt, nullptr);
  int64_t rows = 0;
  std::vector<CopiedCell> cells;
  for (auto _ : state) {
    cells.clear();
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      CopiedCell c;
      c.integer = sqlite3_column_int64(stmt, 0);
      c.real = sqlite3_column_double(stmt, 1);
      const unsigned char* t = sqlite3_column_text(stmt, 2);
      const uint8_t* b = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 3));
      c.bytes.assign(t, t + std::strlen(reinterpret_cast<const char*>(t)));
      c.bytes.insert(c.bytes.end(), b, b + sqlite3_column_bytes(stmt, 3));
      cells.push_back(std::move(c));
      ++rows;
    }
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(cells.data());
  }
  state.SetItemsProcessed(rows);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

void Insert100kService(benchmark::State& state) {
  SqlClient& db = *session->db;
  sqlclient::Reply<int32_t> conn = db.open("/media/mmc/insert-service.db", true, false);
  if (conn.code != 0) return state.SkipWithError("open failed");
  db.exec(conn.value, std::string(kCreate));
  int32_t ins = db.prepare(conn.value, std::string(kInsert)).value;
  for (auto _ : state) {
    db.exec(conn.value, std::string("DELETE FROM rows"));
    db.exec(conn.value, std::string("BEGIN"));
    for (int i = 0; i < kRows; ++i) {
      BoundParams p;
      p.integer(i).real(i * 0.5).text(rowText(i)).blob(rowBlob(i));
      if (db.execBound(ins, p).code != 0) return state.SkipWithError("insert failed");
    }
    db.exec(conn.value, std::string("COMMIT"));
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  db.finalize(ins);
  db.close(conn.value);
}

void Insert100kInProcess(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open((session->root + "/media/mmc/insert-local.db").c_str(), &db);
  sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, kInsert, -1, &ins, nullptr);
  for (auto _ : state) {
    sqlite3_exec(db, "DELETE FROM rows", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kRows; ++i) {
      bindRow(ins, i);
      if (sqlite3_step(ins) != SQLITE_DONE) return state.SkipWithError("insert failed");
      sqlite3_reset(ins);
      sqlite3_clear_bindings(ins);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  sqlite3_finalize(ins);
  sqlite3_close(db);
}

void RoundTripLibversion(benchmark::State& state) {
  SqlClient& db = *session->db;
  for (auto _ : state) {
    if (db.libversion().code != 0) return state.SkipWithError("request failed");
  }
}

// The floor of every request: one header-sized packet to another process and back.
void RoundTripBarePingPong(benchmark::State& state) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) return state.SkipWithError("socketpair");
  pid_t child = fork();
  if (child == 0) {
    ::close(fds[0]);
    uint8_t packet[28];
    for (;;) {
      ssize_t n = ::read(fds[1], packet, sizeof packet);
      if (n <= 0 || ::write(fds[1], packet, static_cast<size_t>(n)) != n) _exit(0);
    }
  }
  ::close(fds[1]);
  uint8_t packet[28] = {0x30, 9, 1, 1};
  for (auto _ : state) {
    if (::write(fds[0], packet, sizeof packet) != static_cast<ssize_t>(sizeof packet) ||
        ::read(fds[0], packet, sizeof packet) != static_cast<ssize_t>(sizeof packet)) {
      state.SkipWithError("ping-pong failed");
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
}

// Thread switches of every thread of a process so far (voluntary and forced); -1 when unknown.
long threadSwitches(pid_t pid) {
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return -1;
  long total = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(tasks + "/" + entry->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::atol(line.c_str() + line.find(':') + 1);
      }
    }
  }
  closedir(dir);
  return total;
}

// How many times the threads of each side give up the processor per small request: each wake-up
// of a sleeping thread is one switch when it sleeps again.
void printSwitchesPerRequest() {
  constexpr int kRequests = 20000;
  SqlClient& db = *session->db;
  for (int i = 0; i < 1000; ++i) db.libversion();
  long client0 = threadSwitches(getpid());
  long service0 = threadSwitches(session->service->pid());
  for (int i = 0; i < kRequests; ++i) db.libversion();
  long client1 = threadSwitches(getpid());
  long service1 = threadSwitches(session->service->pid());
  std::printf("thread switches per request (265): stand-in %.2f, service %.2f\n",
              static_cast<double>(client1 - client0) / kRequests,
              static_cast<double>(service1 - service0) / kRequests);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  auto ms = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); };
  auto once = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Iterations(1);
  };
  auto us = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMicrosecond); };
  const int rounds = benchpairs::rounds(5);
  benchpairs::interleave(rounds, {{"RoundTrip/Libversion", RoundTripLibversion, us},
                                  {"RoundTrip/BarePingPong", RoundTripBarePingPong, us}});
  benchpairs::interleave(rounds, {{"Query100k/Service", Query100kService, ms},
                                  {"Query100k/InProcess", Query100kInProcess, ms}});
  benchpairs::interleave(rounds, {{"Insert100k/Service", Insert100kService, once},
                                  {"Insert100k/InProcess", Insert100kInProcess, once},
                                  {"Insert100k/RoundTrip", RoundTripLibversion, us}});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!startSession()) return 1;
  printSwitchesPerRequest();
  using benchpairs::Reading;
  benchpairs::runPairs(
      {{"RoundTrip/Libversion", "RoundTrip/BarePingPong", Reading::kItemCost},
       {"Query100k/Service", "Query100k/InProcess", Reading::kItemCost},
       {"Insert100k/Service", "Insert100k/RoundTrip+Insert100k/InProcess", Reading::kItemCost}});
  endSession();
  return 0;
}
