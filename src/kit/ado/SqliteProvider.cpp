// The embedded provider: SQLite through its C API, with the dialect step of SqlDialect.h.
//
// SQLite allows one writer per file, while the system keeps a second connection to the same
// database open inside the first one's transaction (the audit row). So every connection of the
// process to one file shares one handle, and with it the transaction: a write on the second
// connection joins the first one's transaction. The handle is reference counted and a mutex
// keeps one statement at a time on it.
//
// Stored procedures live in the table PROCEDIMIENTO_ALMACENADO (NOMBRE, PARAMETROS, CUERPO):
// PARAMETROS lists the parameter names ("@a, @b"), CUERPO holds the statements, which name the
// parameters as @a. A call binds its arguments to those names and runs the statements under a
// savepoint inside the caller's transaction, so a failing procedure leaves nothing behind.
//
// Like the pooling of the platform's database drivers, a handle outlives its last connection
// for a while (kIdleLife): opening a file and reading its schema costs more than most queries.
// An idle handle is used again only when its file is still the one, unchanged, that it let go
// of; anything else about the file closes it and opens the file anew. Each handle also keeps
// its most recent single statements prepared.
//
// A read-only connection gets a handle of its own, opened with "PRAGMA query_only", and shares
// it only with other read-only connections: it neither joins a writer's transaction nor leaves
// a writer a handle that refuses to write.
#include <sqlite3.h>

#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <map>
#include <mutex>
#include <tuple>

#include "kit/ado/Session.h"
#include "kit/ado/SqlDialect.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"

namespace kit::ado {
namespace {

constexpr const char* kSource = "SQLite";

int32_t HResultOf(int code) {
  switch (code & 0xFF) {
    case SQLITE_ERROR:
      return DB_E_ERRORSINCOMMAND;
    case SQLITE_CONSTRAINT:
      return DB_E_INTEGRITYVIOLATION;
    case SQLITE_INTERRUPT:
      return DB_E_CANCELED;
    case SQLITE_READONLY:
      return DB_SEC_E_PERMISSIONDENIED;
    default:
      return E_FAIL;
  }
}

[[noreturn]] void Raise(sqlite3* db, int code) {
  RaiseProviderError(db ? sqlite3_errmsg(db) : sqlite3_errstr(code), HResultOf(code), kSource);
}

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

using Clock = std::chrono::steady_clock;
constexpr Clock::duration kIdleLife = std::chrono::seconds(60);
constexpr size_t kMaxIdleHandles = 8;
constexpr size_t kKeptStatements = 16;

// The columns of a statement as a recordset describes them, before any value is read.
struct Description;

// A single statement kept prepared, with its columns described once.
struct KeptStmt {
  std::string sql;
  Stmt stmt;
  std::shared_ptr<Description> columns;
};

// One open file, shared by every connection of the process to it.
struct SharedDb {
  sqlite3* db = nullptr;
  std::string path;
  bool read_only = false;
  std::recursive_mutex mutex;  // the handle is opened without SQLite's own locking
  int depth = 0;               // open transaction levels, over all connections
  // When the last connection let go, and the file as it was then (under `mutex`).
  Clock::time_point released;
  kit::FileStamp released_stamp;
  // Single statements kept prepared, by their text; the most recently used first.
  std::list<KeptStmt> statements;

