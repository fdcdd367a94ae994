// The database service's bridge to the virtual machine.
//
// A threaded bridge (bridge id 11) whose four request workers run the database requests: every
// synchronous datagram goes to the dispatcher with its payload reader and a reply writer, and
// the worker posts the writer's content as the reply. A request sent without the synchronous
// flag gets no reply and has no effect. The tables and client locks the handlers need are the
// concrete service's state (SqlService::state).
#pragma once

#include <cstdint>

#include "bridge/include/ThreadedBridge.h"
#include "service/SqlServiceClients.h"

class SqlServiceBridge : public ThreadedBridge {
 public:
  static constexpr int32_t kBridgeId = 11;
  static constexpr int kRequestWorkers = 4;

  SqlServiceBridge();
  ~SqlServiceBridge() override;

  void onClose() override;
  // Runs on a request worker.
  void handleAsyncRequest(uint16_t type, DataListReader& reader) override;
  // Runs on a request worker: the dispatcher.
  void handleSyncRequest(uint16_t type, DataListReader& reader, DataListWriter& writer) override;
  // The database service's service-kind identity, sent in CREATE.
  uint64_t getServiceId() override;

  // The tables and client locks the requests run on; owned by the concrete service.
  virtual SqlServiceClients& state() = 0;
};
