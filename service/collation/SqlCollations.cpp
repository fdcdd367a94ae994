#include "service/collation/SqlCollations.h"

// Until the collators exist no language collation registers; SQL that names one fails with
// SQLite's missing-collation error.
void sqliteCollationNeeded(void*, sqlite3*, int, const char*) {}
