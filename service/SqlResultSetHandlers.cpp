// Result sets and bulk requests: the work of many one-call requests in one exchange.
//
// 281 steps a statement up to a row limit and returns every column of every row with its type;
// 291 and 292 return the one column of a statement as one integer array; 293 binds a whole typed
// parameter list, steps once and returns the new row id. The size limits keep every reply within
// the bridge's payload limit: the cells of a result set may take kResultSetBudget bytes, and the
// column arrays at most as many.
#include <algorithm>
#include <cstring>
#include <new>

#include "service/SqlHandlerSupport.h"
#include "service/SqlHandlers.h"

// Keeps the lists' memory: a worker that reuses its result set for every query copies the cells
// of a large one into room that is already there.
void SqlResultSet::clear() {
  code = 0;
  rows = 0;
  hasNames = false;
  names.clear();
  hasTypeCodes = false;
  typeCodes.clear();
  integers.clear();
  byteData.clear();
  byteLengths.clear();
  reals.clear();
}

namespace {

class ConnectionMutexHold {
 public:
  explicit ConnectionMutexHold(sqlite3_stmt* stmt)
      : mutex_(stmt == nullptr ? nullptr : sqlite3_db_mutex(sqlite3_db_handle(stmt))) {
    sqlite3_mutex_enter(mutex_);  // no mutex (not serialized): nothing to do
  }
  ~ConnectionMutexHold() { sqlite3_mutex_leave(mutex_); }
  ConnectionMutexHold(const ConnectionMutexHold&) = delete;
  ConnectionMutexHold& operator=(const ConnectionMutexHold&) = delete;

 private:
  sqlite3_mutex* mutex_;
};

// The cells read so far, taken straight into the lists of the result set in row-major order.
class ResultRows {
 public:
  explicit ResultRows(SqlResultSet* result) : result_(result) {}

  // Reads one cell and returns its size for the budget. A text or blob larger than what is left
  // of the budget is not copied: its row is discarded anyway. An empty text or blob counts 1, as a
  // NULL does: every cell costs its lists an entry, so the number of cells, and with it the
  // reply, stays bounded whatever the row limit. Throws std::bad_alloc.
  int64_t readColumnValue(sqlite3_stmt* stmt, int column, int64_t remaining) {
    int type = sqlite3_column_type(stmt, column);
    result_->typeCodes.push_back(type);
    switch (type) {
      case SQLITE_INTEGER:
        result_->integers.push_back(sqlite3_column_int64(stmt, column));
        return 8;
      case SQLITE_FLOAT:
        result_->reals.push_back(sqlite3_column_double(stmt, column));
        return 8;
      case SQLITE_TEXT: {
        // Text up to its first zero byte (the library always ends it with one); no terminator
        // goes into the reply.
        const unsigned char* text = sqlite3_column_text(stmt, column);
        size_t length = text == nullptr ? 0 : std::strlen(reinterpret_cast<const char*>(text));
        if (static_cast<int64_t>(length) <= remaining) appendBytes(text, length);
        return std::max<int64_t>(static_cast<int64_t>(length), 1);
      }
      case SQLITE_BLOB: {
        const void* blob = sqlite3_column_blob(stmt, column);
        size_t length =
            blob == nullptr ? 0 : static_cast<size_t>(sqlite3_column_bytes(stmt, column));
        if (static_cast<int64_t>(length) <= remaining) {
          appendBytes(static_cast<const unsigned char*>(blob), length);
        }
        return std::max<int64_t>(static_cast<int64_t>(length), 1);
      }
      default:
        result_->byteLengths.push_back(-1);
        return 1;
    }
  }

