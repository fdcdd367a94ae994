// The 39 request types of the database service and their names.
#pragma once

#include <cstdint>

namespace sqlclient {

enum SqlRequest : uint16_t {
  kOpen = 256,
  kOpenWithKey = 257,
  kClose = 258,
  kPrepare = 259,
  kStep = 260,
  kFinalize = 261,
  kReset = 262,
  kErrmsg = 263,
  kColumnCount = 264,
  kLibversion = 265,
  kLastInsertRowid = 266,
  kChanges = 267,
  kBindNull = 268,
  kBindInt = 269,
  kBindInt64 = 270,
  kBindDouble = 271,
  kBindZeroblob = 272,
  kBindBlob = 273,
  kBindText = 274,
  kColumnName = 275,
  kBindParameterIndex = 276,
  kBindParameterCount = 277,
  kBindParameterName = 278,
  kStatus = 279,
  kClearAndReset = 280,
  kQuery = 281,
  kMemoryStatus = 282,
  kBlobOpen = 283,
  kBlobClose = 284,
  kBlobBytes = 285,
  kBlobRead = 286,
  kBlobWrite = 287,
  kExec = 288,
  kAttach = 289,
  kDbStatus = 290,
  kQueryIntColumn = 291,
  kQueryLongColumn = 292,
  kExecBound = 293,
  kReleaseClients = 294,
};

constexpr uint16_t kFirstSqlRequest = kOpen;
constexpr uint16_t kLastSqlRequest = kReleaseClients;

// The service's handler name of a request type ("sqliteOpenHandler"), or null outside 256..294.
const char* sqlRequestName(uint16_t type);

}  // namespace sqlclient