  // The kept statement for `sql` (taken out of the list while in use), or an empty one.
  KeptStmt TakeStatement(const std::string& sql) {
    for (auto it = statements.begin(); it != statements.end(); ++it) {
      if (it->sql != sql) continue;
      KeptStmt kept = std::move(*it);
      statements.erase(it);
      return kept;
    }
    return KeptStmt{sql, nullptr, nullptr};
  }
  // Keeps the statement, reset and unbound, for the next run of its text.
  void KeepStatement(KeptStmt kept) {
    if (!kept.stmt || sqlite3_reset(kept.stmt.get()) != SQLITE_OK) return;
    sqlite3_clear_bindings(kept.stmt.get());
    statements.push_front(std::move(kept));
    if (statements.size() > kKeptStatements) statements.pop_back();
  }
  ~SharedDb() {
    statements.clear();
    sqlite3_close_v2(db);
  }
};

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

bool Expired(SharedDb& shared, Clock::time_point now) {
  std::lock_guard lock(shared.mutex);
  return now - shared.released >= kIdleLife;
}

bool Reusable(SharedDb& shared, const kit::FileStamp& now_stamp, Clock::time_point now) {
  std::lock_guard lock(shared.mutex);
  return now - shared.released < kIdleLife && shared.released_stamp.Known() &&
         shared.released_stamp == now_stamp;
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
  const Clock::time_point now = Clock::now();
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

// --- reading rows -------------------------------------------------------------------------

enum class Cell {
  Int32,
  Int64,
  Int16,
  Byte,
  Bool,
  Single,
  Double,
  Currency,
  Numeric,
  Text,
  Date,
  Blob,
  Auto
};

struct ColumnPlan {
  Cell cell = Cell::Auto;
};

std::string Upper(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "DECIMAL(19, 4)" gives base "DECIMAL", a = 19, b = 4.
void SplitDecl(const std::string& decl, std::string& base, int& a, int& b) {
  const size_t open = decl.find('(');
  base = decl.substr(0, open);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  a = b = -1;
  if (open == std::string::npos) return;
  std::sscanf(decl.c_str() + open + 1, "%d , %d", &a, &b);
  if (decl.find("MAX", open) != std::string::npos) a = -2;
}

constexpr int32_t kLongSize = 1073741823;

// The field as SQL Server would describe a column of the declared type.
Cell Describe(const char* decltype_text, FieldDef& def) {
  std::string base;
  int a, b;
  SplitDecl(Upper(decltype_text), base, a, b);
  auto text = [&](DataTypeEnum type, DataTypeEnum long_type, int32_t fallback) {
    if (a == -2 || (a < 0 && fallback == kLongSize)) {
      def.Type = long_type;
      def.DefinedSize = kLongSize;
      def.Attributes |= adFldLong;
    } else {
      def.Type = type;
      def.DefinedSize = a > 0 ? a : fallback;
    }
    return Cell::Text;
  };
  auto fixed = [&](DataTypeEnum type, int32_t size, uint8_t precision, Cell cell) {
    def.Type = type;
    def.DefinedSize = size;
    def.Precision = precision;
    def.Attributes |= adFldFixed;
    return cell;
  };
  if (base == "INT" || base == "INTEGER") return fixed(adInteger, 4, 10, Cell::Int32);
  if (base == "SMALLINT") return fixed(adSmallInt, 2, 5, Cell::Int16);
  if (base == "TINYINT") return fixed(adUnsignedTinyInt, 1, 3, Cell::Byte);
  if (base == "BIGINT") return fixed(adBigInt, 8, 19, Cell::Int64);
  if (base == "BIT" || base == "BOOLEAN") return fixed(adBoolean, 2, 255, Cell::Bool);
  if (base == "REAL") return fixed(adSingle, 4, 7, Cell::Single);
  if (base == "FLOAT" || base == "DOUBLE" || base == "DOUBLE PRECISION")
    return fixed(adDouble, 8, 15, Cell::Double);
  if (base == "MONEY" || base == "SMALLMONEY") return fixed(adCurrency, 8, 19, Cell::Currency);
  if (base == "DECIMAL" || base == "NUMERIC") {
    fixed(adNumeric, 19, static_cast<uint8_t>(a > 0 && a <= 38 ? a : 18), Cell::Numeric);
    def.NumericScale = static_cast<uint8_t>(b > 0 && b <= 38 ? b : 0);
    return Cell::Numeric;
  }
  if (base == "DATETIME" || base == "SMALLDATETIME" || base == "DATETIME2")
    return fixed(adDBTimeStamp, 16, 23, Cell::Date);
  if (base == "DATE") return fixed(adDBDate, 6, 10, Cell::Date);
  if (base == "TIME") return fixed(adDBTime, 6, 8, Cell::Date);
  if (base == "CHAR") {
    def.Attributes |= adFldFixed;
    return text(adChar, adLongVarChar, 1);
  }
  if (base == "NCHAR") {
    def.Attributes |= adFldFixed;
    return text(adWChar, adLongVarWChar, 1);
  }
  if (base == "VARCHAR") return text(adVarChar, adLongVarChar, 1);
  if (base == "NVARCHAR") return text(adVarWChar, adLongVarWChar, 1);
  if (base == "TEXT") return text(adLongVarChar, adLongVarChar, kLongSize);
  if (base == "NTEXT" || base == "CLOB") return text(adLongVarWChar, adLongVarWChar, kLongSize);
  if (base == "UNIQUEIDENTIFIER") return fixed(adGUID, 16, 255, Cell::Text);
  if (base == "BINARY") {
    def.Type = adBinary;
    def.DefinedSize = a > 0 ? a : 1;
    def.Attributes |= adFldFixed;
    return Cell::Blob;
  }
  if (base == "VARBINARY" || base == "BLOB" || base == "IMAGE") {
    def.Type = a > 0 ? adVarBinary : adLongVarBinary;
    def.DefinedSize = a > 0 ? a : kLongSize;
    if (a <= 0) def.Attributes |= adFldLong;
    return Cell::Blob;
  }
  return Cell::Auto;
}

Variant TextVariant(sqlite3_stmt* s, int i) {
  const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return Variant(std::string_view(text ? text : "", sqlite3_column_bytes(s, i)));
}

// A value as SQLite stored it, without a declared type to follow.
Variant NaturalValue(sqlite3_stmt* s, int i) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER: {
      const sqlite3_int64 v = sqlite3_column_int64(s, i);
      if (v >= INT32_MIN && v <= INT32_MAX) return Variant(static_cast<int32_t>(v));
      return Variant(static_cast<int64_t>(v));
    }
    case SQLITE_FLOAT:
      return Variant(sqlite3_column_double(s, i));
    case SQLITE_BLOB: {
      const char* p = static_cast<const char*>(sqlite3_column_blob(s, i));
      return Variant::FromBytes(std::string_view(p ? p : "", sqlite3_column_bytes(s, i)));
    }
    default:
      return TextVariant(s, i);
  }
}

Variant NumericValue(sqlite3_stmt* s, int i, int scale) {
  if (sqlite3_column_type(s, i) == SQLITE_INTEGER)
    return Variant::FromDecimal(Decimal::FromInt64(sqlite3_column_int64(s, i)));
  std::string_view text;
  char buf[400];
  if (sqlite3_column_type(s, i) == SQLITE_FLOAT) {
    const auto r = std::to_chars(buf, buf + sizeof buf, sqlite3_column_double(s, i),
                                 std::chars_format::fixed, scale);
    text = std::string_view(buf, r.ec == std::errc() ? r.ptr - buf : 0);
  } else {
    const char* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    text = p ? std::string_view(p) : std::string_view();
  }
  Decimal d;
  if (Decimal::TryParse(text, d)) return Variant::FromDecimal(d);
  return NaturalValue(s, i);
}

// Short text columns (kinds, codes) repeat a few values in every row: one shared Variant per
// distinct value spares an allocation per cell. A column whose values turn out to be varied stops
// looking after a few. Texts a Variant holds without allocating (flags such as 'S'/'N') never
// come here.
// The longest text a Variant keeps without an allocation of its own.
constexpr int32_t kInlineText = 8;

class SmallTextCache {
 public:
  // Null when the value must be built afresh.
  const Variant* Find(std::string_view text) {
    if (disabled_) return nullptr;
    for (const auto& [k, v] : entries_)
      if (k == text) return &v;
    if (entries_.size() == kMaxEntries) {
      disabled_ = true;
      return nullptr;
    }
    entries_.emplace_back(std::string(text), Variant(text));
    return &entries_.back().second;
  }

