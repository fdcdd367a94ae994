// The database service: its bridge and its state (the three handle tables and the client
// mutexes, SqlServiceState), which the requests run on.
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

  SqlServiceState& state() override { return state_; }

  // Sets the done flag (main thread, on the virtual machine's close).
  void onClose() override;
  bool isDone() const { return done_.load(std::memory_order_acquire); }

 private:
  SqlServiceState state_;
  std::atomic<bool> done_{false};
};
