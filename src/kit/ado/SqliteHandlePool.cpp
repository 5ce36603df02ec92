// The handle pool: one open handle per file for the whole process, kept a while after its last
// connection, and the SQL Server functions every handle gets.
#include <map>
#include <tuple>

#include "kit/ado/SqliteProvider.h"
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

std::shared_ptr<SharedDb> OpenShared(const std::string& path, bool read_only) {
  auto shared = std::make_shared<SharedDb>();
  const int rc = sqlite3_open_v2(path.c_str(), &shared->db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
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
