#include "service/SqlServiceBridge.h"

#include "bridge/include/ServiceKinds.h"
#include "service/SqlDispatcher.h"

SqlServiceBridge::SqlServiceBridge() : ThreadedBridge(kBridgeId, kRequestWorkers) {}

SqlServiceBridge::~SqlServiceBridge() = default;

void SqlServiceBridge::onClose() {}

void SqlServiceBridge::handleAsyncRequest(uint16_t, DataListReader&) {}

void SqlServiceBridge::handleSyncRequest(uint16_t type, DataListReader& reader,
                                         DataListWriter& writer) {
  sqliteDispatchRequest(state(), type, reader, writer);
}

uint64_t SqlServiceBridge::getServiceId() { return kSqlServiceKind; }
