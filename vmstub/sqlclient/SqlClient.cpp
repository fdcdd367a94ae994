/*
 * Encodes each database request into a payload, sends it through the transport and decodes the
 * reply. Most requests start with the client id from withClient and go through call, for a code
 * and one value, or codeOnly, for a code alone. query has a richer reply, which decodeResultSet
 * unpacks and checkResultSet verifies before a caller sees it. The field order in every method is
 * the wire order, so moving a write changes the protocol.
 */
#include "vmstub/sqlclient/SqlClient.h"

#include <algorithm>

namespace sqlclient {

namespace {

// Keeps null apart from empty: no text stays nullopt, while "" becomes an empty byte list.
std::optional<Bytes> toBytes(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return Bytes(text->begin(), text->end());
}

// The decoders of the reply values, one per value kind that follows a code.
struct Decode {
  // The unnamed pointer is never read; its type alone selects the overload, since C++ cannot
  // overload on the return type.
  static int32_t value(PayloadReader& r, int32_t*) { return r.readInt(); }
  static int64_t value(PayloadReader& r, int64_t*) { return r.readLong(); }
  static std::optional<std::string> value(PayloadReader& r, std::optional<std::string>*) {
    return r.readString();
  }
  static std::optional<Bytes> value(PayloadReader& r, std::optional<Bytes>*) {
    return r.readBytes();
  }
  static std::optional<std::vector<int32_t>> value(PayloadReader& r,
                                                   std::optional<std::vector<int32_t>>*) {
    return r.readIntArray();
  }
  static std::optional<std::vector<int64_t>> value(PayloadReader& r,
                                                   std::optional<std::vector<int64_t>>*) {
    return r.readLongArray();
  }
  // Two integers follow the code here, the current value first and then the highest.
  static StatusValues value(PayloadReader& r, StatusValues*) {
    StatusValues s;
    s.current = r.readInt();
    s.highest = r.readInt();
    return s;
  }
};

// T decides how the bytes after the code are read, so it must match what the service sends for
// this type. The request name goes to expectEnd to identify the reply.
template <typename T>
Reply<T> decodeReply(uint16_t type, const Bytes& payload) {
  PayloadReader r(payload);
  Reply<T> reply;
  reply.code = r.readInt();
  reply.value = Decode::value(r, static_cast<T*>(nullptr));
  r.expectEnd(sqlRequestName(type));
  return reply;
}

template <typename T>
Reply<T> call(SqlTransport& transport, uint16_t type, const PayloadWriter& request) {
  return decodeReply<T>(type, transport.roundTrip(type, request.bytes()));
}

// Always throws, so the checks below can go on as if the condition they tested holds.
void fail(const std::string& why) { throw PayloadError("sqliteQueryHandler reply: " + why); }

// Checks that the lists of a result set agree with its type codes.
void checkResultSet(const ResultSet& rs) {
  if (rs.rows < 0) fail("negative row count");
  // Without type codes nothing could say which list a cell's value is in, so rows or values are
  // refused; names alone are allowed, as for a result without rows.
  if (!rs.types) {
    if (rs.rows != 0) fail("rows without type codes");
    if (rs.integers || rs.byteArrays || rs.reals) fail("values without type codes");
    return;
  }
  size_t cells = rs.types->size();
  // Zero rows must come with zero codes, tested apart to avoid dividing by zero. Otherwise the
  // codes must fill whole rows: 6 codes make 3 rows of 2, while 7 codes for 3 rows are refused.
  if (rs.rows == 0 ? cells != 0 : cells % static_cast<size_t>(rs.rows) != 0) {
    fail(std::to_string(cells) + " type codes do not make " + std::to_string(rs.rows) + " rows");
  }
  // Names are optional, but when rows are present there must be one per column: 2 names and 3 rows
  // need 6 codes.
  if (rs.names && rs.rows > 0 && rs.names->size() * rs.rows != cells) {
    fail("names and type codes disagree on the column count");
  }
  size_t integers = 0, reals = 0, byteArrays = 0;
  std::vector<int32_t> byteKinds;
  for (int32_t t : *rs.types) {
    switch (t) {
      case kInteger:
        ++integers;
        break;
      case kReal:
        ++reals;
        break;
      case kText:
      case kBlob:
      case kNull:
        // A null cell takes a slot in the byte arrays too, so texts, blobs and nulls share one
        // running index; byteKinds remembers which kind belongs to each slot.
        ++byteArrays;
        byteKinds.push_back(t);
        break;
      default:
        fail("type code " + std::to_string(t));
    }
  }
  auto expectList = [](size_t want, size_t have, bool present, const char* what) {
    // A list that no cell needs must be absent; even an empty one is refused. A needed list must
    // be present with exactly one value per cell.
    if (want == 0 ? present : (!present || have != want)) {
      fail(std::string(what) + ": " + std::to_string(present ? have : 0) + " for " +
           std::to_string(want) + " cells");
    }
  };
  expectList(integers, rs.integers ? rs.integers->size() : 0, rs.integers.has_value(), "integers");
  expectList(reals, rs.reals ? rs.reals->size() : 0, rs.reals.has_value(), "reals");
  expectList(byteArrays, rs.byteArrays ? rs.byteArrays->size() : 0, rs.byteArrays.has_value(),
             "byte arrays");
  for (size_t i = 0; i < byteKinds.size(); ++i) {
    // Both sides equal means a null cell with bytes or a text or blob cell without them. The list
    // itself exists here, because expectList has already required it for any byteKinds.
    if ((byteKinds[i] == kNull) == rs.byteArrays->present(i)) {
      fail("byte array " + std::to_string(i) + " does not match its cell's type");
    }
  }
}

}  // namespace

// Takes the payload by value because the result keeps it: the byte arrays are stored as spans into
// the reply instead of separate copies. The fields are read strictly in wire order, and the
// consistency check runs last, when all lists are known.
ResultSet decodeResultSet(Bytes payload) {
  // Span offsets are 32 bits wide, so a larger reply could not be addressed.
  if (payload.size() > UINT32_MAX) fail("reply above 4 GiB");
  PayloadReader r(payload);
  ResultSet rs;
  rs.code = r.readInt();
  rs.rows = r.readInt();
  int32_t nameCount = r.readInt();
  // A negative count means no name list at all; 0 gives a list that is present but empty.
  if (nameCount >= 0) {
    rs.names.emplace();
    for (int32_t i = 0; i < nameCount; ++i) rs.names->push_back(r.readString());
  }
  rs.types = r.readIntArray();
  rs.integers = r.readLongArray();
  int32_t byteCount = r.readInt();
  std::vector<ByteArrays::Span> spans;
  if (byteCount >= 0) {
    // Each entry needs at least 4 bytes, so a count the rest cannot hold is refused before memory
    // is reserved for it: 3 entries need 12 bytes and fail with 10 left.
    if (static_cast<size_t>(byteCount) * 4 > r.remaining()) fail("byte-array count too large");
    spans.resize(static_cast<size_t>(byteCount));
    for (ByteArrays::Span& span : spans) {
      size_t offset = 0;
      std::optional<size_t> length = r.skipBytes(&offset);
      span.offset = static_cast<uint32_t>(offset);
      // Length -1 marks a null array, while 0 is an empty one.
      span.length = length ? static_cast<int32_t>(*length) : -1;
    }
  }
  rs.reals = r.readDoubleArray();
  r.expectEnd("sqliteQueryHandler");
  if (byteCount >= 0) {
    rs.byteArrays.emplace();
    // The payload is moved only after the reader's last use of it. The spans hold offsets, not
    // pointers, so they do not depend on where the bytes end up.
    rs.byteArrays->spans_ = std::move(spans);
    rs.byteArrays->reply_ = std::move(payload);
  }
  checkResultSet(rs);
  return rs;
}

// Returns an owned copy, or nullopt for a null entry; data and length give access without copying.
std::optional<Bytes> ByteArrays::operator[](size_t i) const {
  if (!present(i)) return std::nullopt;
  return Bytes(data(i), data(i) + length(i));
}

std::vector<std::optional<Bytes>> ByteArrays::lists() const {
  std::vector<std::optional<Bytes>> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
  return out;
}

// Null and empty entries differ: presence is compared first, then length, and only then the bytes,
// so std::equal never reads past the shorter one.
bool operator==(const ByteArrays& a, const std::vector<std::optional<Bytes>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a.present(i) != b[i].has_value()) return false;
    if (a.present(i) &&
        (a.length(i) != b[i]->size() || !std::equal(b[i]->begin(), b[i]->end(), a.data(i)))) {
      return false;
    }
  }
  return true;
}

