#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/DevicePath.h"
#include "platform/Media.h"
#include "service/vfs/DeviceVfs.h"
#include "service/vfs/UnixVfs.h"
#include "tests/support/LogCapture.h"
#include "tests/vfs/VfsFixture.h"
#include "util/Log.h"

namespace {

using vfstest::Key;

// Captures the debug log with traces on.
class TraceCapture : public qjtest::LogCapture {
 public:
  TraceCapture() {
    setLogLevel(3);
    clear();
  }
  ~TraceCapture() { setLogLevel(0); }
};
using vfstest::VfsFixture;

const char kMarker[] = "PLAINTEXT-MARKER-7f3c";

Key key16() {
  Key k;
  for (int i = 0; i < 16; ++i) k.bytes.push_back(static_cast<unsigned char>(0x30 + i * 7));
  return k;
}

// Calls the adapter's open directly, as SQLite would.
struct RawFile {
  explicit RawFile(sqlite3_vfs* vfs) : vfs(vfs), storage(static_cast<size_t>(vfs->szOsFile)) {}
  ~RawFile() {
    if (opened) file()->pMethods->xClose(file());
  }
  sqlite3_file* file() { return reinterpret_cast<sqlite3_file*>(storage.data()); }
  int open(const char* path, int flags) {
    int out = 0;
    int rc = vfs->xOpen(vfs, path, file(), flags, &out);
    opened = rc == SQLITE_OK;
    outFlags = out;
    return rc;
  }
  sqlite3_vfs* vfs;
  std::vector<unsigned char> storage;
  bool opened = false;
  int outFlags = 0;
};

constexpr int kCreateDb = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB;

class DeviceVfsTest : public VfsFixture {
 protected:
  void TearDown() override {
    platform::setMountTestHook(nullptr, nullptr);
    VfsFixture::TearDown();
  }
  sqlite3_vfs* unix() { return sqlite3_vfs_find("unix"); }

