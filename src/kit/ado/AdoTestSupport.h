// Fixtures of the kit/ado tests: a temporary copy of the demo company database.
#pragma once

#include <sqlite3.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "kit/sys/TestSupport.h"

namespace kit::ado::test {

inline std::string ReadDemoSql() {
  std::ifstream in(QV_DEMO_SQL, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates `path` and runs `sql` in it with the bare SQLite API.
inline void CreateDatabase(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("creating " + path + ": " + message);
}

// A fresh demo database in a temporary folder, for one test.
class DemoDatabase {
 public:
  DemoDatabase() : path_(dir_.File("company.db")) { CreateDatabase(path_, ReadDemoSql()); }
  const std::string& path() const { return path_; }
  std::string ConnectionString() const { return "Provider=SQLite;Data Source=" + path_; }
  const kit::test::TempDir& dir() const { return dir_; }

 private:
  kit::test::TempDir dir_;
  std::string path_;
};

}  // namespace kit::ado::test
