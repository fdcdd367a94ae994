/*
 * Backs the adapter tests with a temporary directory per test, a mutex-guarded list of waiting
 * keys, and SQL and host-file helpers. A keyed open puts a copy of the key in the list, SQLite's
 * open lets the adapter collect it through the registered callback, and whatever is left is
 * withdrawn afterwards. Suite set-up has to register that callback before the first open, and
 * per-test set-up has to point DEVICE_ROOT at the new directory. File helpers take device paths
 * and prefix that directory.
 */
#include "tests/vfs/VfsFixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <cstring>
#include <mutex>

#include "service/vfs/CryptFile.h"
#include "service/vfs/DeviceVfs.h"

namespace vfstest {

namespace {

struct WaitingKey {
  std::string path;
  DeviceVfsKey key;
};
std::mutex gKeysMutex;
std::vector<WaitingKey> gKeys;  // guarded by gKeysMutex

// The caller must hold gKeysMutex, both for the search and for as long as it uses the iterator.
// Locking here would deadlock, as the callers already own this non-recursive mutex.
std::vector<WaitingKey>::iterator findKey(const std::string& path) {
  for (auto it = gKeys.begin(); it != gKeys.end(); ++it) {
    if (sqlite3_stricmp(it->path.c_str(), path.c_str()) == 0) return it;
  }
  return gKeys.end();
}

}  // namespace

bool takeKey(const char* path, DeviceVfsKey* key) {
  std::lock_guard<std::mutex> lock(gKeysMutex);
  auto it = findKey(path);
  if (it == gKeys.end()) return false;
  *key = it->key;
  // Erasing drops only the entry: the buffer pointer has been copied out, so freeing it passes to
  // the caller.
  gKeys.erase(it);
  return true;
}

void offerKey(const std::string& path, const Key& key) {
  if (key.bytes.empty()) return;
  // Comes from SQLite's allocator because withdrawKey releases it with sqlite3_free.
  auto* bytes = static_cast<unsigned char*>(sqlite3_malloc(static_cast<int>(key.bytes.size())));
  ASSERT_NE(bytes, nullptr);
  std::memcpy(bytes, key.bytes.data(), key.bytes.size());
  std::lock_guard<std::mutex> lock(gKeysMutex);
  ASSERT_EQ(findKey(path), gKeys.end()) << path;
  gKeys.push_back({path, {key.baseOffset, bytes, static_cast<int32_t>(key.bytes.size())}});
}

void withdrawKey(const std::string& path) {
  std::lock_guard<std::mutex> lock(gKeysMutex);
  auto it = findKey(path);
  // A key already taken leaves no entry, so withdrawing after a successful open does nothing.
  if (it == gKeys.end()) return;
  wipeBytes(it->key.key, it->key.keyLength);
  sqlite3_free(it->key.key);
  gKeys.erase(it);
}

bool keyWaiting(const std::string& path) {
  std::lock_guard<std::mutex> lock(gKeysMutex);
  return findKey(path) != gKeys.end();
}

void VfsFixture::SetUpTestSuite() {
  // Any sqlite3_config call, such as one installing an allocator, has to run before this.
  ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
  ASSERT_EQ(deviceVfsRegister(takeKey), SQLITE_OK);
}

void VfsFixture::SetUp() {
  char pattern[] = "/tmp/devicevfs_XXXXXX";
  // mkdtemp replaces the X characters in place, hence the writable array.
  ASSERT_NE(mkdtemp(pattern), nullptr);
  root_ = pattern;
  std::filesystem::create_directories(root_ + "/media/mmc");
  std::filesystem::create_directories(root_ + "/media/usd");
  setenv("DEVICE_ROOT", root_.c_str(), 1);
}

void VfsFixture::TearDown() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string VfsFixture::host(const std::string& devicePath) const { return root_ + devicePath; }

// A file that can't be opened gives an empty vector, so hostFileContains reports false for a
// missing file too.
std::vector<unsigned char> VfsFixture::readHostFile(const std::string& devicePath) const {
  std::ifstream in(host(devicePath), std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
}

bool VfsFixture::hostFileExists(const std::string& devicePath) const {
  return std::filesystem::exists(host(devicePath));
}

bool VfsFixture::hostFileContains(const std::string& devicePath, const std::string& text) const {
  std::vector<unsigned char> bytes = readHostFile(devicePath);
  std::string all(bytes.begin(), bytes.end());
  return all.find(text) != std::string::npos;
}

void VfsFixture::writeBaseArea(const std::string& devicePath, int32_t bytes) const {
  std::ofstream out(host(devicePath), std::ios::binary | std::ios::trunc);
  std::string area(static_cast<size_t>(bytes), '\x5A');
  out.write(area.data(), static_cast<std::streamsize>(area.size()));
}

sqlite3* VfsFixture::open(const std::string& devicePath, const Key* key, int* rc, const char* vfs,
                          int flags) {
  // Keyed opens of one path on several threads each hand over their own key, as the service's
  // hand-over lock makes them.
  static std::mutex handOver;
  // Deferred so that opens without a key don't wait. Keyed ones hold it until return, since
  // offerKey refuses a second waiting key for the same path.
  std::unique_lock<std::mutex> lock(handOver, std::defer_lock);
  if (key != nullptr) {
    lock.lock();
    offerKey(devicePath, *key);
  }
  sqlite3* db = nullptr;
  int code = sqlite3_open_v2(devicePath.c_str(), &db, flags, vfs);
  if (key != nullptr) withdrawKey(devicePath);
  if (rc != nullptr) *rc = code;
  if (code != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails, and it must be closed;
    // closing null is harmless.
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  if (sqlite3_exec(db, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    if (rc != nullptr) *rc = SQLITE_ERROR;
    return nullptr;
  }
  return db;
}

void VfsFixture::exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error != nullptr ? error : "");
  sqlite3_free(error);
}

int VfsFixture::execCode(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

int64_t VfsFixture::queryInt(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  // Also the result for an SQL error or no row, so a stored -1 looks the same; NULL reads as 0.
  int64_t value = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    value = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  return value;
}

// Reads the first column of the first row. Without a row the step returns SQLITE_DONE, giving
// "<error: 101>"; NULL gives an empty string.
std::string VfsFixture::queryText(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  std::string value = "<error: ";
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    // Copied before finalizing, which invalidates the text pointer.
    value = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  } else {
    value += std::to_string(rc) + ">";
  }
  sqlite3_finalize(stmt);
  return value;
}

// The connection owns the returned file, so it must not be used after the close.
sqlite3_file* VfsFixture::mainFile(sqlite3* db) {
  sqlite3_file* file = nullptr;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file);
  return file;
}

}  // namespace vfstest
