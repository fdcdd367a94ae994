// The handlers of the database requests.
//
// Each handler is called by the dispatcher (SqlDispatcher.h) with the request's arguments
// already read and held; it locks the client, resolves the handles with the client's id, calls
// SQLite, unlocks, and returns the reply's code with its values through the out-parameters.
// Values are zeroed (and strings and arrays absent) until the handler fills them, so a reply
// after an early failure carries zeros. Handlers never throw: when memory runs out they release
// what they created for the request and answer 7.
//
// Codes of the service's own, besides SQLite's (with extended codes on):
//   1     there is no usable object for the request;
//   7     memory ran out while building a reply or a table entry;
//   65536 the result would not fit in one reply.
//
// All handlers are safe to call from several threads at once; requests of one client wait for
// each other on the client's mutex.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "service/HandleTable.h"
#include "service/OwnedBuffer.h"
#include "service/SqlServiceClients.h"

constexpr int32_t kSqlNoObject = 1;
constexpr int32_t kSqlNoMemory = 7;
constexpr int32_t kSqlTooBig = 65536;

// The bytes the cells of one result set may take (1 MiB less 1024): names, type codes and the
// reply's framing are not counted.
constexpr int64_t kResultSetBudget = 1047552;

// An owned, zero-terminated copy of a string SQLite gave; null is the absent string.
using ReplyString = OwnedBuffer<char>;

// --- Connections and statements.
// Opens `path` for `client`; the file the connection reaches must hold exactly the key given
// (null: none). Requires: the client is locked and the key hand-over lock is held.
int32_t openDatabase(SqlServiceClients& service, int32_t client, const char* path, bool create,
                     bool readOnly, int32_t baseOffset, const uint8_t* key, int32_t keyLength,
                     Handle* connection);
int32_t sqliteOpenHandler(SqlServiceClients& service, int32_t client, const char* path, bool create,
                          bool readOnly, Handle* connection);
int32_t sqliteOpenWithKeyHandler(SqlServiceClients& service, int32_t client, const char* path,
                                 bool create, bool readOnly, int32_t baseOffset, const uint8_t* key,
                                 int32_t keyLength, Handle* connection);
int32_t sqliteCloseHandler(SqlServiceClients& service, int32_t client, Handle connection);
int32_t sqlitePrepareHandler(SqlServiceClients& service, int32_t client, Handle connection,
                             const uint8_t* sql, int32_t sqlLength, Handle* statement);
int32_t sqliteStepHandler(SqlServiceClients& service, int32_t client, Handle statement);
int32_t sqliteFinalizeHandler(SqlServiceClients& service, int32_t client, Handle statement);
int32_t sqliteResetHandler(SqlServiceClients& service, int32_t client, Handle statement);
int32_t sqliteErrmsgHandler(SqlServiceClients& service, int32_t client, Handle connection,
                            ReplyString* message);
int32_t sqliteColumnCountHandler(SqlServiceClients& service, int32_t client, Handle statement,
                                 int32_t* count);
int32_t sqliteLibversionHandler(ReplyString* version);
int32_t sqliteLastInsertRowidHandler(SqlServiceClients& service, int32_t client, Handle connection,
                                     int64_t* rowId);
int32_t sqliteChangesHandler(SqlServiceClients& service, int32_t client, Handle connection,
                             int32_t* changes);
int32_t sqliteBindNullHandler(SqlServiceClients& service, int32_t client, Handle statement,
                              int32_t index);
int32_t sqliteBindIntHandler(SqlServiceClients& service, int32_t client, Handle statement,
                             int32_t index, int32_t value);
int32_t sqliteBindInt64Handler(SqlServiceClients& service, int32_t client, Handle statement,
                               int32_t index, int64_t value);
int32_t sqliteBindDoubleHandler(SqlServiceClients& service, int32_t client, Handle statement,
                                int32_t index, double value);
int32_t sqliteBindZeroblobHandler(SqlServiceClients& service, int32_t client, Handle statement,
                                  int32_t index, int32_t length);
// A negative count with a null pointer is the absent array: SQLite binds NULL.
int32_t sqliteBindBlobHandler(SqlServiceClients& service, int32_t client, Handle statement,
                              int32_t index, const uint8_t* bytes, int32_t count);
int32_t sqliteBindTextHandler(SqlServiceClients& service, int32_t client, Handle statement,
                              int32_t index, const uint8_t* bytes, int32_t count);
int32_t sqliteColumnNameHandler(SqlServiceClients& service, int32_t client, Handle statement,
                                int32_t column, ReplyString* name);
int32_t sqliteBindParameterIndexHandler(SqlServiceClients& service, int32_t client,
                                        Handle statement, const char* name, int32_t* index);
