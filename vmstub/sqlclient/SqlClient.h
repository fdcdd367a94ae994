// The virtual machine's typed client for the database service.
//
// One method per request type (256..294). Each writes the request's arguments in the order the
// service reads them, sends the request through the transport and decodes the reply strictly:
// the int result code first, then the reply's values, and nothing after them (PayloadError
// otherwise). Codes are returned as the service sent them; the client never interprets them.
//
// A client object speaks for one client id, written first in every request that carries one;
// requests without a client (libversion, status, memory status, release) ignore it. Handles
// are plain 32-bit values so that tests can hand one client's handle to another or reuse a
// closed one. A client keeps no state of its own: several client objects may share one
// transport and run on different threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vmstub/sqlclient/SqlRequest.h"
#include "vmstub/sqlclient/SqlTransport.h"
#include "vmstub/sqlclient/VmPayload.h"

namespace sqlclient {

// A result code and the value that follows it in the reply.
template <typename T>
struct Reply {
  int32_t code = 0;
  T value{};
};

struct StatusValues {
  int32_t current = 0;
  int32_t highest = 0;
};

struct ResultSet;
class ByteArrays;
ResultSet decodeResultSet(Bytes reply);

// SQLite's type codes as the result set carries them.
enum CellType : int32_t { kInteger = 1, kReal = 2, kText = 3, kBlob = 4, kNull = 5 };

struct Cell {
  int32_t type = kNull;
  int64_t integer = 0;         // kInteger
  double real = 0;             // kReal
  std::optional<Bytes> bytes;  // kText and kBlob (absent for kNull)

  std::string text() const { return bytes ? std::string(bytes->begin(), bytes->end()) : ""; }
};

// The byte-array cells of a result set (text, blob and NULL cells, in cell order). Decoding
// copies no cell: the list keeps the reply's bytes and, per cell, where its bytes lie in them.
class ByteArrays {
 public:
  size_t size() const { return spans_.size(); }
  bool empty() const { return spans_.empty(); }
  // False for a NULL cell (an absent array).
  bool present(size_t i) const { return spans_[i].length >= 0; }
  // The cell's bytes inside the reply (valid while the list lives) and their count.
  const uint8_t* data(size_t i) const { return reply_.data() + spans_[i].offset; }
  size_t length(size_t i) const { return present(i) ? static_cast<size_t>(spans_[i].length) : 0; }
  // A copy of one cell; nullopt for a NULL cell.
  std::optional<Bytes> operator[](size_t i) const;
  // Copies of every cell.
  std::vector<std::optional<Bytes>> lists() const;

 private:
  friend ResultSet decodeResultSet(Bytes reply);
  struct Span {
    uint32_t offset;  // a reply is far below 4 GiB
    int32_t length;   // -1: absent
  };
  Bytes reply_;
  std::vector<Span> spans_;
};

bool operator==(const ByteArrays& a, const std::vector<std::optional<Bytes>>& b);

// One cell as a view: the bytes of a text or blob cell stay in the reply.
struct CellView {
  int32_t type = kNull;
  int64_t integer = 0;
  double real = 0;
  const uint8_t* bytes = nullptr;  // null for a NULL, integer or real cell
  size_t length = 0;
};

// The reply of the query request (281), as the service sent it. Decoding checks that the lists
// agree with the type codes: each kind's list holds exactly the cells of that kind (absent when
// there are none), NULL cells and only they carry an absent byte array, and the type codes
// cover whole rows.
struct ResultSet {
  int32_t code = 0;
  int32_t rows = 0;
  std::optional<std::vector<std::optional<std::string>>> names;
  std::optional<std::vector<int32_t>> types;
  std::optional<std::vector<int64_t>> integers;
  std::optional<ByteArrays> byteArrays;
  std::optional<std::vector<double>> reals;

  // Columns per row: the type codes divided by the rows (0 without rows).
  int32_t columns() const;
  // The cells in row-major order, each taking the next element of its kind's list.
  std::vector<Cell> cells() const;
  // One cell (walks the lists: use cells() for many).
  Cell cell(int32_t row, int32_t column) const;
  // Calls visit(const CellView&) for every cell in row-major order, copying nothing.
  template <typename Visit>
  void forEachCell(Visit visit) const {
    if (!types) return;
    size_t i = 0, r = 0, b = 0;
    for (int32_t t : *types) {
      CellView c;
      c.type = t;
      if (t == kInteger) {
        c.integer = (*integers)[i++];
      } else if (t == kReal) {
        c.real = (*reals)[r++];
      } else {
        if (byteArrays->present(b)) {
          c.bytes = byteArrays->data(b);
          c.length = byteArrays->length(b);
        }
        ++b;
      }
      visit(c);
    }
  }
};

// The typed parameter list of the bound execution request (293): a kind per parameter and the
// values, kept in one list per kind in parameter order. The lists are public so that tests can
// send lists that disagree with the kinds.
struct BoundParams {
  std::vector<int32_t> kinds;
  std::vector<int64_t> integers;
  std::vector<std::optional<Bytes>> byteArrays;
  std::vector<double> reals;

