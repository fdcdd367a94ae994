/*
 * Turns addresses into 32-bit words and back, in one of two builds. With 32-bit pointers both
 * directions are plain casts and keep no state. Otherwise a map from address to token and a vector
 * from token to address hold the same pairs, and both functions lock the table's mutex before
 * using either.
 */
#include "platform/AddressWord.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform {

#if UINTPTR_MAX == 0xFFFFFFFFu

uint32_t addressWord(const void* address) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}
void* addressFromWord(uint32_t word) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(word));
}

#else

namespace {

struct Table {
  std::mutex mutex;
  std::unordered_map<const void*, uint32_t> tokens;
  // The null entry keeps index 0 taken, so the size is the next free token: the first address gets
  // 1, the second 2.
  std::vector<void*> addresses{nullptr};  // index = token
};

Table& table() {
  static Table* t = new Table;  // never destroyed: words may be resolved during exit
  return *t;
}

}  // namespace

uint32_t addressWord(const void* address) {
  if (address == nullptr) return 0;
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto found = t.tokens.find(address);
  if (found != t.tokens.end()) return found->second;
  uint32_t token = static_cast<uint32_t>(t.addresses.size());
  t.addresses.push_back(const_cast<void*>(address));
  t.tokens.emplace(address, token);
  return token;
}

void* addressFromWord(uint32_t word) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return word < t.addresses.size() ? t.addresses[word] : nullptr;
}

#endif

}  // namespace platform
