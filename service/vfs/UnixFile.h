// Records of the device file-system adapter, shared by its open, I/O, locking and wal-index
// units. Not for use outside service/vfs except by tests.
//
// Locking:
//  - the adapter's global mutex (unixEnterMutex) guards the inode list, every inode record's
//    counters, lock level and pending-descriptor list, and the shared-memory nodes' reference
//    counts;
//  - a shared-memory node's own mutex guards its regions and its connections' lock masks;
//  - the list of open keyed main databases (nextKeyed, keyedId, inKeyedList) has a mutex of its
//    own in UnixVfs.cpp, taken after the global mutex when both are held;
//  - everything else in a file record belongs to the one SQLite connection that uses it, which
//    SQLite serialises.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>

#include "service/vfs/CryptFile.h"

struct UnixShm;
struct UnixShmNode;

// A descriptor kept open because closing it would drop the process's POSIX locks on the file
// while another file record of the same file still holds locks; or reusable by a later open of
// the same file with the same flags.
struct UnixUnusedFd {
  int fd;
  int flags;
  UnixUnusedFd* next;
};

// Identity of a file: the device number and the hash of its path (letter case folded), so paths
// differing only in case name one file, as on the device's media. The hash is weak ("ba.db" and
// "ch.db" collide), so records match only when their paths are also equal ignoring case.
struct UnixFileId {
  uint64_t device;
  uint32_t pathHash;
};

// One per file identity, shared by all file records of that file in this process.
struct UnixInodeInfo {
  UnixFileId fileId;
  char* zPath;            // copy of the path of the first opener, compared ignoring case
  int nShared;            // file records holding SHARED or more
  int eFileLock;          // the strongest lock any record holds
  int nRef;               // file records using this inode record
  UnixShmNode* pShmNode;  // the wal-index, when one is in use
  int nLock;              // file records holding any lock
  UnixUnusedFd* pUnused;  // descriptors whose close is deferred
  UnixInodeInfo* pNext;
  UnixInodeInfo* pPrev;
};

// The adapter's file record; SQLite allocates szOsFile bytes for it.
struct UnixFile {
  const sqlite3_io_methods* pMethod;  // first, as SQLite's sqlite3_file
  UnixInodeInfo* pInode;              // null for files without POSIX locking
  int h;                              // the descriptor
  int dirfd;                          // directory to sync once, or -1
  int eFileLock;                      // this record's lock level
  int lastErrno;
  void* lockingContext;   // dot-file style: the lock file's path
  UnixUnusedFd* pUnused;  // main database: record for deferring or reusing h
  int fileFlags;
  const char* zPath;  // as SQLite passed it; lives until close
  UnixShm* pShm;      // this record's wal-index connection
  int szChunk;        // growth step set by file control, 0 for none
  // Encryption: the number of plain bytes before the encrypted area, and the file's own key.
  int32_t baseOffset;
  unsigned char* key;  // null for a plain file; wiped and freed at close
  int32_t keyLength;
  CryptFile crypt;  // a keyed file's I/O state, opened at its first use
  // Keyed main databases are listed so that their journals and logs can find their key.
  int openType;  // SQLite's file type flag (SQLITE_OPEN_MAIN_DB, ...)
  UnixFile* nextKeyed;
  uint64_t keyedId;  // unique while listed, never 0
  bool inKeyedList;
  bool readsSuperJournal;  // a super-journal opened for a rollback
};

// The adapter's global mutex (a static SQLite mutex).
void unixEnterMutex();
void unixLeaveMutex();

// The wal-index of the posix style (UnixShm.cpp).
int unixShmMap(sqlite3_file* id, int region, int regionSize, int extend, void volatile** out);
int unixShmLock(sqlite3_file* id, int first, int count, int flags);
void unixShmBarrier(sqlite3_file* id);
int unixShmUnmap(sqlite3_file* id, int deleteFlag);
// Requires: the global mutex is held.
void unixShmPurge(UnixFile* file);
