#include "service/KeyRegistry.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

unsigned char foldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Hash and equality of zero-terminated paths, both ignoring ASCII letter case.
struct PathHash {
  size_t operator()(const char* s) const {
    size_t h = 0;
    for (; *s != '\0'; ++s) h = (h << 3) ^ h ^ foldAscii(static_cast<unsigned char>(*s));
    return h;
  }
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

void wipe(void* bytes, int32_t length) {
  if (bytes == nullptr || length <= 0) return;
  // A volatile store cannot be dropped as a dead store before the free.
  volatile unsigned char* p = static_cast<volatile unsigned char*>(bytes);
  for (int32_t i = 0; i < length; ++i) p[i] = 0;
}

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

void keyRegistryAdd(const char* path, int32_t baseOffset, const void* key, int32_t keyLength) {
  if (gRegistry.map == nullptr) return;
  KeyEntry* entry = makeEntry(path, baseOffset, key, keyLength);
  if (entry == nullptr) return;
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

void freeKeyEntry(KeyEntry* entry) {
  if (entry == nullptr) return;
  wipe(entry->key, entry->keyLength);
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
