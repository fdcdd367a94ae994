#include "service/KeyRegistry.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "service/vfs/CryptFile.h"
#include "service/vfs/UnixVfs.h"

namespace {

// Hash and equality of zero-terminated paths, both ignoring ASCII letter case: the adapter's own
// path hash, so that the registry and the inode records agree on which paths name one file.
struct PathHash {
  size_t operator()(const char* s) const { return unixPathHash(s); }
};
struct PathEqual {
  bool operator()(const char* a, const char* b) const { return sqlite3_stricmp(a, b) == 0; }
};

// The map's keys are the entries' own path copies.
using KeyMap = std::unordered_map<const char*, KeyEntry*, PathHash, PathEqual>;

// The process-wide registry. `map` and `mutex` are created by keyRegistryInit and destroyed by
// keyRegistryClear, which run while no other thread uses the registry; the map's contents are
// guarded by `mutex`.
struct KeyRegistry {
  KeyMap* map = nullptr;
  sqlite3_mutex* mutex = nullptr;
};
KeyRegistry gRegistry;

// Held by one keyed open or attachment at a time, across its SQLite call.
std::mutex gHandOverMutex;

class RegistryLock {
 public:
  RegistryLock() { sqlite3_mutex_enter(gRegistry.mutex); }
  ~RegistryLock() { sqlite3_mutex_leave(gRegistry.mutex); }
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;
};

KeyEntry* makeEntry(const char* path, int32_t baseOffset, const void* key, int32_t keyLength) {
  if (path == nullptr || key == nullptr || keyLength <= 0) return nullptr;
  auto* entry = static_cast<KeyEntry*>(sqlite3_malloc(sizeof(KeyEntry)));
  if (entry == nullptr) return nullptr;
  std::memset(entry, 0, sizeof(*entry));
  size_t pathBytes = std::strlen(path) + 1;
  entry->path = static_cast<char*>(sqlite3_malloc(static_cast<int>(pathBytes)));
  entry->key = static_cast<unsigned char*>(sqlite3_malloc(keyLength));
  if (entry->path == nullptr || entry->key == nullptr) {
    sqlite3_free(entry->path);
    sqlite3_free(entry->key);
    sqlite3_free(entry);
    return nullptr;
  }
  std::memcpy(entry->path, path, pathBytes);
  std::memcpy(entry->key, key, static_cast<size_t>(keyLength));
  entry->keyLength = keyLength;
  entry->baseOffset = baseOffset;
  return entry;
}

}  // namespace

int keyRegistryInit() {
  if (gRegistry.map != nullptr) return SQLITE_OK;
  sqlite3_mutex* mutex = sqlite3_mutex_alloc(SQLITE_MUTEX_FAST);
  KeyMap* map = new (std::nothrow) KeyMap();
  if (mutex == nullptr || map == nullptr) {
    sqlite3_mutex_free(mutex);
    delete map;
    return SQLITE_NOMEM;
  }
  gRegistry.mutex = mutex;
  gRegistry.map = map;
  return SQLITE_OK;
}

bool keyRegistryAdd(const char* path, int32_t baseOffset, const void* key, int32_t keyLength) {
  if (gRegistry.map == nullptr) return false;
  KeyEntry* entry = makeEntry(path, baseOffset, key, keyLength);
  if (entry == nullptr) return false;
  bool entered = false;
  {
    RegistryLock lock;
    try {
      entered = gRegistry.map->emplace(entry->path, entry).second;
    } catch (const std::bad_alloc&) {
      entered = false;
    }
  }
  if (!entered) freeKeyEntry(entry);
  return entered;
}

bool keyRegistryContains(const char* path) {
  if (gRegistry.map == nullptr || path == nullptr) return false;
  RegistryLock lock;
  return gRegistry.map->count(path) != 0;
}

KeyEntry* keyRegistryFind(const char* path) {
  if (gRegistry.map == nullptr || path == nullptr) return nullptr;
  RegistryLock lock;
  auto it = gRegistry.map->find(path);
  return it == gRegistry.map->end() ? nullptr : it->second;
}

KeyEntry* keyRegistryTake(const char* path) {
  if (gRegistry.map == nullptr || path == nullptr) return nullptr;
  RegistryLock lock;
  auto it = gRegistry.map->find(path);
  if (it == gRegistry.map->end()) return nullptr;
  KeyEntry* entry = it->second;
  gRegistry.map->erase(it);
  return entry;
}

void keyRegistryRemove(const char* path) { freeKeyEntry(keyRegistryTake(path)); }

bool keyRegistryTakeKey(const char* path, DeviceVfsKey* key) {
  KeyEntry* entry = keyRegistryTake(path);
  if (entry == nullptr) return false;
  key->baseOffset = entry->baseOffset;
  key->key = entry->key;
  key->keyLength = entry->keyLength;
  // The key buffer now belongs to the adapter; the path copy holds nothing secret.
  sqlite3_free(entry->path);
  sqlite3_free(entry);
  return true;
}

void freeKeyEntry(KeyEntry* entry) {
  if (entry == nullptr) return;
  wipeBytes(entry->key, entry->keyLength);
  sqlite3_free(entry->key);
  sqlite3_free(entry->path);
  sqlite3_free(entry);
}

void keyRegistryBeginHandOver() { gHandOverMutex.lock(); }
void keyRegistryEndHandOver() { gHandOverMutex.unlock(); }

void keyRegistryClear() {
  if (gRegistry.map != nullptr) {
    for (auto& item : *gRegistry.map) freeKeyEntry(item.second);
    delete gRegistry.map;
    gRegistry.map = nullptr;
  }
  sqlite3_mutex_free(gRegistry.mutex);
  gRegistry.mutex = nullptr;
}
