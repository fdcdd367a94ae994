// When memory for a companion file's own key copy runs out, the file is refused instead of being
// used in the clear. (A database file adopts the buffer its key source hands over: it makes no
// copy of its own.)
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/vfs/VfsFixture.h"

namespace {

using vfstest::Key;
using vfstest::VfsFixture;

// SQLite allocator that, while armed, fails every allocation of one size.
struct FailingAllocator {
  static std::atomic<int> failSize;
  static std::atomic<int> failures;
  static void* xMalloc(int n) {
    if (n == failSize.load()) {
      failures++;
      return nullptr;
    }
    auto* raw = static_cast<uint64_t*>(std::malloc(static_cast<size_t>(n) + 8));
    if (raw == nullptr) return nullptr;
    raw[0] = static_cast<uint64_t>(n);
    return raw + 1;
  }
  static int xSize(void* p) {
    return p == nullptr ? 0 : static_cast<int>(static_cast<uint64_t*>(p)[-1]);
  }
  static void xFree(void* p) {
    if (p != nullptr) std::free(static_cast<uint64_t*>(p) - 1);
  }
  static void* xRealloc(void* p, int n) {
    void* q = xMalloc(n);
    if (q != nullptr && p != nullptr) {
      std::memcpy(q, p, static_cast<size_t>(std::min(n, xSize(p))));
      xFree(p);
    }
    return q;
  }
  static int xRoundup(int n) { return n; }
  static int xInit(void*) { return SQLITE_OK; }
  static void xShutdown(void*) {}
};
std::atomic<int> FailingAllocator::failSize{-1};
std::atomic<int> FailingAllocator::failures{0};

const int kInstalled = [] {
  static sqlite3_mem_methods methods = {FailingAllocator::xMalloc,   FailingAllocator::xFree,
                                        FailingAllocator::xRealloc,  FailingAllocator::xSize,
                                        FailingAllocator::xRoundup,  FailingAllocator::xInit,
                                        FailingAllocator::xShutdown, nullptr};
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods);
}();

// A key size no other allocation of these paths has.
constexpr int kOddKeySize = 24;

class KeyCopyFailureTest : public VfsFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(kInstalled, SQLITE_OK);
    VfsFixture::SetUp();
    key.bytes.assign(kOddKeySize, 0x42);
  }
  void TearDown() override {
    FailingAllocator::failSize = -1;
    VfsFixture::TearDown();
  }
  Key key;
};

TEST_F(KeyCopyFailureTest, AJournalWithoutItsKeyCopyIsRefused) {
  const std::string path = "/media/mmc/nojournalkey.db";
  sqlite3* db = open(path, &key);
  ASSERT_NE(db, nullptr);
  exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES('SECRET-ROW-CONTENT')");
  FailingAllocator::failures = 0;
  FailingAllocator::failSize = kOddKeySize;
  int rc = execCode(db, "PRAGMA journal_mode=PERSIST; UPDATE t SET x = 'other'");
  FailingAllocator::failSize = -1;
  EXPECT_GT(FailingAllocator::failures.load(), 0);
  EXPECT_NE(rc, SQLITE_OK);
  if (hostFileExists(path + "-journal")) {
    EXPECT_FALSE(hostFileContains(path + "-journal", "SECRET-ROW-CONTENT"));
  }
  sqlite3_close(db);
  db = open(path, &key);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(queryText(db, "SELECT x FROM t"), "SECRET-ROW-CONTENT");
  sqlite3_close(db);
}

}  // namespace
