// SQL language collations: created on first use from the text library's collators.
//
// The callbacks run on the request worker that executes the SQLite call, under SQLite's
// connection mutex; each connection gets its own collators.
#pragma once

#include <sqlite3.h>

// Installed on every connection with sqlite3_collation_needed and no context. Registers the
// named collation (strength 1, options 0) when the text library has a table for it.
void sqliteCollationNeeded(void* context, sqlite3* connection, int textEncoding, const char* name);

// The collation's comparison over UTF-16 strings in the machine's order: -1, 0 or 1.
int sqliteCollationCompare(void* collator, int lengthA, const void* a, int lengthB, const void* b);

// Deletes the collator (null is accepted).
void sqliteCollationDestroy(void* collator);
