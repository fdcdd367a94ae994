// The request table and the reply encoding of the database service.
//
// Every request is described once in kRequests: its type, its handler's name, the kinds of its
// arguments in payload order, and a run function that calls the handler and writes the reply.
// The dispatcher reads the arguments by the description, so every argument buffer is owned by
// the request's Arguments (and key bytes are wiped by the run function's KeyHolder) until the
// run function returns. Replies are written twice over the same description: once to count
// their exact size, which is reserved in the writer, then for real.
#include "service/SqlDispatcher.h"

#include <cstring>
#include <string>
#include <vector>

#include "bridge/include/DataList.h"
#include "service/OwnedBuffer.h"
#include "service/SqlHandlers.h"

namespace {

// One argument as read from the payload. Owns every buffer the reader allocated for it.
struct ArgumentValue {
  // Holds the three scalar integer kinds widened to 64 bits; int32() and flag() narrow them again
  // on the way to the handler.
  int64_t integer = 0;  // int, int64, byte
  double real = 0;      // raw8
  // Starts at -1, so an argument that was never read counts as absent, not as present and empty.
  int32_t count = -1;   // strings: the length; arrays: the element count; negative: absent
  OwnedBuffer<char> text;
  OwnedBuffer<uint8_t> bytes;
  OwnedBuffer<int32_t> ints;
  OwnedBuffer<int64_t> longs;
  OwnedBuffer<double> reals;
  // These two are raw pointers, so the destructor has to free them. The number of inner arrays is
  // in count, which must keep the value the reader gave it.
  uint8_t** arrays = nullptr;  // bytes[]: the pointers, each array and the lengths are owned
  int32_t* lengths = nullptr;

  // Deleting the copy constructor also suppresses the implicit default one, which the values_
  // array needs. A copy would hold the same raw arrays pointer, and both destructors would free
  // it.
  ArgumentValue() = default;
  ArgumentValue(const ArgumentValue&) = delete;
  ArgumentValue& operator=(const ArgumentValue&) = delete;
  ~ArgumentValue() {
    // Only the byte-array list is freed by hand, as the OwnedBuffer members release their own
    // memory.
    if (arrays != nullptr) freeArrayOfArrays(arrays, lengths, count);
  }
};

// The typed view of one request's payload. An accessor does not check the kind that was read:
// asking for string(i) where an integer was read gives the unset default. The indexes a run
// function uses must therefore match its row in kRequests.
class Arguments {
 public:
  void read(const SqlRequestDescription& description, DataListReader& reader);

  // For kInt and kByte arguments. A kInt64 argument has to go through int64(), because this cast
  // keeps just the low 32 bits: 4294967301 would come back as 5.
  int32_t int32(size_t i) const { return static_cast<int32_t>(values_[i].integer); }
  int64_t int64(size_t i) const { return values_[i].integer; }
  bool flag(size_t i) const { return values_[i].integer != 0; }
  double real(size_t i) const { return values_[i].real; }
  // The pointer stays owned by this object and is valid until the request ends, so a handler that
  // needs the text for longer must copy it.
  const char* string(size_t i) const { return values_[i].text.get(); }
  uint8_t* bytes(size_t i) const { return values_[i].bytes.get(); }
  int32_t count(size_t i) const { return values_[i].count; }
  // Gives access to the array kinds, which have no accessor of their own.
  ArgumentValue& value(size_t i) { return values_[i]; }

