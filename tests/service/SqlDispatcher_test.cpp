/*
 * Sends requests through sqliteDispatchRequest and checks the replies byte for byte. Each test
 * writes a request's arguments in order; `call` copies them into a reader, dispatches them under a
 * numeric type and wraps the written bytes in a Reply. A Reply is a cursor: values must be read in
 * the order they were written, the result code first, and atEnd then shows that nothing was left
 * over. Handles taken from one reply go into the next request, and all state between requests
 * lives in the fixture's service_, so the order of calls within a test matters.
 */
#include "service/SqlDispatcher.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/include/DataList.h"
#include "service/OwnedBuffer.h"
#include "tests/service/SqlServiceFixture.h"

namespace {

using sqltest::SqlServiceTest;
using Args = std::function<void(DataListWriter&)>;

// A reply as the virtual machine receives it.
struct Reply {
  // Kept apart from the reader's copy, so the size and contents can still be checked after values
  // have been read.
  std::vector<uint8_t> bytes;
  uint32_t capacity = 0;
  // Must stay declared before `reader`, which is bound to *owner during construction. Holding the
  // reader on the heap keeps its address the same when a Reply is moved.
  std::unique_ptr<DataListReader> owner = std::make_unique<DataListReader>();
  DataListReader& reader = *owner;

  explicit Reply(const DataListWriter& writer)
      : bytes(writer.getData(), writer.getData() + writer.getSize()),
        capacity(writer.getCapacity()) {
    // The extra byte keeps the request above zero for an empty reply, where malloc(0) may return
    // null.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(bytes.size() + 1));
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    reader.setBuffer(copy, static_cast<uint32_t>(bytes.size()));
  }
  // The heap reader itself does not move, so a moved Reply goes on from the same read position.
  // The source is left with a null owner and must not be read again.
  Reply(Reply&& other) noexcept
      : bytes(std::move(other.bytes)),
        capacity(other.capacity),
        owner(std::move(other.owner)),
        reader(*owner) {}
  int32_t readInt() { return reader.readInt(); }
  int64_t readLong() { return reader.readLong(); }
  // Builds the string from the reported length rather than up to a terminator, so embedded zero
  // bytes survive. A null result becomes "<absent>", which keeps it apart from an empty string.
  std::string readString() {
    int32_t length = 0;
    OwnedBuffer<char> text(reader.readString(&length));
    return text.get() == nullptr ? "<absent>" : std::string(text.get(), length);
  }
  // An absent list comes back as an empty vector, so a caller that must tell it from an empty one
  // passes `present`, which is set from the returned pointer.
  std::vector<int32_t> readInts(bool* present = nullptr) {
    int32_t count = 0;
    OwnedBuffer<int32_t> data(reader.readArray<int32_t>(&count));
    if (present != nullptr) *present = data.get() != nullptr;
    return data.get() == nullptr ? std::vector<int32_t>{}
                                 : std::vector<int32_t>(data.get(), data.get() + count);
  }
  std::vector<int64_t> readLongs(bool* present = nullptr) {
    int32_t count = 0;
    OwnedBuffer<int64_t> data(reader.readArray<int64_t>(&count));
    if (present != nullptr) *present = data.get() != nullptr;
    return data.get() == nullptr ? std::vector<int64_t>{}
                                 : std::vector<int64_t>(data.get(), data.get() + count);
  }
  // A byte array as a string; "<absent>" for an absent one.
  std::string readBytes() {
    int32_t count = 0;
    OwnedBuffer<uint8_t> data(reader.readArray<uint8_t>(&count));
    return data.get() == nullptr ? "<absent>"
                                 : std::string(reinterpret_cast<char*>(data.get()), count);
  }
  // Compares the reader's position with the full reply size, so a reply with extra trailing values
  // fails even when all the expected ones matched.
  bool atEnd() const { return reader.getPosition() == bytes.size(); }
};

// Sends the length from the string's size, so zero bytes inside the data are carried: a two-byte
// string of 00 09 goes out with length 2.
void writeBytes(DataListWriter& w, const std::string& bytes) {
  w.writeByteArray(static_cast<int32_t>(bytes.size()), bytes.data());
}

class DispatcherTest : public SqlServiceTest {
 protected:
  // Without `args` the payload is empty, which the short-payload test relies on. The Reply copies
  // the written bytes before the local writer goes out of scope.
  Reply call(
      uint16_t type, const Args& args = [](DataListWriter&) {}) {
    DataListWriter request;
    args(request);
    uint8_t* payload = static_cast<uint8_t*>(std::malloc(request.getSize() + 1));
    std::memcpy(payload, request.getData(), request.getSize());
    DataListReader reader;
    reader.setBuffer(payload, request.getSize());
    DataListWriter writer;
    sqliteDispatchRequest(service_, type, reader, writer);
    Reply reply(writer);
    // Every reply is reserved at its exact size: it never grew past what was written.
    if (reply.bytes.size() > 24) {
      EXPECT_EQ(reply.capacity, reply.bytes.size()) << "type " << type;
    }
    return reply;
  }

