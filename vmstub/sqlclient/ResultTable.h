// Text tables of query results, for the tool and the demo.
#pragma once

#include <string>
#include <vector>

#include "vmstub/sqlclient/SqlClient.h"

namespace sqlclient {

// A cell as a person reads it: integers in decimal, reals with up to 15 significant digits,
// text as it is, blobs as x'0a0b', NULL as NULL.
std::string renderCell(const Cell& cell);

// A boxed table with one header line; columns as wide as their widest entry (in characters,
// counting UTF-8 sequences as one).
std::string renderTable(const std::vector<std::string>& header,
                        const std::vector<std::vector<std::string>>& rows);

// Collects the rows of a statement's result sets (several 281 replies) for printing.
class ResultTable {
 public:
  // Takes the names of the first reply that has them and every row of every reply.
  void add(const ResultSet& rs);
  bool empty() const { return rows_.empty(); }
  size_t rowCount() const { return rows_.size(); }
  std::string render() const { return renderTable(header_, rows_); }

 private:
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace sqlclient
