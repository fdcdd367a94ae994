// The device file-system adapter of SQLite: public entry.
//
// Three file systems are registered: "unix" (POSIX advisory locks; the default), "unix-none" (no
// locking) and "unix-dotfile" (a lock file beside the database). They serve only files on the
// media partitions "/media/mmc/" and "/media/usd/", which must stay mounted while a file is
// opened; a file for whose path the key source hands over a key is kept encrypted, with its
// journals and write-ahead log; the wal-index lives in heap memory shared
// by every connection of this process, so only this process may use a database in WAL mode.
//
// The library opens its temporary files without a name, so they cannot be tied to a keyed
// database, and their directories lie off the media partitions: every connection keeps temporary
// storage in memory (PRAGMA temp_store=MEMORY), and no temporary file reaches the disk.
#pragma once

#include <sqlite3.h>

#include <cstdint>

// A key handed to the adapter for one file. `key` is allocated with sqlite3_malloc; the adapter
// adopts it, and wipes and frees it when the file closes (or its open fails).
struct DeviceVfsKey {
  int32_t baseOffset;  // plain bytes before the encrypted area
  unsigned char* key;
  int32_t keyLength;
};

// Asked once per named open: when a key waits for `path`, moves it into *key (the source keeps
// nothing of it) and answers true; otherwise answers false and leaves *key alone. Runs inside
// SQLite's open, with the opening connection's mutexes held.
using DeviceVfsKeySource = bool (*)(const char* path, DeviceVfsKey* key);

// Registers the three file systems, "unix" first and as the default, so that
// sqlite3_vfs_find("unix") and sqlite3_vfs_find(nullptr) answer ours, with the key source their
// opens ask (null: every file is plain). Call right after every sqlite3_initialize (the library's
// own start-up registers its stock file systems under the same names again). Answers an SQLite
// result code.
int deviceVfsRegister(DeviceVfsKeySource keySource);

// Whether the open file `file` (a schema's main file, as SQLITE_FCNTL_FILE_POINTER gives it) holds
// exactly `key` (keyLength bytes) with `baseOffset`: a plain file matches only no key (null or a
// length of 0 or below). The key bytes are compared in constant time. A file that is not one of
// the adapter's open files (an in-memory database, a temporary one not opened yet) matches
// anything, as it has no pages on the media.
bool deviceVfsFileKeyMatches(sqlite3_file* file, int32_t baseOffset, const void* key,
                             int32_t keyLength);

// Unregisters the three file systems; no file of theirs may be open.
void deviceVfsUnregister();