// With rows, the type codes decide: 12 codes in 4 rows make 3 columns. Without rows, the name
// count is the only source, and 0 is returned if there are no names either.
int32_t ResultSet::columns() const {
  if (!types || rows <= 0) return names ? static_cast<int32_t>(names->size()) : 0;
  return static_cast<int32_t>(types->size() / static_cast<size_t>(rows));
}

// Builds owned cells, copying text and blob bytes, so the list can outlive the result set. The
// result is empty when there are no type codes.
std::vector<Cell> ResultSet::cells() const {
  std::vector<Cell> out;
  if (!types) return out;
  out.reserve(types->size());
  forEachCell([&out](const CellView& v) {
    Cell c;
    c.type = v.type;
    c.integer = v.integer;
    c.real = v.real;
    if (v.type != kInteger && v.type != kReal && v.type != kNull) {
      c.bytes = Bytes(v.bytes, v.bytes + v.length);
    }
    out.push_back(std::move(c));
  });
  return out;
}

// Builds the full cell list on every call, so code that visits many cells should call cells()
// once. With 3 columns, row 2, column 1 is index 7; an index past the end makes at() throw
// std::out_of_range.
Cell ResultSet::cell(int32_t row, int32_t column) const {
  return cells().at(static_cast<size_t>(row) * columns() + column);
}

