/*
 * Exercises a shared registry that maps a database path to a key, its length and a base offset.
 * SQLite's allocator is replaced before main by one that searches each block for a watched pattern
 * as it is freed, which shows whether key copies were wiped. A wiping test calls watch first, then
 * works the registry, then reads the counters under the allocator's mutex. The fixture initialises
 * the registry before each test and clears it afterwards. An entry from keyRegistryTake belongs to
 * the test, which passes it to freeKeyEntry, while one from keyRegistryFind stays with the
 * registry.
 */
#include "service/KeyRegistry.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// SQLite allocator that watches what is freed: every block handed back to it is searched for the
// watched byte pattern before its memory goes, so a key copy freed without being wiped is seen.
struct WatchingAllocator {
  // Guards the pattern and both counters, since threads may free SQLite memory at the same time.
  static std::mutex mutex;
  static std::vector<unsigned char> pattern;
  static int unwipedFrees;
  static int freedBlocks;

  static void* xMalloc(int n) {
    // Eight extra bytes in front hold the requested size, because xSize and xFree are given only
    // the pointer. A header of eight bytes also keeps the returned address 8-byte aligned, as
    // SQLite requires.
    auto* raw = static_cast<uint64_t*>(std::malloc(static_cast<size_t>(n) + 8));
    if (raw == nullptr) return nullptr;
    raw[0] = static_cast<uint64_t>(n);
    return raw + 1;
  }
  static int xSize(void* p) {
    // Reads the header just before the block, so it works only for pointers that xMalloc returned.
    return p == nullptr ? 0 : static_cast<int>(static_cast<uint64_t*>(p)[-1]);
  }
  static void xFree(void* p) {
    if (p == nullptr) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++freedBlocks;
      size_t size = static_cast<size_t>(xSize(p));
      if (!pattern.empty() && size >= pattern.size()) {
        auto* bytes = static_cast<unsigned char*>(p);
        // Tries each offset at which the whole pattern still fits: a 24-byte block and a 16-byte
        // pattern give offsets 0 to 8. The break counts a block once, however many matches it
        // holds.
        for (size_t i = 0; i + pattern.size() <= size; ++i) {
          if (std::memcmp(bytes + i, pattern.data(), pattern.size()) == 0) {
            ++unwipedFrees;
            break;
          }
        }
      }
    }
    // The header's address is the one malloc returned, so that is what must be freed.
    std::free(static_cast<uint64_t*>(p) - 1);
  }
  static void* xRealloc(void* p, int n) {
    // Always moves to a new block, so that the old one passes through xFree and is searched;
    // std::realloc could release it unseen. If the allocation fails, the old block stays valid, as
    // SQLite expects.
    void* q = xMalloc(n);
    if (q != nullptr && p != nullptr) {
      std::memcpy(q, p, static_cast<size_t>(std::min(n, xSize(p))));
      xFree(p);
    }
    return q;
  }
  // Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
  static int xRoundup(int n) { return (n + 7) & ~7; }
  static int xInit(void*) { return SQLITE_OK; }
  static void xShutdown(void*) {}

  // Resets both counters along with the pattern, so it must run before the calls whose frees are
  // to be counted.
  static void watch(const unsigned char* key, size_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    pattern.assign(key, key + length);
    unwipedFrees = 0;
    freedBlocks = 0;
  }
};
std::mutex WatchingAllocator::mutex;
std::vector<unsigned char> WatchingAllocator::pattern;
int WatchingAllocator::unwipedFrees = 0;
int WatchingAllocator::freedBlocks = 0;

// Installed before main, as SQLite accepts its allocator only before initialisation.
const int kAllocatorInstalled = [] {
  static sqlite3_mem_methods methods = {WatchingAllocator::xMalloc,   WatchingAllocator::xFree,
                                        WatchingAllocator::xRealloc,  WatchingAllocator::xSize,
                                        WatchingAllocator::xRoundup,  WatchingAllocator::xInit,
                                        WatchingAllocator::xShutdown, nullptr};
  // SQLite answers SQLITE_MISUSE if it is already initialised; SetUp checks the stored result
  // before anything else.
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods);
}();

// The two keys differ in length, 16 and 24 bytes, so keyLength alone shows which one an entry
// holds.
const unsigned char kKeyA[16] = {0xA1, 0x5E, 0x77, 0x02, 0x9C, 0x41, 0xD3, 0x18,
                                 0x6B, 0xF0, 0x23, 0x8E, 0x55, 0xC7, 0x3A, 0x99};
const unsigned char kKeyB[24] = {0xB2, 0x61, 0x0D, 0xE4, 0x37, 0x9A, 0x4C, 0x81,
                                 0xF5, 0x26, 0x7B, 0xC8, 0x13, 0x5F, 0xA0, 0xE9,
                                 0x42, 0x8D, 0x31, 0x76, 0xBE, 0x04, 0xD9, 0x6C};

class KeyRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kAllocatorInstalled, SQLITE_OK);
    ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
    ASSERT_EQ(keyRegistryInit(), SQLITE_OK);
  }
  // Runs even after a failed ASSERT, so no entry carries over into the next test.
  void TearDown() override { keyRegistryClear(); }
};

TEST_F(KeyRegistryTest, EntryHoldsCopiesOfPathKeyAndOffset) {
  std::string path = "/media/mmc/a.db";
  keyRegistryAdd(path.c_str(), 100, kKeyA, sizeof(kKeyA));
  path[11] = 'z';  // the registry must not keep the caller's buffer
  KeyEntry* entry = keyRegistryFind("/media/mmc/a.db");
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->path, "/media/mmc/a.db");
  EXPECT_EQ(entry->baseOffset, 100);
  ASSERT_EQ(entry->keyLength, 16);
  // A different address with equal bytes shows that the key was copied.
  EXPECT_NE(entry->key, kKeyA);
  EXPECT_EQ(std::memcmp(entry->key, kKeyA, 16), 0);
  EXPECT_TRUE(keyRegistryContains("/media/mmc/a.db"));
  // Had the registry kept the caller's buffer, its entry would now be named z.db.
  EXPECT_FALSE(keyRegistryContains("/media/mmc/z.db"));
}

TEST_F(KeyRegistryTest, FirstRegistrationWinsAndTheSecondKeyIsWiped) {
  // Key B is the one watched, as its copy is discarded when the second add is refused.
  WatchingAllocator::watch(kKeyB, sizeof(kKeyB));
  EXPECT_TRUE(keyRegistryAdd("/media/mmc/a.db", 0, kKeyA, sizeof(kKeyA)));
  EXPECT_FALSE(keyRegistryAdd("/media/mmc/a.db", 7, kKeyB, sizeof(kKeyB)));
  KeyEntry* entry = keyRegistryFind("/media/mmc/a.db");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->keyLength, 16);
  EXPECT_EQ(entry->baseOffset, 0);
  EXPECT_EQ(std::memcmp(entry->key, kKeyA, 16), 0);
  std::lock_guard<std::mutex> lock(WatchingAllocator::mutex);
  EXPECT_GE(WatchingAllocator::freedBlocks, 3);  // the discarded entry, its key and path copies
  EXPECT_EQ(WatchingAllocator::unwipedFrees, 0);
}

TEST_F(KeyRegistryTest, EmptyOrMissingKeysRegisterNothing) {
  EXPECT_FALSE(keyRegistryAdd("/media/mmc/a.db", 0, kKeyA, 0));
  // A negative length must be refused before it is used as a size, where -16 would turn into a
  // huge number.
  EXPECT_FALSE(keyRegistryAdd("/media/mmc/b.db", 0, kKeyA, -16));
  EXPECT_FALSE(keyRegistryAdd("/media/mmc/c.db", 0, nullptr, 16));
  EXPECT_FALSE(keyRegistryContains("/media/mmc/a.db"));
  EXPECT_FALSE(keyRegistryContains("/media/mmc/b.db"));
  EXPECT_FALSE(keyRegistryContains("/media/mmc/c.db"));
}

TEST_F(KeyRegistryTest, PathsDifferingInCaseNameOneEntry) {
  keyRegistryAdd("/media/mmc/Notes.DB", 0, kKeyA, sizeof(kKeyA));
  // This path matches the first entry apart from case, so the add is refused and the 16-byte key A
  // stays.
  keyRegistryAdd("/MEDIA/MMC/notes.db", 0, kKeyB, sizeof(kKeyB));
  EXPECT_TRUE(keyRegistryContains("/media/mmc/notes.db"));
  KeyEntry* entry = keyRegistryFind("/Media/Mmc/NOTES.db");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->keyLength, 16);
  keyRegistryRemove("/media/MMC/notes.DB");
  EXPECT_FALSE(keyRegistryContains("/media/mmc/Notes.DB"));
}

TEST_F(KeyRegistryTest, RemovingOrTakingAMissingPathDoesNothing) {
  keyRegistryAdd("/media/mmc/a.db", 0, kKeyA, sizeof(kKeyA));
  keyRegistryRemove("/media/mmc/b.db");
  EXPECT_EQ(keyRegistryTake("/media/mmc/b.db"), nullptr);
  EXPECT_TRUE(keyRegistryContains("/media/mmc/a.db"));
}

TEST_F(KeyRegistryTest, TakeHandsTheEntryOverOnce) {
  WatchingAllocator::watch(kKeyA, sizeof(kKeyA));
  keyRegistryAdd("/media/usd/a.db", 32, kKeyA, sizeof(kKeyA));
  KeyEntry* entry = keyRegistryTake("/media/usd/a.db");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->baseOffset, 32);
  EXPECT_FALSE(keyRegistryContains("/media/usd/a.db"));
  EXPECT_EQ(keyRegistryTake("/media/usd/a.db"), nullptr);
  keyRegistryRemove("/media/usd/a.db");  // the request's own remove finds nothing
  freeKeyEntry(entry);
  // A null entry is accepted, so the result of a take that found nothing can be passed on
  // unchecked.
  freeKeyEntry(nullptr);
  std::lock_guard<std::mutex> lock(WatchingAllocator::mutex);
  EXPECT_EQ(WatchingAllocator::unwipedFrees, 0);
}