 private:
  ArgumentValue values_[kMaxSqlArguments];
};

// Fills values_[i] from the i-th described argument. The reader moves forward with each read, so
// the description must list the arguments in payload order; one wrong kind would shift the reading
// of those after it. The description's argumentCount must not exceed kMaxSqlArguments.
void Arguments::read(const SqlRequestDescription& description, DataListReader& reader) {
  for (size_t i = 0; i < description.argumentCount; ++i) {
    ArgumentValue& value = values_[i];
    switch (description.arguments[i]) {
      case SqlArgument::kInt:
        value.integer = reader.readInt();
        break;
      case SqlArgument::kInt64:
        value.integer = reader.readLong();
        break;
      case SqlArgument::kByte:
        // Booleans travel as this kind, and flag() takes a non-zero byte as true.
        value.integer = reader.readByte();
        break;
      case SqlArgument::kRaw8:
        // The double's eight bytes are copied as they are, with no numeric conversion, so NaN
        // payloads and negative zero survive.
        reader.memoryCopy(&value.real, sizeof(value.real));
        break;
      case SqlArgument::kString:
        // The reader stores the length through the pointer and hands over the buffer, which
        // OwnedBuffer then frees. The array kinds below work the same way with an element count.
        value.text = OwnedBuffer<char>(reader.readString(&value.count));
        break;
      case SqlArgument::kBytes:
        value.bytes = OwnedBuffer<uint8_t>(reader.readArray<uint8_t>(&value.count));
        break;
      case SqlArgument::kIntArray:
        value.ints = OwnedBuffer<int32_t>(reader.readArray<int32_t>(&value.count));
        break;
      case SqlArgument::kInt64Array:
        value.longs = OwnedBuffer<int64_t>(reader.readArray<int64_t>(&value.count));
        break;
      case SqlArgument::kDoubleArray:
        value.reals = OwnedBuffer<double>(reader.readArray<double>(&value.count));
        break;
      case SqlArgument::kBytesArray: {
        // The reader returns three results that belong together: the outer pointer, the lengths
        // and the count. The destructor passes all three to freeArrayOfArrays.
        value.arrays = reader.readArrayOfArrays(&value.count, &value.lengths);
        break;
      }
    }
  }
}

// --- Replies. A body is written once to a ReplySize and once to a ReplyWriter.

class ReplySize {
 public:
  // The counting half of a reply. Its methods carry the same names and parameters as
  // ReplyWriter's, so one generic body compiles against both. A change to the encoding in either
  // class needs the matching change in the other, or the reserved size is no longer exact.
  void int32(int32_t) { bytes_ += 4; }
  void int64(int64_t) { bytes_ += 8; }
  // A null string takes 1 byte and a present one its length plus 5, so "abc" counts 8 and an empty
  // string 5.
  void string(const char* text) { bytes_ += text == nullptr ? 1 : std::strlen(text) + 5; }
  // A null pointer marks an absent array and counts 4 bytes whatever count says; three present
  // ints count 4 + 12 = 16. Absent and empty arrays have the same size, so the pointer is what
  // tells them apart.
  void intArray(size_t count, const int32_t* data) { bytes_ += 4 + (data ? 4 * count : 0); }
  void longArray(size_t count, const int64_t* data) { bytes_ += 4 + (data ? 8 * count : 0); }
  void byteArray(size_t count, const uint8_t* data) { bytes_ += 4 + (data ? count : 0); }
  // Bytes with no count in front; the body must write the count itself when the receiver needs
  // one.
  void raw(const void*, size_t count) { bytes_ += count; }
  void byteArrayList(const SqlResultSet& result) {
    // The count; per cell its length (or -1); the bytes of all cells.
    bytes_ += 4 + 4 * result.byteLengths.size() + result.byteData.size();
  }
  // Meaningful once the body has run to its end; writeReply reads it between its two passes.
  size_t total() const { return bytes_; }

 private:
  size_t bytes_ = 0;
};

class ReplyWriter {
 public:
  // Writes the low byte first whatever the host's byte order, and byte by byte, because out may be
  // unaligned after a cell of odd length. 258 becomes 02 01 00 00 and -1 becomes four FF bytes.
  static void putInt(uint8_t* out, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    for (int b = 0; b < 4; ++b) out[b] = static_cast<uint8_t>(v >> (8 * b));
  }