 private:
  static constexpr size_t kMaxEntries = 16;
  std::vector<std::pair<std::string, Variant>> entries_;
  bool disabled_ = false;
};

Variant ReadCell(sqlite3_stmt* s, int i, Cell cell, const FieldDef& def) {
  const int storage = sqlite3_column_type(s, i);
  if (storage == SQLITE_NULL) return Variant::Null();
  const bool number = storage == SQLITE_INTEGER || storage == SQLITE_FLOAT;
  switch (cell) {
    case Cell::Int32: {
      if (storage != SQLITE_INTEGER) break;
      const sqlite3_int64 v = sqlite3_column_int64(s, i);
      if (v >= INT32_MIN && v <= INT32_MAX) return Variant(static_cast<int32_t>(v));
      return Variant(static_cast<int64_t>(v));
    }
    case Cell::Int64:
      if (storage == SQLITE_INTEGER)
        return Variant(static_cast<int64_t>(sqlite3_column_int64(s, i)));
      break;
    case Cell::Int16: {
      const sqlite3_int64 v = sqlite3_column_int64(s, i);
      if (storage == SQLITE_INTEGER && v >= INT16_MIN && v <= INT16_MAX)
        return Variant::FromSmallint(static_cast<int16_t>(v));
      break;
    }
    case Cell::Byte: {
      const sqlite3_int64 v = sqlite3_column_int64(s, i);
      if (storage == SQLITE_INTEGER && v >= 0 && v <= 255)
        return Variant::FromByte(static_cast<uint8_t>(v));
      break;
    }
    case Cell::Bool:
      if (number) return Variant(sqlite3_column_int64(s, i) != 0);
      break;
    case Cell::Single:
      if (number) return Variant::FromSingle(static_cast<float>(sqlite3_column_double(s, i)));
      break;
    case Cell::Double:
      if (number) return Variant(sqlite3_column_double(s, i));
      break;
    case Cell::Currency:
      if (storage == SQLITE_INTEGER)
        return Variant::FromCurrency(Currency{sqlite3_column_int64(s, i) * 10000});
      if (number) return Variant::FromCurrency(Currency::FromDouble(sqlite3_column_double(s, i)));
      break;
    case Cell::Numeric:
      return NumericValue(s, i, def.NumericScale);
    case Cell::Date: {
      // A date alone ("20121201") is a number to SQLite's column affinity: read it as text.
      if (storage == SQLITE_FLOAT) break;
      TDateTime value;
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
      if (TryParseStoredDateTime(std::string_view(text, sqlite3_column_bytes(s, i)), value))
        return Variant::FromDate(value);
      break;
    }
    case Cell::Text:
      return TextVariant(s, i);
    case Cell::Blob:
    case Cell::Auto:
      break;
  }
  return NaturalValue(s, i);
}

// Field of a column without a declared type: taken from the values it holds.
void DescribeByValues(FieldDef& def, const std::vector<Row>& rows, int i) {
  TVarType type = varNull;
  size_t longest = 0;
  for (const auto& row : rows) {
    const Variant& v = row.Values[i];
    if (v.IsNull()) continue;
    if (type == varNull || (type == varInteger && v.VarType() == varInt64)) type = v.VarType();
    if (v.VarType() == varOleStr) longest = std::max(longest, v.ToString().size());
  }
  def.Attributes |= adFldIsNullable | adFldMayBeNull;
  switch (type) {
    case varInteger:
      def.Type = adInteger, def.DefinedSize = 4, def.Precision = 10;
      def.Attributes |= adFldFixed;
      break;
    case varInt64:
      def.Type = adBigInt, def.DefinedSize = 8, def.Precision = 19;
      def.Attributes |= adFldFixed;
      break;
    case varDouble:
      def.Type = adDouble, def.DefinedSize = 8, def.Precision = 15;
      def.Attributes |= adFldFixed;
      break;
    case varArray | varByte:
      def.Type = adVarBinary, def.DefinedSize = kLongSize;
      break;
    default:
      def.Type = adVarWChar;
      def.DefinedSize = static_cast<int32_t>(std::max<size_t>(longest, 1));
  }
}

void DescribeOrigin(sqlite3* db, sqlite3_stmt* s, int i, FieldDef& def) {
  const char* table = sqlite3_column_table_name(s, i);
  const char* column = sqlite3_column_origin_name(s, i);
  const char* database = sqlite3_column_database_name(s, i);
  int not_null = 0, primary_key = 0, autoinc = 0;
  if (table && column) {
    const char* decl = nullptr;
    const char* collation = nullptr;
    sqlite3_table_column_metadata(db, database, table, column, &decl, &collation, &not_null,
                                  &primary_key, &autoinc);
    // An INTEGER PRIMARY KEY is the row id, which SQLite numbers itself like an identity.
    if (primary_key && decl && Upper(decl) == "INTEGER") {
      int count = 0;
      Stmt info;
      sqlite3_stmt* raw = nullptr;
      const std::string sql =
          std::string("SELECT count(*) FROM pragma_table_info(?1) WHERE pk > 0");
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) == SQLITE_OK) {
        info.reset(raw);
        sqlite3_bind_text(raw, 1, table, -1, SQLITE_TRANSIENT);
        if (sqlite3_step(raw) == SQLITE_ROW) count = sqlite3_column_int(raw, 0);
      }
      if (count == 1) autoinc = 1;
    }
    def.SetProperty(kBaseTableName, Variant(std::string(table)));
    def.SetProperty(kBaseColumnName, Variant(std::string(column)));
    def.SetProperty(kBaseCatalogName, Variant(std::string(database ? database : "main")));
    if (!autoinc) def.Attributes |= adFldUpdatable;
  } else {
    def.SetProperty(kBaseTableName, Variant::Null());
    def.SetProperty(kBaseColumnName, Variant::Null());
    def.SetProperty(kBaseCatalogName, Variant::Null());
    def.Attributes |= adFldUnknownUpdatable;
  }
  if (!not_null) def.Attributes |= adFldIsNullable | adFldMayBeNull;
  if (primary_key) def.Attributes |= adFldKeyColumn;
  def.SetProperty(kIsAutoIncrement, Variant(autoinc != 0));
  def.SetProperty(kKeyColumn, Variant(primary_key != 0));
}

