/*
 * Cuts SQL text at the semicolons SQLite accepts as statement ends, growing one candidate from a
 * fixed start until it is complete.
 */
#include "vmstub/sqlclient/SqlScript.h"

#include <sqlite3.h>

namespace sqlclient {

namespace {

std::string trimmed(const std::string& s) {
  const char* blanks = " \t\r\n\f\v";
  size_t first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  size_t last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

}  // namespace

std::vector<std::string> splitStatements(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at = text.find(';'); at != std::string::npos; at = text.find(';', at + 1)) {
    std::string candidate = text.substr(start, at + 1 - start);
    // A rejected semicolon leaves start alone, so the next candidate contains it: SELECT ';';
    // fails at the quoted semicolon and passes at the last one.
    if (sqlite3_complete(candidate.c_str())) {
      std::string statement = trimmed(candidate);
      // A lone semicolon, or one after a comment, carries no statement.
      if (statement != ";") out.push_back(statement);
      // Moves on even when nothing was stored, so an empty statement is not glued to the next.
      start = at + 1;
    }
  }
  std::string rest = trimmed(text.substr(start));
  if (!rest.empty()) out.push_back(rest);
  return out;
}

}  // namespace sqlclient
