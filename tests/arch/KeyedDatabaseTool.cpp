// Writes and reads keyed (encrypted) databases through the device file-system adapter, so that a
// database written by one build can be read by another: the device's 32-bit build and the 64-bit
// host build must agree on every byte of the encrypted files.
//
//   arch_keyed_db write  ROOT PATH KEYHEX BASE ROWS JOURNAL   creates the database with ROWS rows
//   arch_keyed_db append ROOT PATH KEYHEX BASE ROWS MORE      checks ROWS rows, adds MORE
//   arch_keyed_db check  ROOT PATH KEYHEX BASE ROWS           checks ROWS rows
//   arch_keyed_db crash  ROOT PATH KEYHEX BASE ROWS MORE      checks ROWS rows, commits MORE,
//                        then dies inside a transaction that deleted every row and spilled
//                        pages to the files, leaving a hot journal or uncommitted log frames
//
// ROOT is the host directory that stands for the device's root (DEVICE_ROOT); PATH a device path
// on a media partition; KEYHEX the AES key; BASE the size of the plain base area in front of the
// encrypted blocks (written as 0x5A bytes on creation, checked afterwards); JOURNAL the journal
// mode ("delete" or "wal"). Row i holds values derived from i alone, so every build knows what
// to expect. Exit status: 0 when everything matched, 1 bad arguments, 2 the database did not
// open, 3 an SQL step failed, 4 content differed, 5 the file is not laid out as a keyed file.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "service/KeyRegistry.h"
#include "service/vfs/DeviceVfs.h"

namespace {

struct Options {
  std::string mode;
  std::string root;
  std::string path;
  std::vector<unsigned char> key;
  int32_t base = 0;
  int rows = 0;
  std::string extra;
};

struct Row {
  int64_t id;
  int64_t big;
  double real;
  std::string text;
  std::vector<unsigned char> blob;
};

Row rowFor(int i) {
  Row r;
  r.id = i;
  r.big = static_cast<int64_t>(i) * 0x100000001ll * (i % 2 == 0 ? 1 : -1);
  r.real = i / 7.0;
  r.text = "row " + std::to_string(i) + " \xc3\x84\xc3\xb6\xe2\x82\xac";
  r.blob.resize(64 + static_cast<size_t>(i % 100));
  for (size_t j = 0; j < r.blob.size(); ++j) {
    r.blob[j] = static_cast<unsigned char>((i * 31 + static_cast<int>(j)) & 0xff);
  }
  return r;
}

bool parseHex(const char* text, std::vector<unsigned char>* out) {
  size_t n = std::strlen(text);
  if (n == 0 || n % 2 != 0) return false;
  for (size_t i = 0; i < n; i += 2) {
    char pair[3] = {text[i], text[i + 1], '\0'};
    char* end = nullptr;
    unsigned long v = std::strtoul(pair, &end, 16);
    if (*end != '\0') return false;
    out->push_back(static_cast<unsigned char>(v));
  }
  return true;
}

int fail(int status, const std::string& text) {
  std::fprintf(stderr, "arch_keyed_db: %s\n", text.c_str());
  return status;
}

std::string hostPath(const Options& o) { return o.root + o.path; }

std::vector<unsigned char> readHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
}

// The base area is intact, no plain database header follows it, and a rollback journal or
// write-ahead log beside the database (left by a crash) does not begin with its plain magic.
bool keyedLayout(const Options& o) {
  std::vector<unsigned char> file = readHostFile(hostPath(o));
  if (file.size() <= static_cast<size_t>(o.base) + 16) return false;
  for (int32_t i = 0; i < o.base; ++i) {
    if (file[i] != 0x5A) return false;
  }
  if (std::memcmp(file.data() + o.base, "SQLite format 3", 15) == 0) return false;
  static const unsigned char kJournalMagic[] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  static const unsigned char kWalMagic[] = {0x37, 0x7f, 0x06, 0x82};
  std::vector<unsigned char> journal = readHostFile(hostPath(o) + "-journal");
  if (journal.size() >= 8 && std::memcmp(journal.data(), kJournalMagic, 8) == 0) return false;
  std::vector<unsigned char> wal = readHostFile(hostPath(o) + "-wal");
  // The last bit of the log's magic tells its checksum byte order; both are plain.
  return !(wal.size() >= 4 && std::memcmp(wal.data(), kWalMagic, 3) == 0 &&
           (wal[3] & 0xfe) == kWalMagic[3]);
}

sqlite3* openKeyed(const Options& o) {
  keyRegistryBeginHandOver();
  keyRegistryAdd(o.path.c_str(), o.base, o.key.data(), static_cast<int32_t>(o.key.size()));
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(o.path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "unix");
  keyRegistryRemove(o.path.c_str());
  keyRegistryEndHandOver();
  if (rc != SQLITE_OK) {
    std::fprintf(stderr, "arch_keyed_db: open: %d %s\n", rc, db ? sqlite3_errmsg(db) : "");
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

bool exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::fprintf(stderr, "arch_keyed_db: %s: %d %s\n", sql.c_str(), rc, error ? error : "");
  }
  sqlite3_free(error);
  return rc == SQLITE_OK;
}

