// Incremental blob I/O, running a statement to its end, attaching a file with an optional key,
// SQLite's status counters, and the release of everything a set of clients still holds.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "service/KeyRegistry.h"
#include "service/SqlAuthorizer.h"
#include "service/SqlHandlerSupport.h"
#include "service/SqlHandlers.h"
#include "util/Log.h"

namespace {

// A blob read whose reply could not travel in one datagram (the bridge's payload limit less the
// code and the count) is refused before anything is allocated.
constexpr int64_t kMaxBlobReadLength = 0x100000 - 8;

}  // namespace

int32_t sqliteBlobOpenHandler(SqlServiceClients& service, int32_t client, Handle connection,
                              const char* database, const char* table, const char* column,
                              int64_t rowId, int32_t flags, Handle* blob) {
  *blob = 0;
  ClientLock lock(service, client);
  if (lock.code() != 0) return lock.code();
  sqlite3* db = service.getConnectionTable().lookup(client, connection);
  // SQLite's blob open must be given a connection, a table and a column.
  if (db == nullptr) return kSqlNoObject;
  if (table == nullptr || column == nullptr) return SQLITE_MISUSE;
  sqlite3_blob* opened = nullptr;
  int32_t code = sqlite3_blob_open(db, database, table, column, rowId, flags, &opened);
  if (code != SQLITE_OK) return code;
  if (!service.getBlobTable().insert(client, opened, blob)) {
    sqlite3_blob_close(opened);
    *blob = 0;
    return kSqlNoMemory;
  }
  return SQLITE_OK;
}

int32_t sqliteBlobCloseHandler(SqlServiceClients& service, int32_t client, Handle blob) {
  return closeByHandle(service, client, service.getBlobTable(), blob, sqlite3_blob_close);
}

int32_t sqliteBlobBytesHandler(SqlServiceClients& service, int32_t client, Handle blob,
                               int32_t* size) {
  *size = 0;
  ClientLock lock(service, client);
  if (lock.code() != 0) return lock.code();
  *size = sqlite3_blob_bytes(service.getBlobTable().lookup(client, blob));
  return 0;
}

int32_t sqliteBlobReadHandler(SqlServiceClients& service, int32_t client, Handle blob,
                              int32_t length, int32_t offset, std::vector<uint8_t>* data,
                              bool* hasData) {
  data->clear();
  *hasData = false;
  // Refused without a read: SQLite answers 1 to a negative count itself.
  if (length < 0) return SQLITE_ERROR;
  if (length > kMaxBlobReadLength) return kSqlTooBig;
  ClientLock lock(service, client);
  if (lock.code() != 0) return lock.code();
  try {
    data->assign(static_cast<size_t>(length), 0);
  } catch (const std::bad_alloc&) {
    return kSqlNoMemory;
  }
  *hasData = true;
  int32_t code =
      sqlite3_blob_read(service.getBlobTable().lookup(client, blob), data->data(), length, offset);
  // A failed read sends as many bytes as were asked for, all zero.
  if (code != SQLITE_OK) std::fill(data->begin(), data->end(), 0);
  return code;
}

int32_t sqliteBlobWriteHandler(SqlServiceClients& service, int32_t client, Handle blob,
                               const uint8_t* data, int32_t count, int32_t offset) {
  ClientLock lock(service, client);
  if (lock.code() != 0) return lock.code();
  sqlite3_blob* object = service.getBlobTable().lookup(client, blob);
  // An absent array writes nothing; SQLite must not be given a null buffer with a count.
  static const uint8_t kEmpty[1] = {0};
  if (data == nullptr) {
    data = kEmpty;
    count = 0;
  }
  return sqlite3_blob_write(object, data, count, offset);
}

int32_t sqliteExecHandler(SqlServiceClients& service, int32_t client, Handle connection,
                          const uint8_t* sql, int32_t sqlLength) {
  ClientLock lock(service, client);
  if (lock.code() != 0) return lock.code();
  sqlite3* db = service.getConnectionTable().lookup(client, connection);
  if (db == nullptr) return kSqlNoObject;
  sqlite3_stmt* stmt = nullptr;
  int32_t code =
      sqlite3_prepare_v2(db, reinterpret_cast<const char*>(sql), sqlLength, &stmt, nullptr);
  if (code != SQLITE_OK) return code;
  // Rows are discarded; only the first statement of the text runs.
  do {
    code = sqlite3_step(stmt);
  } while (code == SQLITE_ROW);
  sqlite3_finalize(stmt);
  return code;
}

namespace {

void appendLiteral(std::string* text, const char* name) {
  text->push_back('\'');
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c == '\'') text->push_back('\'');
    text->push_back(*c);
  }
  text->push_back('\'');
}

}  // namespace

std::string attachStatementText(const char* file, const char* alias) {
  std::string text = "ATTACH DATABASE ";
  appendLiteral(&text, file);
  text += " AS ";
  appendLiteral(&text, alias);
  return text;
}

