// SQL language collations: created on first use from the text library's collators.
#pragma once

#include <sqlite3.h>

// Installed on every connection with sqlite3_collation_needed and no context.
void sqliteCollationNeeded(void* context, sqlite3* connection, int textEncoding, const char* name);
