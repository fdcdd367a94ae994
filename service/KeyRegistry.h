// The key registry: the hand-over point of an encryption key from a request to the file layer.
//
// SQLite's open call cannot carry a key. A request that opens or attaches an encrypted database
// registers the path with its key and base offset just before the SQLite call and removes the
// entry just after it; when the device file-system adapter opens a file under that path in
// between, it takes the entry through the key source the service hands it at registration
// (keyRegistryTakeKey): the key buffer moves into its file record, so that no other file gets
// it. Paths are compared ignoring ASCII letter case; at most one entry exists per path, and the
// first registration of a path wins.
//
// Locking: every map operation runs under the registry's own SQLite mutex (fast, non-recursive).
// Lock order: a client's mutex, then SQLite's mutexes, then the registry's mutex.
//
// Every byte of a key the registry held is overwritten with zeros before its memory is freed.
#pragma once

#include <cstdint>

#include "service/vfs/DeviceVfs.h"

// One registered key. The entry, its key copy and its path copy are allocated with
// sqlite3_malloc and owned by the entry; freeKeyEntry wipes and frees all three.
struct KeyEntry {
  int32_t baseOffset;  // plain bytes before the encrypted area of the file
  unsigned char* key;  // copy of the key bytes
  int32_t keyLength;   // number of key bytes (16, 24 or 32 for AES)
  char* path;          // zero-terminated copy of the path; also the entry's key in the map
};

// Creates the empty map and its mutex when they do not exist yet. Answers 0, or SQLite's
// out-of-memory code (7) when either cannot be made. Called once by the service's start-up.
int keyRegistryInit();

// Registers a copy of `key` (keyLength bytes) for `path` and answers whether it did. Nothing is
// registered when an allocation fails, when keyLength is 0 or below, or before keyRegistryInit.
// When the path already has an entry it stays, the new copy is wiped and freed, and the answer is
// false.
bool keyRegistryAdd(const char* path, int32_t baseOffset, const void* key, int32_t keyLength);

bool keyRegistryContains(const char* path);

// The path's entry or null. The entry stays owned by the registry and is valid only until it is
// removed; use keyRegistryTake where another thread may remove it meanwhile.
KeyEntry* keyRegistryFind(const char* path);

// Takes the path's entry out of the map and destroys it. Does nothing when there is none.
void keyRegistryRemove(const char* path);

// Takes the path's entry out of the map and hands it to the caller, who destroys it with
// freeKeyEntry. Null when there is none. This is the adapter's pick-up: find and remove in one
// step, so that no other thread can free the entry while its key is copied.
KeyEntry* keyRegistryTake(const char* path);

// The adapter's key source (deviceVfsRegister): takes the path's entry out of the map and moves
// its key buffer and base offset into *key, freeing the rest of the entry. False, with *key
// untouched, when the path has no entry.
bool keyRegistryTakeKey(const char* path, DeviceVfsKey* key);

// Wipes the entry's key bytes, then frees the key copy, the path copy and the entry. Null is
// accepted.
void freeKeyEntry(KeyEntry* entry);

// Serialises hand-overs. A request that opens or attaches with a key holds this from its
// keyRegistryAdd to its keyRegistryRemove, so that two requests opening one path (in any letter
// case) at the same time each give their own key to their own file instead of sharing the first
// entry. Lock order: a client's mutex, then this, then SQLite's mutexes, then the registry's mutex.
// Not recursive.
void keyRegistryBeginHandOver();
void keyRegistryEndHandOver();

// Destroys every entry, frees the map and the mutex. Called once at shutdown, when no request
// runs any more; keyRegistryInit may be called again afterwards.
void keyRegistryClear();
