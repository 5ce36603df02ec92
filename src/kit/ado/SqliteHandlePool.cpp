// The handle pool: one open handle per file for the whole process, kept a while after its last
// connection, and the SQL Server functions every handle gets.
#include <algorithm>
#include <map>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include "kit/ado/SqliteProvider.h"
#include "kit/os/Clock.h"
#include "kit/os/FileStamp.h"
#include "kit/os/FileUtils.h"
#include "kit/sys/Exceptions.h"

namespace kit::ado::sqlite {
namespace {

void GetDateFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  const std::string text = FormatStoredDateTime(Now());
  sqlite3_result_text(ctx, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// RAISERROR(msg [, severity, state]): the statement fails with msg as the database's message.
void RaiseErrorFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  const unsigned char* text = argc > 0 ? sqlite3_value_text(argv[0]) : nullptr;
  sqlite3_result_error(ctx, text ? reinterpret_cast<const char*>(text) : "", -1);
}

void RegisterFunctions(sqlite3* db) {
  sqlite3_create_function_v2(db, "GetDate", 0, SQLITE_UTF8, nullptr, GetDateFunction, nullptr,
                             nullptr, nullptr);
  for (int n = 1; n <= 3; ++n)
    sqlite3_create_function_v2(db, "RAISERROR", n, SQLITE_UTF8, nullptr, RaiseErrorFunction,
                               nullptr, nullptr, nullptr);
}

// Pragmas a read-only handle runs: those that only report. With an argument only those whose
// argument names what they describe (the table-valued pragma functions run them too); every
// other pragma with an argument sets something.
constexpr std::string_view kReportingPragmas[] = {
    "application_id", "collation_list", "compile_options", "data_version",   "database_list",
    "encoding",       "foreign_keys",   "freelist_count",  "function_list",  "module_list",
    "page_count",     "page_size",      "pragma_list",     "schema_version", "user_version"};
constexpr std::string_view kDescribingPragmas[] = {
    "foreign_key_check", "foreign_key_list", "index_info", "index_list", "index_xinfo",
    "integrity_check",   "quick_check",      "table_info", "table_list", "table_xinfo"};
// Functions that reach beyond the database.
constexpr std::string_view kRefusedFunctions[] = {"load_extension", "fts3_tokenizer"};
constexpr std::string_view kSchemaTables[] = {"sqlite_master", "sqlite_temp_master"};

bool Named(const char* name, std::span<const std::string_view> names) {
  return name && std::any_of(names.begin(), names.end(),
                             [&](std::string_view n) { return SameText(n, name); });
}

thread_local bool authorizer_refused = false;

int Verdict(int action, const char* what, const char* detail) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      return Named(detail, kRefusedFunctions) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_PRAGMA:
      return Named(what, kDescribingPragmas) || (!detail && Named(what, kReportingPragmas))
                 ? SQLITE_OK
                 : SQLITE_DENY;
    case SQLITE_UPDATE:
      // Asked while a table-valued pragma is declared; a statement that changes the schema
      // table is refused when it is prepared (Prepare) and by the file's read-only open.
      return Named(what, kSchemaTables) ? SQLITE_OK : SQLITE_DENY;
    default:
      return SQLITE_DENY;
  }
}

// A read-only handle reads: every other action is refused, whatever the text's spelling, since
// SQLite asks after parsing it.
int ReadOnlyAuthorizer(void*, int action, const char* what, const char* detail, const char*,
                       const char*) {
  if (OwnStatement::Running()) return SQLITE_OK;
  const int verdict = Verdict(action, what, detail);
  if (verdict == SQLITE_DENY) authorizer_refused = true;
  return verdict;
}

void GuardReadOnly(sqlite3* db) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_set_authorizer(db, ReadOnlyAuthorizer, nullptr);
}

std::shared_ptr<SharedDb> OpenShared(const std::string& path, bool read_only) {
  auto shared = std::make_shared<SharedDb>();
  const int mode = read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  const int rc = sqlite3_open_v2(path.c_str(), &shared->db, mode | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) Raise(shared->db, rc);
  sqlite3_extended_result_codes(shared->db, 1);
  RegisterFunctions(shared->db);
  // Reading the schema now tells a file that is not a database from one that is.
  char* error = nullptr;
  std::string setup = "SELECT count(*) FROM sqlite_master; PRAGMA foreign_keys = ON;";
  if (read_only) setup += " PRAGMA query_only = ON;";
  if (sqlite3_exec(shared->db, setup.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unable to open database file";
    sqlite3_free(error);
    RaiseProviderError(message, E_FAIL, kSource);
  }
  if (read_only) GuardReadOnly(shared->db);
  shared->read_only = read_only;
  return shared;
}

// A handle no connection uses any more (the registry holds the only reference) may be reused
// while it is young and its file is as it was left.
bool Idle(const std::shared_ptr<SharedDb>& shared) {
  return shared.use_count() == 1;
}

bool Expired(SharedDb& shared, Ticks now) {
  std::lock_guard lock(shared.mutex);
  return now - shared.released >= kIdleLife;
}

bool Reusable(SharedDb& shared, const kit::FileStamp& now_stamp, Ticks now) {
  std::lock_guard lock(shared.mutex);
  return now - shared.released < kIdleLife && shared.released_stamp.Known() &&
         shared.released_stamp == now_stamp;
}

}  // namespace

bool TakeAuthorizerRefusal() {
  return std::exchange(authorizer_refused, false);
}

std::shared_ptr<SharedDb> AcquireShared(const std::string& data_source, bool read_only) {
  // Files are told apart by device and inode: every path to one file, links included, shares
  // its handle, and a file replaced under a path is another file. Read-only handles are apart.
  using FileId = std::tuple<uint64_t, uint64_t, bool>;
  static std::mutex registry_mutex;
  // Destroyed at exit, which closes the idle handles; a connection still open keeps its own.
  static std::map<FileId, std::shared_ptr<SharedDb>> files;
  auto* registry = &files;
  // Absolute, so a later change of the working folder does not lose the file.
  const std::string path = data_source.front() == '/'
                               ? data_source
                               : IncludeTrailingPathDelimiter(GetCurrentDir()) + data_source;
  const kit::FileStamp stamp = kit::FileStamp::Of(path);
  if (!stamp.Known()) RaiseProviderError("unable to open database file", E_FAIL, kSource);
  const FileId key{stamp.Device, stamp.Inode, read_only};
  const Ticks now = MonotonicNow();
  std::lock_guard lock(registry_mutex);
  size_t idle = 0;
  for (auto it = registry->begin(); it != registry->end();) {
    if (!Idle(it->second)) {
      ++it;
    } else if (it->first == key ? !Reusable(*it->second, stamp, now) : Expired(*it->second, now)) {
      it = registry->erase(it);
    } else {
      ++idle;
      ++it;
    }
  }
  // Too many files left open: the idle ones other than this go.
  if (idle > kMaxIdleHandles) {
    for (auto it = registry->begin(); it != registry->end();)
      it = Idle(it->second) && it->first != key ? registry->erase(it) : std::next(it);
  }
  std::shared_ptr<SharedDb>& slot = (*registry)[key];
  if (!slot) {
    try {
      slot = OpenShared(path, read_only);
    } catch (...) {
      registry->erase(key);
      throw;
    }
    slot->path = path;
  }
  return slot;
}
}  // namespace kit::ado::sqlite