  // Steps up to rowLimit rows. Returns the last step's code (100 when the limit stopped the
  // loop, 101 when the statement finished, an error code), or kSqlTooBig with every row
  // discarded when the cells exceed the budget. Throws std::bad_alloc.
  int32_t readResultRows(sqlite3_stmt* stmt, int32_t rowLimit, int columns) {
    // The connection's mutex is held across the rows: every step and cell read then re-enters
    // it instead of taking it afresh (the client is locked, so nobody else waits for it).
    ConnectionMutexHold hold(stmt);
    result_->hasTypeCodes = true;
    int64_t budget = 0;
    int32_t code = SQLITE_DONE;
    while (result_->rows < rowLimit) {
      code = sqlite3_step(stmt);
      if (code != SQLITE_ROW) break;
      for (int column = 0; column < columns; ++column) {
        budget += readColumnValue(stmt, column, kResultSetBudget - budget);
        // The budget only grows: once exceeded, the row's end cannot bring it back.
        if (budget > kResultSetBudget) {
          freeResultRows();
          return kSqlTooBig;
        }
      }
      ++result_->rows;
    }
    return code;
  }

  // Drops every cell read; no row buffers remain.
  void freeResultRows() {
    result_->rows = 0;
    result_->hasTypeCodes = false;
    result_->typeCodes.clear();
    result_->integers.clear();
    result_->reals.clear();
    result_->byteData.clear();
    result_->byteLengths.clear();
  }

 private:
  void appendBytes(const unsigned char* bytes, size_t length) {
    result_->byteLengths.push_back(static_cast<int32_t>(length));
    if (length > 0) result_->byteData.insert(result_->byteData.end(), bytes, bytes + length);
  }

  SqlResultSet* result_;
};

}  // namespace

void sqliteQueryHandler(SqlServiceClients& service, int32_t client, Handle statement,
                        int32_t rowLimit, bool withNames, SqlResultSet* result) {
  result->clear();
  ClientLock lock(service, client);
  if (lock.code() != 0) {
    result->code = lock.code();
    return;
  }
  sqlite3_stmt* stmt = service.getStatementTable().lookup(client, statement);
  int columns = sqlite3_column_count(stmt);
  if (columns < 1) return;
  try {
    if (withNames) {
      result->hasNames = true;
      result->names.reserve(static_cast<size_t>(columns));
      for (int column = 0; column < columns; ++column) {
        result->names.push_back(copyReplyString(sqlite3_column_name(stmt, column)));
      }
    }
    if (rowLimit >= 1) {
      // The buffers grow with the rows that come instead of being sized for the row limit up
      // front, so a limit far above the result costs nothing. The budget bounds the copied
      // bytes; empty texts and blobs cost it nothing, so the lists hold up to one entry per
      // cell the statement yields, as many as the row limit lets through.
      result->code = ResultRows(result).readResultRows(stmt, rowLimit, columns);
    }
  } catch (const std::bad_alloc&) {
    result->clear();
    result->code = kSqlNoMemory;
  }
}

namespace {

template <typename Value, typename Read>
int32_t queryColumn(SqlServiceClients& service, int32_t client, Handle statement, int32_t rowLimit,
                    Value defaultValue, std::vector<Value>* values, bool* hasValues,
                    Read readValue) {
  values->clear();
  *hasValues = false;
  ClientLock lock(service, client);
  if (lock.code() != 0) return lock.code();
  sqlite3_stmt* stmt = service.getStatementTable().lookup(client, statement);
  if (sqlite3_column_count(stmt) != 1) return kSqlNoObject;
  // A row limit of 0 asks for nothing: nothing is stepped. A negative one names no array.
  if (rowLimit == 0) return SQLITE_OK;
  if (rowLimit < 0 ||
      static_cast<int64_t>(rowLimit) * static_cast<int64_t>(sizeof(Value)) > kResultSetBudget) {
    return kSqlTooBig;
  }
  try {
    values->reserve(static_cast<size_t>(rowLimit));
  } catch (const std::bad_alloc&) {
    return kSqlNoMemory;
  }
  *hasValues = true;
  int32_t code;
  do {
    code = sqlite3_step(stmt);
    if (code != SQLITE_ROW) break;
    values->push_back(sqlite3_column_type(stmt, 0) == SQLITE_NULL ? defaultValue
                                                                  : readValue(stmt, 0));
  } while (values->size() < static_cast<size_t>(rowLimit));
  return code;
}

}  // namespace