  explicit ReplyWriter(DataListWriter& writer) : writer_(writer) {}
  void int32(int32_t value) { writer_.writeInt(value); }
  void int64(int64_t value) { writer_.writeLong(value); }
  void string(const char* text) { writer_.writeString(text); }
  void intArray(size_t count, const int32_t* data) {
    writer_.writeIntArray(static_cast<int32_t>(count), data);
  }
  void longArray(size_t count, const int64_t* data) {
    writer_.writeLongArray(static_cast<int32_t>(count), data);
  }
  void byteArray(size_t count, const uint8_t* data) {
    writer_.writeByteArray(static_cast<int32_t>(count), data);
  }
  void raw(const void* data, size_t count) {
    // With no bytes to write the pointer is not used, so it may be null for an empty list.
    if (count > 0) writer_.writeBytes(data, count);
  }
  // Tens of thousands of cells in one reply: written in place, in one pass.
  void byteArrayList(const SqlResultSet& result) {
    size_t cells = result.byteLengths.size();
    // Takes the whole block in one call and fills it through a moving pointer. The positive
    // lengths must add up to byteData's size; otherwise the loop would leave part of the block
    // unwritten or run past its end.
    uint8_t* out = writer_.append(4 + 4 * cells + result.byteData.size());
    putInt(out, static_cast<int32_t>(cells));
    out += 4;
    const uint8_t* bytes = result.byteData.data();
    // Each cell's length is followed directly by its bytes. Lengths 3, -1, 0 with the bytes "abc"
    // give the count 3, then 3, "abc", -1 and 0: 19 bytes, the size counted before.
    for (int32_t length : result.byteLengths) {
      putInt(out, length);  // -1: a NULL cell's absent array
      out += 4;
      // NULL cells and empty cells have no bytes, so the source pointer stays where the next
      // non-empty cell begins.
      if (length > 0) {
        std::memcpy(out, bytes, static_cast<size_t>(length));
        out += length;
        bytes += length;
      }
    }
  }