  // The reply holds the code and then the handle, so the code has to be read first. The check on
  // it is not fatal: after a failed open the caller still receives whatever handle value the reply
  // carried.
  Handle openThroughDispatcher(const std::string& name) {
    Reply reply = call(256, [&](DataListWriter& w) {
      w.writeInt(kClient);
      w.writeString(device_.path(name).c_str());
      // The length is explicit because the second flag is a zero byte, which a terminated string
      // would lose.
      w.writeBytes("\x01\x00", 2);  // create, not read-only
    });
    EXPECT_EQ(reply.readInt(), SQLITE_OK);
    return reply.readInt();
  }

  // The SQL travels as counted bytes, unlike the path in an open request, which is written as a
  // string. The statement text is attached to the check so a failure shows which SQL was refused.
  Handle prepareThroughDispatcher(Handle connection, const std::string& sql) {
    Reply reply = call(259, [&](DataListWriter& w) {
      w.writeInt(kClient);
      w.writeInt(connection);
      writeBytes(w, sql);
    });
    EXPECT_EQ(reply.readInt(), SQLITE_OK) << sql;
    return reply.readInt();
  }

  // Reads only the leading code and drops the rest of the reply, so it suits requests whose other
  // values do not matter to the test.
  int32_t codeOf(uint16_t type, const Args& args) { return call(type, args).readInt(); }
};

// Checks both neighbours of the range, 255 and 295, then that each entry's own type equals the
// number it was looked up by. An entry inserted or removed in the middle would shift the later
// ones and fail here.
TEST(SqlRequestTableTest, DescribesTypes256To294InOrder) {
  EXPECT_EQ(sqlRequestDescription(255), nullptr);
  EXPECT_EQ(sqlRequestDescription(295), nullptr);
  for (uint16_t type = kFirstSqlRequest; type <= kLastSqlRequest; ++type) {
    const SqlRequestDescription* description = sqlRequestDescription(type);
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->type, type);
    EXPECT_LE(description->argumentCount, kMaxSqlArguments);
    std::string name = description->handlerName;
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(name.rfind("sqlite", 0), 0u);
    // Seven is the length of "Handler", so this compares the end of the name.
    EXPECT_EQ(name.substr(name.size() - 7), "Handler");
    // Every request names its client first, except the few queries without one.
    bool withoutClient = type == 265 || type == 279 || type == 282 || type == 294;
    if (!withoutClient) {
      ASSERT_GE(description->argumentCount, 1);
      EXPECT_EQ(description->arguments[0], SqlArgument::kInt) << type;
    }
  }
  EXPECT_STREQ(sqlRequestDescription(281)->handlerName, "sqliteQueryHandler");
  // The seven are those the blob tests below send: client, connection, three names, a 64-bit row
  // and a flag.
  EXPECT_EQ(sqlRequestDescription(283)->argumentCount, 7);
}

TEST_F(DispatcherTest, TypesOutsideTheTableGetAnEmptyReply) {
  // Covers both ends of the 16-bit range and the values next to the table. An unknown type gives
  // zero bytes, not even a result code, although a client number was sent.
  for (uint16_t type : {0, 255, 295, 300, 0xFFFF}) {
    EXPECT_TRUE(call(type, [](DataListWriter& w) { w.writeInt(kClient); }).bytes.empty());
  }
}