int32_t sqliteQueryIntColumnHandler(SqlServiceClients& service, int32_t client, Handle statement,
                                    int32_t rowLimit, int32_t defaultValue,
                                    std::vector<int32_t>* values, bool* hasValues) {
  return queryColumn<int32_t>(service, client, statement, rowLimit, defaultValue, values, hasValues,
                              sqlite3_column_int);
}

int32_t sqliteQueryLongColumnHandler(SqlServiceClients& service, int32_t client, Handle statement,
                                     int32_t rowLimit, int64_t defaultValue,
                                     std::vector<int64_t>* values, bool* hasValues) {
  return queryColumn<int64_t>(
      service, client, statement, rowLimit, defaultValue, values, hasValues,
      [](sqlite3_stmt* stmt, int column) -> int64_t { return sqlite3_column_int64(stmt, column); });
}

namespace {

// Binds the kinds of a 293 request to parameters 1, 2, ...; each kind takes the next entry of
// its list. A list shorter than its kinds ask for fails the bind with 21 (nothing is read
// beyond it). A NULL kind skips a byte-array entry without reading it.
int32_t bindValues(sqlite3_stmt* stmt, const SqlBoundValues& values) {
  int32_t nextInteger = 0, nextByteArray = 0, nextReal = 0;
  for (int32_t position = 0; position < values.kindCount; ++position) {
    int index = position + 1;
    int32_t code = SQLITE_OK;
    switch (values.kinds[position]) {
      case SQLITE_INTEGER:
        if (nextInteger >= values.integerCount) return SQLITE_MISUSE;
        code = sqlite3_bind_int64(stmt, index, values.integers[nextInteger++]);
        break;
      case SQLITE_FLOAT:
        if (nextReal >= values.realCount) return SQLITE_MISUSE;
        code = sqlite3_bind_double(stmt, index, values.reals[nextReal++]);
        break;
      case SQLITE_TEXT:
      case SQLITE_BLOB: {
        if (nextByteArray >= values.byteArrayCount) return SQLITE_MISUSE;
        const uint8_t* bytes = values.byteArrays[nextByteArray];
        int32_t length = values.byteArrayLengths[nextByteArray];
        ++nextByteArray;
        static const uint8_t kEmpty[1] = {0};
        if (bytes == nullptr && length == 0) bytes = kEmpty;
        if (bytes == nullptr || length < 0) length = 0;
        code = values.kinds[position] == SQLITE_TEXT
                   ? sqlite3_bind_text(stmt, index, reinterpret_cast<const char*>(bytes), length,
                                       SQLITE_TRANSIENT)
                   : sqlite3_bind_blob(stmt, index, bytes, length, SQLITE_TRANSIENT);
        break;
      }
      case SQLITE_NULL:
        ++nextByteArray;
        code = sqlite3_bind_null(stmt, index);
        break;
      default:
        break;
    }
    if (code != SQLITE_OK) return code;
  }
  return SQLITE_OK;
}

}  // namespace

int32_t sqliteExecBoundHandler(SqlServiceClients& service, int32_t client, Handle statement,
                               const SqlBoundValues& values, int64_t* rowId) {
  *rowId = 0;
  ClientLock lock(service, client);
  if (lock.code() != 0) return lock.code();
  sqlite3_stmt* stmt = service.getStatementTable().lookup(client, statement);
  sqlite3* db = sqlite3_db_handle(stmt);
  int32_t code = bindValues(stmt, values);
  if (code != SQLITE_OK) {
    if (stmt != nullptr) sqlite3_clear_bindings(stmt);
    return code;
  }
  code = sqlite3_step(stmt);
  if (code != SQLITE_DONE) return code;
  *rowId = sqlite3_last_insert_rowid(db);
  code = sqlite3_reset(stmt);
  if (code == SQLITE_OK) code = sqlite3_clear_bindings(stmt);
  return code;
}
