// The database requests: types 256 to 294, each a synchronous datagram from the virtual
// machine answered by one reply of the same type.
//
// The dispatcher reads a request's arguments in the fixed order of its type, calls its handler
// (SqlHandlers.h), reserves the reply's exact size and writes the reply: the int code first,
// then the values. A type outside 256..294 writes nothing, so it gets an empty reply. Malformed
// payloads are the reader's business: missing values read as zeros.
//
// Called on the bridge's request workers, several at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "service/SqlServiceClients.h"

class DataListReader;
class DataListWriter;

constexpr uint16_t kFirstSqlRequest = 256;
constexpr uint16_t kLastSqlRequest = 294;

// The kinds of the arguments a request carries, in payload terms.
enum class SqlArgument : uint8_t {
  kInt,          // 4 bytes
  kInt64,        // 8 bytes
  kByte,         // a flag: non-zero is true
  kString,       // a string; absent gives null
  kBytes,        // an array of 1-byte elements; a negative count is absent
  kIntArray,     // an array of 4-byte elements
  kInt64Array,   // an array of 8-byte elements
  kDoubleArray,  // an array of 8-byte elements holding doubles
  kBytesArray,   // an array of byte arrays
  kRaw8,         // 8 raw bytes holding a double in the machine's byte order
};

constexpr size_t kMaxSqlArguments = 7;

struct SqlRequestDescription {
  uint16_t type;
  const char* handlerName;
  uint8_t argumentCount;
  SqlArgument arguments[kMaxSqlArguments];
};

// The request of `type`, or null outside 256..294.
const SqlRequestDescription* sqlRequestDescription(uint16_t type);

// Reads one request of `type` from `reader`, runs it and writes its reply to `writer`.
void sqliteDispatchRequest(SqlServiceClients& service, uint16_t type, DataListReader& reader,
                           DataListWriter& writer);
