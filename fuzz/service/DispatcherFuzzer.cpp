// Feeds sequences of database requests to the dispatcher over a real SQLite.
//
// An input is a list of records: a type selector byte, a mode byte, a 16-bit length and that
// many bytes. In raw mode the bytes are the payload itself (counts that reach far beyond the
// payload are cut down to just beyond it, so that the reader still reads past the end but never
// allocates gigabytes); in shaped mode they drive a payload of the request's argument kinds with
// handles the service really issued, so the handlers get deep. File names are always chosen
// from a fixed list under a private device root: the fuzzer never names a host path.
//
// Only the payload reader's fatal paths may end a run; everything else must answer.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/include/DataList.h"
#include "service/SqlDispatcher.h"
#include "service/SqlHandlers.h"
#include "service/SqlServiceState.h"
#include "service/SqliteServiceStartup.h"

namespace {

SqlServiceState* gService = nullptr;
std::string gMedia;

// Handles the service issued during the current input, by kind.
std::vector<int32_t> gConnections, gStatements, gBlobs;
std::vector<int32_t> gClientsUsed;

const int32_t kClients[] = {1, 2, 3};

const char* const kPaths[] = {"/media/mmc/f0.db",
                              "/media/mmc/f1.db",
                              "/media/mmc/it's.db",
                              "/media/usd/f2.db",
                              ":memory:",
                              "",
                              nullptr};
const char* const kNames[] = {"main", "t", "a", "b", ":x", "?1", "m", "temp", "", nullptr};
const char* const kSql[] = {
    "CREATE TABLE IF NOT EXISTS t (a, b)",
    "INSERT INTO t VALUES (?, ?)",
    "INSERT INTO t VALUES (:x, zeroblob(16))",
    "SELECT a, b FROM t",
    "SELECT a FROM t",
    "SELECT * FROM t WHERE a = ?1",
    "SELECT rowid, * FROM t ORDER BY rowid DESC",
    "UPDATE t SET b = ? WHERE a = ?",
    "DELETE FROM t",
    "SELECT ?, ?, ?, ?",
    "PRAGMA journal_mode",
    "PRAGMA journal_mode = WAL",
    "PRAGMA cache_size = 5",
    "PRAGMA integrity_check",
    "ATTACH DATABASE ':memory:' AS m",
    "ATTACH DATABASE '/media/mmc/f1.db' AS f",
    "BEGIN",
    "COMMIT",
    "ROLLBACK",
    "SELECT zeroblob(1047552)",
    "SELECT 1, 2.5, 'x', x'00', NULL",
    "  ",
    "CREATE TABLE t2 (s TEXT COLLATE pinyin)",
};

template <typename T, size_t N>
constexpr size_t countOf(T (&)[N]) {
  return N;
}

// The fuzz bytes of one record, consumed front to back; zeros once they run out.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return used_ < size_ ? data_[used_++] : 0; }
  uint32_t word() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(byte()) << (8 * i);
    return value;
  }
  uint64_t doubleWord() { return word() | static_cast<uint64_t>(word()) << 32; }
  std::string text(size_t most) {
    size_t n = byte() % (most + 1);
    std::string out;
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(byte()));
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t used_ = 0;
};

int32_t pick(Bytes& in, const std::vector<int32_t>& pool) {
  uint8_t choice = in.byte();
  if (pool.empty() || choice % 8 == 7) return static_cast<int32_t>(in.word());
  return pool[choice % pool.size()];
}

const std::vector<int32_t>& handlesFor(uint16_t type) {
  switch (type) {
    case 258:
    case 259:
    case 263:
    case 266:
    case 267:
    case 283:
    case 288:
    case 289:
    case 290:
      return gConnections;
    case 284:
    case 285:
    case 286:
    case 287:
      return gBlobs;
    default:
      return gStatements;
  }
}

bool isPathArgument(uint16_t type, size_t index) {
  return ((type == 256 || type == 257) && index == 1) || (type == 289 && index == 2);
}

int32_t smallInt(Bytes& in) {
  static const int32_t kValues[] = {0,   1,      2,      3,      -1,     5,          16,
                                    100, 261888, 261889, 130944, 130945, 0x7FFFFFFF, INT32_MIN};
  uint8_t choice = in.byte();
  if (choice < 200) return kValues[choice % countOf(kValues)];
  return static_cast<int32_t>(in.word());
}

void writeShapedBytes(uint16_t type, size_t index, Bytes& in, DataListWriter& out) {
  uint8_t choice = in.byte();
  bool isSql = type == 259 || type == 288;
  bool isKey = type == 257 || type == 289;
  if (choice % 10 == 9) {
    out.writeByteArray(-1, nullptr);
  } else if (isSql && choice % 10 < 7) {
    const char* sql = kSql[in.byte() % countOf(kSql)];
    out.writeByteArray(static_cast<int32_t>(std::strlen(sql)), sql);
  } else if (isKey && choice % 10 < 7) {
    static const int32_t kKeyLengths[] = {0, 16, 24, 32, 7};
    int32_t length = kKeyLengths[in.byte() % countOf(kKeyLengths)];
    std::vector<uint8_t> key(static_cast<size_t>(length));
    for (uint8_t& b : key) b = in.byte();
    out.writeByteArray(length, key.data());
  } else {
    std::string text = in.text(48);
    out.writeByteArray(static_cast<int32_t>(text.size()), text.data());
  }
}

