// Inserts and a full scan of a 100k-row table through the device file-system adapter, plain and
// keyed, beside the library's own stock "unix-none" file system on the same host directory, so
// the cost of the adapter and of the encryption can be read from one run.
#include <sqlite3.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "service/KeyRegistry.h"
#include "service/vfs/DeviceVfs.h"

namespace {

constexpr int kRows = 100000;

struct Variant {
  const char* vfs;
  bool keyed;
};
// Index 0-2: the adapter; 3: the reference.
const Variant kVariants[] = {
    {"unix", false},
    {"unix", true},
    {"unix-none", false},
    {"stock-unix-none", false},
};

const unsigned char kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::string gRoot;
sqlite3_vfs gStockNone;

void startOnce() {
  if (!gRoot.empty()) return;
  char pattern[] = "/tmp/vfsbench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  gRoot = pattern;
  std::filesystem::create_directories(gRoot + "/media/mmc");
  setenv("DEVICE_ROOT", gRoot.c_str(), 1);
  sqlite3_initialize();
  // The stock file system is only reachable before ours takes its name.
  gStockNone = *sqlite3_vfs_find("unix-none");
  gStockNone.zName = "stock-unix-none";
  sqlite3_vfs_register(&gStockNone, 0);
  deviceVfsRegister(keyRegistryTakeKey);
  keyRegistryInit();
}

// The adapter takes device paths, the stock file system host paths.
std::string pathFor(const Variant& v, const std::string& name) {
  std::string device = "/media/mmc/" + name;
  return std::string(v.vfs) == "stock-unix-none" ? gRoot + device : device;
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
  // encryption are measured rather than the disk.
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
  sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(v) VALUES(?)", -1, &insert, nullptr);
  for (int i = 0; i < kRows; ++i) {
    std::string text = "row " + std::to_string(i) + " of the benchmark table";
    sqlite3_bind_text(insert, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void BM_Insert100k(benchmark::State& state) {
  startOnce();
  const Variant& v = kVariants[state.range(0)];
  state.SetLabel(std::string(v.vfs) + (v.keyed ? " keyed" : " plain"));
  for (auto _ : state) {
    state.PauseTiming();
    removeDb("insert.db");
    state.ResumeTiming();
    sqlite3* db = openDb(v, pathFor(v, "insert.db"));
    fill(db);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Scan100k(benchmark::State& state) {
  startOnce();
  const Variant& v = kVariants[state.range(0)];
  state.SetLabel(std::string(v.vfs) + (v.keyed ? " keyed" : " plain"));
  std::string name = "scan" + std::to_string(state.range(0)) + ".db";
  removeDb(name);
  sqlite3* db = openDb(v, pathFor(v, name));
  fill(db);
  sqlite3_close(db);
  int64_t total = 0;
  for (auto _ : state) {
    db = openDb(v, pathFor(v, name));
    sqlite3_stmt* scan = nullptr;
    sqlite3_prepare_v2(db, "SELECT sum(length(v)) FROM t", -1, &scan, nullptr);
    if (sqlite3_step(scan) == SQLITE_ROW) total += sqlite3_column_int64(scan, 0);
    sqlite3_finalize(scan);
    sqlite3_close(db);
  }
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(state.iterations() * kRows);
  removeDb(name);
}

BENCHMARK(BM_Insert100k)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Scan100k)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!gRoot.empty()) std::filesystem::remove_all(gRoot);
  return 0;
}
