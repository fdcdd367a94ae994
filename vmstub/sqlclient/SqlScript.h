// Splitting SQL text into statements for the tool, the way an interactive SQL shell does.
//
// The service compiles only the first statement of a text (and returns no tail), so the tool
// sends one statement per prepare. A statement ends at a semicolon that SQLite's own
// completeness test (sqlite3_complete) accepts, so semicolons inside literals, identifiers,
// comments and trigger bodies do not split.
#pragma once

#include <string>
#include <vector>

namespace sqlclient {

// The complete statements of `text`, each with its semicolon and without surrounding blanks;
// a trailing incomplete rest, if any non-blank, is returned last as it is.
std::vector<std::string> splitStatements(const std::string& text);

}  // namespace sqlclient
