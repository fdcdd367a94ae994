// The device file-system adapter of SQLite: public entry.
//
// Three file systems are registered: "unix" (POSIX advisory locks; the default), "unix-none" (no
// locking) and "unix-dotfile" (a lock file beside the database). They serve only files on the
// media partitions "/media/mmc/" and "/media/usd/", which must stay mounted while a file is
// opened; a file opened under a path registered in the key registry (service/KeyRegistry.h) is
// kept encrypted, with its journals and write-ahead log; the wal-index lives in heap memory shared
// by every connection of this process, so only this process may use a database in WAL mode.
//
// The library opens its temporary files without a name, so they cannot be tied to a keyed
// database, and their directories lie off the media partitions: every connection keeps temporary
// storage in memory (PRAGMA temp_store=MEMORY), and no temporary file reaches the disk.
#pragma once

// Registers the three file systems, "unix" first and as the default, so that
// sqlite3_vfs_find("unix") and sqlite3_vfs_find(nullptr) answer ours. Call right after every
// sqlite3_initialize (the library's own start-up registers its stock file systems under the same
// names again). Answers an SQLite result code.
int deviceVfsRegister();

// Unregisters the three file systems; no file of theirs may be open.
void deviceVfsUnregister();
