// The device file-system adapter: SQLite's OS interface for files on the device's media.
//
// Behaviour follows the classic unix file system of SQLite with these differences:
//  - only paths on a mounted media partition open, with a mount test before and after the open;
//  - a file's identity is (device number, its path with letter case folded), so paths that
//    differ only in case name one file, as on the media's file system;
//  - a file for whose path the key source (handed over at registration) has a key is read and
//    written through the encrypted file I/O (CryptFile.h), and its journals and write-ahead log
//    take its key;
//  - the wal-index lives in heap memory of this process (UnixShm.cpp).
//
// POSIX advisory locks belong to a process and a file, not to a descriptor: closing any
// descriptor of a file drops all of the process's locks on it. So every file record of one file
// shares one inode record that tracks the locks the process holds, and a descriptor closed while
// other records still hold locks is parked on the inode record and closed when the last lock
// goes.
//
// Every file operation on a device path goes through platform/DevicePath, which maps it under
// DEVICE_ROOT on a host.
#include "service/vfs/UnixVfs.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/Clock.h"
#include "platform/DevicePath.h"
#include "platform/Media.h"
#include "service/vfs/CryptFile.h"
#include "service/vfs/DeviceVfs.h"
#include "util/Log.h"

namespace {

constexpr int kMaxPathname = 512;

// Byte ranges of the database locks.
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kReservedByte = kPendingByte + 1;
constexpr off_t kSharedFirst = kPendingByte + 2;
constexpr off_t kSharedSize = 510;

constexpr int kStepBytes = 1024;  // growth step of the size hint

// ---------------------------------------------------------------------------------------------
// Global state.
//
// The inode list is guarded by the global mutex. The list of open keyed main databases has its
// own mutex, taken after the global one when both are needed.

UnixInodeInfo* gInodeList = nullptr;

std::mutex gKeyedMutex;
UnixFile* gKeyedFiles = nullptr;

sqlite3_mutex* globalMutex() { return sqlite3_mutex_alloc(SQLITE_MUTEX_STATIC_VFS1); }

int posixErrorToSqlite(int posixError, int ioErr) {
  switch (posixError) {
    case 0:
      return SQLITE_OK;
    case EAGAIN:
    case ETIMEDOUT:
    case EBUSY:
    case EINTR:
    case ENOLCK:
      return SQLITE_BUSY;
    case EACCES:
      // During locking, EACCES means another process holds the lock.
      if (ioErr == SQLITE_IOERR_LOCK || ioErr == SQLITE_IOERR_UNLOCK ||
          ioErr == SQLITE_IOERR_RDLOCK || ioErr == SQLITE_IOERR_CHECKRESERVEDLOCK) {
        return SQLITE_BUSY;
      }
      return SQLITE_PERM;
    case EPERM:
      return SQLITE_PERM;
    default:
      return ioErr;
  }
}

bool isLockError(int rc) { return rc != SQLITE_OK && rc != SQLITE_BUSY; }

int closeDescriptor(int fd) { return fd >= 0 ? close(fd) : 0; }

// ---------------------------------------------------------------------------------------------
// Key hand-over to companion files.

uint64_t gNextKeyedId = 1;  // guarded by gKeyedMutex

// The database whose journal this thread opened last (0: a plain one), and, while this thread
// reads a super-journal, the database being rolled back. Companion files of one rollback are
// opened on the thread that runs it.
thread_local uint64_t tJournalDb = 0;
thread_local uint64_t tSuperJournalDb = 0;

void addKeyedFile(UnixFile* file) {
  std::lock_guard<std::mutex> lock(gKeyedMutex);
  file->keyedId = gNextKeyedId++;
  file->nextKeyed = gKeyedFiles;
  gKeyedFiles = file;
  file->inKeyedList = true;
}

void removeKeyedFile(UnixFile* file) {
  if (!file->inKeyedList) return;
  std::lock_guard<std::mutex> lock(gKeyedMutex);
  for (UnixFile** link = &gKeyedFiles; *link != nullptr; link = &(*link)->nextKeyed) {
    if (*link == file) {
      *link = file->nextKeyed;
      break;
    }
  }
  file->inKeyedList = false;
  file->nextKeyed = nullptr;
}

// Requires: gKeyedMutex is held.
UnixFile* keyedFileNamed(const char* path, size_t length) {
  for (UnixFile* db = gKeyedFiles; db != nullptr; db = db->nextKeyed) {
    if (std::strlen(db->zPath) == length &&
        sqlite3_strnicmp(db->zPath, path, static_cast<int>(length)) == 0) {
      return db;
    }
  }
  return nullptr;
}

// Requires: gKeyedMutex is held.
UnixFile* keyedFileWithId(uint64_t id) {
  for (UnixFile* db = gKeyedFiles; id != 0 && db != nullptr; db = db->nextKeyed) {
    if (db->keyedId == id) return db;
  }
  return nullptr;
}

bool endsWith(const char* text, size_t length, const char* suffix) {
  size_t n = std::strlen(suffix);
  return length > n && std::strcmp(text + length - n, suffix) == 0;
}

// A rollback journal ("<db>-journal"), a child journal named by a super-journal (also
// "<db>-journal", which the library opens read-only as a super-journal) or a write-ahead log
// ("<db>-wal") of a keyed database open in this process takes that database's key. A child
// journal whose database is not open takes the key of the database whose rollback reads the
// super-journal, so that the child's super-journal name can be read. Super-journals themselves and
// the files of plain databases stay plain.
//
// Answers false when the key was due but could not be copied: the file must then not be used, as
// it would hold the database's pages in the clear.
bool handOverCompanionKey(UnixFile* file, int openType, int flags) {
  if (file->zPath == nullptr) return true;
  size_t length = std::strlen(file->zPath);
  bool readOnly = (flags & SQLITE_OPEN_READONLY) != 0;
  size_t cut = 0;
  bool childJournal = false;
  if ((openType == SQLITE_OPEN_MAIN_JOURNAL || openType == SQLITE_OPEN_SUPER_JOURNAL) &&
      endsWith(file->zPath, length, "-journal")) {
    cut = 8;
    childJournal = readOnly;
  } else if (openType == SQLITE_OPEN_WAL && endsWith(file->zPath, length, "-wal")) {
    cut = 4;
  } else if (openType == SQLITE_OPEN_SUPER_JOURNAL) {
    if (readOnly) {
      tSuperJournalDb = tJournalDb;
      file->readsSuperJournal = true;
    }
    return true;
  } else {
    return true;
  }
  std::lock_guard<std::mutex> lock(gKeyedMutex);
  UnixFile* db = keyedFileNamed(file->zPath, length - cut);
  if (db == nullptr && childJournal) db = keyedFileWithId(tSuperJournalDb);
  if (openType == SQLITE_OPEN_MAIN_JOURNAL) tJournalDb = db != nullptr ? db->keyedId : 0;
  if (db == nullptr) return true;
  unixCopyFileKey(db, file);
  return file->key != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Inode records. Requires for all: the global mutex is held.

void closePendingFds(UnixFile* file) {
  UnixInodeInfo* inode = file->pInode;
  UnixUnusedFd* next;
  for (UnixUnusedFd* p = inode->pUnused; p != nullptr; p = next) {
    next = p->next;
    if (closeDescriptor(p->fd) != 0) file->lastErrno = errno;
    sqlite3_free(p);
  }
  inode->pUnused = nullptr;
}

void releaseInodeInfo(UnixFile* file) {
  UnixInodeInfo* inode = file->pInode;
  if (inode == nullptr) return;
  if (--inode->nRef == 0) {
    closePendingFds(file);
    if (inode->pPrev != nullptr) {
      inode->pPrev->pNext = inode->pNext;
    } else {
      gInodeList = inode->pNext;
    }
    if (inode->pNext != nullptr) inode->pNext->pPrev = inode->pPrev;
    sqlite3_free(inode->zPath);
    sqlite3_free(inode);
  }
  file->pInode = nullptr;
}

UnixInodeInfo* findInodeById(const UnixFileId& id, const char* path) {
  for (UnixInodeInfo* p = gInodeList; p != nullptr; p = p->pNext) {
    if (p->fileId.device == id.device && p->fileId.pathHash == id.pathHash &&
        sqlite3_stricmp(p->zPath, path) == 0) {
      return p;
    }
  }
  return nullptr;
}

int findInodeInfo(UnixFile* file, UnixInodeInfo** out) {
  struct stat st;
  if (fstat(file->h, &st) != 0) {
    file->lastErrno = errno;
    return errno == EOVERFLOW ? SQLITE_NOLFS : SQLITE_IOERR;
  }
  const char* path = file->zPath != nullptr ? file->zPath : "";
  UnixFileId id{static_cast<uint64_t>(st.st_dev), unixPathHash(path)};
  UnixInodeInfo* inode = findInodeById(id, path);
  if (inode != nullptr) {
    ++inode->nRef;
  } else {
    inode = static_cast<UnixInodeInfo*>(sqlite3_malloc(sizeof(UnixInodeInfo)));
    if (inode == nullptr) return SQLITE_NOMEM;
    std::memset(inode, 0, sizeof(*inode));
    inode->zPath = sqlite3_mprintf("%s", path);
    if (inode->zPath == nullptr) {
      sqlite3_free(inode);
      return SQLITE_NOMEM;
    }
    inode->fileId = id;
    inode->nRef = 1;
    inode->pNext = gInodeList;
    if (gInodeList != nullptr) gInodeList->pPrev = inode;
    gInodeList = inode;
  }
  *out = inode;
  return SQLITE_OK;
}

// A parked descriptor of the same file opened with the same flags, taken off its list.
UnixUnusedFd* findReusableFd(const char* path, int flags) {
  struct stat st;
  if (platform::deviceStat(path, &st) != 0) return nullptr;
  UnixFileId id{static_cast<uint64_t>(st.st_dev), unixPathHash(path)};
  UnixUnusedFd* found = nullptr;
  unixEnterMutex();
  if (UnixInodeInfo* inode = findInodeById(id, path)) {
    UnixUnusedFd** link = &inode->pUnused;
    while (*link != nullptr && (*link)->flags != flags) link = &(*link)->next;
    found = *link;
    if (found != nullptr) *link = found->next;
  }
  unixLeaveMutex();
  return found;
}

// ---------------------------------------------------------------------------------------------
// Closing.

int closeUnixFile(sqlite3_file* id) {
  auto* file = reinterpret_cast<UnixFile*>(id);
  int rc = SQLITE_OK;
  if (file->dirfd >= 0) {
    if (closeDescriptor(file->dirfd) != 0) {
      file->lastErrno = errno;
      rc = SQLITE_IOERR_DIR_CLOSE;
    }
    file->dirfd = -1;
  }
  if (file->h >= 0) {
    if (closeDescriptor(file->h) != 0) {
      file->lastErrno = errno;
      rc = SQLITE_IOERR_CLOSE;
    }
    file->h = -1;
  }
  removeKeyedFile(file);
  if (file->readsSuperJournal) tSuperJournalDb = 0;
  sqlite3_free(file->pUnused);
  cryptFileClose(&file->crypt);
  wipeBytes(file->key, file->keyLength);
  sqlite3_free(file->key);
  std::memset(file, 0, sizeof(*file));
  file->h = -1;
  file->dirfd = -1;
  return rc;
}

// ---------------------------------------------------------------------------------------------
// Reading and writing.

int64_t logicalSize(UnixFile* file);

// Whether `count` bytes at logical `offset` of a keyed file lie within its layout's signed 32-bit
// physical positions, with room for the last block and its tail byte when they are written. A
// larger offset must not be cut to 32 bits: it would land on another page.
bool withinKeyedLayout(const UnixFile* file, sqlite3_int64 offset, int count, bool writing) {
  sqlite3_int64 end = static_cast<sqlite3_int64>(file->baseOffset) + offset + count;
  if (writing) end += kCryptBlockSize;
  return offset >= 0 && count >= 0 && end <= INT32_MAX;
}

// The I/O state of a keyed file, made at its first use; null (with lastErrno) when it cannot be.
CryptFile* cryptStateOf(UnixFile* file) {
  if (file->crypt.cipher == nullptr &&
      cryptFileOpen(&file->crypt, file->h, file->baseOffset, file->key, file->keyLength, nullptr) !=
          kCryptOk) {
    file->lastErrno = ENOMEM;
    return nullptr;
  }
  return &file->crypt;
}

// Answers the number of bytes read, or -1 with lastErrno set.
int seekAndRead(UnixFile* file, sqlite3_int64 offset, void* buffer, int count) {
  if (file->key != nullptr) {
    if (!withinKeyedLayout(file, offset, count, false)) {
      file->lastErrno = EOVERFLOW;
      return -1;
    }
    CryptFile* crypt = cryptStateOf(file);
    if (crypt == nullptr) return -1;
    int32_t got = 0;
    int rc = cryptFileRead(crypt, static_cast<unsigned char*>(buffer), count,
                           static_cast<int32_t>(offset), &got);
    if (rc == kCryptBadLayout) {
      // A read that begins at or past the end finds nothing, as in a plain file: the library
      // reads the change counter of a database that may still be empty.
      int error = errno;
      int64_t size = logicalSize(file);
      if (size >= 0 && offset >= size) return 0;
      errno = error;
    }
    if (rc != kCryptOk) {
      file->lastErrno = errno;
      return -1;
    }
    return got;
  }
  ssize_t got;
  do {
    got = pread(file->h, buffer, static_cast<size_t>(count), offset);
  } while (got < 0 && errno == EINTR);
  if (got < 0) file->lastErrno = errno;
  return static_cast<int>(got);
}

// Requires: a keyed file's range lies within its layout (withinKeyedLayout).
int seekAndWrite(UnixFile* file, sqlite3_int64 offset, const void* data, int count) {
  if (file->key != nullptr) {
    CryptFile* crypt = cryptStateOf(file);
    if (crypt == nullptr) return -1;
    int rc = cryptFileWrite(crypt, static_cast<const unsigned char*>(data), count,
                            static_cast<int32_t>(offset));
    if (rc != kCryptOk) {
      file->lastErrno = errno;
      return -1;
    }
    return count;
  }
  ssize_t done;
  do {
    done = pwrite(file->h, data, static_cast<size_t>(count), offset);
  } while (done < 0 && errno == EINTR);
  if (done < 0) file->lastErrno = errno;
  return static_cast<int>(done);
}

int unixRead(sqlite3_file* id, void* buffer, int amount, sqlite3_int64 offset) {
  auto* file = reinterpret_cast<UnixFile*>(id);
  int got = seekAndRead(file, offset, buffer, amount);
  if (got == amount) return SQLITE_OK;
  if (got < 0) return SQLITE_IOERR_READ;
  file->lastErrno = 0;
  std::memset(static_cast<char*>(buffer) + got, 0, static_cast<size_t>(amount - got));
  return SQLITE_IOERR_SHORT_READ;
}

int unixWrite(sqlite3_file* id, const void* data, int amount, sqlite3_int64 offset) {
  auto* file = reinterpret_cast<UnixFile*>(id);
  // A keyed file cannot grow beyond its layout's positions: the disk is full for it.
  if (file->key != nullptr && !withinKeyedLayout(file, offset, amount, true)) {
    file->lastErrno = 0;
    return SQLITE_FULL;
  }
  int wrote = 0;
  const char* p = static_cast<const char*>(data);
  while (amount > 0 && (wrote = seekAndWrite(file, offset, p, amount)) > 0) {
    amount -= wrote;
    offset += wrote;
    p += wrote;
  }
  if (amount > 0) {
    if (wrote < 0) return SQLITE_IOERR_WRITE;
    file->lastErrno = 0;
    return SQLITE_FULL;
  }
  return SQLITE_OK;
}

// The size SQLite sees: the logical size of a keyed file. -1 with lastErrno on failure.
int64_t logicalSize(UnixFile* file) {
  if (file->key != nullptr) {
    CryptFile* crypt = cryptStateOf(file);
    int64_t size = 0;
    if (crypt == nullptr) return -1;
    if (cryptFileLogicalSize(crypt, &size) != kCryptOk) {
      file->lastErrno = errno;
      return -1;
    }
    return size;
  }
  off_t end = lseek(file->h, 0, SEEK_END);
  if (end < 0) {
    file->lastErrno = errno;
    return -1;
  }
  return end;
}

int unixFileSize(sqlite3_file* id, sqlite3_int64* size) {
  auto* file = reinterpret_cast<UnixFile*>(id);
  int64_t n = logicalSize(file);
  if (n < 0) {
    *size = 0;
    return SQLITE_IOERR_FSTAT;
  }
  // A one-byte file is reported empty: some file systems write a byte into new files.
  *size = n == 1 ? 0 : n;
  return SQLITE_OK;
}

int unixTruncate(sqlite3_file* id, sqlite3_int64 size) {
  auto* file = reinterpret_cast<UnixFile*>(id);
  if (file->szChunk > 0) size = ((size + file->szChunk - 1) / file->szChunk) * file->szChunk;
  if (file->key != nullptr) {
    CryptFile* crypt = cryptStateOf(file);
    if (crypt == nullptr || size > INT32_MAX ||
        cryptFileTruncate(crypt, static_cast<int32_t>(size)) != kCryptOk) {
      file->lastErrno = errno;
      return SQLITE_IOERR_TRUNCATE;
    }
    return SQLITE_OK;
  }
  if (ftruncate(file->h, size) != 0) {
    file->lastErrno = errno;
    return SQLITE_IOERR_TRUNCATE;
  }
  return SQLITE_OK;
}

int unixSync(sqlite3_file* id, int flags) {
  auto* file = reinterpret_cast<UnixFile*>(id);
  bool dataOnly = (flags & SQLITE_SYNC_DATAONLY) != 0;
  if ((dataOnly ? fdatasync(file->h) : fsync(file->h)) != 0) {
    file->lastErrno = errno;
    return SQLITE_IOERR_FSYNC;
  }
  // The directory of a newly created journal is synced once, so that the journal's name is on
  // the disk before the database is changed.
  if (file->dirfd >= 0) {
    (void)fsync(file->dirfd);
    if (close(file->dirfd) == 0) {
      file->dirfd = -1;
    } else {
      file->lastErrno = errno;
      return SQLITE_IOERR_DIR_CLOSE;
    }
  }
  return SQLITE_OK;
}

// Grows the file to the size SQLite announces, in steps of the chunk size; only when a chunk
// size was set.
int fcntlSizeHint(UnixFile* file, sqlite3_int64 wanted) {
  if (file->szChunk <= 0) return SQLITE_OK;
  sqlite3_int64 target = ((wanted + file->szChunk - 1) / file->szChunk) * file->szChunk;
  int64_t current = logicalSize(file);
  if (current < 0) return SQLITE_IOERR_FSTAT;
  if (target <= current) return SQLITE_OK;
  if (file->key != nullptr) {
    // A keyed file grows through the encrypted write so that its layout stays whole.
    if (!withinKeyedLayout(file, target - 1, 1, true)) return SQLITE_FULL;
    return seekAndWrite(file, target - 1, "", 1) == 1 ? SQLITE_OK : SQLITE_IOERR_WRITE;
  }
  if (ftruncate(file->h, target) != 0) {
    file->lastErrno = errno;
    return SQLITE_IOERR_TRUNCATE;
  }
  sqlite3_int64 at = ((current + 2 * kStepBytes - 1) / kStepBytes) * kStepBytes - 1;
  for (; at < target; at += kStepBytes) {
    if (seekAndWrite(file, at, "", 1) != 1) return SQLITE_IOERR_WRITE;
  }
  return SQLITE_OK;
}

int unixFileControl(sqlite3_file* id, int op, void* arg) {
  auto* file = reinterpret_cast<UnixFile*>(id);
  switch (op) {
    case SQLITE_FCNTL_LOCKSTATE:
      *static_cast<int*>(arg) = file->eFileLock;
      return SQLITE_OK;
    case SQLITE_FCNTL_LAST_ERRNO:
      *static_cast<int*>(arg) = file->lastErrno;
      return SQLITE_OK;
    case SQLITE_FCNTL_SIZE_HINT:
      return fcntlSizeHint(file, *static_cast<sqlite3_int64*>(arg));
    case SQLITE_FCNTL_CHUNK_SIZE:
      file->szChunk = *static_cast<int*>(arg);
      return SQLITE_OK;
    default:
      // The library asks many optional questions (pragmas, busy handlers, ...); "not handled"
      // lets it carry on with its defaults.
      return SQLITE_NOTFOUND;
  }
}

int unixSectorSize(sqlite3_file*) { return 512; }
int unixDeviceCharacteristics(sqlite3_file*) { return 0; }

// ---------------------------------------------------------------------------------------------
// POSIX advisory locking.

int setLock(int fd, short type, off_t start, off_t length) {
  struct flock lock;
  std::memset(&lock, 0, sizeof(lock));
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return fcntl(fd, F_SETLK, &lock);
}

int unixCheckReservedLock(sqlite3_file* id, int* result) {
  auto* file = reinterpret_cast<UnixFile*>(id);
  int rc = SQLITE_OK;
  int reserved = 0;
  unixEnterMutex();
  if (file->pInode->eFileLock > SQLITE_LOCK_SHARED) reserved = 1;
  if (reserved == 0) {
    struct flock lock;
    std::memset(&lock, 0, sizeof(lock));
    lock.l_whence = SEEK_SET;
    lock.l_start = kReservedByte;
    lock.l_len = 1;
    lock.l_type = F_WRLCK;
    if (fcntl(file->h, F_GETLK, &lock) == -1) {
      file->lastErrno = errno;
      rc = SQLITE_IOERR_CHECKRESERVEDLOCK;
    } else if (lock.l_type != F_UNLCK) {
      reserved = 1;
    }
  }
  unixLeaveMutex();
  *result = reserved;
  return rc;
}

// Lock levels rise SHARED -> RESERVED -> (PENDING) -> EXCLUSIVE. PENDING is only ever taken on
// the way to EXCLUSIVE. The inode record knows the strongest lock this process holds, so that
// records of one process coordinate without the kernel (which would not see them as distinct).
int unixLock(sqlite3_file* id, int level) {
  cryptFilesMayHaveChanged();
  auto* file = reinterpret_cast<UnixFile*>(id);
  if (file->eFileLock >= level) return SQLITE_OK;
  int rc = SQLITE_OK;
  unixEnterMutex();
  UnixInodeInfo* inode = file->pInode;
  if (file->eFileLock != inode->eFileLock &&
      (inode->eFileLock >= SQLITE_LOCK_PENDING || level > SQLITE_LOCK_SHARED)) {
    rc = SQLITE_BUSY;
    goto done;
  }
  // Another record of this process already holds SHARED or RESERVED: share it.
  if (level == SQLITE_LOCK_SHARED &&
      (inode->eFileLock == SQLITE_LOCK_SHARED || inode->eFileLock == SQLITE_LOCK_RESERVED)) {
    file->eFileLock = SQLITE_LOCK_SHARED;
    inode->nShared++;
    inode->nLock++;
    goto done;
  }
  // PENDING first, so that no new SHARED lock begins while this one is taken.
  if (level == SQLITE_LOCK_SHARED ||
      (level == SQLITE_LOCK_EXCLUSIVE && file->eFileLock < SQLITE_LOCK_PENDING)) {
    if (setLock(file->h, level == SQLITE_LOCK_SHARED ? F_RDLCK : F_WRLCK, kPendingByte, 1) != 0) {
      int error = errno;
      rc = posixErrorToSqlite(error, SQLITE_IOERR_LOCK);
      if (rc != SQLITE_BUSY) file->lastErrno = error;
      goto done;
    }
  }
  if (level == SQLITE_LOCK_SHARED) {
    int error = 0;
    if (setLock(file->h, F_RDLCK, kSharedFirst, kSharedSize) != 0) error = errno;
    if (setLock(file->h, F_UNLCK, kPendingByte, 1) != 0 && error == 0) {
      file->lastErrno = errno;
      rc = SQLITE_IOERR_UNLOCK;
      goto done;
    }
    if (error != 0) {
      rc = posixErrorToSqlite(error, SQLITE_IOERR_LOCK);
      if (isLockError(rc)) file->lastErrno = error;
    } else {
      file->eFileLock = SQLITE_LOCK_SHARED;
      inode->nLock++;
      inode->nShared = 1;
    }
  } else if (level == SQLITE_LOCK_EXCLUSIVE && inode->nShared > 1) {
    // Other records of this process still read.
    rc = SQLITE_BUSY;
  } else {
    bool exclusive = level != SQLITE_LOCK_RESERVED;
    if (setLock(file->h, F_WRLCK, exclusive ? kSharedFirst : kReservedByte,
                exclusive ? kSharedSize : 1) != 0) {
      int error = errno;
      rc = posixErrorToSqlite(error, SQLITE_IOERR_LOCK);
      if (isLockError(rc)) file->lastErrno = error;
    }
  }
  if (rc == SQLITE_OK) {
    file->eFileLock = level;
    inode->eFileLock = level;
  } else if (level == SQLITE_LOCK_EXCLUSIVE) {
    file->eFileLock = SQLITE_LOCK_PENDING;
    inode->eFileLock = SQLITE_LOCK_PENDING;
  }
done:
  unixLeaveMutex();
  return rc;
}

int posixUnlock(sqlite3_file* id, int level) {
  cryptFilesMayHaveChanged();
  auto* file = reinterpret_cast<UnixFile*>(id);
  if (file->eFileLock <= level) return SQLITE_OK;
  int rc = SQLITE_OK;
  unixEnterMutex();
  UnixInodeInfo* inode = file->pInode;
  if (file->eFileLock > SQLITE_LOCK_SHARED) {
    if (level == SQLITE_LOCK_SHARED && setLock(file->h, F_RDLCK, kSharedFirst, kSharedSize) != 0) {
      int error = errno;
      rc = posixErrorToSqlite(error, SQLITE_IOERR_RDLOCK);
      if (isLockError(rc)) file->lastErrno = error;
      goto done;
    }
    if (setLock(file->h, F_UNLCK, kPendingByte, 2) != 0) {
      int error = errno;
      rc = posixErrorToSqlite(error, SQLITE_IOERR_UNLOCK);
      if (isLockError(rc)) file->lastErrno = error;
      goto done;
    }
    inode->eFileLock = SQLITE_LOCK_SHARED;
  }
  if (level == SQLITE_LOCK_NONE) {
    if (--inode->nShared == 0) {
      if (setLock(file->h, F_UNLCK, 0, 0) == 0) {
        inode->eFileLock = SQLITE_LOCK_NONE;
      } else {
        int error = errno;
        rc = posixErrorToSqlite(error, SQLITE_IOERR_UNLOCK);
        if (isLockError(rc)) file->lastErrno = error;
        inode->eFileLock = SQLITE_LOCK_NONE;
        file->eFileLock = SQLITE_LOCK_NONE;
      }
    }
    if (--inode->nLock == 0) closePendingFds(file);
  }
done:
  unixLeaveMutex();
  if (rc == SQLITE_OK) file->eFileLock = level;
  return rc;
}

int unixUnlock(sqlite3_file* id, int level) { return posixUnlock(id, level); }

int unixClose(sqlite3_file* id) {
  auto* file = reinterpret_cast<UnixFile*>(id);
  unixUnlock(id, SQLITE_LOCK_NONE);
  unixEnterMutex();
  // Closing the descriptor now would drop the locks other records of this file hold.
  if (file->pInode != nullptr && file->pInode->nLock > 0 && file->pUnused != nullptr) {
    UnixUnusedFd* parked = file->pUnused;
    parked->next = file->pInode->pUnused;
    file->pInode->pUnused = parked;
    file->h = -1;
    file->pUnused = nullptr;
  }
  releaseInodeInfo(file);
  int rc = closeUnixFile(id);
  unixLeaveMutex();
  return rc;
}

// ---------------------------------------------------------------------------------------------
// No locking.

int nolockCheckReservedLock(sqlite3_file*, int* result) {
  *result = 0;
  return SQLITE_OK;
}
int nolockLock(sqlite3_file*, int) {
  cryptFilesMayHaveChanged();
  return SQLITE_OK;
}
int nolockUnlock(sqlite3_file*, int) {
  cryptFilesMayHaveChanged();
  return SQLITE_OK;
}
int nolockClose(sqlite3_file* id) { return closeUnixFile(id); }

// ---------------------------------------------------------------------------------------------
// Dot-file locking: the lock file "<path>.lock" exists while the database is locked. Any level
// above NONE holds it; there is no shared reading across processes.

int dotlockCheckReservedLock(sqlite3_file* id, int* result) {
  auto* file = reinterpret_cast<UnixFile*>(id);
  if (file->eFileLock > SQLITE_LOCK_SHARED) {
    *result = 1;
  } else {
    *result = platform::deviceAccess(static_cast<const char*>(file->lockingContext), F_OK) == 0;
  }
  return SQLITE_OK;
}

int dotlockLock(sqlite3_file* id, int level) {
  cryptFilesMayHaveChanged();
  auto* file = reinterpret_cast<UnixFile*>(id);
  if (file->eFileLock > SQLITE_LOCK_NONE) {
    file->eFileLock = level;
    return SQLITE_OK;
  }
  int fd = platform::deviceOpen(static_cast<const char*>(file->lockingContext),
                                O_RDONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    int error = errno;
    if (error == EEXIST) return SQLITE_BUSY;
    int rc = posixErrorToSqlite(error, SQLITE_IOERR_LOCK);
    if (isLockError(rc)) file->lastErrno = error;
    return rc;
  }
  if (close(fd) != 0) file->lastErrno = errno;
  file->eFileLock = level;
  return SQLITE_OK;
}

int dotlockUnlock(sqlite3_file* id, int level) {
  cryptFilesMayHaveChanged();
  auto* file = reinterpret_cast<UnixFile*>(id);
  if (file->eFileLock == level) return SQLITE_OK;
  if (level == SQLITE_LOCK_SHARED) {
    file->eFileLock = SQLITE_LOCK_SHARED;
    return SQLITE_OK;
  }
  if (platform::deviceUnlink(static_cast<const char*>(file->lockingContext)) != 0) {
    int error = errno;
    int rc = SQLITE_OK;
    if (error != ENOENT) {
      rc = posixErrorToSqlite(error, SQLITE_IOERR_UNLOCK);
      if (isLockError(rc)) file->lastErrno = error;
    }
    return rc;
  }
  file->eFileLock = SQLITE_LOCK_NONE;
  return SQLITE_OK;
}

int dotlockClose(sqlite3_file* id) {
  auto* file = reinterpret_cast<UnixFile*>(id);
  dotlockUnlock(id, SQLITE_LOCK_NONE);
  sqlite3_free(file->lockingContext);
  file->lockingContext = nullptr;
  return closeUnixFile(id);
}

// ---------------------------------------------------------------------------------------------
// Method tables and locking styles.

const sqlite3_io_methods kPosixMethods = {2,
                                          unixClose,
                                          unixRead,
                                          unixWrite,
                                          unixTruncate,
                                          unixSync,
                                          unixFileSize,
                                          unixLock,
                                          unixUnlock,
                                          unixCheckReservedLock,
                                          unixFileControl,
                                          unixSectorSize,
                                          unixDeviceCharacteristics,
                                          unixShmMap,
                                          unixShmLock,
                                          unixShmBarrier,
                                          unixShmUnmap,
                                          nullptr,
                                          nullptr};

const sqlite3_io_methods kNolockMethods = {1,
                                           nolockClose,
                                           unixRead,
                                           unixWrite,
                                           unixTruncate,
                                           unixSync,
                                           unixFileSize,
                                           nolockLock,
                                           nolockUnlock,
                                           nolockCheckReservedLock,
                                           unixFileControl,
                                           unixSectorSize,
                                           unixDeviceCharacteristics,
                                           unixShmMap,
                                           unixShmLock,
                                           unixShmBarrier,
                                           unixShmUnmap,
                                           nullptr,
                                           nullptr};

const sqlite3_io_methods kDotlockMethods = {1,
                                            dotlockClose,
                                            unixRead,
                                            unixWrite,
                                            unixTruncate,
                                            unixSync,
                                            unixFileSize,
                                            dotlockLock,
                                            dotlockUnlock,
                                            dotlockCheckReservedLock,
                                            unixFileControl,
                                            unixSectorSize,
                                            unixDeviceCharacteristics,
                                            unixShmMap,
                                            unixShmLock,
                                            unixShmBarrier,
                                            unixShmUnmap,
                                            nullptr,
                                            nullptr};

// The application data of each file system: the methods of its main database files.
struct LockingStyle {
  const sqlite3_io_methods* methods;
};
const LockingStyle kPosixStyle{&kPosixMethods};
const LockingStyle kNolockStyle{&kNolockMethods};
const LockingStyle kDotlockStyle{&kDotlockMethods};

// ---------------------------------------------------------------------------------------------
// Opening.
//
// unixOpen runs in steps: the path test (on a media partition, one name per file, mounted; the
// volume's identity is noted), the key pick-up, the descriptor record or temporary name, the
// creation mode, the open itself (with the read-only fallback and the second half of the mount
// test), and filling in the file record.

// The key source every open asks; set by deviceVfsRegister before any connection opens.
DeviceVfsKeySource gKeySource = nullptr;

// A key taken for one open. Wiped and freed at the end of the open unless the file record
// adopted it.
class OpenKey {
 public:
  OpenKey() = default;
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  ~OpenKey() {
    wipeBytes(key_.key, key_.keyLength);
    sqlite3_free(key_.key);
  }

  // Asks the key source once; the entry leaves it whether or not this open succeeds.
  void take(const char* path) {
    if (path != nullptr && gKeySource != nullptr) gKeySource(path, &key_);
  }
  bool present() const { return key_.key != nullptr; }
  int32_t length() const { return key_.keyLength; }

  // The file record takes the buffer itself: the key is never copied on the way in.
  void adoptInto(UnixFile* file) {
    file->key = key_.key;
    file->keyLength = key_.keyLength;
    file->baseOffset = key_.baseOffset;
    key_ = DeviceVfsKey{0, nullptr, 0};
  }

 private:
  DeviceVfsKey key_{0, nullptr, 0};
};

// Whether a component after the first slash is empty, "." or "..". Such a name reaches a file
// that also has a plain name, and would give it a second inode record (and a second set of
// locks) beside that name's.
bool hasAliasComponent(const char* path) {
  const char* p = path;
  if (*p == '/') ++p;
  while (true) {
    const char* end = std::strchr(p, '/');
    size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    if (n == 0 || (n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return true;
    if (end == nullptr) return false;
    p = end + 1;
  }
}

// The mount test's first half: whether the partition is mounted, with its identity.
bool mountedBefore(const char* root, platform::VolumeIdentity* identity) {
  int answer = platform::ismount(root, identity);
  if (answer == 1) return true;
  logMessage(3, "ismount returns %d with errno %d!", answer, errno);
  return false;
}

// The mount test's second half, after the descriptor was made: the partition is still mounted
// and is the same volume. A file this open created stays when it is not: after a remount its path
// names another volume's file.
bool stillMounted(const char* root, const platform::VolumeIdentity& before) {
  platform::VolumeIdentity after{};
  int answer = platform::ismount(root, &after);
  if (answer != 1) {
    logMessage(3, "ismount returns %d with errno %d!", answer, errno);
    return false;
  }
  if (before.device != after.device || before.inode != after.inode) {
    logMessage(3, "Remounted!");
    return false;
  }
  return true;
}

int openLogged(const char* path, int flags, mode_t mode) {
  int fd = platform::deviceOpen(path, flags, mode);
  if (fd < 0) logMessage(3, "open fails with errno %d!", errno);
  return fd;
}

// Step 1: the path is on a media partition, names its file one way only, and the partition is
// mounted; `before` receives the volume's identity.
int checkOpenPath(const char* path, platform::VolumeIdentity* before) {
  logMessage(3, "sqlite_os_unix: zpath %s", path);
  const char* root = unixMediaRoot(path);
  if (root == nullptr || hasAliasComponent(path)) {
    logMessage(3, "sqlite_os_unix: bad partition");
    return SQLITE_IOERR;
  }
  if (platform::ismount(root, before) != 1) {
    logMessage(3, "sqlite_os_unix: partition not mounted");
    return SQLITE_IOERR;
  }
  return SQLITE_OK;
}

// Step 4: journals and logs get the permissions of their database.
int creationMode(int type, bool isDelete, const char* name, mode_t* mode) {
  *mode = 0644;
  if (isDelete) {
    *mode = 0600;
  } else if (type == SQLITE_OPEN_MAIN_JOURNAL || type == SQLITE_OPEN_WAL) {
    char db[kMaxPathname + 1];
    size_t cut = type == SQLITE_OPEN_MAIN_JOURNAL ? 8 : 4;
    size_t length = std::strlen(name);
    struct stat st;
    if (length <= cut || length - cut > kMaxPathname) return SQLITE_IOERR_FSTAT;
    std::memcpy(db, name, length - cut);
    db[length - cut] = '\0';
    if (platform::deviceStat(db, &st) != 0) return SQLITE_IOERR_FSTAT;
    *mode = st.st_mode & 0777;
  }
  return SQLITE_OK;
}

// Step 5: the open. A file that cannot be opened for writing may still be read: one read-only
// retry when the open itself failed (not for a directory, not for an exclusive creation). The
// mount test's second half then checks the descriptor. Answers the descriptor or -1; `flags`
// loses read-write and create when the retry made it.
int openDescriptor(const char* name, const char* root, const platform::VolumeIdentity& before,
                   int openFlags, mode_t mode, int* flags) {
  int fd = -1;
  if (root == nullptr) {
    // A temporary file's directory lies off the media.
    logMessage(3, "path does not specify media.");
  } else {
    fd = openLogged(name, openFlags, mode);
    int error = errno;
    bool isReadWrite = (*flags & SQLITE_OPEN_READWRITE) != 0;
    bool isExclusive = (*flags & SQLITE_OPEN_EXCLUSIVE) != 0;
    if (fd < 0 && error != EISDIR && isReadWrite && !isExclusive) {
      fd = openLogged(name, openFlags & ~(O_RDWR | O_CREAT), mode);
      if (fd >= 0) {
        *flags &= ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        *flags |= SQLITE_OPEN_READONLY;
      }
    }
    if (fd >= 0 && !stillMounted(root, before)) {
      close(fd);
      fd = -1;
    }
  }
  logMessage(3, "sqlite_os_unix: unixOpen (%s %d)", name, fd);
  return fd;
}

// Step 6: the file record. Takes the key out of `key`.
int fillInUnixFile(sqlite3_vfs* vfs, int h, int dirfd, sqlite3_file* id, const char* path,
                   bool noLock, OpenKey* key) {
  auto* file = reinterpret_cast<UnixFile*>(id);
  file->h = h;
  file->dirfd = dirfd;
  file->fileFlags = 0;
  file->zPath = path;
  if (key->present()) key->adoptInto(file);
  int rc = SQLITE_OK;
  const sqlite3_io_methods* methods =
      noLock ? &kNolockMethods : static_cast<const LockingStyle*>(vfs->pAppData)->methods;
  if (methods == &kPosixMethods) {
    unixEnterMutex();
    rc = findInodeInfo(file, &file->pInode);
    unixLeaveMutex();
  } else if (methods == &kDotlockMethods) {
    file->lockingContext = sqlite3_mprintf("%s.lock", path);
    if (file->lockingContext == nullptr) rc = SQLITE_NOMEM;
  }
  file->lastErrno = 0;
  if (rc != SQLITE_OK) {
    // SQLite does not close a file whose open failed: release everything here.
    sqlite3_free(file->lockingContext);
    file->lockingContext = nullptr;
    closeUnixFile(id);
    return rc;
  }
  file->pMethod = methods;
  return SQLITE_OK;
}

int openDirectory(const char* path, int* out) {
  char dir[kMaxPathname + 1];
  sqlite3_snprintf(sizeof(dir), dir, "%s", path);
  int i = static_cast<int>(std::strlen(dir));
  while (i > 1 && dir[i] != '/') --i;
  dir[i > 0 ? i : 1] = '\0';
  int fd = platform::deviceOpen(dir, O_RDONLY, 0);
  *out = fd;
  return fd >= 0 ? SQLITE_OK : SQLITE_CANTOPEN;
}

int getTempname(int size, char* out) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const char* candidates[] = {
      sqlite3_temp_directory, std::getenv("TMPDIR"), "/var/tmp", "/usr/tmp", "/tmp", "."};
  const char* dir = ".";
  for (const char* candidate : candidates) {
    struct stat st;
    if (candidate == nullptr) continue;
    if (platform::deviceStat(candidate, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (platform::deviceAccess(candidate, W_OK | X_OK) != 0) continue;
    dir = candidate;
    break;
  }
  if (std::strlen(dir) + 25 >= static_cast<size_t>(size)) return SQLITE_ERROR;
  do {
    sqlite3_snprintf(size - 17, out, "%s/etilqs_", dir);
    size_t j = std::strlen(out);
    unsigned char random[15];
    sqlite3_randomness(sizeof(random), random);
    for (unsigned char r : random) out[j++] = kChars[r % (sizeof(kChars) - 1)];
    out[j] = '\0';
  } while (platform::deviceAccess(out, F_OK) == 0);
  return SQLITE_OK;
}

int unixOpen(sqlite3_vfs* vfs, const char* path, sqlite3_file* id, int flags, int* outFlags) {
  auto* file = reinterpret_cast<UnixFile*>(id);
  std::memset(file, 0, sizeof(*file));
  file->h = -1;
  file->dirfd = -1;
  int type = flags & 0x0FFFFF00;
  bool isExclusive = (flags & SQLITE_OPEN_EXCLUSIVE) != 0;
  bool isDelete = (flags & SQLITE_OPEN_DELETEONCLOSE) != 0;
  bool isCreate = (flags & SQLITE_OPEN_CREATE) != 0;
  bool isReadonly = (flags & SQLITE_OPEN_READONLY) != 0;
  bool isReadWrite = (flags & SQLITE_OPEN_READWRITE) != 0;
  bool isOpenDirectory = isCreate && (type == SQLITE_OPEN_SUPER_JOURNAL ||
                                      type == SQLITE_OPEN_MAIN_JOURNAL || type == SQLITE_OPEN_WAL);

  platform::VolumeIdentity before{};
  if (path != nullptr) {
    int rc = checkOpenPath(path, &before);
    if (rc != SQLITE_OK) return rc;
  }

  // The key pick-up: the first file opened under a path with a waiting key takes it. A key of
  // another length than an AES key is refused before the file is opened.
  OpenKey key;
  key.take(path);
  if (key.present() && !aesKeyLengthIsValid(key.length())) {
    logMessage(0, "sqlite_os_unix: key length %d refused", static_cast<int>(key.length()));
    return SQLITE_CANTOPEN;
  }

  // The main database's record for deferring or reusing its descriptor; it is freed on every
  // failure below until the file record owns it.
  struct UnusedGuard {
    UnixFile* file;
    ~UnusedGuard() {
      if (file != nullptr) {
        sqlite3_free(file->pUnused);
        file->pUnused = nullptr;
      }
    }
  } unusedGuard{file};
  char tempName[kMaxPathname + 2];
  int fd = -1;
  if (type == SQLITE_OPEN_MAIN_DB) {
    UnixUnusedFd* unused = findReusableFd(path, flags);
    if (unused != nullptr) {
      fd = unused->fd;
    } else {
      unused = static_cast<UnixUnusedFd*>(sqlite3_malloc(sizeof(UnixUnusedFd)));
      if (unused == nullptr) return SQLITE_NOMEM;
    }
    file->pUnused = unused;
  } else if (path == nullptr) {
    int rc = getTempname(kMaxPathname + 1, tempName);
    if (rc != SQLITE_OK) return rc;
  }
  const char* name = path != nullptr ? path : tempName;

  mode_t mode = 0644;
  int rc = creationMode(type, isDelete, name, &mode);
  if (rc != SQLITE_OK) return rc;

  int openFlags = (isReadonly ? O_RDONLY : 0) | (isReadWrite ? O_RDWR : 0) |
                  (isCreate ? O_CREAT : 0) | (isExclusive ? (O_EXCL | O_NOFOLLOW) : 0) |
                  ((flags & SQLITE_OPEN_NOFOLLOW) != 0 ? O_NOFOLLOW : 0);
  if (fd < 0) {
    fd = openDescriptor(name, path != nullptr ? unixMediaRoot(path) : nullptr, before, openFlags,
                        mode, &flags);
    if (fd < 0) return SQLITE_CANTOPEN;
  }
  if (outFlags != nullptr) *outFlags = flags;
  if (file->pUnused != nullptr) {
    file->pUnused->fd = fd;
    file->pUnused->flags = flags;
  }
  if (isDelete) platform::deviceUnlink(name);

  int dirfd = -1;
  if (isOpenDirectory && openDirectory(name, &dirfd) != SQLITE_OK) {
    close(fd);
    return SQLITE_CANTOPEN;
  }
  file->openType = type;
  // From here the file record owns the descriptor record; fillInUnixFile releases it on failure.
  unusedGuard.file = nullptr;
  rc = fillInUnixFile(vfs, fd, dirfd, id, path, type != SQLITE_OPEN_MAIN_DB, &key);
  if (rc != SQLITE_OK) return rc;
  if (type == SQLITE_OPEN_MAIN_DB) {
    if (file->key != nullptr) addKeyedFile(file);
  } else if (!handOverCompanionKey(file, type, flags)) {
    file->pMethod->xClose(id);
    return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}

int unixDelete(sqlite3_vfs*, const char* path, int dirSync) {
  // The library tells a file that was not there (it may be gone already, a journal of a
  // rollback) from one that could not be removed.
  if (platform::deviceUnlink(path) != 0) {
    return errno == ENOENT ? SQLITE_IOERR_DELETE_NOENT : SQLITE_IOERR_DELETE;
  }
  if (dirSync) {
    int fd = -1;
    if (openDirectory(path, &fd) == SQLITE_OK) {
      int rc = SQLITE_OK;
      if (fsync(fd) != 0) rc = SQLITE_IOERR_DIR_FSYNC;
      if (close(fd) != 0 && rc == SQLITE_OK) rc = SQLITE_IOERR_DIR_CLOSE;
      return rc;
    }
  }
  return SQLITE_OK;
}

int unixAccess(sqlite3_vfs*, const char* path, int flags, int* result) {
  int mode = flags == SQLITE_ACCESS_READWRITE ? (R_OK | W_OK)
             : flags == SQLITE_ACCESS_READ    ? R_OK
                                              : F_OK;
  *result = platform::deviceAccess(path, mode) == 0;
  return SQLITE_OK;
}

int unixFullPathname(sqlite3_vfs*, const char* path, int size, char* out) {
  out[size - 1] = '\0';
  if (path[0] == '/') {
    sqlite3_snprintf(size, out, "%s", path);
  } else {
    if (platform::deviceGetcwd(out, static_cast<size_t>(size) - 1) == nullptr)
      return SQLITE_CANTOPEN;
    size_t n = std::strlen(out);
    sqlite3_snprintf(size - static_cast<int>(n), out + n, "/%s", path);
  }
  return SQLITE_OK;
}

int unixRandomness(sqlite3_vfs*, int size, char* out) {
  std::memset(out, 0, static_cast<size_t>(size));
  // The entropy device is the host's own, not a device path.
  int fd = open("/dev/urandom", O_RDONLY);
  if (fd >= 0) {
    int got = 0;
    while (got < size) {
      ssize_t n = read(fd, out + got, static_cast<size_t>(size - got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<int>(n);
    }
    close(fd);
    if (got == size) return size;
  }
  uint64_t now = platform::wallClockMs();
  pid_t pid = getpid();
  size_t n = std::min(sizeof(now), static_cast<size_t>(size));
  std::memcpy(out, &now, n);
  if (static_cast<size_t>(size) >= sizeof(now) + sizeof(pid))
    std::memcpy(out + sizeof(now), &pid, sizeof(pid));
  return size;
}

// The platform sleeps whole seconds only.
int unixSleep(sqlite3_vfs*, int microseconds) {
  int seconds = (microseconds + 999999) / 1000000;
  platform::threadSleepMs(static_cast<uint32_t>(seconds) * 1000u);
  return seconds * 1000000;
}

int unixCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) {
  // Milliseconds since the Julian day epoch.
  static const sqlite3_int64 kUnixEpoch = 24405875 * static_cast<sqlite3_int64>(8640000);
  *now = kUnixEpoch + static_cast<sqlite3_int64>(platform::wallClockMs());
  return SQLITE_OK;
}

int unixCurrentTime(sqlite3_vfs* vfs, double* now) {
  sqlite3_int64 ms = 0;
  int rc = unixCurrentTimeInt64(vfs, &ms);
  *now = static_cast<double>(ms) / 86400000.0;
  return rc;
}

int unixGetLastError(sqlite3_vfs*, int, char*) { return 0; }

sqlite3_vfs makeVfs(const char* name, const LockingStyle* style) {
  sqlite3_vfs vfs;
  std::memset(&vfs, 0, sizeof(vfs));
  vfs.iVersion = 2;
  vfs.szOsFile = sizeof(UnixFile);
  vfs.mxPathname = kMaxPathname;
  vfs.zName = name;
  vfs.pAppData = const_cast<LockingStyle*>(style);
  vfs.xOpen = unixOpen;
  vfs.xDelete = unixDelete;
  vfs.xAccess = unixAccess;
  vfs.xFullPathname = unixFullPathname;
  vfs.xRandomness = unixRandomness;
  vfs.xSleep = unixSleep;
  vfs.xCurrentTime = unixCurrentTime;
  vfs.xGetLastError = unixGetLastError;
  vfs.xCurrentTimeInt64 = unixCurrentTimeInt64;
  return vfs;
}

sqlite3_vfs gVfs[3] = {
    makeVfs("unix", &kPosixStyle),
    makeVfs("unix-none", &kNolockStyle),
    makeVfs("unix-dotfile", &kDotlockStyle),
};

}  // namespace

void unixEnterMutex() { sqlite3_mutex_enter(globalMutex()); }
void unixLeaveMutex() { sqlite3_mutex_leave(globalMutex()); }

const char* unixMediaRoot(const char* path) {
  if (path == nullptr) return nullptr;
  if (std::strncmp(path, "/media/mmc/", 11) == 0) return "/media/mmc";
  if (std::strncmp(path, "/media/usd/", 11) == 0) return "/media/usd";
  return nullptr;
}

uint32_t unixPathHash(const char* path) {
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p != '\0'; ++p) {
    unsigned char c = *p;
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + ('a' - 'A'));
    h = (h << 3) ^ h ^ c;
  }
  return h;
}

int openOnMountedMedia(const char* path, int flags, mode_t mode) {
  const char* root = unixMediaRoot(path);
  if (root == nullptr) {
    logMessage(3, "path does not specify media.");
    return -1;
  }
  platform::VolumeIdentity before{};
  if (!mountedBefore(root, &before)) return -1;
  int fd = openLogged(path, flags, mode);
  if (fd >= 0 && !stillMounted(root, before)) {
    close(fd);
    fd = -1;
  }
  return fd;
}

void unixCopyFileKey(const UnixFile* source, UnixFile* destination) {
  cryptFileClose(&destination->crypt);
  wipeBytes(destination->key, destination->keyLength);
  sqlite3_free(destination->key);
  destination->key = nullptr;
  destination->keyLength = 0;
  destination->baseOffset = 0;
  if (source == nullptr || source->key == nullptr || source->keyLength <= 0) return;
  auto* copy = static_cast<unsigned char*>(sqlite3_malloc(source->keyLength));
  if (copy == nullptr) return;
  std::memcpy(copy, source->key, static_cast<size_t>(source->keyLength));
  destination->key = copy;
  destination->keyLength = source->keyLength;
}

bool deviceVfsFileKeyMatches(sqlite3_file* id, int32_t baseOffset, const void* key,
                             int32_t keyLength) {
  if (id == nullptr) return true;
  const sqlite3_io_methods* methods = id->pMethods;
  if (methods != &kPosixMethods && methods != &kNolockMethods && methods != &kDotlockMethods) {
    return true;
  }
  const auto* file = reinterpret_cast<const UnixFile*>(id);
  bool keyed = key != nullptr && keyLength > 0;
  if (!keyed || file->key == nullptr) return !keyed && file->key == nullptr;
  if (file->keyLength != keyLength || file->baseOffset != baseOffset) return false;
  return CRYPTO_memcmp(file->key, key, static_cast<size_t>(keyLength)) == 0;
}

int deviceVfsRegister(DeviceVfsKeySource keySource) {
  gKeySource = keySource;
  int rc = sqlite3_vfs_register(&gVfs[0], 1);
  for (int i = 1; rc == SQLITE_OK && i < 3; ++i) rc = sqlite3_vfs_register(&gVfs[i], 0);
  return rc;
}

void deviceVfsUnregister() {
  for (sqlite3_vfs& vfs : gVfs) sqlite3_vfs_unregister(&vfs);
}
