// Start-up of the SQL engine for the database service.
#pragma once

#include <cstdint>

// Creates the text library's context (SQLITE_NOMEM when it cannot be had), configures SQLite
// for serialized, shared-cache use with the error log in the debug log, starts it (registering
// the device file-system adapter), and creates the key registry. Every engine step is logged at
// level 3 before it runs. Returns 0, or the SQLite code of the step that failed.
int initializeSqliteService();

// SQLite's error-log callback: "Error Code: %d, Message: %s" at level 0. The context is unused.
void sqliteLogCallback(void* context, int code, const char* message);

// The epoch of the command line, converted as atoi converts a plain decimal (no digits give 0);
// beyond the int range the low 32 bits of the saturated value are taken.
int32_t parseEpoch(const char* text);
