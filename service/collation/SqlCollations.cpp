#include "service/collation/SqlCollations.h"

#include <cstdint>
#include <cstring>

#include "src/collate/SlCollator.h"

namespace {

struct CollationName {
  const char* name;
  int language;
};

// The names SQL may use; the text library has no table for 4, 5, 9, 10, 11, 12 and 16, so
// those never register and SQL that uses them fails with SQLite's missing-collation error.
const CollationName kNames[] = {
    {"standard", 0},  {"pinyin", 1},    {"french", 2},    {"spanish", 3},   {"twchinese", 4},
    {"hkchinese", 5}, {"turkish", 6},   {"catalan", 7},   {"afrikaans", 8}, {"hebrew", 9},
    {"arabic", 10},   {"japanese", 11}, {"korean", 12},   {"czech", 13},    {"hungarian", 14},
    {"polish", 15},   {"thai", 16},     {"romanian", 17},
};

}  // namespace

void sqliteCollationNeeded(void*, sqlite3* connection, int, const char* name) {
  if (!name) return;
  for (const CollationName& entry : kNames) {
    if (sqlite3_stricmp(name, entry.name) != 0) continue;
    int error = 0;
    SlCollatorHandle* collator = slCreateCollator(&error, 1, entry.language, 0, 0);
    if (!collator) return;
    // SQLite does not call the destroy callback when the registration itself fails.
    int rc = sqlite3_create_collation_v2(connection, name, SQLITE_UTF16, collator,
                                         sqliteCollationCompare, sqliteCollationDestroy);
    if (rc != SQLITE_OK) delete collator;
    return;
  }
}

int sqliteCollationCompare(void* collator, int lengthA, const void* a, int lengthB, const void* b) {
  int result = 0;
  static_cast<SlCollatorHandle*>(collator)->compare(&result, static_cast<const uint16_t*>(a),
                                                    lengthA / 2, static_cast<const uint16_t*>(b),
                                                    lengthB / 2);
  if (result == -2 || result == -1) return -1;
  if (result == 1 || result == 2) return 1;
  return 0;
}

void sqliteCollationDestroy(void* collator) { delete static_cast<SlCollatorHandle*>(collator); }