int32_t sqliteBindParameterCountHandler(SqlServiceClients& service, int32_t client,
                                        Handle statement, int32_t* count);
int32_t sqliteBindParameterNameHandler(SqlServiceClients& service, int32_t client, Handle statement,
                                       int32_t index, ReplyString* name);
int32_t sqliteClearAndResetHandler(SqlServiceClients& service, int32_t client, Handle statement);

// --- Result sets and bulk requests.

// One reply of request 281. Cells are walked in row-major order; each cell's type code says
// from which list its value comes: 1 integers, 2 reals, 3 text / 4 blob / 5 NULL byte arrays.
struct SqlResultSet {
  int32_t code = 0;
  int32_t rows = 0;
  bool hasNames = false;
  std::vector<ReplyString> names;
  // False when no row buffers were made: no columns, a row limit below 1, or the budget was
  // exceeded. True with no entries when the statement gave no row.
  bool hasTypeCodes = false;
  std::vector<int32_t> typeCodes;
  std::vector<int64_t> integers;
  // Text and blob bytes of the byte-array cells, one after another; each cell's length, or -1
  // for a NULL cell.
  std::vector<uint8_t> byteData;
  std::vector<int32_t> byteLengths;
  std::vector<double> reals;

  void clear();
};

void sqliteQueryHandler(SqlServiceClients& service, int32_t client, Handle statement,
                        int32_t rowLimit, bool withNames, SqlResultSet* result);
// `values` present (hasValues) only when an array was made.
int32_t sqliteQueryIntColumnHandler(SqlServiceClients& service, int32_t client, Handle statement,
                                    int32_t rowLimit, int32_t defaultValue,
                                    std::vector<int32_t>* values, bool* hasValues);
int32_t sqliteQueryLongColumnHandler(SqlServiceClients& service, int32_t client, Handle statement,
                                     int32_t rowLimit, int64_t defaultValue,
                                     std::vector<int64_t>* values, bool* hasValues);

// The typed parameter list of request 293. Lists may be shorter than the kinds ask for; the
// handler never reads beyond their counts.
struct SqlBoundValues {
  const int32_t* kinds = nullptr;
  int32_t kindCount = 0;
  const int64_t* integers = nullptr;
  int32_t integerCount = 0;
  uint8_t* const* byteArrays = nullptr;
  const int32_t* byteArrayLengths = nullptr;
  int32_t byteArrayCount = 0;
  const double* reals = nullptr;
  int32_t realCount = 0;
};
int32_t sqliteExecBoundHandler(SqlServiceClients& service, int32_t client, Handle statement,
                               const SqlBoundValues& values, int64_t* rowId);

// --- Blobs, execution, attaching, status and release.
int32_t sqliteBlobOpenHandler(SqlServiceClients& service, int32_t client, Handle connection,
                              const char* database, const char* table, const char* column,
                              int64_t rowId, int32_t flags, Handle* blob);
int32_t sqliteBlobCloseHandler(SqlServiceClients& service, int32_t client, Handle blob);
int32_t sqliteBlobBytesHandler(SqlServiceClients& service, int32_t client, Handle blob,
                               int32_t* size);
// `data` gets `length` bytes (zeros unless the code is 0); absent when the length is refused.
int32_t sqliteBlobReadHandler(SqlServiceClients& service, int32_t client, Handle blob,
                              int32_t length, int32_t offset, std::vector<uint8_t>* data,
                              bool* hasData);
int32_t sqliteBlobWriteHandler(SqlServiceClients& service, int32_t client, Handle blob,
                               const uint8_t* data, int32_t count, int32_t offset);
int32_t sqliteExecHandler(SqlServiceClients& service, int32_t client, Handle connection,
                          const uint8_t* sql, int32_t sqlLength);
int32_t sqliteAttachHandler(SqlServiceClients& service, int32_t client, Handle connection,
                            const char* file, const char* alias, int32_t baseOffset,
                            const uint8_t* key, int32_t keyLength);
int32_t sqliteStatusHandler(int32_t operation, int32_t resetFlag, int32_t* current,
                            int32_t* highest);
constexpr int kMemoryStatusValues = 15;
int32_t sqliteMemoryStatusHandler(SqlServiceClients& service, int32_t values[kMemoryStatusValues]);
constexpr int kDbStatusValues = 4;
int32_t sqliteDbStatusHandler(SqlServiceClients& service, int32_t client, Handle connection,
                              int32_t values[kDbStatusValues], bool* hasValues);
int32_t sqliteReleaseClientsHandler(SqlServiceClients& service, const int32_t* clients,
                                    int32_t count);

// The statement text of an attachment: ATTACH DATABASE 'file' AS 'alias', each name written as
// an SQL string literal (single quotes inside doubled). Throws std::bad_alloc.
std::string attachStatementText(const char* file, const char* alias);