int32_t sqliteAttachHandler(SqlServiceClients& service, int32_t client, Handle connection,
                            const char* file, const char* alias, int32_t baseOffset,
                            const uint8_t* key, int32_t keyLength) {
  // Absent names cannot be written as literals.
  if (file == nullptr || alias == nullptr) return SQLITE_MISUSE;
  std::string statement;
  std::string detach;
  try {
    statement = attachStatementText(file, alias);
    detach = "DETACH DATABASE ";
    appendLiteral(&detach, alias);
  } catch (const std::bad_alloc&) {
    return kSqlNoMemory;
  }
  ClientLock lock(service, client);
  if (lock.code() != 0) return lock.code();
  sqlite3* db = service.getConnectionTable().lookup(client, connection);
  if (db == nullptr) return kSqlNoObject;
  KeyHandOver handOver;
  bool keyed = key != nullptr && keyLength > 0;
  // A key that could not be registered would leave the file to be written in the clear. (Under
  // the hand-over lock no other entry for the path exists.)
  if (keyed && !keyRegistryAdd(file, baseOffset, key, keyLength)) return kSqlNoMemory;
  // SQL text from the virtual machine may attach only ":memory:"; these statements are the
  // service's own.
  sqlite3_set_authorizer(db, nullptr, nullptr);
  int32_t code = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr);
  if (keyed) keyRegistryRemove(file);
  if (code == SQLITE_OK) {
    code = checkSchemaKey(db, alias, baseOffset, keyed ? key : nullptr, keyed ? keyLength : 0);
    // An attachment that reached a file with another key (the shared cache's copy of a file
    // already open) goes again before any statement can use it.
    if (code != SQLITE_OK &&
        sqlite3_exec(db, detach.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      logMessage(0, "sqliteAttachHandler: detach failed: %s", sqlite3_errmsg(db));
    }
  }
  sqlite3_set_authorizer(db, sqliteAuthorizer, nullptr);
  return code;
}

int32_t sqliteStatusHandler(int32_t operation, int32_t resetFlag, int32_t* current,
                            int32_t* highest) {
  int currentValue = 0, highestValue = 0;
  int32_t code = sqlite3_status(operation, &currentValue, &highestValue, resetFlag);
  *current = currentValue;
  *highest = highestValue;
  return code;
}

int32_t sqliteMemoryStatusHandler(SqlServiceClients& service, int32_t values[kMemoryStatusValues]) {
  // The status operations asked, and where their current and highest values go (-1: not kept).
  struct Query {
    int operation;
    int currentIndex;
    int highestIndex;
  };
  static const Query kQueries[] = {
      {SQLITE_STATUS_MEMORY_USED, 0, 1},        {SQLITE_STATUS_PAGECACHE_USED, 2, 3},
      {SQLITE_STATUS_PAGECACHE_OVERFLOW, 4, 5}, {3 /* scratch slots in use */, 6, 7},
      {4 /* scratch overflow bytes */, 8, 9},   {SQLITE_STATUS_MALLOC_SIZE, -1, 10},
      {SQLITE_STATUS_PAGECACHE_SIZE, -1, 11},   {8 /* largest scratch allocation */, -1, 12},
  };
  std::memset(values, 0, sizeof(int32_t) * kMemoryStatusValues);
  int32_t found[kMemoryStatusValues] = {};
  int32_t code = SQLITE_OK;
  bool complete = true;
  for (const Query& query : kQueries) {
    int current = 0, highest = 0;
    code = sqlite3_status(query.operation, &current, &highest, 0);
    // A failure before the last query leaves every value 0; the last query's code is the
    // answer whatever it is.
    if (code != SQLITE_OK && &query != &kQueries[sizeof(kQueries) / sizeof(kQueries[0]) - 1]) {
      complete = false;
      break;
    }
    if (query.currentIndex >= 0) found[query.currentIndex] = current;
    found[query.highestIndex] = highest;
  }
  if (complete) std::memcpy(values, found, sizeof(found));
  values[13] = service.getConnectionTable().liveCount();
  values[14] = 64;
  return code;
}

int32_t sqliteDbStatusHandler(SqlServiceClients& service, int32_t client, Handle connection,
                              int32_t values[kDbStatusValues], bool* hasValues) {
  std::memset(values, 0, sizeof(int32_t) * kDbStatusValues);
  *hasValues = false;
  ClientLock lock(service, client);
  if (lock.code() != 0) return lock.code();
  sqlite3* db = service.getConnectionTable().lookup(client, connection);
  if (db == nullptr) return kSqlNoObject;
  *hasValues = true;
  // Lookaside slots in use, page-cache memory, schema memory, statement memory.
  for (int operation = 0; operation < kDbStatusValues; ++operation) {
    int current = 0, highest = 0;
    int32_t code = sqlite3_db_status(db, operation, &current, &highest, 0);
    if (code != SQLITE_OK) return code;
    values[operation] = current;
  }
  return SQLITE_OK;
}

int32_t sqliteReleaseClientsHandler(SqlServiceClients& service, const int32_t* clients,
                                    int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    int32_t client = clients[i];
    if (!service.hasClient(client)) continue;
    // When memory runs out while a table lists the client's handles, the objects that are
    // still entered stay with the client, which keeps its mutex; a later release takes them.
    bool released = false;
    {
      ClientLock lock(service, client);
      if (lock.code() != 0) continue;
      std::vector<sqlite3_blob*> blobs;
      released = service.getBlobTable().removeAllFor(client, &blobs);
      for (sqlite3_blob* blob : blobs) sqlite3_blob_close(blob);
      std::vector<sqlite3_stmt*> statements;
      if (released) released = service.getStatementTable().removeAllFor(client, &statements);
      for (sqlite3_stmt* stmt : statements) sqlite3_finalize(stmt);
      std::vector<sqlite3*> connections;
      if (released) released = service.getConnectionTable().removeAllFor(client, &connections);
      for (sqlite3* db : connections) closeConnection(db);
    }
    if (released) service.removeClient(client);
  }
  return 0;
}