// A payload of the request's argument kinds, driven by the fuzz bytes.
void writeShaped(const SqlRequestDescription& request, Bytes& in, DataListWriter& out) {
  bool clientFirst =
      request.type != 265 && request.type != 279 && request.type != 282 && request.type != 294;
  for (size_t i = 0; i < request.argumentCount; ++i) {
    switch (request.arguments[i]) {
      case SqlArgument::kInt:
        if (clientFirst && i == 0) {
          out.writeInt(kClients[in.byte() % countOf(kClients)]);
        } else if (clientFirst && i == 1) {
          out.writeInt(pick(in, handlesFor(request.type)));
        } else {
          out.writeInt(smallInt(in));
        }
        break;
      case SqlArgument::kInt64:
        out.writeLong(in.byte() < 128 ? in.byte() % 4 : static_cast<int64_t>(in.doubleWord()));
        break;
      case SqlArgument::kByte: {
        uint8_t flag = in.byte() & 1;
        out.writeBytes(&flag, 1);
        break;
      }
      case SqlArgument::kRaw8: {
        uint64_t bits = in.doubleWord();
        out.writeBytes(&bits, 8);
        break;
      }
      case SqlArgument::kString:
        if (isPathArgument(request.type, i)) {
          out.writeString(kPaths[in.byte() % countOf(kPaths)]);
        } else if (in.byte() % 4 == 3) {
          out.writeString(in.text(12).c_str());
        } else {
          out.writeString(kNames[in.byte() % countOf(kNames)]);
        }
        break;
      case SqlArgument::kBytes:
        writeShapedBytes(request.type, i, in, out);
        break;
      case SqlArgument::kIntArray: {
        int32_t n = static_cast<int32_t>(in.byte() % 9) - 1;
        std::vector<int32_t> values;
        for (int32_t k = 0; k < n; ++k) {
          values.push_back(request.type == 294 ? kClients[in.byte() % countOf(kClients)]
                                               : static_cast<int32_t>(in.byte() % 7));
        }
        out.writeIntArray(n, n < 0 ? nullptr : values.data());
        break;
      }
      case SqlArgument::kInt64Array:
      case SqlArgument::kDoubleArray: {
        int32_t n = static_cast<int32_t>(in.byte() % 9) - 1;
        std::vector<int64_t> values;
        for (int32_t k = 0; k < n; ++k) values.push_back(static_cast<int64_t>(in.doubleWord()));
        out.writeLongArray(n, n < 0 ? nullptr : values.data());
        break;
      }
      case SqlArgument::kBytesArray: {
        int32_t n = static_cast<int32_t>(in.byte() % 9) - 1;
        out.writeInt(n);
        for (int32_t k = 0; k < n; ++k) {
          if (in.byte() % 6 == 5) {
            out.writeByteArray(-1, nullptr);
          } else {
            std::string text = in.text(16);
            out.writeByteArray(static_cast<int32_t>(text.size()), text.data());
          }
        }
        break;
      }
    }
  }
}

// Cuts counts of a raw payload that reach far beyond its end down to just beyond it.
class RawPayload {
 public:
  RawPayload(const uint8_t* data, size_t size) : bytes_(data, data + size) {}

  void clamp(const SqlRequestDescription& request) {
    for (size_t i = 0; i < request.argumentCount && position_ < bytes_.size(); ++i) {
      switch (request.arguments[i]) {
        case SqlArgument::kInt:
          position_ += 4;
          break;
        case SqlArgument::kInt64:
        case SqlArgument::kRaw8:
          position_ += 8;
          break;
        case SqlArgument::kByte:
          position_ += 1;
          break;
        case SqlArgument::kString: {
          uint8_t width = position_ < bytes_.size() ? bytes_[position_] : 0;
          position_ += 1;
          if (width != 0) skipArray(width == 2 ? 2 : width == 1 ? 1 : 0);
          break;
        }
        case SqlArgument::kBytes:
          skipArray(1);
          break;
        case SqlArgument::kIntArray:
          skipArray(4);
          break;
        case SqlArgument::kInt64Array:
        case SqlArgument::kDoubleArray:
          skipArray(8);
          break;
        case SqlArgument::kBytesArray: {
          int32_t n = clampCount(1);
          for (int32_t k = 0; k < n && position_ < bytes_.size(); ++k) skipArray(1);
          break;
        }
      }
    }
  }

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  // Reads the count at the cursor, cuts it to the remaining payload plus a little, writes it
  // back and returns it.
  int32_t clampCount(size_t elementSize) {
    if (position_ + 4 > bytes_.size()) {
      // A count cut off by the end of the payload would read as its low bytes; drop them, so
      // the reader reads past the end and finds 0.
      bytes_.resize(std::min(position_, bytes_.size()));
      position_ += 4;
      return 0;
    }
    int32_t count;
    std::memcpy(&count, &bytes_[position_], 4);
    position_ += 4;
    if (count < 0) return count;
    size_t remaining = bytes_.size() - position_;
    size_t most = (elementSize == 0 ? 0 : remaining / elementSize) + 16;
    if (static_cast<size_t>(count) > most) {
      count = static_cast<int32_t>(most);
      std::memcpy(&bytes_[position_ - 4], &count, 4);
    }
    return count;
  }