// Each call appends one parameter: its kind goes to kinds and its value to the list for that kind,
// so the call order is the parameter order. integer(5).text("a").null() leaves three kinds, one
// integer and two byte arrays.
BoundParams& BoundParams::integer(int64_t v) {
  kinds.push_back(kInteger);
  integers.push_back(v);
  return *this;
}
BoundParams& BoundParams::real(double v) {
  kinds.push_back(kReal);
  reals.push_back(v);
  return *this;
}
BoundParams& BoundParams::text(const std::string& v) {
  kinds.push_back(kText);
  byteArrays.emplace_back(Bytes(v.begin(), v.end()));
  return *this;
}
BoundParams& BoundParams::blob(const Bytes& v) {
  kinds.push_back(kBlob);
  byteArrays.emplace_back(v);
  return *this;
}
// Adds an absent byte array along with the kind, the same slot rule that checkResultSet applies to
// null cells in replies.
BoundParams& BoundParams::null() {
  kinds.push_back(kNull);
  byteArrays.emplace_back(std::nullopt);
  return *this;
}

PayloadWriter SqlClient::withClient() const {
  PayloadWriter w;
  w.writeInt(client_);
  return w;
}

// For requests answered by a bare code; the code is returned as it came, and a failing one does
// not throw here.
int32_t SqlClient::codeOnly(uint16_t type, const PayloadWriter& request) {
  Bytes reply = transport_.roundTrip(type, request.bytes());
  PayloadReader reader(reply);
  int32_t code = reader.readInt();
  reader.expectEnd(sqlRequestName(type));
  return code;
}

// Both flags travel as single bytes after the path. The reply's value is an int32 beside the code.
Reply<int32_t> SqlClient::open(const std::string& path, bool create, bool readOnly) {
  PayloadWriter w = withClient();
  w.writeString(path);
  w.writeByte(create ? 1 : 0);
  w.writeByte(readOnly ? 1 : 0);
  return call<int32_t>(transport_, kOpen, w);
}

