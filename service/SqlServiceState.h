// The database service's own state: the three handle tables, tagged with the low byte of the
// service's epoch, and the map of client mutexes.
//
// Locking: the service mutex guards the client map and each record's user count. A record
// counts the requests that hold or wait for its mutex, so that a release (removeClient) never
// destroys a mutex that is in use. The tables take their own mutexes.
#pragma once

#include <cstdint>
#include <map>

#include "service/SqlServiceClients.h"

class SqlServiceState : public SqlServiceClients {
 public:
  static constexpr uint32_t kTableSlots = 100;

  // Fatal when out of memory (start-up).
  explicit SqlServiceState(int32_t epoch);
  ~SqlServiceState() override;
  SqlServiceState(const SqlServiceState&) = delete;
  SqlServiceState& operator=(const SqlServiceState&) = delete;

  ConnectionTable& getConnectionTable() override { return connections_; }
  StatementTable& getStatementTable() override { return statements_; }
  BlobTable& getBlobTable() override { return blobs_; }

  int32_t lockClient(int32_t client) override;
  void unlockClient(int32_t client) override;
  bool hasClient(int32_t client) override;
  Mutex* getClientMutex(int32_t client) override;
  void removeClient(int32_t client) override;

  // How many requests hold or wait for the client's mutex (0 without a record).
  int32_t clientUsers(int32_t client);

  // The low byte of the epoch: the top byte of every handle this service issues.
  uint8_t tag() const { return tag_; }

 private:
  struct ClientRecord {
    Mutex mutex;
    // Requests that hold or wait for `mutex`. Guarded by the service mutex.
    int32_t users = 0;
  };

  // Requires: the service mutex is held. Null when out of memory.
  ClientRecord* findOrCreate(int32_t client);

  const uint8_t tag_;
  ConnectionTable connections_;
  StatementTable statements_;
  BlobTable blobs_;
  Mutex serviceMutex_;
  std::map<int32_t, ClientRecord*> clients_;  // guarded by serviceMutex_
};
