// The authorizer of every connection the service opens.
//
// SQL text from the virtual machine may run only an approved set of pragmas (others do nothing)
// and may attach only in-memory databases; files are attached through the attach request, which
// switches this authorizer off for its own statement.
#pragma once

// Answers SQLite's authorizer questions: 0 allow, 1 deny (the statement fails with SQLite's
// not-authorized error), 2 ignore (a pragma then does nothing). Installed with no context.
int sqliteAuthorizer(void* context, int action, const char* first, const char* second,
                     const char* database, const char* trigger);