struct Description {
  std::vector<FieldDef> defs;
  std::vector<Cell> cells;
  int reprepared = -1;  // the statement's count of re-preparations when it was described
};

void DescribeColumns(sqlite3* db, sqlite3_stmt* s, Description& d) {
  const int n = sqlite3_column_count(s);
  d.defs.assign(n, FieldDef());
  d.cells.assign(n, Cell::Auto);
  for (int i = 0; i < n; ++i) {
    d.defs[i].Name = sqlite3_column_name(s, i);
    d.cells[i] = Describe(sqlite3_column_decltype(s, i), d.defs[i]);
    DescribeOrigin(db, s, i, d.defs[i]);
  }
  d.reprepared = sqlite3_stmt_status(s, SQLITE_STMTSTATUS_REPREPARE, 0);
}

// The rows of `s`, stepped once already (`first_step`). `kept` is the description of an earlier
// run of the statement, used while SQLite has not prepared the statement again since.
RecordsetPtr ReadRows(sqlite3* db, sqlite3_stmt* s, int first_step, Description* kept) {
  Description fresh;
  const bool current = kept && kept->reprepared >= 0 &&
                       kept->reprepared == sqlite3_stmt_status(s, SQLITE_STMTSTATUS_REPREPARE, 0);
  if (!current) DescribeColumns(db, s, kept ? *kept : fresh);
  const Description& d = kept ? *kept : fresh;
  const int n = static_cast<int>(d.defs.size());
  std::vector<FieldDef> defs = kept ? d.defs : std::move(fresh.defs);
  const std::vector<Cell>& cells = d.cells;
  std::vector<std::unique_ptr<SmallTextCache>> caches(n);
  for (int i = 0; i < n; ++i)
    if (cells[i] == Cell::Text && defs[i].DefinedSize > kInlineText && defs[i].DefinedSize <= 16)
      caches[i] = std::make_unique<SmallTextCache>();
  std::vector<Row> rows;
  for (int rc = first_step; rc != SQLITE_DONE; rc = sqlite3_step(s)) {
    if (rc != SQLITE_ROW) Raise(db, rc);
    Row& row = rows.emplace_back();
    row.Values.reserve(n);
    for (int i = 0; i < n; ++i) {
      if (caches[i] && sqlite3_column_type(s, i) == SQLITE_TEXT) {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        const std::string_view view(text, sqlite3_column_bytes(s, i));
        if (view.size() > kInlineText) {
          if (const Variant* shared = caches[i]->Find(view)) {
            row.Values.push_back(*shared);
            continue;
          }
        }
      }
      row.Values.push_back(ReadCell(s, i, cells[i], defs[i]));
    }
  }
  for (int i = 0; i < n; ++i)
    if (cells[i] == Cell::Auto) DescribeByValues(defs[i], rows, i);
  return std::make_shared<Recordset>(std::move(defs), std::move(rows));
}

