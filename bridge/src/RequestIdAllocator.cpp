/*
 * Logs that every request id is pending, then stops through fatalAssert.
 */
#include "bridge/include/RequestIdAllocator.h"

#include "util/Log.h"

void RequestIdAllocator::exhausted() {
  logMessage(0, "Bridge::nextRequestId all request ids are pending");
  fatalAssert("bridge\\src\\Bridge", __LINE__, "nextRequestId");
}
