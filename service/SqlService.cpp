#include "service/SqlService.h"

SqlService::SqlService(int32_t epoch) : state_(epoch) {}

SqlService::~SqlService() = default;

void SqlService::onClose() { done_.store(true, std::memory_order_release); }