// --- binding ------------------------------------------------------------------------------

void Bind(sqlite3* db, sqlite3_stmt* s, int index, const Variant& value) {
  int rc = SQLITE_OK;
  const Variant& v = value.Deref();
  switch (v.VarType()) {
    case varEmpty:
    case varNull:
      rc = sqlite3_bind_null(s, index);
      break;
    case varBoolean:
      rc = sqlite3_bind_int(s, index, v.ToBool() ? 1 : 0);
      break;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      rc = sqlite3_bind_int64(s, index, v.ToInt64());
      break;
    case varSingle:
    case varDouble:
    case varCurrency:
      rc = sqlite3_bind_double(s, index, v.ToDouble());
      break;
    case varDate: {
      const std::string text = FormatStoredDateTime(v.ToDate());
      rc = sqlite3_bind_text(s, index, text.c_str(), -1, SQLITE_TRANSIENT);
      break;
    }
    case varArray | varByte: {
      const std::string bytes = v.ToBytes();
      rc = sqlite3_bind_blob(s, index, bytes.data(), static_cast<int>(bytes.size()),
                             SQLITE_TRANSIENT);
      break;
    }
    default: {
      const std::string text = v.ToString();
      rc = sqlite3_bind_text(s, index, text.c_str(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT);
    }
  }
  if (rc != SQLITE_OK) Raise(db, rc);
}

// --- the session --------------------------------------------------------------------------

// Cancels the execution running on `db` once `seconds` (more than 0) have passed: SQLite asks
// the handler every kProgressSteps steps of its machine. It cancels once only, so the rollback
// that undoes a half-run batch or procedure still runs.
class StatementTimer {
 public:
  static constexpr int kProgressSteps = 1000;

  StatementTimer(sqlite3* db, int seconds) : db_(db) {
    if (seconds <= 0) return;
    deadline_ = Clock::now() + std::chrono::seconds(seconds);
    sqlite3_progress_handler(db_, kProgressSteps, &StatementTimer::Check, this);
    armed_ = true;
  }
  ~StatementTimer() {
    if (armed_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  }
  StatementTimer(const StatementTimer&) = delete;
  StatementTimer& operator=(const StatementTimer&) = delete;

  bool Fired() const { return fired_; }

 private:
  static int Check(void* self) {
    auto* timer = static_cast<StatementTimer*>(self);
    if (timer->fired_ || Clock::now() < timer->deadline_) return 0;
    timer->fired_ = true;
    return 1;
  }

  sqlite3* db_;
  Clock::time_point deadline_;
  bool armed_ = false;
  bool fired_ = false;
};

class SqliteSession : public Session {
 private:
  // The kept statement of a text while in use; it goes back to the handle afterwards.
  class KeptStatement {
   public:
    KeptStatement(SharedDb& shared, const std::string& sql)
        : shared_(shared), kept_(shared.TakeStatement(sql)) {}
    ~KeptStatement() { shared_.KeepStatement(std::move(kept_)); }
    sqlite3_stmt* get() const { return kept_.stmt.get(); }
    void Set(Stmt s) { kept_.stmt = std::move(s); }
    Description* Columns() {
      if (!kept_.columns) kept_.columns = std::make_shared<Description>();
      return kept_.columns.get();
    }

   private:
    SharedDb& shared_;
    KeptStmt kept_;
  };

 public:
  explicit SqliteSession(std::shared_ptr<SharedDb> shared) : shared_(std::move(shared)) {}
  ~SqliteSession() override {
    std::lock_guard lock(shared_->mutex);
    while (!levels_.empty()) {
      try {
        RollbackTrans(static_cast<int>(levels_.size()));
      } catch (...) {
        levels_.pop_back();  // the handle may have ended the transaction itself
      }
    }
    shared_->released = Clock::now();
    shared_->released_stamp =
        sqlite3_get_autocommit(shared_->db) ? kit::FileStamp::Of(shared_->path) : kit::FileStamp();
  }

  const char* ProviderName() const override { return kSource; }

  ExecResult Execute(const std::string& sql, const std::vector<Variant>& params,
                     int timeout_seconds) override {
    std::lock_guard lock(shared_->mutex);
    SetTimeout(timeout_seconds);
    const StatementTimer timer(shared_->db, timeout_seconds);
    try {
      // Statements are kept under the text as given: one kept needs no translating again.
      KeptStatement kept(*shared_, sql);
      if (kept.get()) return RunSingle(kept.get(), params, kept.Columns());
      TranslatedSql translated = TranslateSql(sql);
      if (translated.call) return CallProcedure(*translated.call);
      return RunBatch(translated.sql, params, kept);
    } catch (const Exception&) {
      if (!timer.Fired()) throw;
    }
    RaiseProviderError(Format("La instrucción superó su tiempo de espera (%d s) y fue cancelada.",
                              timeout_seconds),
                       DB_E_ABORTLIMITREACHED, kSource);
  }

  void BeginTrans(int level) override {
    std::lock_guard lock(shared_->mutex);
    if (level != static_cast<int>(levels_.size()) + 1) Misordered();
    const int depth = shared_->depth + 1;
    // A reader's transaction takes no write lock, which would hold writers back.
    const char* begin = shared_->read_only ? "BEGIN" : "BEGIN IMMEDIATE";
    Exec(depth == 1 ? begin : SavepointSql("SAVEPOINT", depth));
    shared_->depth = depth;
    levels_.push_back(depth);
  }

  void CommitTrans(int level) override { EndTrans(level, true); }
  void RollbackTrans(int level) override { EndTrans(level, false); }

 private:
  static std::string SavepointSql(const char* verb, int depth) {
    return std::string(verb) + " qv_trans_" + std::to_string(depth);
  }

  [[noreturn]] static void Misordered() {
    RaiseProviderError(
        "Las transacciones anidadas deben terminar en el orden inverso al que "
        "empezaron.",
        XACT_E_NOTRANSACTION, kSource);
  }

  void SetTimeout(int seconds) {
    if (seconds >= 0)
      sqlite3_busy_timeout(shared_->db, seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000);
  }

  void EndTrans(int level, bool commit) {
    std::lock_guard lock(shared_->mutex);
    if (levels_.empty() || level != static_cast<int>(levels_.size()))
      RaiseProviderError("No hay ninguna transacción activa.", XACT_E_NOTRANSACTION, kSource);
    const int depth = levels_.back();
    if (depth != shared_->depth) Misordered();
    // SQLite may have ended the transaction itself after some errors: nothing is left to undo.
    if (sqlite3_get_autocommit(shared_->db)) {
      levels_.pop_back();
      shared_->depth = 0;
      if (commit)
        RaiseProviderError("La transacción ya fue cancelada por la base de datos.",
                           XACT_E_NOTRANSACTION, kSource);
      return;
    }
    // A commit that fails (a busy database) leaves the transaction open for a rollback.
    if (commit) {
      Exec(depth == 1 ? "COMMIT" : SavepointSql("RELEASE", depth));
    } else if (depth == 1) {
      Exec("ROLLBACK");
    } else {
      Exec(SavepointSql("ROLLBACK TO", depth) + "; " + SavepointSql("RELEASE", depth));
    }
    levels_.pop_back();
    shared_->depth = depth - 1;
  }

  void Exec(const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(shared_->db, sql.c_str(), nullptr, nullptr, &error);
    if (rc == SQLITE_OK) return;
    std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    RaiseProviderError(message, HResultOf(rc), kSource);
  }

  Stmt Prepare(const char*& tail, const char* end) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(shared_->db, tail, static_cast<int>(end - tail), &raw, &tail);
    if (rc != SQLITE_OK) Raise(shared_->db, rc);
    return Stmt(raw);
  }

  static bool OnlyBlanks(const char* p, const char* end) {
    for (const auto& t : TokenizeSql(std::string_view(p, end - p)))
      if (t.kind != SqlToken::Space && t.kind != SqlToken::Comment && t.text != ";") return false;
    return true;
  }

  // Runs one statement; its rows, if it yields any, go to `rows`.
  int64_t Step(sqlite3_stmt* s, RecordsetPtr& rows, Description* columns = nullptr) {
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) Raise(shared_->db, rc);
    if (sqlite3_column_count(s) > 0) {
      auto read = ReadRows(shared_->db, s, rc, columns);
      if (!rows) rows = std::move(read);
      return 0;
    }
    return sqlite3_changes(shared_->db);
  }

  // Several statements run under a savepoint, so a failing one undoes those before it.
  // A single statement goes to `kept`, to be kept afterwards.
  ExecResult RunBatch(const std::string& sql, const std::vector<Variant>& params,
                      KeptStatement& kept) {
    const char* tail = sql.c_str();
    const char* end = tail + sql.size();
    Stmt first = Prepare(tail, end);
    if (!first) return {};
    if (OnlyBlanks(tail, end)) {
      kept.Set(std::move(first));
      return RunSingle(kept.get(), params, kept.Columns());
    }
    Savepoint guard(*this);
    ExecResult result = RunSingle(first.get(), params);
    int64_t changes = std::max<int64_t>(result.records_affected, 0);
    while (!OnlyBlanks(tail, end)) {
      Stmt next = Prepare(tail, end);
      if (!next) continue;
      changes += Step(next.get(), result.recordset);
    }
    guard.Release();
    result.records_affected = result.recordset ? -1 : changes;
    return result;
  }

  ExecResult RunSingle(sqlite3_stmt* s, const std::vector<Variant>& params,
                       Description* columns = nullptr) {
    if (static_cast<int>(params.size()) > sqlite3_bind_parameter_count(s))
      RaiseProviderError("Se indicaron más parámetros de los que usa la instrucción.",
                         DB_E_ERRORSINCOMMAND, kSource);
    for (size_t i = 0; i < params.size(); ++i)
      Bind(shared_->db, s, static_cast<int>(i + 1), params[i]);
    ExecResult result;
    const int64_t changes = Step(s, result.recordset, columns);
    result.records_affected = result.recordset ? -1 : changes;
    return result;
  }

  class Savepoint {
   public:
    explicit Savepoint(SqliteSession& session) : session_(session) {
      session_.Exec("SAVEPOINT qv_batch");
    }
    ~Savepoint() {
      if (released_) return;
      char* error = nullptr;
      sqlite3_exec(session_.shared_->db, "ROLLBACK TO qv_batch; RELEASE qv_batch", nullptr, nullptr,
                   &error);
      sqlite3_free(error);
    }
    void Release() {
      session_.Exec("RELEASE qv_batch");
      released_ = true;
    }

   private:
    SqliteSession& session_;
    bool released_ = false;
  };

  struct Procedure {
    std::vector<std::string> params;
    std::string body;
  };

  Procedure LoadProcedure(const std::string& name) {
    const char* sql =
        "SELECT PARAMETROS, CUERPO FROM PROCEDIMIENTO_ALMACENADO WHERE NOMBRE = ?1 COLLATE NOCASE";
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(shared_->db, sql, -1, &raw, nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw);
      NoProcedure(name);
    }
    Stmt s(raw);
    sqlite3_bind_text(raw, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) NoProcedure(name);
    if (rc != SQLITE_ROW) Raise(shared_->db, rc);
    Procedure proc;
    const char* params = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    const char* body = reinterpret_cast<const char*>(sqlite3_column_text(raw, 1));
    for (const auto& t : TokenizeSql(params ? params : ""))
      if (t.kind == SqlToken::Word) proc.params.emplace_back(t.text);
    proc.body = AddInsertInto(body ? body : "");
    return proc;
  }

  [[noreturn]] static void NoProcedure(const std::string& name) {
    RaiseProviderError("No se encontró el procedimiento almacenado '" + name + "'.",
                       DB_E_ERRORSINCOMMAND, kSource);
  }

  void BindByName(sqlite3_stmt* s, const Procedure& proc, const ProcedureCall& call) {
    for (int i = 1; i <= sqlite3_bind_parameter_count(s); ++i) {
      const char* name = sqlite3_bind_parameter_name(s, i);
      size_t k = 0;
      while (k < proc.params.size() && !(name && kit::SameText(proc.params[k], name))) ++k;
      if (k == proc.params.size())
        RaiseProviderError(
            "Debe declarar la variable escalar \"" + std::string(name ? name : "?") + "\".",
            DB_E_ERRORSINCOMMAND, kSource);
      Bind(shared_->db, s, i, call.args[k]);
    }
  }

  ExecResult CallProcedure(const ProcedureCall& call) {
    const Procedure proc = LoadProcedure(call.name);
    if (call.args.size() > proc.params.size())
      RaiseProviderError("El procedimiento o la función " + call.name +
                             " tiene demasiados argumentos especificados.",
                         DB_E_ERRORSINCOMMAND, kSource);
    if (call.args.size() < proc.params.size())
      RaiseProviderError("El procedimiento o la función '" + call.name + "' espera el parámetro '" +
                             proc.params[call.args.size()] + "', que no se ha proporcionado.",
                         DB_E_ERRORSINCOMMAND, kSource);
    Savepoint guard(*this);
    const char* tail = proc.body.c_str();
    const char* end = tail + proc.body.size();
    ExecResult result;
    int64_t changes = 0;
    while (!OnlyBlanks(tail, end)) {
      Stmt s = Prepare(tail, end);
      if (!s) continue;
      BindByName(s.get(), proc, call);
      RecordsetPtr ignored;
      changes += Step(s.get(), ignored);
    }
    guard.Release();
    result.records_affected = changes;
    return result;
  }

  std::shared_ptr<SharedDb> shared_;
  std::vector<int> levels_;  // shared depths of the transactions this session began
};

}  // namespace

std::unique_ptr<Session> OpenSqliteSession(const ConnectionString& cs, bool read_only) {
  const auto source = cs.Value("Data Source");
  if (!source || source->empty())
    RaiseProviderError("Falta el archivo de la base de datos (\"Data Source\").", E_FAIL, kSource);
  return std::make_unique<SqliteSession>(AcquireShared(*source, read_only));
}

}  // namespace kit::ado
