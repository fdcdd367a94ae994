// The wal-index of the device file-system adapter, in heap memory of this process.
//
// SQLite keeps the index of a write-ahead log in "shared memory" that every connection to the
// database maps. Here that memory is a list of heap regions hung on the database's inode record,
// so all connections of this process share it and no file or mapping is made beside the
// database. The locks of the index are bit masks per connection, checked against the other
// connections of the node; no file lock is taken. The consequence: only connections of this
// process may use a database in write-ahead-log mode at the same time.
//
// Locking: the global mutex guards a node's creation, reference count and destruction; the
// node's own mutex guards its regions and the lock masks of its connections.
#include <atomic>
#include <cstring>

#include "service/vfs/UnixVfs.h"

// One per inode record that has a wal-index.
struct UnixShmNode {
  UnixInodeInfo* pInode;
  sqlite3_mutex* mutex;
  int szRegion;
  int nRegion;
  char** apRegion;
  int nRef;         // connections using the node
  UnixShm* pFirst;  // its connections
};

// One per file record that uses the wal-index.
struct UnixShm {
  UnixShmNode* pShmNode;
  UnixShm* pNext;
  unsigned char hasMutex;
  uint16_t sharedMask;
  uint16_t exclMask;
};

namespace {

std::atomic<int> gLiveNodes{0};

class NodeLock {
 public:
  explicit NodeLock(UnixShmNode* node) : node_(node) { sqlite3_mutex_enter(node_->mutex); }
  ~NodeLock() { sqlite3_mutex_leave(node_->mutex); }
  NodeLock(const NodeLock&) = delete;
  NodeLock& operator=(const NodeLock&) = delete;

 private:
  UnixShmNode* node_;
};

int unixOpenSharedMemory(UnixFile* file) {
  auto* shm = static_cast<UnixShm*>(sqlite3_malloc(sizeof(UnixShm)));
  if (shm == nullptr) return SQLITE_NOMEM;
  std::memset(shm, 0, sizeof(*shm));
  unixEnterMutex();
  UnixInodeInfo* inode = file->pInode;
  UnixShmNode* node = inode->pShmNode;
  if (node == nullptr) {
    node = static_cast<UnixShmNode*>(sqlite3_malloc(sizeof(UnixShmNode)));
    if (node == nullptr) {
      unixLeaveMutex();
      sqlite3_free(shm);
      return SQLITE_NOMEM;
    }
    std::memset(node, 0, sizeof(*node));
    node->pInode = inode;
    inode->pShmNode = node;
    gLiveNodes.fetch_add(1);
    node->mutex = sqlite3_mutex_alloc(SQLITE_MUTEX_FAST);
    if (node->mutex == nullptr) {
      unixShmPurge(file);
      unixLeaveMutex();
      sqlite3_free(shm);
      return SQLITE_NOMEM;
    }
  }
  shm->pShmNode = node;
  node->nRef++;
  file->pShm = shm;
  unixLeaveMutex();
  NodeLock lock(node);
  shm->pNext = node->pFirst;
  node->pFirst = shm;
  return SQLITE_OK;
}

}  // namespace

void unixShmPurge(UnixFile* file) {
  UnixShmNode* node = file->pInode != nullptr ? file->pInode->pShmNode : nullptr;
  if (node == nullptr || node->nRef != 0) return;
  for (int i = 0; i < node->nRegion; ++i) sqlite3_free(node->apRegion[i]);
  sqlite3_free(node->apRegion);
  sqlite3_mutex_free(node->mutex);
  file->pInode->pShmNode = nullptr;
  sqlite3_free(node);
  gLiveNodes.fetch_sub(1);
}

int unixShmMap(sqlite3_file* id, int region, int regionSize, int extend, void volatile** out) {
  auto* file = reinterpret_cast<UnixFile*>(id);
  *out = nullptr;
  if (file->pInode == nullptr) return SQLITE_IOERR_SHMOPEN;
  if (file->pShm == nullptr) {
    int rc = unixOpenSharedMemory(file);
    if (rc != SQLITE_OK) return rc;
  }
  UnixShmNode* node = file->pShm->pShmNode;
  NodeLock lock(node);
  // Regions are made whether or not the caller asked to extend, so a mapping is never refused.
  (void)extend;
  if (region >= node->nRegion) {
    node->szRegion = regionSize;
    auto** regions = static_cast<char**>(
        sqlite3_realloc(node->apRegion, static_cast<int>((region + 1) * sizeof(char*))));
    if (regions == nullptr) return SQLITE_IOERR_NOMEM;
    node->apRegion = regions;
    while (node->nRegion <= region) {
      auto* memory = static_cast<char*>(sqlite3_malloc(regionSize));
      if (memory == nullptr) return SQLITE_IOERR;
      std::memset(memory, 0, static_cast<size_t>(regionSize));
      node->apRegion[node->nRegion++] = memory;
    }
  }
  *out = node->apRegion[region];
  return SQLITE_OK;
}

int unixShmLock(sqlite3_file* id, int first, int count, int flags) {
  // Locks of the wal-index order the writes of the log and of the database by checkpoints.
  cryptFilesMayHaveChanged();
  auto* file = reinterpret_cast<UnixFile*>(id);
  UnixShm* self = file->pShm;
  if (self == nullptr || first < 0 || count < 1 || first + count > SQLITE_SHM_NLOCK) {
    return SQLITE_IOERR_SHMLOCK;
  }
  UnixShmNode* node = self->pShmNode;
  auto mask = static_cast<uint16_t>((1u << (first + count)) - (1u << first));
  NodeLock lock(node);
  if ((flags & SQLITE_SHM_UNLOCK) != 0) {
    self->sharedMask = static_cast<uint16_t>(self->sharedMask & ~mask);
    self->exclMask = static_cast<uint16_t>(self->exclMask & ~mask);
    return SQLITE_OK;
  }
  bool shared = (flags & SQLITE_SHM_SHARED) != 0;
  for (UnixShm* other = node->pFirst; other != nullptr; other = other->pNext) {
    if (other == self) continue;
    uint16_t held =
        shared ? other->exclMask : static_cast<uint16_t>(other->exclMask | other->sharedMask);
    if ((held & mask) != 0) return SQLITE_BUSY;
  }
  if (shared) {
    self->sharedMask |= mask;
  } else {
    self->exclMask |= mask;
  }
  return SQLITE_OK;
}

void unixShmBarrier(sqlite3_file*) {
  unixEnterMutex();
  unixLeaveMutex();
}

int unixShmUnmap(sqlite3_file* id, int deleteFlag) {
  auto* file = reinterpret_cast<UnixFile*>(id);
  UnixShm* self = file->pShm;
  (void)deleteFlag;  // there is no file to delete
  if (self == nullptr) return SQLITE_OK;
  UnixShmNode* node = self->pShmNode;
  {
    NodeLock lock(node);
    for (UnixShm** link = &node->pFirst; *link != nullptr; link = &(*link)->pNext) {
      if (*link == self) {
        *link = self->pNext;
        break;
      }
    }
  }
  sqlite3_free(self);
  file->pShm = nullptr;
  unixEnterMutex();
  if (--node->nRef == 0) unixShmPurge(file);
  unixLeaveMutex();
  return SQLITE_OK;
}

int unixLiveShmNodes() { return gLiveNodes.load(); }
