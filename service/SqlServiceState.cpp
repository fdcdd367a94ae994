#include "service/SqlServiceState.h"

#include <new>

SqlServiceState::SqlServiceState(int32_t epoch)
    : tag_(static_cast<uint8_t>(static_cast<uint32_t>(epoch) & 0xFFu)),
      connections_(tag_),
      statements_(tag_),
      blobs_(tag_) {
  initializeMutex(&serviceMutex_);
}

SqlServiceState::~SqlServiceState() {
  for (auto& entry : clients_) {
    destroyMutex(&entry.second->mutex);
    delete entry.second;
  }
  clients_.clear();
  destroyMutex(&serviceMutex_);
}

SqlServiceState::ClientRecord* SqlServiceState::findOrCreate(int32_t client) {
  auto found = clients_.find(client);
  if (found != clients_.end()) return found->second;
  ClientRecord* record = new (std::nothrow) ClientRecord;
  if (record == nullptr) return nullptr;
  try {
    clients_.emplace(client, record);
  } catch (const std::bad_alloc&) {
    delete record;
    return nullptr;
  }
  initializeMutex(&record->mutex);
  return record;
}

int32_t SqlServiceState::lockClient(int32_t client) {
  ClientRecord* record;
  {
    MutexLock lock(&serviceMutex_);
    record = findOrCreate(client);
    if (record == nullptr) return SQLITE_NOMEM;
    ++record->users;
  }
  // The user count keeps the record in the map while this request waits for the mutex.
  lockMutex(&record->mutex);
  return 0;
}

void SqlServiceState::unlockClient(int32_t client) {
  ClientRecord* record;
  {
    MutexLock lock(&serviceMutex_);
    auto found = clients_.find(client);
    if (found == clients_.end()) return;
    record = found->second;
  }
  unlockMutex(&record->mutex);
  MutexLock lock(&serviceMutex_);
  --record->users;
}

bool SqlServiceState::hasClient(int32_t client) {
  MutexLock lock(&serviceMutex_);
  return clients_.count(client) != 0;
}

Mutex* SqlServiceState::getClientMutex(int32_t client) {
  MutexLock lock(&serviceMutex_);
  ClientRecord* record = findOrCreate(client);
  return record == nullptr ? nullptr : &record->mutex;
}

void SqlServiceState::removeClient(int32_t client) {
  ClientRecord* record;
  {
    MutexLock lock(&serviceMutex_);
    auto found = clients_.find(client);
    if (found == clients_.end() || found->second->users != 0) return;
    record = found->second;
    clients_.erase(found);
  }
  destroyMutex(&record->mutex);
  delete record;
}

int32_t SqlServiceState::clientUsers(int32_t client) {
  MutexLock lock(&serviceMutex_);
  auto found = clients_.find(client);
  return found == clients_.end() ? 0 : found->second->users;
}