  void fillWithMarker(sqlite3* db, int rows) {
    exec(db, "CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, v TEXT)");
    exec(db, "BEGIN");
    for (int i = 0; i < rows; ++i) {
      exec(db, "INSERT INTO t(v) VALUES('" + std::string(kMarker) + "-" + std::to_string(i) +
                   "-' || hex(randomblob(40)))");
    }
    exec(db, "COMMIT");
  }
};

TEST_F(DeviceVfsTest, OursAreTheRegisteredFileSystems) {
  sqlite3_vfs* byName = sqlite3_vfs_find("unix");
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(sqlite3_vfs_find(nullptr), byName);
  EXPECT_EQ(byName->szOsFile, static_cast<int>(sizeof(UnixFile)));
  EXPECT_EQ(byName->iVersion, 2);
  EXPECT_EQ(byName->mxPathname, 512);
  for (const char* name : {"unix-none", "unix-dotfile"}) {
    sqlite3_vfs* vfs = sqlite3_vfs_find(name);
    ASSERT_NE(vfs, nullptr) << name;
    EXPECT_EQ(vfs->xOpen, byName->xOpen) << name;
    EXPECT_NE(vfs->pAppData, byName->pAppData) << name;
  }
  // The library's start-up puts its own "unix" first again; registering again restores ours.
  sqlite3_shutdown();
  ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
  EXPECT_NE(sqlite3_vfs_find("unix"), byName);
  ASSERT_EQ(deviceVfsRegister(vfstest::takeKey), SQLITE_OK);
  EXPECT_EQ(sqlite3_vfs_find("unix"), byName);
}

TEST_F(DeviceVfsTest, MediaRootsAndPathHash) {
  EXPECT_STREQ(unixMediaRoot("/media/mmc/a.db"), "/media/mmc");
  EXPECT_STREQ(unixMediaRoot("/media/usd/x/y.db"), "/media/usd");
  for (const char* path :
       {"/media/mmc", "/media/mmc2/a.db", "/media/MMC/a.db", "media/mmc/a.db", "/tmp/a.db", ""}) {
    EXPECT_EQ(unixMediaRoot(path), nullptr) << path;
  }
  EXPECT_EQ(unixPathHash(""), 0u);
  EXPECT_EQ(unixPathHash("a"), 0x61u);
  EXPECT_EQ(unixPathHash("ab"), ((0x61u << 3) ^ 0x61u ^ 0x62u));
  EXPECT_EQ(unixPathHash("/Media/MMC/Notes.DB"), unixPathHash("/media/mmc/notes.db"));
  EXPECT_NE(unixPathHash("/media/mmc/a.db"), unixPathHash("/media/mmc/b.db"));
}

// Paths off the media partitions, paths that would leave them, and second names of a file (empty
// or "." components, which would give it an inode record and locks of their own) open nothing.
TEST_F(DeviceVfsTest, BadPartitionsAreRefused) {
  std::filesystem::create_directories(host("/media/mmc2"));
  std::filesystem::create_directories(host("/media/mmc/sub"));
  const char* paths[] = {
      "/media/mmc",
      "/media/mmc2/a.db",
      "/tmp/a.db",
      "relative.db",
      "/media/mmc/../../outside.db",
      "/media/mmc/sub/../../usd/a.db",
      "/media/usd/..",
      "/media/mmc//a.db",
      "/media/mmc/./a.db",
      "/media/mmc/sub//a.db",
      "/media/mmc/sub/./a.db",
      "/media/mmc/a.db/",
      "/media/mmc/sub/.",
  };
  for (const char* path : paths) {
    TraceCapture capture;
    RawFile raw(unix());
    EXPECT_EQ(raw.open(path, kCreateDb), SQLITE_IOERR) << path;
    EXPECT_EQ(capture.lines(),
              (std::vector<qjtest::LogLine>{{3, std::string("sqlite_os_unix: zpath ") + path},
                                            {3, "sqlite_os_unix: bad partition"}}))
        << path;
  }
  EXPECT_FALSE(std::filesystem::exists(root_ + "/outside.db"));
  EXPECT_FALSE(hostFileExists("/media/usd/a.db"));
  int rc = SQLITE_OK;
  EXPECT_EQ(open("/media/mmc2/a.db", nullptr, &rc), nullptr);
  EXPECT_EQ(rc, SQLITE_IOERR);
  // Names of other files with ".." are not reached either.
  int exists = 1;
  std::filesystem::create_directories(host("/media/mmc/d"));
  { std::ofstream(host("/media/mmc/x.db")) << "x"; }
  EXPECT_EQ(unix()->xAccess(unix(), "/media/mmc/d/../x.db", SQLITE_ACCESS_EXISTS, &exists),
            SQLITE_OK);
  EXPECT_EQ(exists, 0);
  EXPECT_EQ(unix()->xDelete(unix(), "/media/mmc/d/../x.db", 0), SQLITE_IOERR_DELETE);
  EXPECT_TRUE(hostFileExists("/media/mmc/x.db"));
  // A file that is not there is told apart from one that could not be removed.
  EXPECT_EQ(unix()->xDelete(unix(), "/media/mmc/missing.db", 0), SQLITE_IOERR_DELETE_NOENT);
}

// A keyed file's layout has signed 32-bit positions: a range beyond them is refused instead of
// being cut to 32 bits, which would land on page 1.
TEST_F(DeviceVfsTest, KeyedRangesBeyondTheLayoutAreRefused) {
  const char* path = "/media/mmc/far.db";
  Key key = key16();
  vfstest::offerKey(path, key);
  RawFile raw(unix());
  ASSERT_EQ(raw.open(path, kCreateDb), SQLITE_OK);
  sqlite3_file* file = raw.file();
  const std::string page1(32, 'P');
  ASSERT_EQ(file->pMethods->xWrite(file, page1.data(), 32, 0), SQLITE_OK);
  struct Case {
    sqlite3_int64 offset;
    int count;
  };
  const Case cases[] = {
      {(sqlite3_int64{1} << 32) + 16, 16},  // cut to 32 bits: offset 16
      {(sqlite3_int64{1} << 32), 8},        // cut to 32 bits: offset 0
      {INT32_MAX - 8, 16},                  // the end passes the last position
      {-16, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const std::string other(static_cast<size_t>(c.count), 'W');
    EXPECT_EQ(file->pMethods->xWrite(file, other.data(), c.count, c.offset), SQLITE_FULL);
    std::string back(static_cast<size_t>(c.count), '\0');
    EXPECT_EQ(file->pMethods->xRead(file, &back[0], c.count, c.offset), SQLITE_IOERR_READ);
    EXPECT_EQ(back.find('P'), std::string::npos);
  }
  std::string first(32, '\0');
  ASSERT_EQ(file->pMethods->xRead(file, &first[0], 32, 0), SQLITE_OK);
  EXPECT_EQ(first, page1);
  sqlite3_int64 size = 0;
  ASSERT_EQ(file->pMethods->xFileSize(file, &size), SQLITE_OK);
  EXPECT_EQ(size, 32);
}

TEST_F(DeviceVfsTest, AnOpenOnMountedMediaLogsTwoTraceLines) {
  TraceCapture capture;
  RawFile raw(unix());
  ASSERT_EQ(raw.open("/media/usd/a.db", kCreateDb), SQLITE_OK);
  int fd = reinterpret_cast<UnixFile*>(raw.file())->h;
  EXPECT_EQ(capture.lines(),
            (std::vector<qjtest::LogLine>{
                {3, "sqlite_os_unix: zpath /media/usd/a.db"},
                {3, "sqlite_os_unix: unixOpen (/media/usd/a.db " + std::to_string(fd) + ")"}}));
  EXPECT_TRUE(hostFileExists("/media/usd/a.db"));
}

TEST_F(DeviceVfsTest, MountTestedOpenTellsWhyItFailed) {
  std::filesystem::remove_all(host("/media/usd"));
  struct Case {
    const char* path;
    int flags;
    std::string line;  // empty: the open succeeds silently
  };
  const Case cases[] = {
      {"/tmp/a.db", O_RDWR | O_CREAT, "path does not specify media."},
      {"/media/mmc/missing.db", O_RDWR, "open fails with errno " + std::to_string(ENOENT) + "!"},
      {"/media/usd/a.db", O_RDWR | O_CREAT,
       "ismount returns 0 with errno " + std::to_string(ENOENT) + "!"},
      {"/media/mmc/made.db", O_RDWR | O_CREAT, ""},
  };
  for (const Case& c : cases) {
    TraceCapture capture;
    int fd = openOnMountedMedia(c.path, c.flags, 0644);
    if (c.line.empty()) {
      EXPECT_GE(fd, 0) << c.path;
      EXPECT_TRUE(capture.lines().empty());
      close(fd);
      EXPECT_TRUE(hostFileExists(c.path));
    } else {
      EXPECT_EQ(fd, -1) << c.path;
      EXPECT_EQ(capture.lines(), (std::vector<qjtest::LogLine>{{3, c.line}})) << c.path;
    }
  }
}

TEST_F(DeviceVfsTest, AnUnmountedPartitionIsRefused) {
  std::filesystem::remove_all(host("/media/usd"));
  TraceCapture capture;
  RawFile raw(unix());
  EXPECT_EQ(raw.open("/media/usd/a.db", kCreateDb), SQLITE_IOERR);
  EXPECT_TRUE(capture.contains("sqlite_os_unix: partition not mounted"));
  // A file standing where the partition's directory should be is no mount either.
  { std::ofstream(host("/media/usd")) << "x"; }
  EXPECT_EQ(platform::ismount("/media/usd", nullptr), 0);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(raw.open("/media/usd/a.db", kCreateDb), SQLITE_IOERR);
}

// The partition changes between the two halves of one open's mount test: the second, after the
// descriptor is made, sees the change.
struct MountChange {
  std::string root;
  bool remount;
  int calls = 0;
  static void hook(void* self, const char* partition) {
    auto* change = static_cast<MountChange*>(self);
    if (++change->calls != 2) return;
    std::string dir = change->root + partition;
    std::filesystem::rename(dir, dir + ".old");
    if (change->remount) std::filesystem::create_directories(dir);
  }
};

TEST_F(DeviceVfsTest, RemountOrUnmountDuringTheOpenFailsIt) {
  struct Case {
    bool remount;
    bool fileExisted;
    std::string line;
  };
  const Case cases[] = {
      {true, false, "Remounted!"},
      {true, true, "Remounted!"},
      {false, false, "ismount returns 0 with errno " + std::to_string(ENOENT) + "!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + (c.fileExisted ? " (file existed)" : ""));
    std::filesystem::remove_all(host("/media/mmc.old"));
    std::filesystem::remove_all(host("/media/mmc"));
    std::filesystem::create_directories(host("/media/mmc"));
    if (c.fileExisted) std::ofstream(host("/media/mmc/a.db")) << "";
    MountChange change{root_, c.remount};
    platform::setMountTestHook(&MountChange::hook, &change);
    TraceCapture capture;
    RawFile raw(unix());
    EXPECT_EQ(raw.open("/media/mmc/a.db", kCreateDb), SQLITE_CANTOPEN);
    platform::setMountTestHook(nullptr, nullptr);
    EXPECT_TRUE(capture.contains(c.line));
    // Nothing of the old volume is removed, and nothing is made on the new one.
    EXPECT_EQ(hostFileExists("/media/mmc.old/a.db"), true);
    EXPECT_FALSE(hostFileExists("/media/mmc/a.db"));
    EXPECT_TRUE(capture.contains("sqlite_os_unix: unixOpen (/media/mmc/a.db -1)"));
  }
}

TEST_F(DeviceVfsTest, JournalsTakeTheirDatabasesPermissions) {
  RawFile orphan(unix());
  EXPECT_EQ(orphan.open("/media/mmc/gone.db-journal",
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_JOURNAL),
            SQLITE_IOERR_FSTAT);
  RawFile wal(unix());
  EXPECT_EQ(wal.open("/media/mmc/gone.db-wal",
                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_WAL),
            SQLITE_IOERR_FSTAT);
  EXPECT_FALSE(hostFileExists("/media/mmc/gone.db-journal"));

  { std::ofstream(host("/media/mmc/p.db")) << ""; }
  chmod(host("/media/mmc/p.db").c_str(), 0640);
  RawFile journal(unix());
  ASSERT_EQ(journal.open("/media/mmc/p.db-journal",
                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_JOURNAL),
            SQLITE_OK);
  struct stat st;
  ASSERT_EQ(stat(host("/media/mmc/p.db-journal").c_str(), &st), 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0640u & ~mask);
}

// The database file goes away under an open connection: its next journal cannot take the
// database's permissions, and the write fails with the fstat error.
TEST_F(DeviceVfsTest, AJournalOfADeletedDatabaseFailsToOpen) {
  sqlite3* db = open("/media/mmc/deleted.db");
  ASSERT_NE(db, nullptr);
  exec(db, "CREATE TABLE t(x)");
  ASSERT_EQ(unlink(host("/media/mmc/deleted.db").c_str()), 0);
  EXPECT_EQ(execCode(db, "INSERT INTO t VALUES(1)"), SQLITE_IOERR_FSTAT);
  EXPECT_FALSE(hostFileExists("/media/mmc/deleted.db-journal"));
  sqlite3_close(db);
}

// With a chunk size set through the file control, files grow and shrink in whole chunks, keyed
// files through their encrypted layout.
TEST_F(DeviceVfsTest, ChunkSizesRoundGrowthAndTruncation) {
  for (bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "keyed" : "plain");
    std::string path = std::string("/media/mmc/chunk") + (keyed ? "k" : "p") + ".db";
    Key key = key16();
    sqlite3* db = open(path, keyed ? &key : nullptr);
    ASSERT_NE(db, nullptr);
    int chunk = 65536;
    ASSERT_EQ(sqlite3_file_control(db, "main", SQLITE_FCNTL_CHUNK_SIZE, &chunk), SQLITE_OK);
    fillWithMarker(db, 50);
    sqlite3_file* file = mainFile(db);
    sqlite3_int64 size = 0;
    ASSERT_EQ(file->pMethods->xFileSize(file, &size), SQLITE_OK);
    EXPECT_EQ(size % chunk, 0);
    EXPECT_GE(size, chunk);
    ASSERT_EQ(file->pMethods->xTruncate(file, 70000), SQLITE_OK);
    ASSERT_EQ(file->pMethods->xFileSize(file, &size), SQLITE_OK);
    EXPECT_EQ(size, 2 * chunk);
    EXPECT_EQ(queryText(db, "PRAGMA integrity_check"), "ok");
    sqlite3_close(db);
  }
}

// Write access is refused at the platform's open (as a read-only file gives it, even to a
// superuser): the open falls back to reading, once, and tells SQLite so. An exclusive creation
// gets no fallback.
int refuseWriting(void* opens, const char*, int flags) {
  ++*static_cast<int*>(opens);
  return (flags & (O_RDWR | O_WRONLY)) != 0 ? EACCES : 0;
}

TEST_F(DeviceVfsTest, AFileThatRefusesWritingOpensReadOnly) {
  { std::ofstream(host("/media/mmc/ro.db")) << ""; }
  struct Case {
    const char* path;
    int flags;
    int rc;
    int opens;
  };
  const Case cases[] = {
      {"/media/mmc/ro.db", kCreateDb, SQLITE_OK, 2},
      {"/media/mmc/new.db", kCreateDb | SQLITE_OPEN_EXCLUSIVE, SQLITE_CANTOPEN, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int opens = 0;
    platform::setDeviceOpenHook(refuseWriting, &opens);
    RawFile raw(unix());
    int rc = raw.open(c.path, c.flags);
    platform::setDeviceOpenHook(nullptr, nullptr);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(opens, c.opens);
    if (rc == SQLITE_OK) {
      EXPECT_EQ(raw.outFlags & (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), 0);
      EXPECT_NE(raw.outFlags & SQLITE_OPEN_READONLY, 0);
    }
  }
}

TEST_F(DeviceVfsTest, PathsDifferingInCaseShareOneInodeRecord) {
  sqlite3* a = open("/media/mmc/Case.db");
  sqlite3* b = open("/media/mmc/CASE.DB");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  exec(a, "CREATE TABLE t(x)");
  exec(b, "CREATE TABLE t(x)");
  auto* fa = reinterpret_cast<UnixFile*>(mainFile(a));
  auto* fb = reinterpret_cast<UnixFile*>(mainFile(b));
  ASSERT_NE(fa->pInode, nullptr);
  EXPECT_EQ(fa->pInode, fb->pInode);
  EXPECT_EQ(fa->pInode->nRef, 2);
  // One set of locks: a writer through one name keeps the other name's readers out.
  exec(a, "BEGIN EXCLUSIVE");
  EXPECT_EQ(execCode(b, "SELECT * FROM t"), SQLITE_BUSY);
  exec(a, "COMMIT");
  EXPECT_EQ(execCode(b, "SELECT * FROM t"), SQLITE_OK);
  sqlite3_close(a);
  sqlite3_close(b);
}

// The path hash is weak: "ba.db" and "ch.db" hash alike. They are still two files, with their
// own locks and their own wal-index.
TEST_F(DeviceVfsTest, PathsWithEqualHashesAreDifferentFiles) {
  ASSERT_EQ(unixPathHash("/media/mmc/ba.db"), unixPathHash("/media/mmc/ch.db"));
  sqlite3* a = open("/media/mmc/ba.db");
  sqlite3* b = open("/media/mmc/ch.db");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  for (sqlite3* db : {a, b}) {
    EXPECT_EQ(queryText(db, "PRAGMA journal_mode=WAL"), "wal");
    exec(db, "CREATE TABLE t(x)");
  }
  EXPECT_NE(reinterpret_cast<UnixFile*>(mainFile(a))->pInode,
            reinterpret_cast<UnixFile*>(mainFile(b))->pInode);
  for (int i = 0; i < 30; ++i) {
    exec(a, "INSERT INTO t VALUES(hex(randomblob(300)))");
    exec(b, "INSERT INTO t VALUES(hex(randomblob(300)))");
    exec(b, "INSERT INTO t VALUES(hex(randomblob(300)))");
  }
  exec(a, "BEGIN IMMEDIATE");
  EXPECT_EQ(execCode(b, "INSERT INTO t VALUES(1)"), SQLITE_OK);
  exec(a, "COMMIT");
  EXPECT_EQ(unixLiveShmNodes(), 2);
  EXPECT_EQ(queryInt(a, "SELECT count(*) FROM t"), 30);
  EXPECT_EQ(queryInt(b, "SELECT count(*) FROM t"), 61);
  EXPECT_EQ(queryText(a, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(queryText(b, "PRAGMA integrity_check"), "ok");
  sqlite3_close(a);
  sqlite3_close(b);
}

// A keyed database through real SQLite: created, filled, closed and opened again with its key,
// with a base area of 0 and of 100 bytes; nothing of its text is stored in the clear.
TEST_F(DeviceVfsTest, KeyedDatabasesRoundTrip) {
  for (int32_t base : {0, 100}) {
    SCOPED_TRACE("base offset " + std::to_string(base));
    std::string path = "/media/mmc/keyed" + std::to_string(base) + ".db";
    Key key = key16();
    key.baseOffset = base;
    if (base > 0) writeBaseArea(path, base);
    sqlite3* db = open(path, &key);
    ASSERT_NE(db, nullptr);
    auto* file = reinterpret_cast<UnixFile*>(mainFile(db));
    EXPECT_EQ(file->keyLength, 16);
    EXPECT_EQ(file->baseOffset, base);
    EXPECT_FALSE(vfstest::keyWaiting(path));
    exec(db, "PRAGMA journal_mode=PERSIST");
    fillWithMarker(db, 200);
    // The old pages, marker and all, go into the journal when rows change.
    exec(db, "UPDATE t SET v = 'changed' WHERE id % 2 = 0");
    sqlite3_close(db);

    EXPECT_FALSE(hostFileContains(path, kMarker));
    EXPECT_FALSE(hostFileContains(path, "SQLite format 3"));
    ASSERT_TRUE(hostFileExists(path + "-journal"));
    EXPECT_FALSE(hostFileContains(path + "-journal", kMarker));
    std::vector<unsigned char> bytes = readHostFile(path);
    ASSERT_GE(bytes.size(), static_cast<size_t>(base));
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + base),
              std::vector<unsigned char>(static_cast<size_t>(base), 0x5A));
    EXPECT_EQ((bytes.size() - static_cast<size_t>(base) - 1) % 16, 0u);

    db = open(path, &key);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(queryText(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(queryInt(db, "SELECT count(*) FROM t"), 200);
    EXPECT_EQ(queryInt(db, "SELECT count(*) FROM t WHERE v = 'changed'"), 100);
    sqlite3_close(db);

    // Without the key, or with another one, the file is no database.
    db = open(path);
    ASSERT_NE(db, nullptr);
    EXPECT_NE(execCode(db, "SELECT count(*) FROM t"), SQLITE_OK);
    sqlite3_close(db);
    Key other = key;
    other.bytes[0] ^= 1;
    db = open(path, &other);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(execCode(db, "SELECT count(*) FROM t"), SQLITE_NOTADB);
    sqlite3_close(db);
  }
}

TEST_F(DeviceVfsTest, KeysOfEveryAesSizeAndNoOther) {
  for (size_t length : {16u, 24u, 32u}) {
    Key key;
    key.bytes.assign(length, static_cast<unsigned char>(length));
    std::string path = "/media/usd/k" + std::to_string(length) + ".db";
    sqlite3* db = open(path, &key);
    ASSERT_NE(db, nullptr);
    fillWithMarker(db, 20);
    sqlite3_close(db);
    db = open(path, &key);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(queryInt(db, "SELECT count(*) FROM t"), 20) << length;
    sqlite3_close(db);
    EXPECT_FALSE(hostFileContains(path, kMarker));
  }
  for (size_t length : {1u, 8u, 20u, 31u, 64u}) {
    TraceCapture capture;
    Key key;
    key.bytes.assign(length, 1);
    std::string path = "/media/usd/bad" + std::to_string(length) + ".db";
    int rc = SQLITE_OK;
    EXPECT_EQ(open(path, &key, &rc), nullptr);
    EXPECT_EQ(rc, SQLITE_CANTOPEN) << length;
    EXPECT_FALSE(hostFileExists(path)) << length;
    EXPECT_FALSE(vfstest::keyWaiting(path));
    EXPECT_TRUE(
        capture.contains("sqlite_os_unix: key length " + std::to_string(length) + " refused"));
  }
}

TEST_F(DeviceVfsTest, AKeyedFileWithoutItsBaseAreaCannotBeUsed) {
  Key key = key16();
  key.baseOffset = 100;
  sqlite3* db = open("/media/mmc/nobase.db", &key);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(execCode(db, "CREATE TABLE t(x)"), SQLITE_IOERR_FSTAT);
  sqlite3_close(db);
}

TEST_F(DeviceVfsTest, WriteAheadLogsOfKeyedDatabasesAreEncrypted) {
  Key key = key16();
  sqlite3* db = open("/media/mmc/w.db", &key);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(queryText(db, "PRAGMA journal_mode=WAL"), "wal");
  exec(db, "PRAGMA wal_autocheckpoint=0");
  fillWithMarker(db, 100);
  EXPECT_TRUE(hostFileExists("/media/mmc/w.db-wal"));
  EXPECT_GT(readHostFile("/media/mmc/w.db-wal").size(), 4096u);
  EXPECT_FALSE(hostFileContains("/media/mmc/w.db-wal", kMarker));
  EXPECT_FALSE(hostFileContains("/media/mmc/w.db", kMarker));
  sqlite3_close(db);
  EXPECT_FALSE(hostFileContains("/media/mmc/w.db", kMarker));
  db = open("/media/mmc/w.db", &key);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(queryInt(db, "SELECT count(*) FROM t"), 100);
  EXPECT_EQ(queryText(db, "PRAGMA integrity_check"), "ok");
  sqlite3_close(db);
}

// Two connections of the process use one wal-index in heap memory; it goes with the last one.
TEST_F(DeviceVfsTest, ConnectionsShareTheWalIndex) {
  Key key = key16();
  sqlite3* a = open("/media/mmc/shared.db", &key);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(queryText(a, "PRAGMA journal_mode=WAL"), "wal");
  exec(a, "CREATE TABLE t(x)");
  sqlite3* b = open("/media/mmc/shared.db", &key);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(queryInt(b, "SELECT count(*) FROM t"), 0);
  auto* fa = reinterpret_cast<UnixFile*>(mainFile(a));
  auto* fb = reinterpret_cast<UnixFile*>(mainFile(b));
  ASSERT_NE(fa->pShm, nullptr);
  ASSERT_NE(fb->pShm, nullptr);
  EXPECT_EQ(fa->pInode->pShmNode, fb->pInode->pShmNode);
  EXPECT_EQ(unixLiveShmNodes(), 1);
  EXPECT_FALSE(hostFileExists("/media/mmc/shared.db-shm"));
  // A reader's snapshot holds while the other connection commits.
  exec(b, "BEGIN");
  EXPECT_EQ(queryInt(b, "SELECT count(*) FROM t"), 0);
  exec(a, "INSERT INTO t VALUES(1)");
  EXPECT_EQ(queryInt(b, "SELECT count(*) FROM t"), 0);
  exec(b, "COMMIT");
  EXPECT_EQ(queryInt(b, "SELECT count(*) FROM t"), 1);
  // A checkpoint cannot pass the reader's mark... and the writer lock is shared too.
  exec(b, "BEGIN IMMEDIATE");
  EXPECT_EQ(execCode(a, "INSERT INTO t VALUES(2)"), SQLITE_BUSY);
  exec(b, "COMMIT");
  sqlite3_close(a);
  EXPECT_EQ(unixLiveShmNodes(), 1);
  sqlite3_close(b);
  EXPECT_EQ(unixLiveShmNodes(), 0);
}

// A wrapper around "unix" that counts the files opened without a name or as temporary files.
struct CountingVfs {
  static sqlite3_vfs* inner;
  static int tempOpens;
  static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out) {
    int type = flags & 0x0FFFFF00;
    if (name == nullptr || type == SQLITE_OPEN_TEMP_DB || type == SQLITE_OPEN_TEMP_JOURNAL ||
        type == SQLITE_OPEN_SUBJOURNAL || type == SQLITE_OPEN_TRANSIENT_DB) {
      ++tempOpens;
    }
    return inner->xOpen(inner, name, file, flags, out);
  }
  static sqlite3_vfs* make() {
    static sqlite3_vfs vfs;
    inner = sqlite3_vfs_find("unix");
    vfs = *inner;
    vfs.zName = "counting";
    vfs.xOpen = open;
    sqlite3_vfs_register(&vfs, 0);
    return &vfs;
  }
};
sqlite3_vfs* CountingVfs::inner = nullptr;
int CountingVfs::tempOpens = 0;

TEST_F(DeviceVfsTest, SortsAndIndexBuildsOfKeyedDatabasesMakeNoTemporaryFile) {
  CountingVfs::make();
  Key key = key16();
  sqlite3* db = open("/media/mmc/sort.db", &key, nullptr, "counting");
  ASSERT_NE(db, nullptr);
  exec(db, "PRAGMA cache_size=-64");
  exec(db, "CREATE TABLE t(a TEXT, b INTEGER)");
  exec(db,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
       "INSERT INTO t SELECT hex(randomblob(60)), i FROM n");
  CountingVfs::tempOpens = 0;
  exec(db, "CREATE INDEX ta ON t(a)");
  EXPECT_EQ(
      queryInt(db,
               "SELECT count(*) FROM (SELECT a, b FROM t ORDER BY b DESC, a LIMIT -1 OFFSET 1)"),
      19999);
  EXPECT_EQ(queryInt(db, "SELECT count(DISTINCT a || b) FROM t"), 20000);
  exec(db, "VACUUM");
  EXPECT_EQ(CountingVfs::tempOpens, 0);
  // The same work with temporary files allowed would have asked for them.
  exec(db, "PRAGMA temp_store=FILE");
  execCode(db, "CREATE INDEX tb ON t(a, b)");
  EXPECT_GT(CountingVfs::tempOpens, 0);
  sqlite3_close(db);
}

// The other two locking styles serve the same files.
TEST_F(DeviceVfsTest, NoLockAndDotFileStyles) {
  for (const char* vfs : {"unix-none", "unix-dotfile"}) {
    SCOPED_TRACE(vfs);
    std::string path = std::string("/media/mmc/") + vfs + ".db";
    Key key = key16();
    sqlite3* db = open(path, &key, nullptr, vfs);
    ASSERT_NE(db, nullptr);
    exec(db, "CREATE TABLE t(x)");
    exec(db, "BEGIN IMMEDIATE");
    EXPECT_EQ(hostFileExists(path + ".lock"), std::string(vfs) == "unix-dotfile");
    exec(db, "INSERT INTO t VALUES('" + std::string(kMarker) + "')");
    exec(db, "COMMIT");
    EXPECT_FALSE(hostFileExists(path + ".lock"));
    sqlite3_close(db);
    db = open(path, &key, nullptr, vfs);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(queryInt(db, "SELECT count(*) FROM t"), 1);
    sqlite3_close(db);
    EXPECT_FALSE(hostFileContains(path, kMarker));
  }
  // A second dot-file connection waits for the lock file.
  sqlite3* a = open("/media/mmc/dot.db", nullptr, nullptr, "unix-dotfile");
  sqlite3* b = open("/media/mmc/dot.db", nullptr, nullptr, "unix-dotfile");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  exec(a, "CREATE TABLE t(x)");
  exec(a, "BEGIN IMMEDIATE");
  EXPECT_EQ(execCode(b, "INSERT INTO t VALUES(1)"), SQLITE_BUSY);
  exec(a, "COMMIT");
  EXPECT_EQ(execCode(b, "INSERT INTO t VALUES(1)"), SQLITE_OK);
  sqlite3_close(a);
  sqlite3_close(b);
}

// ---------------------------------------------------------------------------------------------
// Crash recovery: a child process changes a keyed database and is killed in the middle.

// Runs `work` in a child process that is then killed; answers whether the child got that far.
template <typename Work>
bool runAndKill(Work work) {
  pid_t pid = fork();
  if (pid == 0) {
    if (work()) raise(SIGKILL);
    _exit(3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST_F(DeviceVfsTest, AHotJournalIsRolledBackWithTheKey) {
  Key key = key16();
  key.baseOffset = 100;
  const std::string path = "/media/usd/hot.db";
  writeBaseArea(path, 100);
  sqlite3* db = open(path, &key);
  ASSERT_NE(db, nullptr);
  fillWithMarker(db, 300);
  sqlite3_close(db);

  ASSERT_TRUE(runAndKill([&] {
    sqlite3* child = open(path, &key);
    if (child == nullptr) return false;
    // A small cache makes the transaction write into the database before it commits.
    if (execCode(child, "PRAGMA cache_size=5") != SQLITE_OK) return false;
    if (execCode(child, "BEGIN") != SQLITE_OK) return false;
    if (execCode(child, "UPDATE t SET v = hex(randomblob(200))") != SQLITE_OK) return false;
    if (execCode(child, "DELETE FROM t WHERE id > 100") != SQLITE_OK) return false;
    return true;
  }));
  ASSERT_TRUE(hostFileExists(path + "-journal"));
  EXPECT_GT(readHostFile(path + "-journal").size(), 4096u);
  EXPECT_FALSE(hostFileContains(path + "-journal", kMarker));
  EXPECT_FALSE(hostFileContains(path, kMarker));

  db = open(path, &key);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(queryInt(db, "SELECT count(*) FROM t"), 300);
  EXPECT_EQ(queryInt(db, "SELECT count(*) FROM t WHERE v LIKE '" + std::string(kMarker) + "%'"),
            300);
  EXPECT_EQ(queryText(db, "PRAGMA integrity_check"), "ok");
  sqlite3_close(db);
  EXPECT_FALSE(hostFileExists(path + "-journal"));
}

TEST_F(DeviceVfsTest, AWriteAheadLogIsRecoveredWithTheKey) {
  Key key = key16();
  const std::string path = "/media/usd/hotwal.db";
  sqlite3* db = open(path, &key);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(queryText(db, "PRAGMA journal_mode=WAL"), "wal");
  sqlite3_close(db);

  ASSERT_TRUE(runAndKill([&] {
    sqlite3* child = open(path, &key);
    if (child == nullptr) return false;
    if (execCode(child, "PRAGMA wal_autocheckpoint=0") != SQLITE_OK) return false;
    if (execCode(child, "PRAGMA cache_size=5") != SQLITE_OK) return false;
    if (execCode(child, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)") != SQLITE_OK)
      return false;
    for (int i = 0; i < 50; ++i) {
      std::string sql =
          "INSERT INTO t(v) VALUES('" + std::string(kMarker) + "' || hex(randomblob(100)))";
      if (execCode(child, sql) != SQLITE_OK) return false;
    }
    // Uncommitted pages spill into the log as well.
    if (execCode(child, "BEGIN") != SQLITE_OK) return false;
    if (execCode(child, "UPDATE t SET v = hex(randomblob(400))") != SQLITE_OK) return false;
    return true;
  }));
  ASSERT_TRUE(hostFileExists(path + "-wal"));
  EXPECT_FALSE(hostFileContains(path + "-wal", kMarker));

  db = open(path, &key);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(queryInt(db, "SELECT count(*) FROM t"), 50);
  EXPECT_EQ(queryInt(db, "SELECT count(*) FROM t WHERE v LIKE '" + std::string(kMarker) + "%'"),
            50);
  EXPECT_EQ(queryText(db, "PRAGMA integrity_check"), "ok");
  sqlite3_close(db);
}

// A file system that kills the process when the commit of a multi-database transaction is about
// to delete its super-journal: both journals are then hot and point at it.
struct KillAtSuperJournalDelete {
  static sqlite3_vfs* inner;
  static int remove(sqlite3_vfs*, const char* name, int dirSync) {
    if (std::strstr(name, "-mj") != nullptr) raise(SIGKILL);
    return inner->xDelete(inner, name, dirSync);
  }
  static void install() {
    static sqlite3_vfs vfs;
    inner = sqlite3_vfs_find("unix");
    vfs = *inner;
    vfs.zName = "kill-at-super-delete";
    vfs.xDelete = remove;
    sqlite3_vfs_register(&vfs, 0);
  }
};
sqlite3_vfs* KillAtSuperJournalDelete::inner = nullptr;

// A transaction over two keyed databases dies at its commit point. Rolling back the first one
// reads the second one's journal (named in the super-journal) with the key, so the super-journal
// stays until the second database is rolled back as well: both keep their old rows.
TEST_F(DeviceVfsTest, AMultiDatabaseTransactionIsRolledBackOnBothDatabases) {
  KillAtSuperJournalDelete::install();
  Key key = key16();
  for (const char* path : {"/media/mmc/a.db", "/media/mmc/b.db"}) {
    sqlite3* db = open(path, &key);
    ASSERT_NE(db, nullptr);
    fillWithMarker(db, 100);
    sqlite3_close(db);
  }
  ASSERT_TRUE(runAndKill([&] {
    sqlite3* child = open("/media/mmc/a.db", &key, nullptr, "kill-at-super-delete");
    if (child == nullptr) return false;
    vfstest::offerKey("/media/mmc/b.db", key);
    int rc = execCode(child, "ATTACH '/media/mmc/b.db' AS b");
    vfstest::withdrawKey("/media/mmc/b.db");
    if (rc != SQLITE_OK) return false;
    if (execCode(child, "BEGIN; UPDATE main.t SET v = 'new a'; UPDATE b.t SET v = 'new b'") !=
        SQLITE_OK) {
      return false;
    }
    execCode(child, "COMMIT");  // dies inside
    return false;
  }));
  ASSERT_TRUE(hostFileExists("/media/mmc/a.db-journal"));
  ASSERT_TRUE(hostFileExists("/media/mmc/b.db-journal"));
  auto superJournals = [&] {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(host("/media/mmc"))) {
      if (entry.path().filename().string().find("-mj") != std::string::npos) ++n;
    }
    return n;
  };
  ASSERT_EQ(superJournals(), 1);

  const std::string oldRows = "SELECT count(*) FROM t WHERE v LIKE '" + std::string(kMarker) + "%'";
  sqlite3* a = open("/media/mmc/a.db", &key);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(queryInt(a, oldRows), 100);
  sqlite3_close(a);
  EXPECT_EQ(superJournals(), 1);
  sqlite3* b = open("/media/mmc/b.db", &key);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(queryInt(b, oldRows), 100);
  EXPECT_EQ(queryText(b, "PRAGMA integrity_check"), "ok");
  sqlite3_close(b);
  EXPECT_EQ(superJournals(), 0);
  EXPECT_FALSE(hostFileExists("/media/mmc/b.db-journal"));
}

// Closing one connection must not drop the POSIX locks another connection of this process holds
// on the same file: its descriptor is kept until the last lock goes.
TEST_F(DeviceVfsTest, ClosingAConnectionKeepsTheLocksOfAnother) {
  sqlite3* reader = open("/media/mmc/locks.db");
  ASSERT_NE(reader, nullptr);
  exec(reader, "CREATE TABLE t(x); INSERT INTO t VALUES(1)");
  exec(reader, "BEGIN");
  EXPECT_EQ(queryInt(reader, "SELECT count(*) FROM t"), 1);  // holds a shared lock
  sqlite3* other = open("/media/mmc/locks.db");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(queryInt(other, "SELECT count(*) FROM t"), 1);
  sqlite3_close(other);

  // Another process cannot write while the reader's shared lock stands. The child uses the
  // library's stock file system on the host path: a forked copy of this adapter would also carry
  // the parent's in-process lock records and refuse on those alone.
  sqlite3_vfs* ours = sqlite3_vfs_find("unix");
  sqlite3_vfs* stock = ours->pNext;
  while (stock != nullptr && std::strcmp(stock->zName, "unix") != 0) stock = stock->pNext;
  ASSERT_NE(stock, nullptr);
  static sqlite3_vfs renamed;
  renamed = *stock;
  renamed.zName = "stock-unix";
  ASSERT_EQ(sqlite3_vfs_register(&renamed, 0), SQLITE_OK);
  bool childWrote = !runAndKill([&] {
    sqlite3* child = nullptr;
    if (sqlite3_open_v2(host("/media/mmc/locks.db").c_str(), &child, SQLITE_OPEN_READWRITE,
                        "stock-unix") != SQLITE_OK) {
      return true;
    }
    return execCode(child, "INSERT INTO t VALUES(2)") == SQLITE_BUSY;
  });
  sqlite3_vfs_unregister(&renamed);
  EXPECT_FALSE(childWrote);
  exec(reader, "COMMIT");
  sqlite3_close(reader);
}

}  // namespace