  BoundParams& integer(int64_t v);
  BoundParams& real(double v);
  BoundParams& text(const std::string& v);
  BoundParams& blob(const Bytes& v);
  BoundParams& null();
};

class SqlClient {
 public:
  SqlClient(SqlTransport& transport, int32_t clientId) : transport_(transport), client_(clientId) {}

  int32_t clientId() const { return client_; }

  // Connections and statements.
  Reply<int32_t> open(const std::string& path, bool create, bool readOnly);
  Reply<int32_t> openWithKey(const std::string& path, bool create, bool readOnly,
                             int32_t baseOffset, const std::optional<Bytes>& key);
  int32_t close(int32_t conn);
  Reply<int32_t> prepare(int32_t conn, const std::optional<std::string>& sql);
  int32_t step(int32_t stmt);
  int32_t finalize(int32_t stmt);
  int32_t reset(int32_t stmt);
  Reply<std::optional<std::string>> errmsg(int32_t conn);
  Reply<int32_t> columnCount(int32_t stmt);
  Reply<std::optional<std::string>> libversion();
  Reply<int64_t> lastInsertRowid(int32_t conn);
  Reply<int32_t> changes(int32_t conn);

  // Bindings; indexes are SQLite's (1 for the first parameter).
  int32_t bindNull(int32_t stmt, int32_t index);
  int32_t bindInt(int32_t stmt, int32_t index, int32_t value);
  int32_t bindInt64(int32_t stmt, int32_t index, int64_t value);
  int32_t bindDouble(int32_t stmt, int32_t index, double value);
  int32_t bindZeroblob(int32_t stmt, int32_t index, int32_t length);
  int32_t bindBlob(int32_t stmt, int32_t index, const std::optional<Bytes>& value);
  int32_t bindText(int32_t stmt, int32_t index, const std::optional<std::string>& text);
  Reply<std::optional<std::string>> columnName(int32_t stmt, int32_t column);
  Reply<int32_t> bindParameterIndex(int32_t stmt, const std::optional<std::string>& name);
  Reply<int32_t> bindParameterCount(int32_t stmt);
  Reply<std::optional<std::string>> bindParameterName(int32_t stmt, int32_t index);
  Reply<StatusValues> status(int32_t operation, bool reset);
  int32_t clearAndReset(int32_t stmt);

  // Result sets and bulk requests.
  ResultSet query(int32_t stmt, int32_t rowLimit, bool withNames);
  Reply<std::optional<std::vector<int32_t>>> memoryStatus();
  Reply<std::optional<std::vector<int32_t>>> queryIntColumn(int32_t stmt, int32_t rowLimit,
                                                            int32_t defaultValue);
  Reply<std::optional<std::vector<int64_t>>> queryLongColumn(int32_t stmt, int32_t rowLimit,
                                                             int64_t defaultValue);
  Reply<int64_t> execBound(int32_t stmt, const BoundParams& params);

  // Blobs.
  Reply<int32_t> blobOpen(int32_t conn, const std::string& database, const std::string& table,
                          const std::string& column, int64_t rowId, int32_t flags);
  int32_t blobClose(int32_t blob);
  Reply<int32_t> blobBytes(int32_t blob);
  Reply<std::optional<Bytes>> blobRead(int32_t blob, int32_t length, int32_t offset);
  int32_t blobWrite(int32_t blob, const std::optional<Bytes>& data, int32_t offset);

  // Execution, attaching, status, release.
  int32_t exec(int32_t conn, const std::optional<std::string>& sql);
  int32_t attach(int32_t conn, const std::string& file, const std::string& alias,
                 int32_t baseOffset, const std::optional<Bytes>& key);
  Reply<std::optional<std::vector<int32_t>>> dbStatus(int32_t conn);
  int32_t releaseClients(const std::vector<int32_t>& clientIds);

  // Any request type with a payload of the caller's making; returns the reply's bytes as they
  // came (for types outside the table and for malformed payloads).
  Bytes raw(uint16_t type, const Bytes& payload);

 private:
  // A payload writer with this client's id already written.
  PayloadWriter withClient() const;
  // Sends a request whose reply is only the result code.
  int32_t codeOnly(uint16_t type, const PayloadWriter& request);

  SqlTransport& transport_;
  int32_t client_;
};

// Decodes a query reply (exposed for the unit tests and the benchmarks); keeps its bytes.
ResultSet decodeResultSet(Bytes reply);

}  // namespace sqlclient
