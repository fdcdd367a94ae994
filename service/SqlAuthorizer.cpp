#include "service/SqlAuthorizer.h"

#include <sqlite3.h>

#include <cstring>

namespace {

// Pragmas that SQL text may run, compared byte for byte with the name as written (case matters).
const char* const kAdmittedPragmas[] = {
    "synchronous",     "journal_mode",       "user_version",    "collation_list",
    "compile_options", "database_list",      "foreign_keys",    "freelist_count",
    "page_count",      "journal_size_limit", "integrity_check", "quick_check",
};

const char kInMemoryDatabase[] = ":memory:";

bool isAdmittedPragma(const char* name) {
  if (name == nullptr) return false;
  for (const char* admitted : kAdmittedPragmas) {
    if (std::strcmp(name, admitted) == 0) return true;
  }
  return false;
}

}  // namespace

int sqliteAuthorizer(void*, int action, const char* first, const char*, const char*, const char*) {
  switch (action) {
    case SQLITE_PRAGMA:
      return isAdmittedPragma(first) ? SQLITE_OK : SQLITE_IGNORE;
    case SQLITE_ATTACH:
      // The file name is given only when it is written as a string literal; an expression or a
      // parameter gives none and is denied.
      return first != nullptr && std::strcmp(first, kInMemoryDatabase) == 0 ? SQLITE_OK
                                                                            : SQLITE_DENY;
    default:
      return SQLITE_OK;
  }
}
