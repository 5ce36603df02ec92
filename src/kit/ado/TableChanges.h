// The rows a transaction changed in each table of the embedded database, counted by SQLite's
// session extension on the handle every connection of the process to the file shares, so a
// statement of any connection is counted. Other providers, and a library built without the
// extension, count nothing (Active() false).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kit::ado {

class Connection;

struct TableChange {
  std::string Table;
  int64_t Inserted = 0, Updated = 0, Deleted = 0;
};

class TableChangeCounter {
 public:
  // Counts from now on `connection`'s database (open), but for the tables named in `skipped`
  // (any case), which are not even recorded: their rows cost nothing. Tables without a primary
  // key are not seen by the extension.
  explicit TableChangeCounter(const Connection& connection, std::vector<std::string> skipped = {});
  ~TableChangeCounter();
  TableChangeCounter(const TableChangeCounter&) = delete;
  TableChangeCounter& operator=(const TableChangeCounter&) = delete;

  bool Active() const { return state_ != nullptr; }
  // The rows changed since the start as they stand now, by table name: a row inserted and
  // deleted again is no change. Empty when inactive.
  std::vector<TableChange> Changes() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kit::ado
