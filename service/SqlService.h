// The database service: its bridge, its three handle tables and its client mutexes.
//
// The process builds one service with the epoch it was started with; the handles it issues
// carry the epoch's low byte. The done flag is set on the main thread when the virtual machine
// closes the bridge, and read there by the process's main loop.
#pragma once

#include <atomic>
#include <cstdint>

#include "service/SqlServiceBridge.h"
#include "service/SqlServiceState.h"

class SqlService : public SqlServiceBridge {
 public:
  explicit SqlService(int32_t epoch);
  ~SqlService() override;

  ConnectionTable& getConnectionTable() override { return state_.getConnectionTable(); }
  StatementTable& getStatementTable() override { return state_.getStatementTable(); }
  BlobTable& getBlobTable() override { return state_.getBlobTable(); }
  int32_t lockClient(int32_t client) override { return state_.lockClient(client); }
  void unlockClient(int32_t client) override { state_.unlockClient(client); }
  bool hasClient(int32_t client) override { return state_.hasClient(client); }
  Mutex* getClientMutex(int32_t client) override { return state_.getClientMutex(client); }
  void removeClient(int32_t client) override { state_.removeClient(client); }

  // Sets the done flag (main thread, on the virtual machine's close).
  void onClose() override;
  bool isDone() const { return done_.load(std::memory_order_acquire); }

 private:
  SqlServiceState state_;
  std::atomic<bool> done_{false};
};
