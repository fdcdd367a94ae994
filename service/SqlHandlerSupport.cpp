#include "service/SqlHandlerSupport.h"

#include "service/KeyRegistry.h"

#include <cstdlib>
#include <cstring>
#include <new>

ReplyString copyReplyString(const char* text) {
  if (text == nullptr) return ReplyString();
  size_t length = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, text, length + 1);
  return ReplyString(copy);
}

int closeConnection(sqlite3* db) {
  int code = sqlite3_close(db);
  if (code == SQLITE_BUSY) sqlite3_close_v2(db);
  return code;
}

KeyHandOver::KeyHandOver() { keyRegistryBeginHandOver(); }

KeyHandOver::~KeyHandOver() { keyRegistryEndHandOver(); }
