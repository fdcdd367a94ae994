// Pieces shared by the request handlers: the scoped client lock, string copies for replies,
// closing by handle, and the lock that keeps key hand-overs apart.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "service/HandleTable.h"
#include "service/SqlHandlers.h"
#include "service/SqlServiceClients.h"
#include "util/QJNSLThreading.h"

// Locks a client for the lifetime of the object. code() is lockClient's answer; the client is
// locked (and unlocked at the end) only when it is 0.
class ClientLock {
 public:
  ClientLock(SqlServiceClients& service, int32_t client)
      : service_(service), client_(client), code_(service.lockClient(client)) {}
  ~ClientLock() {
    if (code_ == 0) service_.unlockClient(client_);
  }
  ClientLock(const ClientLock&) = delete;
  ClientLock& operator=(const ClientLock&) = delete;

  int32_t code() const { return code_; }

 private:
  SqlServiceClients& service_;
  int32_t client_;
  int32_t code_;
};

// A fresh copy of `text` up to its first zero byte; null stays null. Throws std::bad_alloc.
ReplyString copyReplyString(const char* text);

// Closing by handle: a client without a mutex answers 0 at once; otherwise the handle is taken
// out of the table (when its tag is the table's) and the object, or null, is given to SQLite's
// close function, whose code is the answer.
template <typename T>
int32_t closeByHandle(SqlServiceClients& service, int32_t client, HandleTable<T>& table,
                      Handle handle, int (*closeObject)(T*)) {
  if (!service.hasClient(client)) return 0;
  ClientLock lock(service, client);
  if (lock.code() != 0) return lock.code();
  T* object = nullptr;
  if (table.hasTag(handle)) {
    MutexLock tableLock(table.mutex());
    object = table.remove(client, handle);
  }
  return closeObject(object);
}

// Closes a connection for a close or release request and answers sqlite3_close's code. A
// connection SQLite refuses to close (5: statements or blobs of it are still open) has lost its
// handle already; it is handed to sqlite3_close_v2, which frees it once its last statement or
// blob is gone, so it does not stay open until the process ends.
int closeConnection(sqlite3* db);

// Holds the key registry's hand-over lock for the lifetime of the object. Every request that opens
// or attaches a database file takes it, with or without a key: a key registered for a path is
// then taken only by the file of the request that registered it (an open without a key cannot
// pick up another request's entry), and two keyed opens of one path by different clients each
// hand over their own key. Taken under the client's mutex and before any SQLite call.
class KeyHandOver {
 public:
  KeyHandOver();
  ~KeyHandOver();
  KeyHandOver(const KeyHandOver&) = delete;
  KeyHandOver& operator=(const KeyHandOver&) = delete;
};

// Whether the file behind schema `schema` of `db` holds exactly the key `key` (keyLength bytes)
// with `baseOffset`; no key (null, or a length of 0 or below) matches only a plain file. In the
// shared cache a second open or attachment of a path that is already open reaches the first
// opener's file without the adapter seeing it, so this is checked after every open and attachment
// before the connection is used. Answers 0 on a match; otherwise the request's answer: the
// adapter's refusal (14) for a key of no AES size, else 26, as for a file read with a wrong key.
int32_t checkSchemaKey(sqlite3* db, const char* schema, int32_t baseOffset, const uint8_t* key,
                       int32_t keyLength);