bool insertRows(sqlite3* db, int from, int to) {
  sqlite3_stmt* stmt = nullptr;
  if (!exec(db, "BEGIN")) return false;
  if (sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?, ?)", -1, &stmt, nullptr) !=
      SQLITE_OK) {
    return false;
  }
  bool ok = true;
  for (int i = from; i < to && ok; ++i) {
    Row r = rowFor(i);
    sqlite3_bind_int64(stmt, 1, r.id);
    sqlite3_bind_int64(stmt, 2, r.big);
    sqlite3_bind_double(stmt, 3, r.real);
    sqlite3_bind_text(stmt, 4, r.text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(stmt, 5, r.blob.data(), static_cast<int>(r.blob.size()), SQLITE_TRANSIENT);
    ok = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  return ok && exec(db, "COMMIT");
}

// 0 when the table holds exactly rows 0 .. rows-1, else the exit status.
int checkRows(sqlite3* db, int rows) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) != SQLITE_OK ||
      sqlite3_step(stmt) != SQLITE_ROW) {
    sqlite3_finalize(stmt);
    return fail(3, "integrity check did not run");
  }
  std::string verdict = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  sqlite3_finalize(stmt);
  if (verdict != "ok") return fail(4, "integrity check: " + verdict);

  if (sqlite3_prepare_v2(db, "SELECT id, big, real, text, blob FROM t ORDER BY id", -1, &stmt,
                         nullptr) != SQLITE_OK) {
    return fail(3, "select did not prepare");
  }
  int seen = 0;
  int status = 0;
  while (status == 0 && sqlite3_step(stmt) == SQLITE_ROW) {
    Row want = rowFor(seen);
    const void* blob = sqlite3_column_blob(stmt, 4);
    size_t blobBytes = static_cast<size_t>(sqlite3_column_bytes(stmt, 4));
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
    if (sqlite3_column_int64(stmt, 0) != want.id || sqlite3_column_int64(stmt, 1) != want.big ||
        sqlite3_column_double(stmt, 2) != want.real || text == nullptr || want.text != text ||
        blobBytes != want.blob.size() || std::memcmp(blob, want.blob.data(), blobBytes) != 0) {
      status = fail(4, "row " + std::to_string(seen) + " differs");
    }
    ++seen;
  }
  sqlite3_finalize(stmt);
  if (status == 0 && seen != rows) {
    status = fail(4, std::to_string(seen) + " rows instead of " + std::to_string(rows));
  }
  return status;
}

bool parse(int argc, char** argv, Options* o) {
  if (argc < 7) return false;
  o->mode = argv[1];
  o->root = argv[2];
  o->path = argv[3];
  if (!parseHex(argv[4], &o->key)) return false;
  o->base = std::atoi(argv[5]);
  o->rows = std::atoi(argv[6]);
  if (o->mode == "check") return argc == 7;
  if (argc != 8) return false;
  o->extra = argv[7];
  return o->mode == "write" || o->mode == "append" || o->mode == "crash";
}

int run(const Options& o) {
  setenv("DEVICE_ROOT", o.root.c_str(), 1);
  if (o.mode == "write") {
    std::string dir = hostPath(o).substr(0, hostPath(o).rfind('/'));
    for (size_t at = 1; at <= dir.size(); ++at) {
      if (at == dir.size() || dir[at] == '/') ::mkdir(dir.substr(0, at).c_str(), 0700);
    }
    std::ofstream out(hostPath(o), std::ios::binary | std::ios::trunc);
    out << std::string(static_cast<size_t>(o.base), '\x5A');
  } else if (!keyedLayout(o)) {
    return fail(5, hostPath(o) + " is not a keyed file behind its base area");
  }
  if (sqlite3_initialize() != SQLITE_OK || deviceVfsRegister(keyRegistryTakeKey) != SQLITE_OK ||
      keyRegistryInit() != SQLITE_OK) {
    return fail(2, "the SQL engine did not start");
  }
  sqlite3* db = openKeyed(o);
  if (db == nullptr) return fail(2, "cannot open " + o.path);
  int status = 0;
  if (o.mode == "write") {
    if (!exec(db, "PRAGMA temp_store=MEMORY") || !exec(db, "PRAGMA journal_mode=" + o.extra) ||
        !exec(db,
              "CREATE TABLE t (id INTEGER PRIMARY KEY, big INTEGER, real REAL, text TEXT, "
              "blob BLOB)") ||
        !exec(db, "CREATE INDEX t_text ON t (text)") || !insertRows(db, 0, o.rows)) {
      status = 3;
    }
    if (status == 0) status = checkRows(db, o.rows);
  } else {
    if (!exec(db, "PRAGMA temp_store=MEMORY")) status = 3;
    if (status == 0) status = checkRows(db, o.rows);
    if (status == 0 && o.mode != "check") {
      int more = std::atoi(o.extra.c_str());
      if (!insertRows(db, o.rows, o.rows + more)) status = 3;
      if (status == 0) status = checkRows(db, o.rows + more);
    }
    // A one-page cache makes the deletion write pages before the commit that never comes.
    if (status == 0 && o.mode == "crash") {
      if (!exec(db, "PRAGMA cache_size=1") || !exec(db, "BEGIN") || !exec(db, "DELETE FROM t") ||
          !exec(db, "UPDATE t SET text = 'x'")) {
        status = 3;
      } else {
        std::fflush(nullptr);
        std::_Exit(0);
      }
    }
  }
  if (sqlite3_close(db) != SQLITE_OK && status == 0) status = fail(3, "close failed");
  if (status == 0 && !keyedLayout(o)) status = fail(5, "the file is not laid out as a keyed file");
  keyRegistryClear();
  deviceVfsUnregister();
  sqlite3_shutdown();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: arch_keyed_db write ROOT PATH KEYHEX BASE ROWS JOURNAL\n"
                 "       arch_keyed_db append ROOT PATH KEYHEX BASE ROWS MORE\n"
                 "       arch_keyed_db check ROOT PATH KEYHEX BASE ROWS\n");
    return 1;
  }
  return run(o);
}