// The adapter's pick-up: the key buffer itself moves out (no copy is left behind to wipe), and
// the rest of the entry is freed.
TEST_F(KeyRegistryTest, TheKeySourceHandsTheKeyBufferOverOnce) {
  ASSERT_TRUE(keyRegistryAdd("/media/mmc/k.db", 48, kKeyB, sizeof(kKeyB)));
  // The address is read before the pick-up, which frees the entry that holds it.
  const unsigned char* held = keyRegistryFind("/media/mmc/k.db")->key;
  DeviceVfsKey key{0, nullptr, 0};
  ASSERT_TRUE(keyRegistryTakeKey("/MEDIA/mmc/K.db", &key));
  EXPECT_EQ(key.key, held);
  EXPECT_EQ(key.baseOffset, 48);
  ASSERT_EQ(key.keyLength, 24);
  EXPECT_EQ(std::memcmp(key.key, kKeyB, sizeof(kKeyB)), 0);
  EXPECT_FALSE(keyRegistryContains("/media/mmc/k.db"));
  // The 7 is a marker: a pick-up that finds nothing must leave the caller's struct untouched.
  DeviceVfsKey none{7, nullptr, 0};
  EXPECT_FALSE(keyRegistryTakeKey("/media/mmc/k.db", &none));
  EXPECT_EQ(none.baseOffset, 7);
  // The buffer came from SQLite's allocator and now belongs to the test, so it goes back through
  // sqlite3_free.
  sqlite3_free(key.key);
}

TEST_F(KeyRegistryTest, ClearWipesEveryKeyAndAllowsANewStart) {
  WatchingAllocator::watch(kKeyA, 8);  // any 8 bytes of the key would give it away
  for (int i = 0; i < 20; ++i) {
    keyRegistryAdd(("/media/mmc/" + std::to_string(i) + ".db").c_str(), i, kKeyA, sizeof(kKeyA));
  }
  keyRegistryClear();
  {
    // Held only inside this block. A registry call that frees memory reaches xFree, which locks
    // the same non-recursive mutex and would deadlock.
    std::lock_guard<std::mutex> lock(WatchingAllocator::mutex);
    // Twenty entries of three blocks each, the entry, its path and its key, make 60 frees.
    EXPECT_GE(WatchingAllocator::freedBlocks, 60);
    EXPECT_EQ(WatchingAllocator::unwipedFrees, 0);
  }
  EXPECT_FALSE(keyRegistryContains("/media/mmc/1.db"));
  EXPECT_FALSE(keyRegistryAdd("/media/mmc/1.db", 0, kKeyA, sizeof(kKeyA)));  // before init
  EXPECT_FALSE(keyRegistryContains("/media/mmc/1.db"));
  ASSERT_EQ(keyRegistryInit(), SQLITE_OK);
  keyRegistryAdd("/media/mmc/1.db", 0, kKeyA, sizeof(kKeyA));
  EXPECT_TRUE(keyRegistryContains("/media/mmc/1.db"));
}

// Requests of several clients register, take and remove at once; each path's entry is taken by
// at most one taker, and nothing is lost or freed twice.
TEST_F(KeyRegistryTest, ConcurrentRequestsShareTheRegistry) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 400;
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &taken] {
      for (int r = 0; r < kRounds; ++r) {
        std::string shared = "/media/mmc/shared" + std::to_string(r % 5) + ".db";
        std::string own = "/media/mmc/own" + std::to_string(t) + ".db";
        keyRegistryAdd(shared.c_str(), 0, kKeyA, sizeof(kKeyA));
        keyRegistryAdd(own.c_str(), t, kKeyB, sizeof(kKeyB));
        // Null here means that another thread took or removed the shared entry first, which is a
        // normal outcome.
        if (KeyEntry* e = keyRegistryTake(shared.c_str())) {
          taken.fetch_add(1);
          EXPECT_EQ(std::memcmp(e->key, kKeyA, 16), 0);
          freeKeyEntry(e);
        }
        KeyEntry* mine = keyRegistryTake(own.c_str());
        // No other thread uses this path, so the entry just added must still be there.
        ASSERT_NE(mine, nullptr);
        EXPECT_EQ(mine->baseOffset, t);
        freeKeyEntry(mine);
        keyRegistryRemove(shared.c_str());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_GT(taken.load(), 0);
  for (int i = 0; i < 5; ++i) {
    // Each add of a shared path is followed by the same thread's remove of it, so none can be left
    // after the joins.
    EXPECT_FALSE(keyRegistryContains(("/media/mmc/shared" + std::to_string(i) + ".db").c_str()));
  }
}

}  // namespace