TEST_F(DispatcherTest, RequestsWithoutClientWorkBeforeAnyClient) {
  Reply version = call(265);
  EXPECT_EQ(version.readInt(), SQLITE_OK);
  EXPECT_EQ(version.readString(), sqlite3_libversion());
  EXPECT_TRUE(version.atEnd());

  Reply status = call(279, [](DataListWriter& w) {
    w.writeInt(SQLITE_STATUS_MEMORY_USED);
    w.writeInt(0);
  });
  EXPECT_EQ(status.readInt(), SQLITE_OK);
  int32_t current = status.readInt();
  // The second value is SQLite's high-water mark, which cannot be below the current use. The
  // current value is read in a statement of its own first, because the two reads must happen in
  // reply order.
  EXPECT_GE(status.readInt(), current);
  EXPECT_TRUE(status.atEnd());

  Reply memory = call(282);
  EXPECT_EQ(memory.readInt(), SQLITE_OK);
  std::vector<int32_t> values = memory.readInts();
  ASSERT_EQ(values.size(), 15u);
  EXPECT_EQ(values[13], 0);
  EXPECT_EQ(values[14], 64);
  EXPECT_TRUE(memory.atEnd());
  // None of the three requests may have created a client record as a side effect.
  EXPECT_FALSE(service_.hasClient(kClient));
}