// Starts with the same fields as open, then adds the base offset and the key; an absent key is
// still written, as a null byte array.
Reply<int32_t> SqlClient::openWithKey(const std::string& path, bool create, bool readOnly,
                                      int32_t baseOffset, const std::optional<Bytes>& key) {
  PayloadWriter w = withClient();
  w.writeString(path);
  w.writeByte(create ? 1 : 0);
  w.writeByte(readOnly ? 1 : 0);
  w.writeInt(baseOffset);
  w.writeBytes(key);
  return call<int32_t>(transport_, kOpenWithKey, w);
}

// Requests whose arguments are the client and one handle, answering only a code.
#define QJ_HANDLE_ONLY(method, type)          \
  int32_t SqlClient::method(int32_t handle) { \
    PayloadWriter w = withClient();           \
    w.writeInt(handle);                       \
    return codeOnly(type, w);                 \
  }
// All of these return only the service's code. step therefore brings no column values back; query
// is the call that returns rows.
QJ_HANDLE_ONLY(close, kClose)
QJ_HANDLE_ONLY(step, kStep)
QJ_HANDLE_ONLY(finalize, kFinalize)
QJ_HANDLE_ONLY(reset, kReset)
QJ_HANDLE_ONLY(clearAndReset, kClearAndReset)
QJ_HANDLE_ONLY(blobClose, kBlobClose)
#undef QJ_HANDLE_ONLY

Reply<int32_t> SqlClient::prepare(int32_t conn, const std::optional<std::string>& sql) {
  PayloadWriter w = withClient();
  w.writeInt(conn);
  // SQL travels as a byte array, not through writeString as paths and names do, and may be null.
  w.writeBytes(toBytes(sql));
  return call<int32_t>(transport_, kPrepare, w);
}

// Requests whose arguments are the client and one handle, answering a code and one value.
template <typename T>
static Reply<T> handleQuery(SqlTransport& t, PayloadWriter w, uint16_t type, int32_t handle) {
  // The writer is passed by value, so the handle can be appended to the caller's temporary that
  // already holds the client id.
  w.writeInt(handle);
  return call<T>(t, type, w);
}

Reply<std::optional<std::string>> SqlClient::errmsg(int32_t conn) {
  return handleQuery<std::optional<std::string>>(transport_, withClient(), kErrmsg, conn);
}
Reply<int32_t> SqlClient::columnCount(int32_t stmt) {
  return handleQuery<int32_t>(transport_, withClient(), kColumnCount, stmt);
}
Reply<int64_t> SqlClient::lastInsertRowid(int32_t conn) {
  return handleQuery<int64_t>(transport_, withClient(), kLastInsertRowid, conn);
}
Reply<int32_t> SqlClient::changes(int32_t conn) {
  return handleQuery<int32_t>(transport_, withClient(), kChanges, conn);
}
Reply<int32_t> SqlClient::bindParameterCount(int32_t stmt) {
  return handleQuery<int32_t>(transport_, withClient(), kBindParameterCount, stmt);
}
Reply<int32_t> SqlClient::blobBytes(int32_t blob) {
  return handleQuery<int32_t>(transport_, withClient(), kBlobBytes, blob);
}
Reply<std::optional<std::vector<int32_t>>> SqlClient::dbStatus(int32_t conn) {
  return handleQuery<std::optional<std::vector<int32_t>>>(transport_, withClient(), kDbStatus,
                                                          conn);
}

// Sends an empty payload, without even the client id.
Reply<std::optional<std::string>> SqlClient::libversion() {
  return call<std::optional<std::string>>(transport_, kLibversion, PayloadWriter());
}

// The bind calls share one prefix of client, statement and index; here nothing follows it, because
// the request type alone says that the value is null.
int32_t SqlClient::bindNull(int32_t stmt, int32_t index) {
  PayloadWriter w = withClient();
  w.writeInt(stmt);
  w.writeInt(index);
  return codeOnly(kBindNull, w);
}

