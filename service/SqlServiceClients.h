// What the request handlers need of the database service: its three handle tables and the
// per-client locks.
//
// Requests of one client are serialised by that client's mutex; requests of different clients
// run in parallel on the bridge's workers and share the three tables, each of which takes its
// own mutex. Lock order: a client's mutex first, then SQLite's mutexes, then the key registry's
// or a handle table's mutex. The service mutex (the client map) is held only inside these client
// operations and never while another of these locks is taken.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "service/HandleTable.h"
#include "util/QJNSLThreading.h"

using ConnectionTable = HandleTable<sqlite3>;
using StatementTable = HandleTable<sqlite3_stmt>;
using BlobTable = HandleTable<sqlite3_blob>;

class SqlServiceClients {
 public:
  virtual ~SqlServiceClients() = default;

  virtual ConnectionTable& getConnectionTable() = 0;
  virtual StatementTable& getStatementTable() = 0;
  virtual BlobTable& getBlobTable() = 0;

  // Locks the client's mutex, creating it on first use. Returns 0, or 7 when the client's
  // record cannot be made (nothing is locked then). Every 0 is paired with one unlockClient.
  virtual int32_t lockClient(int32_t client) = 0;
  // Requires: the calling thread holds the client's lock from lockClient.
  virtual void unlockClient(int32_t client) = 0;
  // Whether the client has a mutex.
  virtual bool hasClient(int32_t client) = 0;
  // The client's mutex, created when it has none; null when it cannot be made. The service owns
  // it; the pointer stays valid while the caller holds the client's lock.
  virtual Mutex* getClientMutex(int32_t client) = 0;
  // Drops the client's mutex. A mutex that another request holds or waits for is kept, so that
  // request still finds it; the client then keeps its (empty) record until a later release.
  virtual void removeClient(int32_t client) = 0;
};