  void skipArray(size_t elementSize) {
    int32_t count = clampCount(elementSize);
    if (count > 0) position_ += static_cast<size_t>(count) * elementSize;
  }

  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
};

void remember(uint16_t type, const DataListWriter& reply) {
  if (reply.getSize() < 8) return;
  int32_t code, handle;
  std::memcpy(&code, reply.getData(), 4);
  std::memcpy(&handle, reply.getData() + 4, 4);
  if (code != SQLITE_OK) return;
  if (type == 256 || type == 257) gConnections.push_back(handle);
  if (type == 259) gStatements.push_back(handle);
  if (type == 283) gBlobs.push_back(handle);
}

void runOne(uint16_t type, bool raw, const uint8_t* data, size_t size) {
  const SqlRequestDescription* request = sqlRequestDescription(type);
  if (std::getenv("FUZZ_TRACE") != nullptr) std::fprintf(stderr, "request %d raw %d\n", type, raw);
  DataListWriter payload;
  // Raw paths would name host files: opens and attaches are always shaped.
  if (request != nullptr && raw && type != 256 && type != 257 && type != 289) {
    RawPayload rawPayload(data, size);
    rawPayload.clamp(*request);
    payload.writeBytes(rawPayload.bytes().data(), rawPayload.bytes().size());
    int32_t client = 0;
    if (size >= 4) std::memcpy(&client, data, 4);
    gClientsUsed.push_back(client);
  } else if (request != nullptr) {
    Bytes in(data, size);
    writeShaped(*request, in, payload);
  } else {
    payload.writeBytes(data, size);
  }
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(payload.getSize() + 1));
  std::memcpy(copy, payload.getData(), payload.getSize());
  DataListReader reader;
  reader.setBuffer(copy, payload.getSize());
  DataListWriter reply;
  sqliteDispatchRequest(*gService, type, reader, reply);
  if (request == nullptr && reply.getSize() != 0) std::abort();
  if (request != nullptr && reply.getSize() < 4) std::abort();
  remember(type, reply);
}

std::string gRoot;

void removeMediaFiles() {
  for (const char* name : {"f0.db", "f1.db", "it's.db"}) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      unlink((gMedia + "/" + name + suffix).c_str());
    }
  }
}

void removeRoot() {
  removeMediaFiles();
  rmdir(gMedia.c_str());
  rmdir((gRoot + "/media").c_str());
  rmdir(gRoot.c_str());
}

void setUp() {
  char root[] = "/tmp/fuzz_dispatcher_XXXXXX";
  if (mkdtemp(root) == nullptr) std::abort();
  std::string media = std::string(root) + "/media";
  mkdir(media.c_str(), 0700);
  mkdir((media + "/mmc").c_str(), 0700);
  gMedia = media + "/mmc";
  gRoot = root;
  std::atexit(removeRoot);
  setenv("DEVICE_ROOT", root, 1);
  if (initializeSqliteService() != 0) std::abort();
  // Huge blobs and sorts answer SQLite's out-of-memory code instead of exhausting the fuzzer.
  sqlite3_hard_heap_limit64(64 << 20);
  gService = new SqlServiceState(5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (gService == nullptr) setUp();
  size_t offset = 0;
  int requests = 0;
  while (offset + 4 <= size && requests++ < 64) {
    uint16_t type = static_cast<uint16_t>(kFirstSqlRequest + data[offset] % 41 - 1);
    bool raw = (data[offset + 1] & 1) != 0;
    size_t length = data[offset + 2] | static_cast<size_t>(data[offset + 3]) << 8;
    offset += 4;
    if (length > size - offset) length = size - offset;
    runOne(type, raw, data + offset, length);
    offset += length;
  }
  // Every input starts from a service without objects.
  for (int32_t client : kClients) gClientsUsed.push_back(client);
  sqliteReleaseClientsHandler(*gService, gClientsUsed.data(),
                              static_cast<int32_t>(gClientsUsed.size()));
  gClientsUsed.clear();
  // ... and with an empty media partition.
  removeMediaFiles();
  gConnections.clear();
  gStatements.clear();
  gBlobs.clear();
  return 0;
}