int32_t SqlClient::bindInt(int32_t stmt, int32_t index, int32_t value) {
  PayloadWriter w = withClient();
  w.writeInt(stmt);
  w.writeInt(index);
  w.writeInt(value);
  return codeOnly(kBindInt, w);
}

int32_t SqlClient::bindInt64(int32_t stmt, int32_t index, int64_t value) {
  PayloadWriter w = withClient();
  w.writeInt(stmt);
  w.writeInt(index);
  w.writeLong(value);
  return codeOnly(kBindInt64, w);
}

int32_t SqlClient::bindDouble(int32_t stmt, int32_t index, double value) {
  PayloadWriter w = withClient();
  w.writeInt(stmt);
  w.writeInt(index);
  w.writeRaw8(value);
  return codeOnly(kBindDouble, w);
}

// Only the length is sent, so a large blob of zeros costs no payload.
int32_t SqlClient::bindZeroblob(int32_t stmt, int32_t index, int32_t length) {
  PayloadWriter w = withClient();
  w.writeInt(stmt);
  w.writeInt(index);
  w.writeInt(length);
  return codeOnly(kBindZeroblob, w);
}

int32_t SqlClient::bindBlob(int32_t stmt, int32_t index, const std::optional<Bytes>& value) {
  PayloadWriter w = withClient();
  w.writeInt(stmt);
  w.writeInt(index);
  w.writeBytes(value);
  return codeOnly(kBindBlob, w);
}

// Text is sent in the same form as a blob, so only the request type tells the two apart. A null
// text stays distinct from an empty one.
int32_t SqlClient::bindText(int32_t stmt, int32_t index, const std::optional<std::string>& text) {
  PayloadWriter w = withClient();
  w.writeInt(stmt);
  w.writeInt(index);
  w.writeBytes(toBytes(text));
  return codeOnly(kBindText, w);
}

Reply<std::optional<std::string>> SqlClient::columnName(int32_t stmt, int32_t column) {
  PayloadWriter w = withClient();
  w.writeInt(stmt);
  w.writeInt(column);
  return call<std::optional<std::string>>(transport_, kColumnName, w);
}

Reply<int32_t> SqlClient::bindParameterIndex(int32_t stmt, const std::optional<std::string>& name) {
  PayloadWriter w = withClient();
  w.writeInt(stmt);
  w.writeString(name);
  return call<int32_t>(transport_, kBindParameterIndex, w);
}

Reply<std::optional<std::string>> SqlClient::bindParameterName(int32_t stmt, int32_t index) {
  PayloadWriter w = withClient();
  w.writeInt(stmt);
  w.writeInt(index);
  return call<std::optional<std::string>>(transport_, kBindParameterName, w);
}

// Carries no client id, and the reset flag is a full integer here, unlike the one-byte flags of
// open and query.
Reply<StatusValues> SqlClient::status(int32_t operation, bool resetFlag) {
  PayloadWriter w;
  w.writeInt(operation);
  w.writeInt(resetFlag ? 1 : 0);
  return call<StatusValues>(transport_, kStatus, w);
}

// Bypasses call because the reply is a whole result set with its own layout; decodeResultSet
// throws PayloadError when its parts disagree.
ResultSet SqlClient::query(int32_t stmt, int32_t rowLimit, bool withNames) {
  PayloadWriter w = withClient();
  w.writeInt(stmt);
  w.writeInt(rowLimit);
  w.writeByte(withNames ? 1 : 0);
  return decodeResultSet(transport_.roundTrip(kQuery, w.bytes()));
}

Reply<std::optional<std::vector<int32_t>>> SqlClient::memoryStatus() {
  return call<std::optional<std::vector<int32_t>>>(transport_, kMemoryStatus, PayloadWriter());
}