TEST_F(DispatcherTest, ConnectionAndStatementRequests) {
  Handle connection = openThroughDispatcher("d.db");
  EXPECT_EQ(static_cast<uint32_t>(connection), 0x05000000u);
  // Returns a function that writes the client and one handle. It is passed as it is for
  // two-argument requests, or called inside another lambda that then appends further arguments.
  // The handle is captured by value because the parameter is gone by the time the inner function
  // runs.
  auto clientAnd = [](int32_t handle) {
    return [handle](DataListWriter& w) {
      w.writeInt(kClient);
      w.writeInt(handle);
    };
  };
  ASSERT_EQ(codeOf(288,
                   [&](DataListWriter& w) {
                     w.writeInt(kClient);
                     w.writeInt(connection);
                     writeBytes(w, "CREATE TABLE t (a, b)");
                   }),
            SQLITE_DONE);
  // SQLite numbers :x as parameter 1, and ?2 names its own number, so the bindings below use
  // indexes 1 and 2.
  Handle insert = prepareThroughDispatcher(connection, "INSERT INTO t VALUES (:x, ?2)");
  EXPECT_EQ(codeOf(269,
                   [&](DataListWriter& w) {
                     clientAnd(insert)(w);
                     w.writeInt(1);
                     w.writeInt(-4);
                   }),
            SQLITE_OK);
  EXPECT_EQ(codeOf(271,
                   [&](DataListWriter& w) {
                     clientAnd(insert)(w);
                     w.writeInt(2);
                     double value = 1.5;
                     // The double is sent as its eight raw bytes in native order, not as a number
                     // converted by the writer.
                     w.writeBytes(&value, 8);
                   }),
            SQLITE_OK);
  EXPECT_EQ(codeOf(260, clientAnd(insert)), SQLITE_DONE);

  Reply rowId = call(266, clientAnd(connection));
  EXPECT_EQ(rowId.readInt(), SQLITE_OK);
  EXPECT_EQ(rowId.readLong(), 1);
  EXPECT_TRUE(rowId.atEnd());
  Reply changes = call(267, clientAnd(connection));
  EXPECT_EQ(changes.readInt(), SQLITE_OK);
  EXPECT_EQ(changes.readInt(), 1);

  // SQLite refuses new bindings on a statement that has been stepped and not reset. A reset keeps
  // the existing bindings, so each parameter holds its value until it is bound again.
  EXPECT_EQ(codeOf(262, clientAnd(insert)), SQLITE_OK);
  EXPECT_EQ(codeOf(270,
                   [&](DataListWriter& w) {
                     clientAnd(insert)(w);
                     w.writeInt(1);
                     // Needs more than 32 bits, so the column reads below can tell a 64-bit path
                     // from a truncated one.
                     w.writeLong(INT64_C(1) << 40);
                   }),
            SQLITE_OK);
  EXPECT_EQ(codeOf(268,
                   [&](DataListWriter& w) {
                     clientAnd(insert)(w);
                     w.writeInt(2);
                   }),
            SQLITE_OK);
  EXPECT_EQ(codeOf(260, clientAnd(insert)), SQLITE_DONE);
  // Comes straight after a finished step with no 262 in between, and the bindings that follow must
  // still be accepted.
  EXPECT_EQ(codeOf(280, clientAnd(insert)), SQLITE_OK);
  EXPECT_EQ(codeOf(272,
                   [&](DataListWriter& w) {
                     clientAnd(insert)(w);
                     w.writeInt(1);
                     w.writeInt(3);
                   }),
            SQLITE_OK);
  EXPECT_EQ(codeOf(273,
                   [&](DataListWriter& w) {
                     clientAnd(insert)(w);
                     w.writeInt(2);
                     // The literal begins with a zero byte, so its length has to be given or the
                     // string would be empty.
                     writeBytes(w, std::string("\x00\x09", 2));
                   }),
            SQLITE_OK);
  EXPECT_EQ(codeOf(260, clientAnd(insert)), SQLITE_DONE);
  EXPECT_EQ(codeOf(262, clientAnd(insert)), SQLITE_OK);
  EXPECT_EQ(codeOf(274,
                   [&](DataListWriter& w) {
                     clientAnd(insert)(w);
                     w.writeInt(1);
                     // Only parameter 1 changes for this fourth row; parameter 2 still holds the
                     // two-byte blob from the previous one.
                     writeBytes(w, "txt");
                   }),
            SQLITE_OK);
  EXPECT_EQ(codeOf(260, clientAnd(insert)), SQLITE_DONE);

  Reply count = call(277, clientAnd(insert));
  EXPECT_EQ(count.readInt(), SQLITE_OK);
  EXPECT_EQ(count.readInt(), 2);
  Reply index = call(276, [&](DataListWriter& w) {
    clientAnd(insert)(w);
    w.writeString(":x");
  });
  EXPECT_EQ(index.readInt(), SQLITE_OK);
  EXPECT_EQ(index.readInt(), 1);
  Reply name = call(278, [&](DataListWriter& w) {
    clientAnd(insert)(w);
    w.writeInt(2);
  });
  EXPECT_EQ(name.readInt(), SQLITE_OK);
  // SQLite reports a numbered parameter under the text it was written with, question mark
  // included.
  EXPECT_EQ(name.readString(), "?2");
  EXPECT_EQ(codeOf(261, clientAnd(insert)), SQLITE_OK);

  Handle select = prepareThroughDispatcher(connection, "SELECT a AS first, hex(b) FROM t");
  Reply columns = call(264, clientAnd(select));
  EXPECT_EQ(columns.readInt(), SQLITE_OK);
  EXPECT_EQ(columns.readInt(), 2);
  Reply column = call(275, [&](DataListWriter& w) {
    clientAnd(select)(w);
    w.writeInt(0);
  });
  EXPECT_EQ(column.readInt(), SQLITE_OK);
  EXPECT_EQ(column.readString(), "first");
  EXPECT_TRUE(column.atEnd());

  Reply rows = call(291, [&](DataListWriter& w) {
    w.writeInt(kClient);
    // This nested call is a whole request of its own, completed while the outer one is still being
    // written. The handle is not kept, so the statement stays open and counts towards the busy
    // answer at the end.
    w.writeInt(prepareThroughDispatcher(connection, "SELECT a FROM t ORDER BY rowid"));
    w.writeInt(10);
    w.writeInt(-1);
  });
  EXPECT_EQ(rows.readInt(), SQLITE_DONE);
  // The rows hold -4, 2^40, a three-byte zero blob and "txt". As 32-bit integers, 2^40 keeps only
  // its low half, which is 0, and the blob and the text convert to 0. No value is NULL, so the -1
  // that was passed does not appear.
  EXPECT_EQ(rows.readInts(), (std::vector<int32_t>{-4, 0, 0, 0}));

  Reply longs = call(292, [&](DataListWriter& w) {
    w.writeInt(kClient);
    w.writeInt(prepareThroughDispatcher(connection, "SELECT a FROM t ORDER BY rowid"));
    // A limit of two on a four-row table stops the query early, so the code is SQLITE_ROW instead
    // of SQLITE_DONE. This is also the row the connection's message below refers to.
    w.writeInt(2);
    w.writeLong(-1);
  });
  EXPECT_EQ(longs.readInt(), SQLITE_ROW);
  // The same column read as 64-bit values keeps 2^40 whole.
  EXPECT_EQ(longs.readLongs(), (std::vector<int64_t>{-4, INT64_C(1) << 40}));
  EXPECT_TRUE(longs.atEnd());

  Reply message = call(263, clientAnd(connection));
  EXPECT_EQ(message.readInt(), SQLITE_OK);
  EXPECT_EQ(message.readString(), "another row available");    // the last step's
  EXPECT_EQ(codeOf(258, clientAnd(connection)), SQLITE_BUSY);  // statements still open
}

