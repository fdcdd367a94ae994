/*
 * Gives the request handlers owned string copies, connection closing, and a key check made on the
 * file object SQLite actually uses.
 */
#include "service/SqlHandlerSupport.h"

#include "service/KeyRegistry.h"
#include "service/vfs/CryptFile.h"
#include "service/vfs/DeviceVfs.h"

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
  // Only the refused close needs this second call; the caller still gets 5.
  if (code == SQLITE_BUSY) sqlite3_close_v2(db);
  return code;
}

KeyHandOver::KeyHandOver() { keyRegistryBeginHandOver(); }

KeyHandOver::~KeyHandOver() { keyRegistryEndHandOver(); }

int32_t checkSchemaKey(sqlite3* db, const char* schema, int32_t baseOffset, const uint8_t* key,
                       int32_t keyLength) {
  sqlite3_file* file = nullptr;
  // Fails when no attached database has the name `schema`, which is answered with 26.
  if (sqlite3_file_control(db, schema, SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK) {
    return SQLITE_NOTADB;
  }
  if (deviceVfsFileKeyMatches(file, baseOffset, key, keyLength)) return SQLITE_OK;
  bool keyed = key != nullptr && keyLength > 0;
  // A mismatched 20-byte key gives 14; a wrong 16-byte key, or none for a keyed file, gives 26.
  return keyed && !aesKeyLengthIsValid(keyLength) ? SQLITE_CANTOPEN : SQLITE_NOTADB;
}
