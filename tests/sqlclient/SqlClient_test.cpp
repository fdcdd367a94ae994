// The typed client against hand-built payloads: every request's argument bytes, and the strict
// decoding of replies (short, long and inconsistent replies are errors, not zeros).
#include "vmstub/sqlclient/SqlClient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <functional>

namespace sqlclient {
namespace {

// Hand-built wire bytes: little-endian integers, width-1 strings, counted arrays.
struct Wire {
  // Calls append in order and return the object, so a chain reads like the payload from first byte
  // to last, and the conversion operator lets it stand wherever Bytes is expected.
  Bytes b;
  Wire& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  // The value goes through an unsigned type so that negative numbers shift cleanly: -5 becomes fb
  // ff ff ff, and -1, the mark for an absent array, ff ff ff ff.
  Wire& i32(int32_t v) {
    for (int i = 0; i < 4; ++i)
      b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return *this;
  }
  Wire& i64(int64_t v) {
    for (int i = 0; i < 8; ++i)
      b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
    return *this;
  }
  // Copies the host's own byte order, so the expected bytes match the little-endian layout only on
  // a little-endian machine.
  Wire& f64(double v) {
    uint8_t raw[8];
    std::memcpy(raw, &v, 8);
    b.insert(b.end(), raw, raw + 8);
    return *this;
  }
  // Width byte, byte count, then the characters: "hi" becomes 01, 02 00 00 00, 68 69. An absent
  // string is a lone 0 byte with no count after it.
  Wire& str(const std::string& s) {
    u8(1).i32(static_cast<int32_t>(s.size()));
    return raw(s);
  }
  // Like str but without the width byte. Absence is written as a count of -1, which keeps it
  // distinct from an empty array with count 0.
  Wire& bytes(const std::string& s) {
    i32(static_cast<int32_t>(s.size()));
    return raw(s);
  }
  Wire& raw(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  operator Bytes() const { return b; }
};

// Records each request and answers the next scripted reply.
class ScriptedTransport : public SqlTransport {
 public:
  // The request is recorded before the reply is looked up, so it can be inspected even when the
  // call throws. Running out of replies is an exception, so an unexpected extra request fails at
  // once instead of waiting.
  Bytes roundTrip(uint16_t type, const Bytes& payload) override {
    sentTypes.push_back(type);
    sentPayloads.push_back(payload);
    if (replies.empty()) throw TransportError("no reply scripted");
    Bytes r = replies.front();
    replies.pop_front();
    return r;
  }
  // Consumed from the front, one per request, so tests must list replies in the order of their
  // calls.
  std::deque<Bytes> replies;
  std::vector<uint16_t> sentTypes;
  std::vector<Bytes> sentPayloads;
};

// Four different bytes, so a client id written in the wrong byte order or at the wrong offset
// cannot match by chance.
constexpr int32_t kClient = 0x01020304;

// One row of the table that drives both request tests. The result of invoke is dropped; a row
// checks the bytes sent and whether the reply is accepted, while decoded values are checked
// separately further down.
struct RequestCase {
  const char* name;
  uint16_t type;
  std::function<void(SqlClient&)> invoke;
  Bytes expected;  // the request payload
  Bytes reply;     // a well-formed reply for the type
};

// The reply of requests that return nothing but a result code.
const Bytes kCodeOnly = Wire().i32(0);

// The client id leads every payload except those of libversion, status, memoryStatus and
// releaseClients. Flags are single bytes in open, openWithKey and query, but the flag of status
// travels as a 32-bit integer. A new request type needs a row here, or the coverage check at the
// end of the first test fails.
std::vector<RequestCase> requestCases() {
  const int32_t c = kClient;
  return {
      {"open", 256, [](SqlClient& s) { s.open("/media/mmc/a.db", true, false); },
       Wire().i32(c).str("/media/mmc/a.db").u8(1).u8(0), Wire().i32(0).i32(0x05000000)},
      {"openWithKey", 257,
       [](SqlClient& s) {
         // The key follows the integer 512 as a counted array: 3, then 9 8 7. The next row passes
         // no key and expects the count -1 with nothing after it.
         s.openWithKey("/p", false, true, 512, Bytes{9, 8, 7});
       },
       Wire().i32(c).str("/p").u8(0).u8(1).i32(512).i32(3).u8(9).u8(8).u8(7), Wire().i32(0).i32(1)},
      {"openWithKey absent key", 257,
       [](SqlClient& s) { s.openWithKey("/p", true, false, 0, std::nullopt); },
       Wire().i32(c).str("/p").u8(1).u8(0).i32(0).i32(-1), Wire().i32(0).i32(1)},
      {"close", 258, [](SqlClient& s) { s.close(0x05000001); }, Wire().i32(c).i32(0x05000001),
       kCodeOnly},
      {"prepare", 259, [](SqlClient& s) { s.prepare(3, std::string("SELECT 1")); },
       Wire().i32(c).i32(3).bytes("SELECT 1"), Wire().i32(0).i32(4)},
      {"prepare absent", 259, [](SqlClient& s) { s.prepare(3, std::nullopt); },
       Wire().i32(c).i32(3).i32(-1), Wire().i32(21).i32(0)},
      {"step", 260, [](SqlClient& s) { s.step(4); }, Wire().i32(c).i32(4), Wire().i32(100)},
      {"finalize", 261, [](SqlClient& s) { s.finalize(4); }, Wire().i32(c).i32(4), kCodeOnly},
      {"reset", 262, [](SqlClient& s) { s.reset(4); }, Wire().i32(c).i32(4), kCodeOnly},
      {"errmsg", 263, [](SqlClient& s) { s.errmsg(3); }, Wire().i32(c).i32(3),
       Wire().i32(0).str("not an error")},
      {"columnCount", 264, [](SqlClient& s) { s.columnCount(4); }, Wire().i32(c).i32(4),
       Wire().i32(0).i32(2)},
      {"libversion", 265, [](SqlClient& s) { s.libversion(); }, Wire(),
       Wire().i32(0).str("3.40.1")},
      {"lastInsertRowid", 266, [](SqlClient& s) { s.lastInsertRowid(3); }, Wire().i32(c).i32(3),
       Wire().i32(0).i64(1LL << 40)},
      {"changes", 267, [](SqlClient& s) { s.changes(3); }, Wire().i32(c).i32(3),
       Wire().i32(0).i32(1)},
      {"bindNull", 268, [](SqlClient& s) { s.bindNull(4, 1); }, Wire().i32(c).i32(4).i32(1),
       kCodeOnly},
      {"bindInt", 269, [](SqlClient& s) { s.bindInt(4, 2, -5); },
       Wire().i32(c).i32(4).i32(2).i32(-5), kCodeOnly},
      {"bindInt64", 270, [](SqlClient& s) { s.bindInt64(4, 2, -(1LL << 50)); },
       Wire().i32(c).i32(4).i32(2).i64(-(1LL << 50)), kCodeOnly},
      {"bindDouble", 271, [](SqlClient& s) { s.bindDouble(4, 3, 2.5); },
       Wire().i32(c).i32(4).i32(3).f64(2.5), kCodeOnly},
      {"bindZeroblob", 272, [](SqlClient& s) { s.bindZeroblob(4, 1, 100); },
       Wire().i32(c).i32(4).i32(1).i32(100), kCodeOnly},
      {"bindBlob", 273,
       [](SqlClient& s) {
         // A zero byte and a byte above 0x7f must both pass unchanged, with the count 2 in front
         // and no width byte.
         s.bindBlob(4, 1, Bytes{0, 0xff});
       },
       Wire().i32(c).i32(4).i32(1).i32(2).u8(0).u8(0xff), kCodeOnly},
      {"bindText", 274, [](SqlClient& s) { s.bindText(4, 1, std::string("hi")); },
       Wire().i32(c).i32(4).i32(1).bytes("hi"), kCodeOnly},
      {"bindText absent", 274, [](SqlClient& s) { s.bindText(4, 1, std::nullopt); },
       Wire().i32(c).i32(4).i32(1).i32(-1), kCodeOnly},
      {"columnName", 275, [](SqlClient& s) { s.columnName(4, 0); }, Wire().i32(c).i32(4).i32(0),
       Wire().i32(0).str("a")},
      {"bindParameterIndex", 276, [](SqlClient& s) { s.bindParameterIndex(4, std::string(":x")); },
       Wire().i32(c).i32(4).str(":x"), Wire().i32(0).i32(1)},
      {"bindParameterCount", 277, [](SqlClient& s) { s.bindParameterCount(4); },
       Wire().i32(c).i32(4), Wire().i32(0).i32(1)},
      {"bindParameterName", 278, [](SqlClient& s) { s.bindParameterName(4, 1); },
       Wire().i32(c).i32(4).i32(1), Wire().i32(0).u8(0)},
      {"status", 279, [](SqlClient& s) { s.status(0, true); }, Wire().i32(0).i32(1),
       Wire().i32(0).i32(10).i32(20)},
      {"clearAndReset", 280, [](SqlClient& s) { s.clearAndReset(4); }, Wire().i32(c).i32(4),
       kCodeOnly},
      {"query", 281, [](SqlClient& s) { s.query(4, 10, true); }, Wire().i32(c).i32(4).i32(10).u8(1),
       Wire().i32(0).i32(0).i32(-1).i32(-1).i32(-1).i32(-1).i32(-1)},
      {"memoryStatus", 282, [](SqlClient& s) { s.memoryStatus(); }, Wire(), Wire().i32(0).i32(0)},
      {"blobOpen", 283, [](SqlClient& s) { s.blobOpen(3, "main", "t", "b", 7, 1); },
       Wire().i32(c).i32(3).str("main").str("t").str("b").i64(7).i32(1), Wire().i32(0).i32(9)},
      {"blobClose", 284, [](SqlClient& s) { s.blobClose(9); }, Wire().i32(c).i32(9), kCodeOnly},
      {"blobBytes", 285, [](SqlClient& s) { s.blobBytes(9); }, Wire().i32(c).i32(9),
       Wire().i32(0).i32(4)},
      {"blobRead", 286, [](SqlClient& s) { s.blobRead(9, 2, 1); },
       Wire().i32(c).i32(9).i32(2).i32(1), Wire().i32(0).bytes("xy")},
      {"blobWrite", 287,
       [](SqlClient& s) {
         // The data sits between the blob handle and the offset 3, in the order of the parameters.
         s.blobWrite(9, Bytes{1, 2}, 3);
       },
       Wire().i32(c).i32(9).i32(2).u8(1).u8(2).i32(3), kCodeOnly},
      {"exec", 288, [](SqlClient& s) { s.exec(3, std::string("VACUUM")); },
       Wire().i32(c).i32(3).bytes("VACUUM"), Wire().i32(101)},
      {"attach", 289, [](SqlClient& s) { s.attach(3, "/f'x", "aux", 16, Bytes{5}); },
       Wire().i32(c).i32(3).str("/f'x").str("aux").i32(16).i32(1).u8(5), kCodeOnly},
      {"attach absent key", 289, [](SqlClient& s) { s.attach(3, "/f", "aux", 0, std::nullopt); },
       Wire().i32(c).i32(3).str("/f").str("aux").i32(0).i32(-1), kCodeOnly},
      {"dbStatus", 290, [](SqlClient& s) { s.dbStatus(3); }, Wire().i32(c).i32(3),
       Wire().i32(1).i32(-1)},
      {"queryIntColumn", 291, [](SqlClient& s) { s.queryIntColumn(4, 261888, -1); },
       Wire().i32(c).i32(4).i32(261888).i32(-1), Wire().i32(101).i32(1).i32(6)},
      {"queryLongColumn", 292, [](SqlClient& s) { s.queryLongColumn(4, 5, 1LL << 33); },
       Wire().i32(c).i32(4).i32(5).i64(1LL << 33), Wire().i32(101).i32(0)},
      {"execBound", 293,
       [](SqlClient& s) {
         // The payload does not keep values in call order. First come the five kinds 1, 3, 5, 2, 4
         // in that order, then the values grouped by list: one integer, three byte arrays, one
         // real. NULL takes an absent entry among the byte arrays, so "t", NULL and the blob fill
         // three slots there.
         s.execBound(4, BoundParams().integer(-2).text("t").null().real(0.5).blob({7}));
       },
       Wire()
           .i32(c)
           .i32(4)
           .i32(5)
           .i32(1)
           .i32(3)
           .i32(5)
           .i32(2)
           .i32(4)  // kinds
           .i32(1)
           .i64(-2)  // integers
           .i32(3)
           .bytes("t")
           .i32(-1)
           .bytes("\x07")  // texts and blobs, NULL absent
           .i32(1)
           .f64(0.5),  // reals
       Wire().i32(0).i64(12)},
      {"releaseClients", 294,
       [](SqlClient& s) {
         // Ids go out as a counted list without the client's own id in front, and a repeated id is
         // sent twice instead of being merged.
         s.releaseClients({3, 3});
       },
       Wire().i32(2).i32(3).i32(3), kCodeOnly},
  };
}

TEST(SqlClientRequests, EveryRequestWritesItsArgumentsInTableOrder) {
  // Indexed by distance from the first request type; both ends are included, hence the + 1.
  std::vector<bool> seen(kLastSqlRequest - kFirstSqlRequest + 1, false);
  for (const RequestCase& rc : requestCases()) {
    SCOPED_TRACE(rc.name);
    // A new transport for each row, so index 0 below is the request of this row.
    ScriptedTransport t;
    t.replies.push_back(rc.reply);
    SqlClient client(t, kClient);
    ASSERT_NO_THROW(rc.invoke(client));
    // Fatal, because the next lines read element 0.
    ASSERT_EQ(t.sentTypes.size(), 1u);
    EXPECT_EQ(t.sentTypes[0], rc.type);
    EXPECT_EQ(t.sentPayloads[0], rc.expected);
    seen[rc.type - kFirstSqlRequest] = true;
  }
  // Fails for a type in the range that no row exercised, for example after the range is extended.
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "type " << (256 + i);
}

// Each well-formed reply, cut short by one byte or given one byte too many, is refused.
TEST(SqlClientRequests, ShortAndLongRepliesAreProtocolErrors) {
  for (const RequestCase& rc : requestCases()) {
    SCOPED_TRACE(rc.name);
    ScriptedTransport t;
    // Needs a reply of at least one byte, which each row has because even the shortest holds a
    // four-byte code.
    Bytes shorter(rc.reply.begin(), rc.reply.end() - 1);
    Bytes longer = rc.reply;
    // The extra byte is zero, the value that also serves as fill, so it must be refused on length
    // alone. A row with a 23-byte reply would break this: its longer form would be 24 bytes and
    // pass as a filled inline reply.
    longer.push_back(0);
    // Two replies for the two calls below: the first sees the short one, the second the long one.
    t.replies = {shorter, longer};
    SqlClient client(t, kClient);
    EXPECT_THROW(rc.invoke(client), PayloadError);
    EXPECT_THROW(rc.invoke(client), PayloadError);
  }
}

// Inline replies arrive as the header's 24 bytes: zeros after the values are the fill, anything
// else is not.
TEST(SqlClientReplies, TheZeroFillOfAnInlineReplyIsAccepted) {
  ScriptedTransport t;
  SqlClient s(t, 1);
  Bytes padded = Wire().i32(0).i32(0x05000001);
  // Eight bytes of values followed by zeros up to the inline size, the form a small reply really
  // arrives in.
  padded.resize(kInlinePayloadBytes, 0);
  Bytes dirty = padded;
  // One nonzero byte at the very end, so the check has to look at the whole fill and not just at
  // the first byte after the values.
  dirty.back() = 1;
  Bytes longerThanInline = Wire().i32(0).i32(0x05000001);
  // All zeros after the values, but one byte longer than the inline area, so the tail cannot be
  // fill and is refused.
  longerThanInline.resize(kInlinePayloadBytes + 1, 0);
  t.replies = {padded, dirty, longerThanInline};
  Reply<int32_t> r = s.prepare(1, std::string("SELECT 1"));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.value, 0x05000001);
  EXPECT_THROW(s.prepare(1, std::string("SELECT 1")), PayloadError);
  EXPECT_THROW(s.prepare(1, std::string("SELECT 1")), PayloadError);
}

TEST(SqlClientReplies, ValuesAreDecoded) {
  ScriptedTransport t;
  SqlClient s(t, 1);
  // This handle has its top bit set and so is negative as an int32_t. It must come through as a
  // plain value, which is why the check below compares it as unsigned.
  t.replies = {Wire().i32(0).i32(0xC8000100),
               Wire().i32(21).i64(-1),
               Wire().i32(0).u8(0),
               Wire().i32(0).i32(10).i32(20),
               Wire().i32(100).i32(3).i64(-1).i64(2).i64(1LL << 62),
               Wire().i32(0).bytes(std::string("\0\0\0", 3))};
  Reply<int32_t> open = s.open("/x", true, false);
  EXPECT_EQ(open.code, 0);
  EXPECT_EQ(static_cast<uint32_t>(open.value), 0xC8000100u);
  Reply<int64_t> rowid = s.lastInsertRowid(0);
  // The value is decoded even when the code reports an error: 21 arrives together with -1.
  EXPECT_EQ(rowid.code, 21);
  EXPECT_EQ(rowid.value, -1);
  // A width byte of 0 gives no value at all, not an empty string.
  EXPECT_FALSE(s.columnName(0, 0).value.has_value());
  Reply<StatusValues> st = s.status(0, false);
  EXPECT_EQ(st.value.current, 10);
  EXPECT_EQ(st.value.highest, 20);
  Reply<std::optional<std::vector<int64_t>>> longs = s.queryLongColumn(0, 3, 0);
  EXPECT_EQ(longs.code, 100);
  EXPECT_EQ(*longs.value, (std::vector<int64_t>{-1, 2, 1LL << 62}));
  // These three zeros are data, because the count says 3; they must not be taken for fill.
  EXPECT_EQ(*s.blobRead(0, 3, 0).value, Bytes(3, 0));
}

// Each reply goes through errmsg, which expects a code and one string. Width 2 is refused although
// a complete two-byte character follows it. The huge count must end in the same PayloadError as
// the others and not in a failed allocation.
TEST(SqlClientReplies, MalformedValuesAreProtocolErrors) {
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty reply", Bytes{}},
      {"string width 2", Wire().i32(0).u8(2).i32(1).u8('a').u8(0)},
      {"string width 7", Wire().i32(0).u8(7)},
      {"count past the end", Wire().i32(0).u8(1).i32(100).raw("ab")},
      {"huge count", Wire().i32(0).u8(1).i32(0x7fffffff)},
  };
  for (const auto& [name, reply] : cases) {
    SCOPED_TRACE(name);
    ScriptedTransport t;
    t.replies.push_back(reply);
    SqlClient s(t, 1);
    EXPECT_THROW(s.errmsg(0), PayloadError);
  }
}

// The two-row result of a two-column SELECT of (1, 'a') and (NULL, x'0102'), with names.
Bytes twoRowResult() {
  // Field order: code 101, two rows, the names, four type codes row by row, the integers, the byte
  // arrays, the reals. Only one integer is listed for the four cells, while the byte arrays hold
  // "a", an absent entry for the NULL and 01 02. The closing -1 says that there is no list of
  // reals.
  return Wire()
      .i32(101)
      .i32(2)
      .i32(2)
      .str("n")
      .str("v")
      .i32(4)
      .i32(1)
      .i32(3)
      .i32(5)
      .i32(4)
      .i32(1)
      .i64(1)
      .i32(3)
      .bytes("a")
      .i32(-1)
      .bytes("\x01\x02")
      .i32(-1);
}

// Type codes 1, 3, 5, 4 steer the decoding: the first cell takes the integer, and the other three
// take the byte arrays in turn. The NULL uses up its absent entry, otherwise the blob would
// receive it in place of 01 02.
TEST(SqlClientResultSet, CellsTakeTheNextValueOfTheirKind) {
  ResultSet rs = decodeResultSet(twoRowResult());
  EXPECT_EQ(rs.code, 101);
  EXPECT_EQ(rs.rows, 2);
  EXPECT_EQ(rs.columns(), 2);
  ASSERT_TRUE(rs.names);
  EXPECT_EQ(*rs.names, (std::vector<std::optional<std::string>>{"n", "v"}));
  EXPECT_FALSE(rs.reals);
  std::vector<Cell> cells = rs.cells();
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[0].type, kInteger);
  EXPECT_EQ(cells[0].integer, 1);
  EXPECT_EQ(cells[1].text(), "a");
  EXPECT_EQ(cells[2].type, kNull);
  EXPECT_FALSE(cells[2].bytes);
  // Reading a single cell must give the same value as walking them all, here the third byte array.
  EXPECT_EQ(*rs.cell(1, 1).bytes, (Bytes{1, 2}));
}

