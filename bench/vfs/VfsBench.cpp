// Inserts and a full scan of a 100k-row table through the device file-system adapter, plain and
// keyed, beside the library's stock "unix" file system on the same host directory, so that the
// cost of the adapter and of the encryption can be read from one run. The variants run
// interleaved, round by round, on wall-clock time; the ratio lines compare medians of the
// rounds and read as cost (time of the first / time of the second: below 1 is cheaper).
#include <sqlite3.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/common/InterleavedPairs.h"
#include "service/KeyRegistry.h"
#include "service/vfs/DeviceVfs.h"

namespace {

constexpr int kRows = 100000;
constexpr int kRounds = 7;

struct Variant {
  const char* name;  // suffix of the benchmark names
  const char* vfs;
  bool keyed;
};
const Variant kVariants[] = {
    {"Plain", "unix", false},
    {"Keyed", "unix", true},
    {"Stock", "stock-unix", false},
};

const unsigned char kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::string gRoot;
sqlite3_vfs gStock;

void startOnce() {
  if (!gRoot.empty()) return;
  char pattern[] = "/tmp/vfsbench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  gRoot = pattern;
  std::filesystem::create_directories(gRoot + "/media/mmc");
  setenv("DEVICE_ROOT", gRoot.c_str(), 1);
  sqlite3_initialize();
  // The stock file system is only reachable before ours takes its name.
  gStock = *sqlite3_vfs_find("unix");
  gStock.zName = "stock-unix";
  sqlite3_vfs_register(&gStock, 0);
  deviceVfsRegister(keyRegistryTakeKey);
  keyRegistryInit();
}

// The adapter takes device paths, the stock file system host paths.
std::string pathFor(const Variant& v, const std::string& name) {
  std::string device = "/media/mmc/" + name;
  return std::string(v.vfs) == "stock-unix" ? gRoot + device : device;
}

sqlite3* openDb(const Variant& v, const std::string& path) {
  if (v.keyed) {
    keyRegistryBeginHandOver();
    keyRegistryAdd(path.c_str(), 0, kKey, sizeof(kKey));
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, v.vfs);
  if (v.keyed) {
    keyRegistryRemove(path.c_str());
    keyRegistryEndHandOver();
  }
  if (rc != SQLITE_OK) std::abort();
  // Temporary storage in memory as the service keeps it; no syncs, so that file I/O and
  // encryption are measured rather than the disk; a small page cache, so that the scan reads.
  sqlite3_exec(db, "PRAGMA temp_store=MEMORY; PRAGMA synchronous=OFF; PRAGMA cache_size=-512",
               nullptr, nullptr, nullptr);
  return db;
}

void removeDb(const std::string& name) {
  for (const char* suffix : {"", "-journal", "-wal"}) {
    std::filesystem::remove(gRoot + "/media/mmc/" + name + suffix);
  }
}

void fill(sqlite3* db) {
  sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); BEGIN", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(v) VALUES(?)", -1, &insert, nullptr);
  for (int i = 0; i < kRows; ++i) {
    std::string text = "row " + std::to_string(i) + " of the benchmark table";
    sqlite3_bind_text(insert, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

void insert100k(benchmark::State& state, const Variant* v) {
  startOnce();
  std::string name = std::string("insert") + v->name + ".db";
  for (auto _ : state) {
    state.PauseTiming();
    removeDb(name);
    state.ResumeTiming();
    sqlite3* db = openDb(*v, pathFor(*v, name));
    fill(db);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The table is made once per variant and kept for all rounds.
void scan100k(benchmark::State& state, const Variant* v) {
  startOnce();
  std::string name = std::string("scan") + v->name + ".db";
  if (!std::filesystem::exists(gRoot + "/media/mmc/" + name)) {
    sqlite3* db = openDb(*v, pathFor(*v, name));
    fill(db);
    sqlite3_close(db);
  }
  int64_t total = 0;
  for (auto _ : state) {
    sqlite3* db = openDb(*v, pathFor(*v, name));
    sqlite3_stmt* scan = nullptr;
    sqlite3_prepare_v2(db, "SELECT sum(length(v)) FROM t", -1, &scan, nullptr);
    if (sqlite3_step(scan) == SQLITE_ROW) total += sqlite3_column_int64(scan, 0);
    sqlite3_finalize(scan);
    sqlite3_close(db);
  }
  if (total == 0) state.SkipWithError("empty scan");
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

int main(int argc, char** argv) {
  for (int round = 0; round < kRounds; ++round) {
    for (const Variant& v : kVariants) {
      benchmark::RegisterBenchmark((std::string(v.name) + "Insert").c_str(), insert100k, &v)
          ->Iterations(2)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (int round = 0; round < kRounds; ++round) {
    for (const Variant& v : kVariants) {
      benchmark::RegisterBenchmark((std::string(v.name) + "Scan").c_str(), scan100k, &v)
          ->Iterations(10)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  using benchpairs::Reading;
  int rc = benchpairs::runInterleaved(&argc, argv,
                                      {{"KeyedInsert", "PlainInsert", Reading::kCost},
                                       {"KeyedScan", "PlainScan", Reading::kCost},
                                       {"KeyedInsert", "StockInsert", Reading::kCost},
                                       {"PlainInsert", "StockInsert", Reading::kCost},
                                       {"KeyedScan", "StockScan", Reading::kCost},
                                       {"PlainScan", "StockScan", Reading::kCost}});
  if (!gRoot.empty()) std::filesystem::remove_all(gRoot);
  return rc;
}
