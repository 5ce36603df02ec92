// qvdiag query [--write] [--timeout SECONDS] CONNECTIONSTRING SQL: runs one statement and prints
// its rows as a table. Without --write the connection is read-only, so a look at a production
// database cannot change it; with --write each statement is recorded in the diagnostic log
// before it runs (who runs it, the server, the database and the statement, never the rest of the
// connection string) and its outcome after, whatever level the log's settings let through, and
// a statement whose line cannot be written does not run. A statement that runs past its time-out
// is cancelled, so a runaway query cannot hold the database or the engineer. Errors name
// neither the connection string nor its password.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "kit/ado/Connection.h"
#include "kit/ado/ConnectionString.h"
#include "kit/ado/SqlDialect.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"
#include "log/uManagedLogFile.h"
#include "qvdiag/Commands.h"

namespace {

// Display width in characters (UTF-8 continuation bytes take no room).
size_t Width(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string Pad(const std::string& text, size_t width) {
  const size_t w = Width(text);
  return w >= width ? text : text + std::string(width - w, ' ');
}

// Line breaks and tabs would break the table.
std::string Cell(const kit::Variant& v) {
  if (v.IsNull()) return "NULL";
  if (v.VarType() == (kit::varArray | kit::varByte)) return qvdiag::BlobText(v.ToBytes());
  std::string text = kit::VarToStr(v);
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

void PrintTable(kit::ado::Recordset& rs) {
  const int n = rs.FieldCount();
  std::vector<std::vector<std::string>> lines(1);
  for (int i = 0; i < n; ++i) lines[0].push_back(rs.FieldDefs()[i].Name);
  for (const auto& row : rs.Rows()) {
    lines.emplace_back();
    for (int i = 0; i < n; ++i) lines.back().push_back(Cell(row.Values[i]));
  }
  std::vector<size_t> widths(n, 0);
  for (const auto& line : lines)
    for (int i = 0; i < n; ++i) widths[i] = std::max(widths[i], Width(line[i]));
  for (size_t l = 0; l < lines.size(); ++l) {
    std::string out;
    for (int i = 0; i < n; ++i)
      out += (i ? " | " : "") + Pad(lines[l][i], i + 1 < n ? widths[i] : 0);
    std::printf("%s\n", out.c_str());
    if (l == 0) {
      std::string rule;
      for (int i = 0; i < n; ++i) rule += (i ? "-+-" : "") + std::string(widths[i], '-');
      std::printf("%s\n", rule.c_str());
    }
  }
  std::printf("(%d %s)\n", rs.RecordCount(), rs.RecordCount() == 1 ? "fila" : "filas");
}

// The statement as the log keeps it: a password given in it (a log-in being created or
// changed) is masked.
std::string LoggedSql(const std::string& sql) {
  static const std::regex kPassword(R"((PASSWORD\s*=?\s*)N?'(?:[^']|'')*')", std::regex::icase);
  return std::regex_replace(sql, kPassword, "$1'****'");
}

std::string FirstOf(const kit::ado::ConnectionString& cs,
                    std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys)
    if (auto value = cs.Value(key); value && !value->empty()) return *value;
  return {};
}

// Who runs the statement and where, as the audit line names them: the account by its uid (the
// environment cannot change it), the server and the database, and no other value of the
// connection string, so never a password.
std::string Who(const std::string& connection_string) {
  const auto cs = kit::ado::ConnectionString::Parse(connection_string);
  std::string server = "(local)", database = cs.ValueOr("Data Source", "");
  if (cs.Kind() != kit::ado::ProviderKind::Sqlite) {
    // An ODBC data source may name them in an ODBC string of its own.
    kit::ado::ConnectionString names;
    if (auto extended = cs.Value("Extended Properties")) {
      try {
        names = kit::ado::ConnectionString::Parse(*extended);
      } catch (const kit::Exception&) {
        // One that does not read as pairs names neither.
      }
    }
    server = FirstOf(cs, {"Data Source", "Server", "DSN", "Host"});
    if (server.empty()) server = FirstOf(names, {"Server", "DSN", "Host"});
    database = FirstOf(cs, {"Initial Catalog", "Database", "DBQ"});
    if (database.empty()) database = FirstOf(names, {"Database", "DBQ"});
  }
  const kit::os::UserNames user = kit::os::CurrentEnv().CurrentUser();
  return "usuario " + (user.Login.empty() ? "-" : user.Login) + " (uid " +
         std::to_string(user.Uid) + "), servidor " + (server.empty() ? "-" : server) +
         ", base de datos " + (database.empty() ? "-" : database);
}

struct Args {
  std::string connection_string, sql;
  bool write = false;
  int timeout = 30;
};

// Nothing but blanks, comments and semicolons: no statement to run.
bool NoStatement(const std::string& sql) {
  for (const auto& t : kit::ado::TokenizeSql(sql))
    if (t.kind != kit::ado::SqlToken::Space && t.kind != kit::ado::SqlToken::Comment &&
        t.text != ";")
      return false;
  return true;
}

constexpr const char* kWriteHint =
    "qvdiag query: the database was opened read-only; give --write to change it\n";

// Nothing is changed that is not in the log first.
bool LogWrite(const Args& args) {
  const std::string line =
      "qvdiag query --write: " + Who(args.connection_string) + ": " + LoggedSql(args.sql);
  if (qv::TManagedLogFile::LogAuditTrail(line)) return true;
  std::fprintf(stderr,
               "qvdiag query: the statement was not run: its audit line could not be written "
               "(%s)\n",
               qv::TManagedLogFile::LastFailure().c_str());
  return false;
}

int RunQuery(const Args& args) {
  try {
    if (args.write && !LogWrite(args)) return 1;
    kit::ado::Connection db(args.connection_string);
    db.SetCommandTimeout(args.timeout);
    if (!args.write) db.SetMode(kit::ado::adModeRead);
    db.Open();
    int64_t affected = -1;
    kit::ado::RecordsetPtr rs;
    try {
      rs = db.Execute(args.sql, &affected);
    } catch (const kit::Exception& e) {
      if (args.write)
        qv::TManagedLogFile::LogException(qv::ltError,
                                          "qvdiag query --write: " + LoggedSql(args.sql), e);
      throw;
    }
    if (args.write) {
      std::string line = "qvdiag query --write: " + LoggedSql(args.sql);
      if (affected >= 0)
        line += kit::Format(" (%d %s afectadas)", affected, affected == 1 ? "fila" : "filas");
      if (!qv::TManagedLogFile::LogAuditTrail(line))
        std::fprintf(stderr, "qvdiag query: the outcome could not be logged (%s)\n",
                     qv::TManagedLogFile::LastFailure().c_str());
    }
    if (rs)
      PrintTable(*rs);
    else
      std::printf("(%lld %s afectadas)\n", static_cast<long long>(affected),
                  affected == 1 ? "fila" : "filas");
    // Over ODBC a read-only statement runs and is rolled back: say its changes did not stay.
    if (!args.write && affected > 0) {
      std::fputs(kWriteHint, stderr);
      return 1;
    }
    return 0;
  } catch (const kit::Exception& e) {
    std::fprintf(stderr, "qvdiag query: %s: %s\n", e.ClassName(), e.Message().c_str());
    auto* ole = dynamic_cast<const kit::EOleException*>(&e);
    if (!args.write && ole && ole->ErrorCode() == kit::ado::DB_SEC_E_PERMISSIONDENIED)
      std::fputs(kWriteHint, stderr);
    if (ole && ole->ErrorCode() == kit::ado::DB_E_ABORTLIMITREACHED)
      std::fputs("qvdiag query: give a longer --timeout to let it run longer\n", stderr);
    return 1;
  }
}

qvdiag::Runner Define(CLI::App& command) {
  auto args = std::make_shared<Args>();
  command.add_flag("--write", args->write,
                   "let the statement change the database (each one is logged first, whatever "
                   "the log level); without it the database is opened read-only");
  command
      .add_option("--timeout", args->timeout,
                  "seconds the statement may run before it is cancelled (default 30)")
      ->type_name("SECONDS")
      ->check(CLI::Range(1, INT_MAX));
  command.add_option("CONNECTIONSTRING", args->connection_string, "an OLE DB connection string")
      ->required();
  command.add_option("SQL", args->sql, "one statement")
      ->required()
      ->check(CLI::Validator(
          [](std::string& sql) {
            return NoStatement(sql) ? std::string("no statement to run") : "";
          },
          "", "statement"));
  return [args] { return RunQuery(*args); };
}

const qvdiag::Registrar registrar({"query",
                                   "run one statement and print its rows (read-only unless "
                                   "--write)",
                                   Define});

}  // namespace