TEST(SqlClientResultSet, RealsAndEmptyResults) {
  ResultSet reals = decodeResultSet(
      Wire().i32(100).i32(1).i32(-1).i32(2).i32(2).i32(2).i32(-1).i32(-1).i32(2).f64(-0.0).f64(
          1e300));
  // Without names the width comes from the type codes: two codes over one row make two columns.
  EXPECT_EQ(reals.columns(), 2);
  // -0.0 compares equal to 0.0, so only the sign bit shows that the value came through exactly.
  EXPECT_TRUE(std::signbit(reals.cell(0, 0).real));
  EXPECT_EQ(reals.cell(0, 1).real, 1e300);

  // With no rows the type codes are present with count 0, while the lists of values are absent
  // with -1.
  ResultSet empty = decodeResultSet(Wire().i32(101).i32(0).i32(-1).i32(0).i32(-1).i32(-1).i32(-1));
  ASSERT_TRUE(empty.types);
  EXPECT_TRUE(empty.types->empty());
  EXPECT_TRUE(empty.cells().empty());
}

TEST(SqlClientResultSet, ListsThatDisagreeWithTheTypeCodesAreProtocolErrors) {
  // Every row breaks one agreement between the lists. Three type codes cannot fill two rows; one
  // name does not fit two columns; two integer codes need two integers. A list without values must
  // be absent, not empty, and a NULL cell must have an absent byte array, not one of length 0.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"rows without type codes", Wire().i32(0).i32(1).i32(-1).i32(-1).i32(-1).i32(-1).i32(-1)},
      {"values without type codes",
       Wire().i32(0).i32(0).i32(-1).i32(-1).i32(1).i64(5).i32(-1).i32(-1)},
      {"type codes not whole rows", Wire()
                                        .i32(101)
                                        .i32(2)
                                        .i32(-1)
                                        .i32(3)
                                        .i32(1)
                                        .i32(1)
                                        .i32(1)
                                        .i32(3)
                                        .i64(1)
                                        .i64(2)
                                        .i64(3)
                                        .i32(-1)
                                        .i32(-1)},
      {"names disagree with columns",
       Wire().i32(101).i32(1).i32(1).str("a").i32(2).i32(1).i32(1).i32(2).i64(1).i64(2).i32(-1).i32(
           -1)},
      {"missing integer",
       Wire().i32(101).i32(1).i32(-1).i32(2).i32(1).i32(1).i32(1).i64(1).i32(-1).i32(-1)},
      {"empty list instead of absent",
       Wire().i32(101).i32(1).i32(-1).i32(1).i32(1).i32(1).i64(1).i32(0).i32(-1)},
      {"absent byte array for text",
       Wire().i32(101).i32(1).i32(-1).i32(1).i32(3).i32(-1).i32(1).i32(-1).i32(-1)},
      {"present byte array for NULL",
       Wire().i32(101).i32(1).i32(-1).i32(1).i32(5).i32(-1).i32(1).i32(0).i32(-1)},
      {"unknown type code", Wire().i32(101).i32(1).i32(-1).i32(1).i32(6).i32(-1).i32(-1).i32(-1)},
      {"trailing byte", Wire().i32(101).i32(0).i32(-1).i32(0).i32(-1).i32(-1).i32(-1).u8(0)},
  };
  for (const auto& [name, reply] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(decodeResultSet(reply), PayloadError);
  }
}

TEST(SqlClientResultSet, EveryTruncationOfAValidReplyIsRefused) {
  Bytes full = twoRowResult();
  // Starts with the empty reply and stops one byte short of the full one. The 24-byte prefix has
  // the size of an inline payload and ends exactly after the names, yet must still be refused.
  for (size_t n = 0; n < full.size(); ++n) {
    EXPECT_THROW(decodeResultSet(Bytes(full.begin(), full.begin() + n)), PayloadError) << n;
  }
}

// Checks both edges: 255 and 295 lie just outside the range and give a null pointer, so callers
// must test the result before printing it.
TEST(SqlRequestNames, CoverExactlyTheServiceTypes) {
  EXPECT_EQ(sqlRequestName(255), nullptr);
  EXPECT_STREQ(sqlRequestName(256), "sqliteOpenHandler");
  EXPECT_STREQ(sqlRequestName(281), "sqliteQueryHandler");
  EXPECT_STREQ(sqlRequestName(294), "sqliteReleaseClientsHandler");
  EXPECT_EQ(sqlRequestName(295), nullptr);
}

}  // namespace
}  // namespace sqlclient