TEST_F(DispatcherTest, StaleHandlesGiveZeroedValues) {
  // No open has issued this value in the test, so each lookup fails. The replies must still have
  // their usual fields, since the receiver reads them by position whatever the code says.
  const Handle stale = static_cast<Handle>(0x05000031);
  auto clientAnd = [&](DataListWriter& w) {
    w.writeInt(kClient);
    w.writeInt(stale);
  };
  Reply prepare = call(259, [&](DataListWriter& w) {
    clientAnd(w);
    writeBytes(w, "SELECT 1");
  });
  EXPECT_EQ(prepare.readInt(), SQLITE_MISUSE);
  EXPECT_EQ(prepare.readInt(), 0);
  Reply name = call(275, [&](DataListWriter& w) {
    clientAnd(w);
    w.writeInt(0);
  });
  EXPECT_EQ(name.readInt(), 1);
  EXPECT_EQ(name.readString(), "<absent>");
  EXPECT_TRUE(name.atEnd());
  Reply rowId = call(266, clientAnd);
  EXPECT_EQ(rowId.readInt(), SQLITE_MISUSE);
  // The row id falls back to -1 here, while the failed prepare above gives handle 0.
  EXPECT_EQ(rowId.readLong(), -1);
  Reply status = call(290, clientAnd);
  EXPECT_EQ(status.readInt(), 1);
  // Starts as true so that a false can only come from readInts.
  bool present = true;
  status.readInts(&present);
  EXPECT_FALSE(present);
  EXPECT_TRUE(status.atEnd());
  Reply blob = call(283, [&](DataListWriter& w) {
    clientAnd(w);
    w.writeString("main");
    w.writeString("t");
    w.writeString("c");
    w.writeLong(1);
    w.writeInt(0);
  });
  EXPECT_EQ(blob.readInt(), 1);
  EXPECT_EQ(blob.readInt(), 0);
  Reply read = call(286, [&](DataListWriter& w) {
    clientAnd(w);
    w.writeInt(5);
    w.writeInt(0);
  });
  EXPECT_EQ(read.readInt(), SQLITE_MISUSE);
  // The five bytes asked for are sent as zeros even though the read failed, so the array has the
  // requested length.
  EXPECT_EQ(read.readBytes(), std::string(5, '\0'));
  EXPECT_TRUE(read.atEnd());
  Reply column = call(291, [&](DataListWriter& w) {
    clientAnd(w);
    w.writeInt(3);
    w.writeInt(0);
  });
  EXPECT_EQ(column.readInt(), 1);
  column.readInts(&present);
  EXPECT_FALSE(present);
}