 private:
  DataListWriter& writer_;
};

// Runs body twice, first on a ReplySize and then on a ReplyWriter. The body must make the same
// calls with the same data both times and have no side effects, which is why the run functions
// call their handlers before they come here.
template <typename Body>
void writeReply(DataListWriter& writer, Body body) {
  ReplySize size;
  body(size);
  // Reserving the exact total first lets the second pass write without the buffer having to grow
  // midway.
  writer.reserve(size.total());
  ReplyWriter out(writer);
  body(out);
}

void replyCode(DataListWriter& writer, int32_t code) {
  writeReply(writer, [&](auto& out) { out.int32(code); });
}

// The value is sent whatever the code is, so the reply has the same 8-byte layout on success and
// on failure.
void replyInt(DataListWriter& writer, int32_t code, int32_t value) {
  writeReply(writer, [&](auto& out) {
    out.int32(code);
    out.int32(value);
  });
}

// A ReplyString that holds nothing is sent as an absent string, so a failed request answers 4 + 1
// = 5 bytes.
void replyString(DataListWriter& writer, int32_t code, const ReplyString& text) {
  writeReply(writer, [&](auto& out) {
    out.int32(code);
    out.string(text.get());
  });
}

// A present array of no elements must still be written as present.
template <typename T>
const T* presentData(const std::vector<T>& values) {
  // The data() of an empty vector may be null, which the reply would encode as absent. The element
  // is static, so the pointer outlives this call; with a count of 0 it is not read.
  static const T kNone[1] = {};
  return values.empty() ? kNone : values.data();
}

// --- Run functions, one per request type.
using Run = void (*)(SqlServiceClients& service, Arguments& a, DataListWriter& writer);

// The pattern of most run functions: arguments by their index in the table row, outputs that start
// at a defined value, then the handler, then the reply. The handler leaves the handle 0 when the
// open fails.
void runOpen(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  Handle connection = 0;
  int32_t code = sqliteOpenHandler(s, a.int32(0), a.string(1), a.flag(2), a.flag(3), &connection);
  replyInt(w, code, connection);
}

void runOpenWithKey(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  // Lives in this function, so it is destroyed, and the key wiped, while the dispatcher's
  // Arguments still owns the buffer. Freeing the buffer first would leave the key in released
  // memory.
  KeyHolder key(a.bytes(5), a.count(5));
  Handle connection = 0;
  int32_t code = sqliteOpenWithKeyHandler(s, a.int32(0), a.string(1), a.flag(2), a.flag(3),
                                          a.int32(4), key.key(), key.length(), &connection);
  replyInt(w, code, connection);
}

void runClose(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  replyCode(w, sqliteCloseHandler(s, a.int32(0), a.int32(1)));
}

// The SQL travels as counted bytes rather than as a string, so its length goes to SQLite without a
// search for a terminator.
void runPrepare(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  Handle statement = 0;
  int32_t code =
      sqlitePrepareHandler(s, a.int32(0), a.int32(1), a.bytes(2), a.count(2), &statement);
  replyInt(w, code, statement);
}

// On success the code is sqlite3_step's own, so a row is answered with SQLITE_ROW and the end with
// SQLITE_DONE rather than with 0.
void runStep(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  replyCode(w, sqliteStepHandler(s, a.int32(0), a.int32(1)));
}

void runFinalize(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  replyCode(w, sqliteFinalizeHandler(s, a.int32(0), a.int32(1)));
}

void runReset(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  replyCode(w, sqliteResetHandler(s, a.int32(0), a.int32(1)));
}

// The handler copies the text while it holds the client lock. SQLite's own message buffer may
// change with the next call on the connection, so its pointer could not be kept for the reply.
void runErrmsg(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  ReplyString message;
  int32_t code = sqliteErrmsgHandler(s, a.int32(0), a.int32(1), &message);
  replyString(w, code, message);
}

void runColumnCount(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  int32_t count = 0;
  int32_t code = sqliteColumnCountHandler(s, a.int32(0), a.int32(1), &count);
  replyInt(w, code, count);
}

// Needs neither a client nor arguments; its table row declares none.
void runLibversion(SqlServiceClients&, Arguments&, DataListWriter& w) {
  ReplyString version;
  int32_t code = sqliteLibversionHandler(&version);
  replyString(w, code, version);
}

// A connection handle that does not resolve is answered with SQLITE_MISUSE and -1; when the client
// lock fails, the value stays 0.
void runLastInsertRowid(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  int64_t rowId = 0;
  int32_t code = sqliteLastInsertRowidHandler(s, a.int32(0), a.int32(1), &rowId);
  writeReply(w, [&](auto& out) {
    out.int32(code);
    out.int64(rowId);
  });
}

void runChanges(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  int32_t changes = 0;
  int32_t code = sqliteChangesHandler(s, a.int32(0), a.int32(1), &changes);
  replyInt(w, code, changes);
}

// Argument 2 is SQLite's parameter index, which counts from 1; in the bind requests with a value,
// that value follows as argument 3.
void runBindNull(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  replyCode(w, sqliteBindNullHandler(s, a.int32(0), a.int32(1), a.int32(2)));
}

void runBindInt(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  replyCode(w, sqliteBindIntHandler(s, a.int32(0), a.int32(1), a.int32(2), a.int32(3)));
}

void runBindInt64(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  replyCode(w, sqliteBindInt64Handler(s, a.int32(0), a.int32(1), a.int32(2), a.int64(3)));
}

void runBindDouble(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  replyCode(w, sqliteBindDoubleHandler(s, a.int32(0), a.int32(1), a.int32(2), a.real(3)));
}

void runBindZeroblob(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  replyCode(w, sqliteBindZeroblobHandler(s, a.int32(0), a.int32(1), a.int32(2), a.int32(3)));
}

// SQLite copies the bytes during the call (SQLITE_TRANSIENT), so the statement can outlive this
// request's buffer. An absent array, null with count -1, binds NULL; a count of 0 binds an empty
// blob. Text below follows the same rule.
void runBindBlob(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  replyCode(w,
            sqliteBindBlobHandler(s, a.int32(0), a.int32(1), a.int32(2), a.bytes(3), a.count(3)));
}

void runBindText(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  replyCode(w,
            sqliteBindTextHandler(s, a.int32(0), a.int32(1), a.int32(2), a.bytes(3), a.count(3)));
}

void runColumnName(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  ReplyString name;
  int32_t code = sqliteColumnNameHandler(s, a.int32(0), a.int32(1), a.int32(2), &name);
  replyString(w, code, name);
}

// A name the statement does not have is answered with index 0 and code 0, so the caller must look
// at the index and not just at the code.
void runBindParameterIndex(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  int32_t index = 0;
  int32_t code = sqliteBindParameterIndexHandler(s, a.int32(0), a.int32(1), a.string(2), &index);
  replyInt(w, code, index);
}

void runBindParameterCount(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  int32_t count = 0;
  int32_t code = sqliteBindParameterCountHandler(s, a.int32(0), a.int32(1), &count);
  replyInt(w, code, count);
}

void runBindParameterName(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  ReplyString name;
  int32_t code = sqliteBindParameterNameHandler(s, a.int32(0), a.int32(1), a.int32(2), &name);
  replyString(w, code, name);
}

// The handler is called without the service, so no client is locked here.
void runStatus(SqlServiceClients&, Arguments& a, DataListWriter& w) {
  int32_t current = 0, highest = 0;
  int32_t code = sqliteStatusHandler(a.int32(0), a.int32(1), &current, &highest);
  writeReply(w, [&](auto& out) {
    out.int32(code);
    out.int32(current);
    out.int32(highest);
  });
}

// The handler resets first and clears the bindings only if that gives 0. sqlite3_reset returns the
// error of the last step, so a non-zero code here can come from that earlier step.
void runClearAndReset(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  replyCode(w, sqliteClearAndResetHandler(s, a.int32(0), a.int32(1)));
}

// The result set: rows; names; type codes; integers; byte arrays; reals. Absent lists are -1.
void runQuery(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  // One result set per request worker, reused: its lists keep their room from query to query.
  thread_local SqlResultSet result;
  // The outcome is taken from result.code, which travels in the result set with the lists. The
  // reply has no field tags, so the order of the writes below is the format.
  sqliteQueryHandler(s, a.int32(0), a.int32(1), a.int32(2), a.flag(3), &result);
  writeReply(w, [&](auto& out) {
    out.int32(result.code);
    out.int32(result.rows);
    if (result.hasNames) {
      // The count goes first because the strings follow one by one. A query with names but no
      // columns writes 0 here, distinct from the -1 of absent names.
      out.int32(static_cast<int32_t>(result.names.size()));
      for (const ReplyString& name : result.names) out.string(name.get());
    } else {
      out.int32(-1);
    }
    if (result.hasTypeCodes) {
      // An empty list is still sent as present when the codes were asked for; presentData supplies
      // the non-null pointer that this needs.
      out.intArray(result.typeCodes.size(), presentData(result.typeCodes));
    } else {
      out.intArray(0, nullptr);
    }
    // Unlike the type codes, an empty list of integers is sent as absent; the byte arrays and
    // reals below do the same.
    out.longArray(result.integers.size(),
                  result.integers.empty() ? nullptr : result.integers.data());
    if (result.byteLengths.empty()) {
      out.int32(-1);
    } else {
      out.byteArrayList(result);
    }
    if (result.reals.empty()) {
      out.int32(-1);
    } else {
      out.int32(static_cast<int32_t>(result.reals.size()));
      // The doubles go out as one block of memory after their count, so two reals take 4 + 16 = 20
      // bytes.
      out.raw(result.reals.data(), result.reals.size() * sizeof(double));
    }
  });
}

void runMemoryStatus(SqlServiceClients& s, Arguments&, DataListWriter& w) {
  int32_t values[kMemoryStatusValues];
  int32_t code = sqliteMemoryStatusHandler(s, values);
  writeReply(w, [&](auto& out) {
    out.int32(code);
    out.intArray(kMemoryStatusValues, values);
  });
}

void runBlobOpen(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  Handle blob = 0;
  int32_t code = sqliteBlobOpenHandler(s, a.int32(0), a.int32(1), a.string(2), a.string(3),
                                       a.string(4), a.int64(5), a.int32(6), &blob);
  replyInt(w, code, blob);
}

void runBlobClose(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  replyCode(w, sqliteBlobCloseHandler(s, a.int32(0), a.int32(1)));
}

void runBlobBytes(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  int32_t size = 0;
  int32_t code = sqliteBlobBytesHandler(s, a.int32(0), a.int32(1), &size);
  replyInt(w, code, size);
}

void runBlobRead(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  std::vector<uint8_t> data;
  // Tells a read that returned no bytes from one that gave no data. Both take 8 bytes in the reply
  // with the code, but the first is written as a present array; ten bytes read make it 18.
  bool hasData = false;
  int32_t code =
      sqliteBlobReadHandler(s, a.int32(0), a.int32(1), a.int32(2), a.int32(3), &data, &hasData);
  writeReply(w, [&](auto& out) {
    out.int32(code);
    out.byteArray(data.size(), hasData ? presentData(data) : nullptr);
  });
}

void runBlobWrite(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  replyCode(w,
            sqliteBlobWriteHandler(s, a.int32(0), a.int32(1), a.bytes(2), a.count(2), a.int32(3)));
}

void runExec(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  replyCode(w, sqliteExecHandler(s, a.int32(0), a.int32(1), a.bytes(2), a.count(2)));
}

void runAttach(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  // Must stay in scope until the handler has returned, as the handler uses the key through it.
  KeyHolder key(a.bytes(5), a.count(5));
  replyCode(w, sqliteAttachHandler(s, a.int32(0), a.int32(1), a.string(2), a.string(3), a.int32(4),
                                   key.key(), key.length()));
}

void runDbStatus(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  // Left unset here; the values are put in the reply only when the handler reports through
  // hasValues that it filled them.
  int32_t values[kDbStatusValues];
  bool hasValues = false;
  int32_t code = sqliteDbStatusHandler(s, a.int32(0), a.int32(1), values, &hasValues);
  writeReply(w, [&](auto& out) {
    out.int32(code);
    out.intArray(kDbStatusValues, hasValues ? values : nullptr);
  });
}

// The flag separates a query that matched no rows, sent as an empty array, from one with no result
// to send, sent as absent.
void runQueryIntColumn(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  std::vector<int32_t> values;
  bool hasValues = false;
  int32_t code = sqliteQueryIntColumnHandler(s, a.int32(0), a.int32(1), a.int32(2), a.int32(3),
                                             &values, &hasValues);
  writeReply(w, [&](auto& out) {
    out.int32(code);
    out.intArray(values.size(), hasValues ? presentData(values) : nullptr);
  });
}

// Differs from the int column request in its 64-bit results and in argument 3, which is read as a
// 64-bit value.
void runQueryLongColumn(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  std::vector<int64_t> values;
  bool hasValues = false;
  int32_t code = sqliteQueryLongColumnHandler(s, a.int32(0), a.int32(1), a.int32(2), a.int64(3),
                                              &values, &hasValues);
  writeReply(w, [&](auto& out) {
    out.int32(code);
    out.longArray(values.size(), hasValues ? presentData(values) : nullptr);
  });
}

void runExecBound(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  // An absent list (negative count) has no entries.
  auto entries = [&](size_t i) { return a.count(i) < 0 ? 0 : a.count(i); };
  // Borrows its pointers from the Arguments and owns nothing, so it must not be kept beyond this
  // call.
  SqlBoundValues values;
  values.kinds = a.value(2).ints.get();
  // A null pointer forces the count to 0, so the handler is not given a positive count without
  // data. The lists below follow the same rule, and the byte arrays need both of their pointers.
  values.kindCount = values.kinds == nullptr ? 0 : entries(2);
  values.integers = a.value(3).longs.get();
  values.integerCount = values.integers == nullptr ? 0 : entries(3);
  values.byteArrays = a.value(4).arrays;
  values.byteArrayLengths = a.value(4).lengths;
  values.byteArrayCount =
      values.byteArrays == nullptr || values.byteArrayLengths == nullptr ? 0 : entries(4);
  values.reals = a.value(5).reals.get();
  values.realCount = values.reals == nullptr ? 0 : entries(5);
  int64_t rowId = 0;
  int32_t code = sqliteExecBoundHandler(s, a.int32(0), a.int32(1), values, &rowId);
  writeReply(w, [&](auto& out) {
    out.int32(code);
    out.int64(rowId);
  });
}

// Argument 0 is a whole list of clients here. An absent or empty list still reaches the handler,
// with a count of 0, and is answered with its code.
void runReleaseClients(SqlServiceClients& s, Arguments& a, DataListWriter& w) {
  const int32_t* clients = a.value(0).ints.get();
  int32_t count = clients == nullptr || a.count(0) < 0 ? 0 : a.count(0);
  replyCode(w, sqliteReleaseClientsHandler(s, clients, count));
}

// --- The request table, in type order from 256.

struct Request {
  // The part that sqlRequestDescription gives to callers; run stays private to the dispatcher.
  SqlRequestDescription description;
  Run run;
};

using A = SqlArgument;
// Short names that keep a table row on one line; the less common kinds are written out in full.
constexpr A I = A::kInt, L = A::kInt64, B = A::kByte, S = A::kString, Y = A::kBytes;

// A new request needs a row at the end, a raised kLastSqlRequest and a run function whose indexes
// and accessors follow the row's kinds. The compiler checks the number and order of the rows, but
// not that the kinds agree with the run function.
constexpr Request kRequests[] = {
    {{256, "sqliteOpenHandler", 4, {I, S, B, B}}, runOpen},
    {{257, "sqliteOpenWithKeyHandler", 6, {I, S, B, B, I, Y}}, runOpenWithKey},
    {{258, "sqliteCloseHandler", 2, {I, I}}, runClose},
    {{259, "sqlitePrepareHandler", 3, {I, I, Y}}, runPrepare},
    {{260, "sqliteStepHandler", 2, {I, I}}, runStep},
    {{261, "sqliteFinalizeHandler", 2, {I, I}}, runFinalize},
    {{262, "sqliteResetHandler", 2, {I, I}}, runReset},
    {{263, "sqliteErrmsgHandler", 2, {I, I}}, runErrmsg},
    {{264, "sqliteColumnCountHandler", 2, {I, I}}, runColumnCount},
    {{265, "sqliteLibversionHandler", 0, {}}, runLibversion},
    {{266, "sqliteLastInsertRowidHandler", 2, {I, I}}, runLastInsertRowid},
    {{267, "sqliteChangesHandler", 2, {I, I}}, runChanges},
    {{268, "sqliteBindNullHandler", 3, {I, I, I}}, runBindNull},
    {{269, "sqliteBindIntHandler", 4, {I, I, I, I}}, runBindInt},
    {{270, "sqliteBindInt64Handler", 4, {I, I, I, L}}, runBindInt64},
    {{271, "sqliteBindDoubleHandler", 4, {I, I, I, A::kRaw8}}, runBindDouble},
    {{272, "sqliteBindZeroblobHandler", 4, {I, I, I, I}}, runBindZeroblob},
    {{273, "sqliteBindBlobHandler", 4, {I, I, I, Y}}, runBindBlob},
    {{274, "sqliteBindTextHandler", 4, {I, I, I, Y}}, runBindText},
    {{275, "sqliteColumnNameHandler", 3, {I, I, I}}, runColumnName},
    {{276, "sqliteBindParameterIndexHandler", 3, {I, I, S}}, runBindParameterIndex},
    {{277, "sqliteBindParameterCountHandler", 2, {I, I}}, runBindParameterCount},
    {{278, "sqliteBindParameterNameHandler", 3, {I, I, I}}, runBindParameterName},
    {{279, "sqliteStatusHandler", 2, {I, I}}, runStatus},
    {{280, "sqliteClearAndResetHandler", 2, {I, I}}, runClearAndReset},
    {{281, "sqliteQueryHandler", 4, {I, I, I, B}}, runQuery},
    {{282, "sqliteMemoryStatusHandler", 0, {}}, runMemoryStatus},
    {{283, "sqliteBlobOpenHandler", 7, {I, I, S, S, S, L, I}}, runBlobOpen},
    {{284, "sqliteBlobCloseHandler", 2, {I, I}}, runBlobClose},
    {{285, "sqliteBlobBytesHandler", 2, {I, I}}, runBlobBytes},
    {{286, "sqliteBlobReadHandler", 4, {I, I, I, I}}, runBlobRead},
    {{287, "sqliteBlobWriteHandler", 4, {I, I, Y, I}}, runBlobWrite},
    {{288, "sqliteExecHandler", 3, {I, I, Y}}, runExec},
    {{289, "sqliteAttachHandler", 6, {I, I, S, S, I, Y}}, runAttach},
    {{290, "sqliteDbStatusHandler", 2, {I, I}}, runDbStatus},
    {{291, "sqliteQueryIntColumnHandler", 4, {I, I, I, I}}, runQueryIntColumn},
    {{292, "sqliteQueryLongColumnHandler", 4, {I, I, I, L}}, runQueryLongColumn},
    {{293,
      "sqliteExecBoundHandler",
      6,
      {I, I, A::kIntArray, A::kInt64Array, A::kBytesArray, A::kDoubleArray}},
     runExecBound},
    {{294, "sqliteReleaseClientsHandler", 1, {A::kIntArray}}, runReleaseClients},
};

// Evaluated at compile time, so a row in the wrong place stops the build instead of sending
// requests to another handler.
constexpr bool inTypeOrder() {
  for (size_t i = 0; i < sizeof(kRequests) / sizeof(kRequests[0]); ++i) {
    if (kRequests[i].description.type != kFirstSqlRequest + i) return false;
  }
  return true;
}

// Together with the range check in findRequest, this keeps the index inside the table.
static_assert(sizeof(kRequests) / sizeof(kRequests[0]) == kLastSqlRequest - kFirstSqlRequest + 1,
              "one entry per request type");
static_assert(inTypeOrder(), "entries are indexed by type");

// Turns a type into an index by subtraction: 281 - 256 = 25, the row of sqliteQueryHandler. A type
// outside the range gives null, checked before the subtraction is used.
const Request* findRequest(uint16_t type) {
  if (type < kFirstSqlRequest || type > kLastSqlRequest) return nullptr;
  return &kRequests[type - kFirstSqlRequest];
}

}  // namespace

// The description lies in the constant table, so the pointer stays valid for the life of the
// program. An unknown type gives null.
const SqlRequestDescription* sqlRequestDescription(uint16_t type) {
  const Request* request = findRequest(type);
  return request == nullptr ? nullptr : &request->description;
}

void sqliteDispatchRequest(SqlServiceClients& service, uint16_t type, DataListReader& reader,
                           DataListWriter& writer) {
  const Request* request = findRequest(type);
  // An unknown type leaves both reader and writer untouched, so there is no reply, not even an
  // error code.
  if (request == nullptr) return;
  // Declared here so that the argument buffers outlive the run function, whose handler and reply
  // may still point into them; they are freed on return.
  Arguments arguments;
  arguments.read(request->description, reader);
  request->run(service, arguments, writer);
}