Reply<std::optional<std::vector<int32_t>>> SqlClient::queryIntColumn(int32_t stmt, int32_t rowLimit,
                                                                     int32_t defaultValue) {
  PayloadWriter w = withClient();
  w.writeInt(stmt);
  w.writeInt(rowLimit);
  w.writeInt(defaultValue);
  return call<std::optional<std::vector<int32_t>>>(transport_, kQueryIntColumn, w);
}

// Same layout as queryIntColumn, but the default value takes 64 bits and the reply holds a long
// array, so the two request types cannot be swapped.
Reply<std::optional<std::vector<int64_t>>> SqlClient::queryLongColumn(int32_t stmt,
                                                                      int32_t rowLimit,
                                                                      int64_t defaultValue) {
  PayloadWriter w = withClient();
  w.writeInt(stmt);
  w.writeInt(rowLimit);
  w.writeLong(defaultValue);
  return call<std::optional<std::vector<int64_t>>>(transport_, kQueryLongColumn, w);
}

// Sends kinds, integers, byte arrays and reals in that order, the same order in which a result set
// arrives. The lists are not checked against the kinds here; filling params through its own
// methods keeps them in step.
Reply<int64_t> SqlClient::execBound(int32_t stmt, const BoundParams& params) {
  PayloadWriter w = withClient();
  w.writeInt(stmt);
  w.writeIntArray(params.kinds);
  w.writeLongArray(params.integers);
  w.writeByteArrays(params.byteArrays);
  w.writeDoubleArray(params.reals);
  return call<int64_t>(transport_, kExecBound, w);
}

// Three names in a row are sent as database, table, column; the 64-bit row id sits between them
// and the 32-bit flags.
Reply<int32_t> SqlClient::blobOpen(int32_t conn, const std::string& database,
                                   const std::string& table, const std::string& column,
                                   int64_t rowId, int32_t flags) {
  PayloadWriter w = withClient();
  w.writeInt(conn);
  w.writeString(database);
  w.writeString(table);
  w.writeString(column);
  w.writeLong(rowId);
  w.writeInt(flags);
  return call<int32_t>(transport_, kBlobOpen, w);
}

// Length comes before offset, both in the parameters and on the wire; as both are int32, swapping
// them would still compile.
Reply<std::optional<Bytes>> SqlClient::blobRead(int32_t blob, int32_t length, int32_t offset) {
  PayloadWriter w = withClient();
  w.writeInt(blob);
  w.writeInt(length);
  w.writeInt(offset);
  return call<std::optional<Bytes>>(transport_, kBlobRead, w);
}

int32_t SqlClient::blobWrite(int32_t blob, const std::optional<Bytes>& data, int32_t offset) {
  PayloadWriter w = withClient();
  w.writeInt(blob);
  w.writeBytes(data);
  w.writeInt(offset);
  return codeOnly(kBlobWrite, w);
}

// Sends the same fields as prepare, but under its own type, and gets only a code back, with no
// statement value to keep.
int32_t SqlClient::exec(int32_t conn, const std::optional<std::string>& sql) {
  PayloadWriter w = withClient();
  w.writeInt(conn);
  w.writeBytes(toBytes(sql));
  return codeOnly(kExec, w);
}

int32_t SqlClient::attach(int32_t conn, const std::string& file, const std::string& alias,
                          int32_t baseOffset, const std::optional<Bytes>& key) {
  PayloadWriter w = withClient();
  w.writeInt(conn);
  w.writeString(file);
  w.writeString(alias);
  w.writeInt(baseOffset);
  w.writeBytes(key);
  return codeOnly(kAttach, w);
}

// The id list is the whole request: this client's own id is not added, so it is included only if
// the caller lists it.
int32_t SqlClient::releaseClients(const std::vector<int32_t>& clientIds) {
  PayloadWriter w;
  w.writeIntArray(clientIds);
  return codeOnly(kReleaseClients, w);
}

// Sends the payload untouched and returns the reply undecoded: no client id is added and no code
// is read, so the caller must build and parse both itself.
Bytes SqlClient::raw(uint16_t type, const Bytes& payload) {
  return transport_.roundTrip(type, payload);
}

}  // namespace sqlclient