TEST_F(DispatcherTest, ResultSetReplyLayout) {
  Handle connection = openThroughDispatcher("rs.db");
  ASSERT_EQ(codeOf(288,
                   [&](DataListWriter& w) {
                     w.writeInt(kClient);
                     w.writeInt(connection);
                     writeBytes(w, "CREATE TABLE t (a, b)");
                   }),
            SQLITE_DONE);
  ASSERT_EQ(codeOf(288,
                   [&](DataListWriter& w) {
                     w.writeInt(kClient);
                     w.writeInt(connection);
                     writeBytes(w, "INSERT INTO t VALUES (1, 'a'), (NULL, x'0102'), (2.5, '')");
                   }),
            SQLITE_DONE);
  Handle select = prepareThroughDispatcher(connection, "SELECT a, b FROM t ORDER BY rowid");
  Reply reply = call(281, [&](DataListWriter& w) {
    w.writeInt(kClient);
    w.writeInt(select);
    w.writeInt(10);
    // This flag byte asks for column names. The later queries send 00 and get -1 in place of the
    // name count.
    w.writeBytes("\x01", 1);
  });
  EXPECT_EQ(reply.readInt(), SQLITE_DONE);
  EXPECT_EQ(reply.readInt(), 3);  // rows
  EXPECT_EQ(reply.readInt(), 2);  // names
  EXPECT_EQ(reply.readString(), "a");
  EXPECT_EQ(reply.readString(), "b");
  // SQLite's type codes, row by row: integer and text (1, 3), null and blob (5, 4), float and text
  // (2, 3). They tell the receiver which list holds each cell.
  EXPECT_EQ(reply.readInts(), (std::vector<int32_t>{1, 3, 5, 4, 2, 3}));
  EXPECT_EQ(reply.readLongs(), (std::vector<int64_t>{1}));
  // Text, blob and NULL cells each take an entry here, while the integer and the real travel in
  // their own lists. The three rows give "a", absent for the NULL, the two-byte blob and an empty
  // text.
  EXPECT_EQ(reply.readInt(), 4);  // byte arrays
  EXPECT_EQ(reply.readBytes(), "a");
  EXPECT_EQ(reply.readBytes(), "<absent>");
  EXPECT_EQ(reply.readBytes(), "\x01\x02");
  EXPECT_EQ(reply.readBytes(), "");  // empty text is present
  EXPECT_EQ(reply.readInt(), 1);     // reals
  double real = 0;
  // Reals are raw eight-byte doubles following their count, so they are copied out instead of read
  // through a typed call.
  reply.reader.memoryCopy(&real, 8);
  EXPECT_EQ(real, 2.5);
  EXPECT_TRUE(reply.atEnd());

  // No row buffers at all: every list absent.
  Reply none = call(281, [&](DataListWriter& w) {
    w.writeInt(kClient);
    w.writeInt(select);
    w.writeInt(0);
    w.writeBytes("\x00", 1);
  });
  // Seven 32-bit values: the code, the row count and -1 for each of the five lists (names, type
  // codes, integers, byte arrays, reals).
  EXPECT_EQ(none.bytes.size(), 4u * 7);
  EXPECT_EQ(none.readInt(), SQLITE_OK);
  EXPECT_EQ(none.readInt(), 0);
  for (int list = 0; list < 5; ++list) EXPECT_EQ(none.readInt(), -1);

  // The lists of this thread's result sets are kept from one query to the next: a query of one
  // row after the three-row one carries that row's cells and nothing of the earlier ones.
  ASSERT_EQ(codeOf(262,
                   [&](DataListWriter& w) {
                     w.writeInt(kClient);
                     w.writeInt(select);
                   }),
            SQLITE_OK);
  // The statement had run to its end, so the reset before this is what makes the query start again
  // at the first row.
  Reply one = call(281, [&](DataListWriter& w) {
    w.writeInt(kClient);
    w.writeInt(select);
    w.writeInt(1);
    w.writeBytes("\x00", 1);
  });
  // The one-row limit was reached before the statement finished.
  EXPECT_EQ(one.readInt(), SQLITE_ROW);
  EXPECT_EQ(one.readInt(), 1);
  EXPECT_EQ(one.readInt(), -1);  // no names
  EXPECT_EQ(one.readInts(), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(one.readLongs(), (std::vector<int64_t>{1}));
  EXPECT_EQ(one.readInt(), 1);
  EXPECT_EQ(one.readBytes(), "a");
  EXPECT_EQ(one.readInt(), -1);  // no reals
  EXPECT_TRUE(one.atEnd());
}

TEST_F(DispatcherTest, BlobsExecBoundAttachAndRelease) {
  Handle connection = openThroughDispatcher("all.db");
  auto exec = [&](const std::string& sql) {
    return codeOf(288, [&](DataListWriter& w) {
      w.writeInt(kClient);
      w.writeInt(connection);
      writeBytes(w, sql);
    });
  };
  ASSERT_EQ(exec("CREATE TABLE t (k, v)"), SQLITE_DONE);
  Handle insert = prepareThroughDispatcher(connection, "INSERT INTO t VALUES (?, ?)");
  Reply bound = call(293, [&](DataListWriter& w) {
    w.writeInt(kClient);
    w.writeInt(insert);
    // SQLite's codes for text and blob, so both values come from the byte arrays: "key" for the
    // first parameter and "blob!" for the second.
    const int32_t kinds[] = {3, 4};
    w.writeIntArray(2, kinds);
    w.writeIntArray(-1, nullptr);  // no integers: an absent list
    w.writeInt(2);
    writeBytes(w, "key");
    writeBytes(w, "blob!");
    // A length of 0 is used here and -1 for the integers above, so both ways of sending no values
    // are exercised.
    w.writeLongArray(0, nullptr);
  });
  EXPECT_EQ(bound.readInt(), SQLITE_OK);
  EXPECT_EQ(bound.readLong(), 1);
  EXPECT_TRUE(bound.atEnd());

  Reply blob = call(283, [&](DataListWriter& w) {
    w.writeInt(kClient);
    w.writeInt(connection);
    w.writeString("main");
    w.writeString("t");
    w.writeString("v");
    w.writeLong(1);
    // A nonzero flag opens the blob for writing, which the write request below needs.
    w.writeInt(1);
  });
  ASSERT_EQ(blob.readInt(), SQLITE_OK);
  Handle handle = blob.readInt();
  Reply size = call(285, [&](DataListWriter& w) {
    w.writeInt(kClient);
    w.writeInt(handle);
  });
  EXPECT_EQ(size.readInt(), SQLITE_OK);
  EXPECT_EQ(size.readInt(), 5);
  EXPECT_EQ(codeOf(287,
                   [&](DataListWriter& w) {
                     w.writeInt(kClient);
                     w.writeInt(handle);
                     // Writing through a blob handle cannot change its size: two bytes at offset 0
                     // replace "bl", and "blob!" reads back as "OBob!".
                     writeBytes(w, "OB");
                     w.writeInt(0);
                   }),
            SQLITE_OK);
  Reply read = call(286, [&](DataListWriter& w) {
    w.writeInt(kClient);
    w.writeInt(handle);
    w.writeInt(5);
    w.writeInt(0);
  });
  EXPECT_EQ(read.readInt(), SQLITE_OK);
  EXPECT_EQ(read.readBytes(), "OBob!");
  Reply refused = call(286, [&](DataListWriter& w) {
    w.writeInt(kClient);
    w.writeInt(handle);
    // A negative length gives an absent array, unlike the failed read through a stale handle,
    // which could still return the number of bytes asked for.
    w.writeInt(-2);
    w.writeInt(0);
  });
  EXPECT_EQ(refused.readInt(), SQLITE_ERROR);
  EXPECT_EQ(refused.readBytes(), "<absent>");
  EXPECT_EQ(codeOf(284,
                   [&](DataListWriter& w) {
                     w.writeInt(kClient);
                     w.writeInt(handle);
                   }),
            SQLITE_OK);

  Reply status = call(290, [&](DataListWriter& w) {
    w.writeInt(kClient);
    w.writeInt(connection);
  });
  EXPECT_EQ(status.readInt(), SQLITE_OK);
  EXPECT_EQ(status.readInts().size(), 4u);

  EXPECT_EQ(codeOf(289,
                   [&](DataListWriter& w) {
                     w.writeInt(kClient);
                     w.writeInt(connection);
                     // The apostrophe checks that the path reaches SQLite intact; pasted unescaped
                     // into a quoted SQL string, it would end the literal early.
                     w.writeString(device_.path("it's.db").c_str());
                     w.writeString("other");
                     w.writeInt(0);
                     w.writeByteArray(-1, nullptr);
                   }),
            SQLITE_OK);
  // Creating a table under the new schema name shows that the attachment took effect, beyond its
  // result code.
  EXPECT_EQ(exec("CREATE TABLE other.x (y)"), SQLITE_DONE);

  Reply release = call(294, [](DataListWriter& w) {
    // The same client is listed twice, so the second entry meets a client that has already been
    // released, and the request must still answer OK.
    const int32_t clients[] = {kClient, kClient};
    w.writeIntArray(2, clients);
  });
  EXPECT_EQ(release.readInt(), SQLITE_OK);
  EXPECT_TRUE(release.atEnd());
  EXPECT_FALSE(service_.hasClient(kClient));
  EXPECT_EQ(service_.getConnectionTable().liveCount(), 0);
  // The insert statement and the connection were never closed by the test, so these counts reach
  // zero only if the release closed them.
  EXPECT_EQ(service_.getStatementTable().liveCount(), 0);
}

TEST_F(DispatcherTest, ShortPayloadsReadAsZeros) {
  // Nothing but the type: client 0, handle 0, no path.
  for (uint16_t type = kFirstSqlRequest; type <= kLastSqlRequest; ++type) {
    SCOPED_TRACE(type);
    // Missing arguments read as zero, so each handler runs with zero numbers and absent data. Four
    // bytes is the size of the result code alone.
    Reply reply = call(type);
    EXPECT_GE(reply.bytes.size(), 4u);
  }
  // This is a client number, not a count: requests without a payload ran as client 0, which is
  // released here by that number.
  int32_t released = 0;
  sqliteReleaseClientsHandler(service_, &released, 1);
}

}  // namespace
