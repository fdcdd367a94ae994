// Connection and statement requests: SQLite's connection and prepared-statement interface one
// call at a time. Every handler locks its client, resolves handles with the client's id and
// calls SQLite with the handle tables unlocked.
//
// A handle that does not resolve is passed to SQLite as null where SQLite answers that safely
// (prepare, step and the binds give 21; reset, close and finalize 0; the error message "out of
// memory"; the counts 0; the parameter name none). The calls that must not see a null object
// (column name, clear-bindings, row id, changes) are answered here without the call.
#include <algorithm>
#include <new>

#include "platform/Process.h"
#include "service/KeyRegistry.h"
#include "service/SqlAuthorizer.h"
#include "service/SqlHandlerSupport.h"
#include "service/SqlHandlers.h"
#include "service/collation/SqlCollations.h"
#include "util/Log.h"
#include "util/QJNSLThreading.h"

namespace {

// The device file-system adapter is registered under this name.
const char kDeviceVfs[] = "unix";
// Temporary tables and indexes of every connection stay in memory.
const char kTemporaryStorageInMemory[] = "PRAGMA temp_store = MEMORY";

// Zero-length text and blobs must reach SQLite with a pointer, or they bind NULL.
const uint8_t kEmpty[1] = {0};

const uint8_t* presentBytes(const uint8_t* bytes, int32_t count) {
  return bytes == nullptr && count == 0 ? kEmpty : bytes;
}

// An absent array (negative count) must never pass a negative length with a pointer: SQLite
// would then read until a terminator.
int32_t boundLength(const uint8_t* bytes, int32_t count) {
  return bytes == nullptr || count < 0 ? 0 : count;
}

// SQLite's parser and code generator recurse once per level of an expression tree and once per
// term of a compound select, and its default limits (1000 and 500) need more stack than a request
// worker has. So each connection's limits are what the worker's stack holds: the stack less a
// reserve for the frames above the engine, half for each kind of recursion (a compound select's
// deepest term may carry the deepest expression), at a cost per level measured on the engine's
// builds with room to spare (about 410 and 530 bytes on 64-bit x86, 290 and 350 on 32-bit ARM).
// Every build takes the device's limits (unless its own stack held less), so that a statement
// answers alike on the device and on a host with its larger stacks.
struct RecursionLimits {
  int expressionDepth;
  int compoundSelect;
};

RecursionLimits recursionLimitsFor(size_t stackBytes, bool wide) {
  const size_t reserve = wide ? 16384 : 12288;
  const size_t expressionLevelBytes = wide ? 512 : 384;
  const size_t compoundTermBytes = wide ? 640 : 448;
  size_t half = stackBytes > 2 * reserve ? (stackBytes - reserve) / 2 : reserve / 2;
  auto fit = [](size_t levels, int floor, int ceiling) {
    return static_cast<int>(std::max<size_t>(floor, std::min<size_t>(levels, ceiling)));
  };
  return {fit(half / expressionLevelBytes, 8, 1000), fit(half / compoundTermBytes, 2, 500)};
}

RecursionLimits workerRecursionLimits() {
  RecursionLimits device = recursionLimitsFor(kLayerThreadStackBytes, false);
  RecursionLimits own =
      recursionLimitsFor(platform::hostStackSize(kLayerThreadStackBytes), sizeof(void*) > 4);
  return {std::min(device.expressionDepth, own.expressionDepth),
          std::min(device.compoundSelect, own.compoundSelect)};
}

// Gives the connection its settings and callbacks; a non-zero code ends the open.
int32_t configureConnection(sqlite3* db) {
  sqlite3_extended_result_codes(db, 1);
  // Deeper SQL answers an error instead of overflowing the request worker's stack.
  static const RecursionLimits kLimits = workerRecursionLimits();
  sqlite3_limit(db, SQLITE_LIMIT_EXPR_DEPTH, kLimits.expressionDepth);
  sqlite3_limit(db, SQLITE_LIMIT_COMPOUND_SELECT, kLimits.compoundSelect);
  int32_t code = sqlite3_exec(db, kTemporaryStorageInMemory, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return code;
  // The installed library lets SQL text hand fts3_tokenizer() a function-table address; SQL
  // from the virtual machine must not name addresses in this process.
  code = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  if (code != SQLITE_OK) return code;
  code = sqlite3_set_authorizer(db, sqliteAuthorizer, nullptr);
  if (code != SQLITE_OK) return code;
  return sqlite3_collation_needed(db, nullptr, sqliteCollationNeeded);
}

}  // namespace

int32_t openDatabase(SqlServiceClients& service, int32_t client, const char* path, bool create,
                     bool readOnly, int32_t baseOffset, const uint8_t* key, int32_t keyLength,
                     Handle* connection) {
  *connection = 0;
  int flags =
      (create ? SQLITE_OPEN_CREATE : 0) | (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
  sqlite3* db = nullptr;
  int32_t code = sqlite3_open_v2(path, &db, flags, kDeviceVfs);
  if (code != SQLITE_OK) {
    if (db != nullptr) sqlite3_close(db);
    return code;
  }
  // Nothing of the file is read before its key is known to be the one presented.
  code = checkSchemaKey(db, "main", baseOffset, key, keyLength);
  if (code == SQLITE_OK) code = configureConnection(db);
  if (code == SQLITE_OK && !service.getConnectionTable().insert(client, db, connection)) {
    code = kSqlNoMemory;
  }
  if (code != SQLITE_OK) {
    sqlite3_close(db);
    *connection = 0;
  }
  return code;
}

int32_t sqliteOpenHandler(SqlServiceClients& service, int32_t client, const char* path, bool create,
                          bool readOnly, Handle* connection) {
  *connection = 0;
  ClientLock lock(service, client);
  if (lock.code() != 0) return lock.code();
  KeyHandOver handOver;
  return openDatabase(service, client, path, create, readOnly, 0, nullptr, 0, connection);
}

int32_t sqliteOpenWithKeyHandler(SqlServiceClients& service, int32_t client, const char* path,
                                 bool create, bool readOnly, int32_t baseOffset, const uint8_t* key,
                                 int32_t keyLength, Handle* connection) {
  *connection = 0;
  ClientLock lock(service, client);
  if (lock.code() != 0) return lock.code();
  KeyHandOver handOver;
  bool keyed = path != nullptr && key != nullptr && keyLength > 0;
  // A key that could not be registered would leave the file to be written in the clear. (Under
  // the hand-over lock no other entry for the path exists.)
  if (keyed && !keyRegistryAdd(path, baseOffset, key, keyLength)) return kSqlNoMemory;
  int32_t code = openDatabase(service, client, path, create, readOnly, baseOffset,
                              keyed ? key : nullptr, keyed ? keyLength : 0, connection);
  if (keyed) keyRegistryRemove(path);
  return code;
}

int32_t sqliteCloseHandler(SqlServiceClients& service, int32_t client, Handle connection) {
  return closeByHandle(service, client, service.getConnectionTable(), connection, closeConnection);
}

int32_t sqlitePrepareHandler(SqlServiceClients& service, int32_t client, Handle connection,
                             const uint8_t* sql, int32_t sqlLength, Handle* statement) {
  *statement = 0;
  ClientLock lock(service, client);
  if (lock.code() != 0) return lock.code();
  sqlite3* db = service.getConnectionTable().lookup(client, connection);
  sqlite3_stmt* prepared = nullptr;
  int32_t code =
      sqlite3_prepare_v2(db, reinterpret_cast<const char*>(sql), sqlLength, &prepared, nullptr);
  if (code != SQLITE_OK) return code;
  if (!service.getStatementTable().insert(client, prepared, statement)) {
    sqlite3_finalize(prepared);
    *statement = 0;
    return kSqlNoMemory;
  }
  return SQLITE_OK;
}

namespace {

// The pattern of the one-call statement requests: lock, resolve, call.
template <typename Call>
int32_t withStatement(SqlServiceClients& service, int32_t client, Handle statement, Call call) {
  ClientLock lock(service, client);
  if (lock.code() != 0) return lock.code();
  return call(service.getStatementTable().lookup(client, statement));
}

template <typename Call>
int32_t withConnection(SqlServiceClients& service, int32_t client, Handle connection, Call call) {
  ClientLock lock(service, client);
  if (lock.code() != 0) return lock.code();
  return call(service.getConnectionTable().lookup(client, connection));
}

}  // namespace

int32_t sqliteStepHandler(SqlServiceClients& service, int32_t client, Handle statement) {
  return withStatement(service, client, statement, sqlite3_step);
}

int32_t sqliteFinalizeHandler(SqlServiceClients& service, int32_t client, Handle statement) {
  return closeByHandle(service, client, service.getStatementTable(), statement, sqlite3_finalize);
}

int32_t sqliteResetHandler(SqlServiceClients& service, int32_t client, Handle statement) {
  return withStatement(service, client, statement, sqlite3_reset);
}

int32_t sqliteErrmsgHandler(SqlServiceClients& service, int32_t client, Handle connection,
                            ReplyString* message) {
  *message = ReplyString();
  return withConnection(service, client, connection, [&](sqlite3* db) {
    try {
      *message = copyReplyString(sqlite3_errmsg(db));
    } catch (const std::bad_alloc&) {
      return kSqlNoMemory;
    }
    return 0;
  });
}

int32_t sqliteColumnCountHandler(SqlServiceClients& service, int32_t client, Handle statement,
                                 int32_t* count) {
  *count = 0;
  return withStatement(service, client, statement, [&](sqlite3_stmt* stmt) {
    *count = sqlite3_column_count(stmt);
    return 0;
  });
}

int32_t sqliteLibversionHandler(ReplyString* version) {
  try {
    *version = copyReplyString(sqlite3_libversion());
  } catch (const std::bad_alloc&) {
    *version = ReplyString();
    return kSqlNoMemory;
  }
  return 0;
}

int32_t sqliteLastInsertRowidHandler(SqlServiceClients& service, int32_t client, Handle connection,
                                     int64_t* rowId) {
  *rowId = 0;
  return withConnection(service, client, connection, [&](sqlite3* db) {
    if (db == nullptr) {
      *rowId = -1;
      return SQLITE_MISUSE;
    }
    *rowId = sqlite3_last_insert_rowid(db);
    return 0;
  });
}

int32_t sqliteChangesHandler(SqlServiceClients& service, int32_t client, Handle connection,
                             int32_t* changes) {
  *changes = 0;
  return withConnection(service, client, connection, [&](sqlite3* db) {
    if (db == nullptr) {
      *changes = -1;
      return SQLITE_MISUSE;
    }
    *changes = sqlite3_changes(db);
    return 0;
  });
}

int32_t sqliteBindNullHandler(SqlServiceClients& service, int32_t client, Handle statement,
                              int32_t index) {
  return withStatement(service, client, statement,
                       [&](sqlite3_stmt* stmt) { return sqlite3_bind_null(stmt, index); });
}

int32_t sqliteBindIntHandler(SqlServiceClients& service, int32_t client, Handle statement,
                             int32_t index, int32_t value) {
  return withStatement(service, client, statement,
                       [&](sqlite3_stmt* stmt) { return sqlite3_bind_int(stmt, index, value); });
}

int32_t sqliteBindInt64Handler(SqlServiceClients& service, int32_t client, Handle statement,
                               int32_t index, int64_t value) {
  return withStatement(service, client, statement,
                       [&](sqlite3_stmt* stmt) { return sqlite3_bind_int64(stmt, index, value); });
}

int32_t sqliteBindDoubleHandler(SqlServiceClients& service, int32_t client, Handle statement,
                                int32_t index, double value) {
  return withStatement(service, client, statement,
                       [&](sqlite3_stmt* stmt) { return sqlite3_bind_double(stmt, index, value); });
}

int32_t sqliteBindZeroblobHandler(SqlServiceClients& service, int32_t client, Handle statement,
                                  int32_t index, int32_t length) {
  return withStatement(service, client, statement, [&](sqlite3_stmt* stmt) {
    return sqlite3_bind_zeroblob(stmt, index, length);
  });
}

int32_t sqliteBindBlobHandler(SqlServiceClients& service, int32_t client, Handle statement,
                              int32_t index, const uint8_t* bytes, int32_t count) {
  const uint8_t* data = presentBytes(bytes, count);
  return withStatement(service, client, statement, [&](sqlite3_stmt* stmt) {
    return sqlite3_bind_blob(stmt, index, data, boundLength(data, count), SQLITE_TRANSIENT);
  });
}

int32_t sqliteBindTextHandler(SqlServiceClients& service, int32_t client, Handle statement,
                              int32_t index, const uint8_t* bytes, int32_t count) {
  const uint8_t* data = presentBytes(bytes, count);
  return withStatement(service, client, statement, [&](sqlite3_stmt* stmt) {
    return sqlite3_bind_text(stmt, index, reinterpret_cast<const char*>(data),
                             boundLength(data, count), SQLITE_TRANSIENT);
  });
}

int32_t sqliteColumnNameHandler(SqlServiceClients& service, int32_t client, Handle statement,
                                int32_t column, ReplyString* name) {
  *name = ReplyString();
  return withStatement(service, client, statement, [&](sqlite3_stmt* stmt) {
    if (stmt == nullptr) {
      logMessage(2, "sqliteColumnNameHandler: null statement pointer due to stale handle.");
      return kSqlNoObject;
    }
    try {
      *name = copyReplyString(sqlite3_column_name(stmt, column));
    } catch (const std::bad_alloc&) {
      return kSqlNoMemory;
    }
    return 0;
  });
}

int32_t sqliteBindParameterIndexHandler(SqlServiceClients& service, int32_t client,
                                        Handle statement, const char* name, int32_t* index) {
  *index = 0;
  return withStatement(service, client, statement, [&](sqlite3_stmt* stmt) {
    *index = sqlite3_bind_parameter_index(stmt, name);
    return 0;
  });
}

int32_t sqliteBindParameterCountHandler(SqlServiceClients& service, int32_t client,
                                        Handle statement, int32_t* count) {
  *count = 0;
  return withStatement(service, client, statement, [&](sqlite3_stmt* stmt) {
    *count = sqlite3_bind_parameter_count(stmt);
    return 0;
  });
}

int32_t sqliteBindParameterNameHandler(SqlServiceClients& service, int32_t client, Handle statement,
                                       int32_t index, ReplyString* name) {
  *name = ReplyString();
  return withStatement(service, client, statement, [&](sqlite3_stmt* stmt) {
    try {
      *name = copyReplyString(sqlite3_bind_parameter_name(stmt, index));
    } catch (const std::bad_alloc&) {
      return kSqlNoMemory;
    }
    return 0;
  });
}

int32_t sqliteClearAndResetHandler(SqlServiceClients& service, int32_t client, Handle statement) {
  return withStatement(service, client, statement, [&](sqlite3_stmt* stmt) {
    if (stmt == nullptr) {
      logMessage(2, "sqliteClearAndResetHandler: null statement pointer due to stale handle.");
      return kSqlNoObject;
    }
    int32_t code = sqlite3_reset(stmt);
    if (code == SQLITE_OK) code = sqlite3_clear_bindings(stmt);
    return code;
  });
}
