// The session extension's declarations are compiled only when asked for.
#if QV_SQLITE_SESSION
#define SQLITE_ENABLE_SESSION 1
// Both macros have to come before sqlite3.h is first included, because the header tests them as it
// is read.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#endif
#include "kit/ado/TableChanges.h"

#include <sqlite3.h>

#include <map>
#include <mutex>

#include "kit/ado/Connection.h"
#include "kit/ado/ConnectionString.h"
#include "kit/ado/SqliteProvider.h"

namespace kit::ado {

#if QV_SQLITE_SESSION

struct TableChangeCounter::State {
  std::shared_ptr<sqlite::SharedDb> shared;
  sqlite3_session* session = nullptr;
  std::vector<std::string> skipped;
  // The body runs before the members are destroyed, so the session goes while shared still holds
  // the database and while skipped, which the session's filter reads, still exists.
  ~State() {
    std::lock_guard lock(shared->mutex);
    sqlite3session_delete(session);
  }
};

namespace {

// Returning 0 keeps a table out of the session. The comparison ignores ASCII case, so "Log" skips
// LOG.
int Recorded(void* context, const char* table) {
  for (const std::string& name : *static_cast<const std::vector<std::string>*>(context))
    if (sqlite3_stricmp(name.c_str(), table) == 0) return 0;
  return 1;
}

}  // namespace

TableChangeCounter::TableChangeCounter(const Connection& connection,
                                       std::vector<std::string> skipped) {
  // Returning early leaves state_ null, which is what makes Active() false. The library is also
  // asked at run time, since the macros above govern only the declarations.
  if (!connection.Connected() || connection.Mode() == adModeRead ||
      ProviderKindOf(connection.ProviderName()) != ProviderKind::Sqlite ||
      !sqlite3_compileoption_used("ENABLE_SESSION"))
    return;
  const auto source = ConnectionString::Parse(connection.ConnectionString()).Value("Data Source");
  if (!source || source->empty()) return;
  auto state = std::make_unique<State>();
  state->skipped = std::move(skipped);
  state->shared = sqlite::AcquireShared(*source, false);
  // Declared after state, so that when attaching fails the mutex is released before state is
  // destroyed, whose destructor locks it again.
  std::lock_guard lock(state->shared->mutex);
  if (sqlite3session_create(state->shared->db, "main", &state->session) != SQLITE_OK) {
    state->session = nullptr;
    return;
  }
  // The filter keeps this pointer. It stays good when state moves into state_, because the State
  // itself does not move.
  sqlite3session_table_filter(state->session, Recorded, &state->skipped);
  if (sqlite3session_attach(state->session, nullptr) != SQLITE_OK) return;
  state_ = std::move(state);
}

TableChangeCounter::~TableChangeCounter() = default;

// Tallies a changeset, which holds at most one net entry per row: a row inserted and then updated
// twice counts as one insert.
std::vector<TableChange> TableChangeCounter::Changes() const {
  std::vector<TableChange> changes;
  if (!state_) return changes;
  std::lock_guard lock(state_->shared->mutex);
  int size = 0;
  void* blob = nullptr;
  if (sqlite3session_changeset(state_->session, &size, &blob) != SQLITE_OK) return changes;
  std::map<std::string, TableChange> by_table;
  sqlite3_changeset_iter* it = nullptr;
  if (sqlite3changeset_start(&it, size, blob) == SQLITE_OK) {
    while (sqlite3changeset_next(it) == SQLITE_ROW) {
      const char* table = nullptr;
      int columns = 0, op = 0, indirect = 0;
      if (sqlite3changeset_op(it, &table, &columns, &op, &indirect) != SQLITE_OK) break;
      // The name belongs to the iterator, so both the key and the field take copies.
      TableChange& change = by_table[table];
      change.Table = table;
      if (op == SQLITE_INSERT) ++change.Inserted;
      if (op == SQLITE_UPDATE) ++change.Updated;
      if (op == SQLITE_DELETE) ++change.Deleted;
    }
    // The iterator reads from blob, so it is finalized before the buffer is freed.
    sqlite3changeset_finalize(it);
  }
  sqlite3_free(blob);
  for (auto& [name, change] : by_table) changes.push_back(std::move(change));
  return changes;
}

#else

struct TableChangeCounter::State {};
TableChangeCounter::TableChangeCounter(const Connection&, std::vector<std::string>) {}
TableChangeCounter::~TableChangeCounter() = default;
std::vector<TableChange> TableChangeCounter::Changes() const {
  return {};
}

#endif

}  // namespace kit::ado
