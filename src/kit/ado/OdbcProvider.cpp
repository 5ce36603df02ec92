// The ODBC provider through unixODBC: SQL Server by the FreeTDS driver, and any other data source.
// Rows are read column by column with SQLGetData into the same disconnected Recordset the
// embedded provider fills.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "kit/ado/OdbcProvider.h"
#include "kit/ado/Session.h"
#include "kit/ado/SqlDialect.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"

namespace kit::ado {
namespace {

// The driver's diagnostic records of a failed call; never the connection string.
std::vector<OdbcDiagRecord> DiagRecords(SQLSMALLINT handle_type, SQLHANDLE handle) {
  // The records of a handle are numbered from 1 and the loop asks for them in turn until
  // SQLGetDiagRec has no more. A handle without diagnostics gives an empty list, which
  // RaiseOdbcError handles apart.
  std::vector<OdbcDiagRecord> records;
  for (SQLSMALLINT i = 1;; ++i) {
    // Five characters of SQLSTATE and the terminating zero.
    SQLCHAR sql_state[6] = {0};
    SQLCHAR text[1024] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN rc =
        SQLGetDiagRec(handle_type, handle, i, sql_state, &native, text, sizeof text, &length);
    // A message longer than 1023 bytes comes back cut with SQL_SUCCESS_WITH_INFO, which still
    // counts as a success here, so the record is kept with the text that fitted.
    if (!SQL_SUCCEEDED(rc)) break;
    records.push_back({reinterpret_cast<char*>(sql_state), static_cast<int32_t>(native),
                       reinterpret_cast<char*>(text)});
  }
  return records;
}

// The HRESULT of a SQLSTATE any driver gives.
int32_t HResultOfState(std::string_view state) {
  // The first two characters of a SQLSTATE are its class, so "42S02" and "42000" give the same
  // code. Timeouts share the class HY with unrelated failures and have to be compared whole.
  if (state.starts_with("42")) return DB_E_ERRORSINCOMMAND;
  if (state.starts_with("23")) return DB_E_INTEGRITYVIOLATION;
  if (state == "HYT00" || state == "HYT01") return DB_E_ABORTLIMITREACHED;
  return E_FAIL;
}

// Owns one ODBC handle from allocation to SQLFreeHandle. The type is kept beside it because both
// freeing it and reading its diagnostics need the type again. Handles must go in the reverse order
// of their making: statements, then the connection, then the environment.
class Handle {
 public:
  // `provider` serves only to name the source of the exception and is not kept. When the
  // allocation fails the constructor throws, so a Handle that exists has a handle allocated.
  Handle(SQLSMALLINT type, SQLHANDLE parent, const char* provider) : type_(type) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &handle_)))
      RaiseProviderError("No se pudo reservar un manejador de ODBC.", E_FAIL, provider);
  }
  ~Handle() {
    if (handle_) SQLFreeHandle(type_, handle_);
  }
  // A copy would free the same handle a second time.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  SQLHANDLE get() const { return handle_; }
  SQLSMALLINT type() const { return type_; }

 private:
  SQLSMALLINT type_;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// What the driver tells of a result column and later steps still need after its FieldDef is
// filled: ReadValue chooses the C type by `sql_type`, Describe uses `size` and `digits`, and
// MarkKeys looks for the table in `schema`.
struct ColumnInfo {
  SQLSMALLINT sql_type = SQL_VARCHAR;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
  std::string schema;  // of the base table, when the driver tells
};

// Turns the driver's SQL type into the ADO type, size, precision and attributes of the field.
// Attributes are only added, never cleared. The types chosen here have to agree with the Variant
// that ReadValue makes for the same `sql_type`; a new case belongs in both switches.
void Describe(const ColumnInfo& c, SQLSMALLINT nullable, FieldDef& def) {
  auto fixed = [&](DataTypeEnum type, int32_t size, uint8_t precision) {
    def.Type = type;
    def.DefinedSize = size;
    def.Precision = precision;
    def.Attributes |= adFldFixed;
  };
  auto text = [&](DataTypeEnum type, bool is_long) {
    def.Type = type;
    // VARCHAR(60) gets 60. A size of 0, which drivers give when there is no known limit, or one
    // that does not fit below 0x7FFFFFFF gets 1073741823 instead, so the cast to int32_t cannot
    // turn negative.
    def.DefinedSize = c.size > 0 && c.size < 0x7FFFFFFF ? static_cast<int32_t>(c.size) : 1073741823;
    if (is_long) def.Attributes |= adFldLong;
  };
  switch (c.sql_type) {
    case SQL_INTEGER:
      fixed(adInteger, 4, 10);
      break;
    case SQL_SMALLINT:
      fixed(adSmallInt, 2, 5);
      break;
    case SQL_TINYINT:
      fixed(adUnsignedTinyInt, 1, 3);
      break;
    case SQL_BIGINT:
      fixed(adBigInt, 8, 19);
      break;
    case SQL_BIT:
      fixed(adBoolean, 2, 255);
      break;
    case SQL_REAL:
      fixed(adSingle, 4, 7);
      break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      fixed(adDouble, 8, 15);
      break;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      // Precision is capped at 38 and the scale kept within 0 to 38 before the narrowing to a
      // byte: DECIMAL(10,2) stays 10 and 2, while a reported size of 50 becomes 38 and a scale of
      // -1 becomes 0.
      fixed(adNumeric, 19, static_cast<uint8_t>(std::min<SQLULEN>(c.size, 38)));
      def.NumericScale = static_cast<uint8_t>(std::clamp<SQLSMALLINT>(c.digits, 0, 38));
      break;
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATETIME:
      fixed(adDBTimeStamp, 16, 23);
      break;
    case SQL_TYPE_DATE:
      fixed(adDBDate, 6, 10);
      break;
    case SQL_TYPE_TIME:
      fixed(adDBTime, 6, 8);
      break;
    case SQL_CHAR:
      // Fixed-length text has the declared size of the column rather than a size given by its
      // type, so it goes through `text` and gets adFldFixed added.
      text(adChar, false);
      def.Attributes |= adFldFixed;
      break;
    case SQL_WCHAR:
      text(adWChar, false);
      def.Attributes |= adFldFixed;
      break;
    case SQL_VARCHAR:
      text(adVarChar, false);
      break;
    case SQL_WVARCHAR:
      text(adVarWChar, false);
      break;
    case SQL_LONGVARCHAR:
      text(adLongVarChar, true);
      break;
    case SQL_WLONGVARCHAR:
      text(adLongVarWChar, true);
      break;
    case SQL_BINARY:
      text(adBinary, false);
      def.Attributes |= adFldFixed;
      break;
    case SQL_VARBINARY:
      text(adVarBinary, false);
      break;
    case SQL_LONGVARBINARY:
      text(adLongVarBinary, true);
      break;
    case SQL_GUID:
      fixed(adGUID, 16, 255);
      break;
    default:
      // A type without a case of its own is described as variable text, and ReadValue's default
      // branch reads it as text too.
      text(adVarWChar, false);
      break;
  }
  // A driver that answers SQL_NULLABLE_UNKNOWN leaves the column nullable: only a definite
  // SQL_NO_NULLS withholds the flags.
  if (nullable != SQL_NO_NULLS) def.Attributes |= adFldIsNullable | adFldMayBeNull;
}

// One connection, open from the constructor to the destructor. Each Execute takes a statement
// handle of its own, binds, runs and reads the result to memory before it returns, so no cursor
// outlives the call. Failures leave as exceptions through Fail. A read-only session stays out of
// autocommit for its whole life and ends each transaction with a rollback, whichever way it was
// asked to end.
class OdbcSession : public Session {
 public:
  OdbcSession(const std::string& odbc_string, const char* provider, bool read_only)
      : provider_(provider),
        env_(SQL_HANDLE_ENV, SQL_NULL_HANDLE, provider),
        read_only_(read_only),
        sql_server_(ProviderKindOf(provider) == ProviderKind::SqlServer) {
    // The ODBC version has to be set before a connection handle can be allocated from the
    // environment. That is why `dbc_` is a pointer filled in the body and not a member initialised
    // with `env_`.
    SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    dbc_ = std::make_unique<Handle>(SQL_HANDLE_DBC, env_.get(), provider);
    // Only a hint to the driver, which may ignore it; the rollback below is what holds.
    if (read_only_)
      SQLSetConnectAttr(dbc_->get(), SQL_ATTR_ACCESS_MODE,
                        reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);
    std::string text = odbc_string;
    SQLCHAR out[1024];
    SQLSMALLINT out_length = 0;
    // SQL_DRIVER_NOPROMPT makes an incomplete connection string fail here instead of opening a
    // dialog.
    const SQLRETURN rc = SQLDriverConnect(
        dbc_->get(), nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
        static_cast<SQLSMALLINT>(text.size()), out, sizeof out, &out_length, SQL_DRIVER_NOPROMPT);
    // The string may hold the password: wipe our copy at once.
    std::memset(text.data(), 0, text.size());
    std::memset(out, 0, sizeof out);
    if (!SQL_SUCCEEDED(rc)) Fail(*dbc_);
    // Up to this point `sql_server_` holds the guess made from the provider's name, which decides
    // how a failed connection is reported. Once connected, the driver's answer replaces it.
    sql_server_ = SpeaksSqlServer();
    // A read-only session runs everything inside a transaction that is only ever rolled back.
    if (read_only_) {
      // An exception from the constructor means that the destructor does not run, and ODBC does
      // not free a handle that is still connected. The connection is therefore closed here before
      // `dbc_` is released.
      try {
        SetAutoCommit(false);
      } catch (...) {
        SQLDisconnect(dbc_->get());
        throw;
      }
    }
    connected_ = true;
  }

  ~OdbcSession() override {
    if (!connected_) return;
    // ODBC refuses to disconnect while a transaction is open, so the rollback comes first. It also
    // discards what a read-only session changed. Return codes are left alone because a destructor
    // has nobody to report to.
    if (in_transaction_ || read_only_) SQLEndTran(SQL_HANDLE_DBC, dbc_->get(), SQL_ROLLBACK);
    SQLDisconnect(dbc_->get());
  }

  const char* ProviderName() const override { return provider_.c_str(); }

  // Runs one text, which may hold several statements, and gives either the first result set or a
  // count of affected rows. Parameters are matched by position to the `?` marks.
  ExecResult Execute(const std::string& sql, const std::vector<Variant>& params,
                     int timeout_seconds) override {
    Handle stmt(SQL_HANDLE_STMT, dbc_->get(), provider_.c_str());
    // A negative timeout leaves the driver's default; 0 is passed on and means no limit in ODBC.
    if (timeout_seconds >= 0)
      SQLSetStmtAttr(stmt.get(), SQL_ATTR_QUERY_TIMEOUT,
                     reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout_seconds)), 0);
    // SQLBindParameter keeps the addresses of the text and the indicator and the driver reads them
    // at SQLExecDirect. Both vectors get their final size at once and must not grow or be changed
    // until the statement has run.
    std::vector<std::string> buffers(params.size());
    std::vector<SQLLEN> indicators(params.size());
    for (size_t i = 0; i < params.size(); ++i)
      BindParam(stmt, i, params[i], buffers[i], indicators[i]);
    // The whole text is checked before any of it is sent: in "delete from T; commit" the delete
    // does not run either.
    if (read_only_) RefuseTransactionControl(sql);
    // ODBC takes a pointer to non-const characters, hence the copy.
    std::string text = sql;
    SQLRETURN rc = SQLExecDirect(stmt.get(), reinterpret_cast<SQLCHAR*>(text.data()),
                                 static_cast<SQLINTEGER>(text.size()));
    // An UPDATE or DELETE whose condition matches no row answers SQL_NO_DATA, which is neither a
    // failure nor a result set: it counts as 0 rows affected.
    if (rc == SQL_NO_DATA) return ExecResult{nullptr, 0};
    if (!SQL_SUCCEEDED(rc)) Fail(stmt);
    return Collect(stmt);
  }

  void BeginTrans(int level, int) override {
    if (level != 1)
      RaiseProviderError("Este proveedor no admite transacciones anidadas.", XACT_E_NOTRANSACTION,
                         provider_);
    // ODBC has no call to begin a transaction: with autocommit off, the next statement opens one.
    // The flag is set afterwards, so a failure here leaves the session without an active
    // transaction. A read-only session is already out of autocommit, and for it the flag only
    // pairs this call with its end.
    SetAutoCommit(false);
    in_transaction_ = true;
  }
  void CommitTrans(int) override { EndTrans(SQL_COMMIT); }
  void RollbackTrans(int) override { EndTrans(SQL_ROLLBACK); }

 private:
  // `h` has to be the handle whose call failed, since the diagnostic records hang from that handle
  // and not from the session.
  [[noreturn]] void Fail(const Handle& h) {
    RaiseOdbcError(DiagRecords(h.type(), h.get()), provider_, sql_server_);
  }

  // Before anything runs: the driver would end the transaction that keeps the session's
  // changes from staying.
  void RefuseTransactionControl(const std::string& sql) const {
    const std::string refused = TransactionControl(sql);
    if (!refused.empty())
      RaiseProviderError(
          "La conexión es de solo lectura: no se permite \"" + refused + "\" en la instrucción.",
          DB_SEC_E_PERMISSIONDENIED, provider_);
  }

  // Whether the session speaks to SQL Server: what the provider names until connected, then
  // the DBMS the driver reports.
  bool SpeaksSqlServer() {
    SQLCHAR name[128] = {0};
    SQLSMALLINT length = 0;
    // Without an answer the guess from the provider's name stands. With one, the name must match
    // exactly, so a SQL Server provider name over another database's driver still gives false.
    if (!SQL_SUCCEEDED(SQLGetInfo(dbc_->get(), SQL_DBMS_NAME, name, sizeof name, &length)))
      return sql_server_;
    return std::string(reinterpret_cast<char*>(name)) == "Microsoft SQL Server";
  }

  // The attribute is an integer that ODBC takes in the place of a pointer; nothing is
  // dereferenced.
  void SetAutoCommit(bool on) {
    const SQLULEN value = on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    if (!SQL_SUCCEEDED(SQLSetConnectAttr(dbc_->get(), SQL_ATTR_AUTOCOMMIT,
                                         reinterpret_cast<SQLPOINTER>(value), 0)))
      Fail(*dbc_);
  }

  // A read-only session's commit is a rollback too, and it stays out of autocommit.
  void EndTrans(SQLSMALLINT completion) {
    // Commit and rollback both come here, so either one without a BeginTrans is refused, also in a
    // read-only session, where the driver does have a transaction open.
    if (!in_transaction_)
      RaiseProviderError("No hay ninguna transacción activa.", XACT_E_NOTRANSACTION, provider_);
    in_transaction_ = false;
    // The transaction ends before autocommit returns, because switching autocommit on commits
    // whatever is still open. In a read-only session the rollback takes back everything since the
    // previous one, including statements run before BeginTrans.
    const SQLRETURN rc =
        SQLEndTran(SQL_HANDLE_DBC, dbc_->get(), read_only_ ? SQL_ROLLBACK : completion);
    if (!read_only_)
      SQLSetConnectAttr(dbc_->get(), SQL_ATTR_AUTOCOMMIT,
                        reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    if (!SQL_SUCCEEDED(rc)) Fail(*dbc_);
  }

  void BindParam(const Handle& stmt, size_t i, const Variant& value, std::string& buffer,
                 SQLLEN& indicator) {
    // Every value travels as characters in `buffer`, and `sql_type` tells the driver what to
    // convert them to. A null or empty Variant sends no text, only SQL_NULL_DATA in the indicator,
    // under the type SQL_VARCHAR.
    const Variant& v = value.Deref();
    SQLSMALLINT sql_type = SQL_VARCHAR;
    if (v.IsNull() || v.IsEmpty()) {
      indicator = SQL_NULL_DATA;
    } else {
      switch (v.VarType()) {
        case varDate: {
          int y, m, d, h, n, s, ms;
          // 1 March 2005 at 8:30 becomes "2005-03-01 08:30:00.000". Its 23 characters are also the
          // column size ODBC expects for a timestamp with three decimals, so `column_size` below
          // can come from the length of the text.
          DecodeDateTime(v.ToDate(), y, m, d, h, n, s, ms);
          char text[32];
          std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, h, n, s,
                        ms);
          buffer = text;
          sql_type = SQL_TYPE_TIMESTAMP;
          break;
        }
        case varBoolean:
          buffer = v.ToBool() ? "1" : "0";
          sql_type = SQL_BIT;
          break;
        case varSingle:
        case varDouble:
        case varCurrency:
        case varDecimal:
          buffer = v.ToString();
          sql_type = SQL_DOUBLE;
          // Currency and decimal values are declared as DECIMAL so that they do not pass through
          // binary floating point.
          if (v.VarType() != varSingle && v.VarType() != varDouble) sql_type = SQL_DECIMAL;
          break;
        default:
          if (VarTypeIsInteger(v.VarType())) {
            buffer = std::to_string(v.ToInt64());
            sql_type = SQL_BIGINT;
          } else {
            buffer = v.ToString();
          }
      }
      // The explicit length lets the driver take the text without searching for a terminating
      // zero.
      indicator = static_cast<SQLLEN>(buffer.size());
    }
    // An empty string has length 0, which drivers may reject as a column size, so at least 1 is
    // declared. The indicator still says 0, and the value arrives empty.
    const SQLULEN column_size = std::max<SQLULEN>(buffer.size(), 1);
    // The three digits of a timestamp are the milliseconds written above.
    const SQLSMALLINT digits =
        sql_type == SQL_DECIMAL ? 4 : (sql_type == SQL_TYPE_TIMESTAMP ? 3 : 0);
    const SQLRETURN rc = SQLBindParameter(
        stmt.get(), static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, sql_type,
        column_size, digits, buffer.data(), static_cast<SQLLEN>(buffer.size()), &indicator);
    if (!SQL_SUCCEEDED(rc)) Fail(stmt);
  }

  // Finds the first result set of the statement and reads it whole. Result sets after it are not
  // read.
  ExecResult Collect(const Handle& stmt) {
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt.get(), &columns);
    // Statements before the first result (counts of a batch) are skipped, as ADO does with
    // SET NOCOUNT ON.
    while (columns == 0) {
      // The count is read before SQLMoreResults, which moves on and loses it. With two updates of
      // 3 and 5 rows and no result set, the second pass returns 5. The count stays -1 when the
      // driver gives none.
      SQLLEN count = -1;
      SQLRowCount(stmt.get(), &count);
      const SQLRETURN more = SQLMoreResults(stmt.get());
      if (more == SQL_NO_DATA) return ExecResult{nullptr, static_cast<int64_t>(count)};
      if (!SQL_SUCCEEDED(more)) Fail(stmt);
      SQLNumResultCols(stmt.get(), &columns);
    }
    std::vector<FieldDef> defs(columns);
    std::vector<ColumnInfo> info(columns);
    // Fields are described before the first fetch, because ReadValue needs the SQL type of each
    // column to choose how to fetch it.
    for (SQLSMALLINT i = 0; i < columns; ++i) DescribeColumn(stmt, i, defs[i], info[i]);
    std::vector<Row> rows;
    for (;;) {
      const SQLRETURN rc = SQLFetch(stmt.get());
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) Fail(stmt);
      Row row;
      row.Values.reserve(columns);
      // Columns are read from left to right, as SQLGetData requires of a driver that does not
      // offer any order.
      for (SQLSMALLINT i = 0; i < columns; ++i) row.Values.push_back(ReadValue(stmt, i, info[i]));
      rows.push_back(std::move(row));
    }
    // The catalogue is asked once the rows are read: some drivers run one statement at a time.
    SQLFreeStmt(stmt.get(), SQL_CLOSE);
    // Keys are marked while `defs` still belongs to this method; the next line moves the fields
    // into the Recordset.
    MarkKeys(defs, info);
    auto rs = std::make_shared<Recordset>(std::move(defs), std::move(rows));
    rs->MoveFirst();
    // With a result set there is no count of affected rows, hence -1.
    return ExecResult{rs, -1};
  }

  // The primary key columns of `table` as the driver's catalogue gives them; none when it
  // gives none.
  std::vector<std::string> PrimaryKey(const std::string& schema, const std::string& table) {
    std::vector<std::string> keys;
    // A statement of its own, apart from the one whose result is being described.
    Handle stmt(SQL_HANDLE_STMT, dbc_->get(), provider_.c_str());
    std::string s = schema, t = table;
    // An empty schema is passed as a null pointer, which leaves the schema out of the search,
    // whereas an empty text would ask for tables that have none.
    const SQLRETURN rc = SQLPrimaryKeys(
        stmt.get(), nullptr, 0, s.empty() ? nullptr : reinterpret_cast<SQLCHAR*>(s.data()),
        static_cast<SQLSMALLINT>(s.size()), reinterpret_cast<SQLCHAR*>(t.data()),
        static_cast<SQLSMALLINT>(t.size()));
    // A driver without this catalogue call does not spoil the query: the columns just stay
    // unmarked.
    if (!SQL_SUCCEEDED(rc)) return keys;
    while (SQL_SUCCEEDED(SQLFetch(stmt.get()))) {
      SQLCHAR name[256] = {0};
      SQLLEN indicator = 0;
      // Column 4 of the SQLPrimaryKeys result is the column's name. A composite key gives one row
      // for each of its columns.
      if (SQL_SUCCEEDED(SQLGetData(stmt.get(), 4, SQL_C_CHAR, name, sizeof name, &indicator)) &&
          indicator != SQL_NULL_DATA)
        keys.emplace_back(reinterpret_cast<char*>(name));
    }
    return keys;
  }

  // KEYCOLUMN and adFldKeyColumn from the primary key of each field's base table.
  void MarkKeys(std::vector<FieldDef>& defs, const std::vector<ColumnInfo>& info) {
    // Remembers the answer for each table, an empty one included, so that a query with ten columns
    // of one table asks the catalogue once.
    std::vector<std::pair<std::string, std::vector<std::string>>> known;  // by schema.table
    for (size_t i = 0; i < defs.size(); ++i) {
      const Variant* table = defs[i].FindProperty(kBaseTableName);
      const Variant* column = defs[i].FindProperty(kBaseColumnName);
      // A computed column such as `1 + 1` has no base table or column and keeps KEYCOLUMN false.
      if (!table || table->IsNull() || !column || column->IsNull()) continue;
      const std::string name = info[i].schema + "." + table->ToString();
      auto it =
          std::find_if(known.begin(), known.end(), [&](const auto& k) { return k.first == name; });
      if (it == known.end()) {
        known.emplace_back(name, PrimaryKey(info[i].schema, table->ToString()));
        // Adding to the vector may move its elements, so the iterator is taken again after it.
        it = known.end() - 1;
      }
      // The base column's name is compared, not the field's, so a key column selected under an
      // alias is still recognised. Case is ignored.
      const std::string base = column->ToString();
      if (std::any_of(it->second.begin(), it->second.end(),
                      [&](const std::string& k) { return SameText(k, base); })) {
        defs[i].SetProperty(kKeyColumn, Variant(true));
        defs[i].Attributes |= adFldKeyColumn;
      }
    }
  }

  // An attribute the driver cannot give comes back as an empty string, the same as one it gives
  // empty; DescribeColumn stores both as Null.
  static std::string StringAttribute(const Handle& stmt, SQLSMALLINT i, SQLUSMALLINT field) {
    SQLCHAR text[256] = {0};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLColAttribute(stmt.get(), static_cast<SQLUSMALLINT>(i + 1), field, text,
                                       sizeof text, &length, nullptr)))
      return {};
    return reinterpret_cast<char*>(text);
  }

  // `i` counts from 0 and ODBC's columns from 1. SQLDescribeCol must come first: it fills `c`,
  // from which Describe works, and it is the one call here whose failure raises. The attributes
  // after it are optional.
  void DescribeColumn(const Handle& stmt, SQLSMALLINT i, FieldDef& def, ColumnInfo& c) {
    SQLCHAR name[256] = {0};
    SQLSMALLINT name_length = 0, nullable = SQL_NULLABLE_UNKNOWN;
    if (!SQL_SUCCEEDED(SQLDescribeCol(stmt.get(), static_cast<SQLUSMALLINT>(i + 1), name,
                                      sizeof name, &name_length, &c.sql_type, &c.size, &c.digits,
                                      &nullable)))
      Fail(stmt);
    def.Name = reinterpret_cast<char*>(name);
    Describe(c, nullable, def);
    const std::string table = StringAttribute(stmt, i, SQL_DESC_BASE_TABLE_NAME);
    const std::string column = StringAttribute(stmt, i, SQL_DESC_BASE_COLUMN_NAME);
    c.schema = StringAttribute(stmt, i, SQL_DESC_SCHEMA_NAME);
    // These initial values are the answer when the driver does not support the attribute, since
    // the results of the two calls are not checked: not an identity, and unknown whether it can be
    // written.
    SQLLEN autoinc = 0, updatable = SQL_ATTR_READWRITE_UNKNOWN;
    SQLColAttribute(stmt.get(), static_cast<SQLUSMALLINT>(i + 1), SQL_DESC_AUTO_UNIQUE_VALUE,
                    nullptr, 0, nullptr, &autoinc);
    SQLColAttribute(stmt.get(), static_cast<SQLUSMALLINT>(i + 1), SQL_DESC_UPDATABLE, nullptr, 0,
                    nullptr, &updatable);
    def.SetProperty(kBaseTableName, table.empty() ? Variant::Null() : Variant(table));
    def.SetProperty(kBaseColumnName, column.empty() ? Variant::Null() : Variant(column));
    def.SetProperty(kIsAutoIncrement, Variant(autoinc == SQL_TRUE));
    // The descriptor fields carry no key: the catalogue tells (MarkKeys).
    def.SetProperty(kKeyColumn, Variant(false));
    // An identity or a column the driver calls read-only is not written; a column of a base
    // table is, unless the driver says otherwise; the rest is unknown.
    if (autoinc == SQL_TRUE || updatable == SQL_ATTR_READONLY) return;
    // With the driver's answer unknown, a column of EMPLEADO counts as updatable, while `1 + 1`,
    // which has no table, is marked as unknown.
    if (updatable == SQL_ATTR_WRITE || !table.empty())
      def.Attributes |= adFldUpdatable;
    else
      def.Attributes |= adFldUnknownUpdatable;
  }

  // Text in pieces: SQLGetData returns a long value over several calls.
  bool ReadText(const Handle& stmt, SQLSMALLINT i, SQLSMALLINT c_type, std::string& out) {
    // Returns false for NULL and true for a value, so an empty text (true, with `out` empty) is
    // told from NULL.
    out.clear();
    char buffer[4096];
    for (;;) {
      SQLLEN indicator = 0;
      const SQLRETURN rc = SQLGetData(stmt.get(), static_cast<SQLUSMALLINT>(i + 1), c_type, buffer,
                                      sizeof buffer, &indicator);
      if (rc == SQL_NO_DATA) return true;
      if (!SQL_SUCCEEDED(rc)) Fail(stmt);
      if (indicator == SQL_NULL_DATA) return false;
      // For characters the driver puts a terminating zero in each piece, so 4095 bytes of each
      // full buffer are text; binary pieces use all 4096.
      const size_t terminator = c_type == SQL_C_CHAR ? 1 : 0;
      size_t got = sizeof buffer - terminator;
      // The indicator tells what was left before this call, not what was copied. A text of 5000
      // bytes first gives 5000, of which 4095 are taken; the second call gives 905, fewer than the
      // buffer holds, and answers SQL_SUCCESS, which ends the loop.
      if (indicator != SQL_NO_TOTAL && static_cast<size_t>(indicator) < got) got = indicator;
      // When the driver does not know the length, the last piece of a text is measured by its
      // terminating zero.
      if (indicator == SQL_NO_TOTAL && rc == SQL_SUCCESS && c_type == SQL_C_CHAR)
        got = strnlen(buffer, got);
      out.append(buffer, got);
      if (rc == SQL_SUCCESS) return true;
    }
  }

  Variant ReadValue(const Handle& stmt, SQLSMALLINT i, const ColumnInfo& c) {
    const SQLUSMALLINT col = static_cast<SQLUSMALLINT>(i + 1);
    SQLLEN indicator = 0;
    // Fetches a value of fixed size in one call and returns false for NULL, leaving the caller to
    // make the Null Variant.
    auto get = [&](SQLSMALLINT c_type, void* target, SQLLEN size) {
      if (!SQL_SUCCEEDED(SQLGetData(stmt.get(), col, c_type, target, size, &indicator))) Fail(stmt);
      return indicator != SQL_NULL_DATA;
    };
    switch (c.sql_type) {
      case SQL_INTEGER:
      case SQL_SMALLINT:
      case SQL_TINYINT:
      case SQL_BIGINT:
      case SQL_BIT: {
        // All integer types are fetched as 64 bits and then narrowed, so that one call serves the
        // five of them and the Variant still gets the type that matches the field's.
        SQLBIGINT v = 0;
        if (!get(SQL_C_SBIGINT, &v, sizeof v)) return Variant::Null();
        switch (c.sql_type) {
          case SQL_INTEGER:
            return Variant(static_cast<int32_t>(v));
          case SQL_SMALLINT:
            return Variant::FromSmallint(static_cast<int16_t>(v));
          case SQL_TINYINT:
            return Variant::FromByte(static_cast<uint8_t>(v));
          case SQL_BIT:
            return Variant(v != 0);
          default:
            return Variant(static_cast<int64_t>(v));
        }
      }
      case SQL_REAL:
      case SQL_FLOAT:
      case SQL_DOUBLE: {
        double v = 0;
        if (!get(SQL_C_DOUBLE, &v, sizeof v)) return Variant::Null();
        return c.sql_type == SQL_REAL ? Variant::FromSingle(static_cast<float>(v)) : Variant(v);
      }
      case SQL_TYPE_TIMESTAMP:
      case SQL_DATETIME:
      case SQL_TYPE_DATE:
      case SQL_TYPE_TIME: {
        // Dates, times and timestamps all arrive in the one structure. For a plain time ODBC fills
        // the date part with the current day, so it is left out below and `date` stays 0.
        SQL_TIMESTAMP_STRUCT ts{};
        if (!get(SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts)) return Variant::Null();
        TDateTime date = 0, time = 0;
        // A date that TDateTime cannot hold is read as Null and does not stop the query.
        if (c.sql_type != SQL_TYPE_TIME && !TryEncodeDate(ts.year, ts.month, ts.day, date))
          return Variant::Null();
        // The fraction comes in nanoseconds: 123000000 is 123 milliseconds.
        TryEncodeTime(ts.hour, ts.minute, ts.second, static_cast<int>(ts.fraction / 1000000), time);
        // Days before 30 December 1899 are negative and their time of day counts away from zero:
        // 6:00 on day -1 is -1.25, not -0.75.
        return Variant::FromDate(date >= 0 ? date + time : date - time);
      }
      case SQL_BINARY:
      case SQL_VARBINARY:
      case SQL_LONGVARBINARY: {
        std::string bytes;
        if (!ReadText(stmt, i, SQL_C_BINARY, bytes)) return Variant::Null();
        return Variant::FromBytes(bytes);
      }
      default: {
        std::string text;
        if (!ReadText(stmt, i, SQL_C_CHAR, text)) return Variant::Null();
        // Decimals are fetched as text to keep their digits, which a double could round. A text
        // that does not parse is returned as it came.
        if (c.sql_type == SQL_DECIMAL || c.sql_type == SQL_NUMERIC) {
          Decimal d;
          if (Decimal::TryParse(text, d)) return Variant::FromDecimal(d);
        }
        return Variant(std::move(text));
      }
    }
  }

  std::string provider_;
  // Declared before `dbc_` and so destroyed after it: the connection handle must be freed before
  // its environment.
  Handle env_;
  std::unique_ptr<Handle> dbc_;
  bool read_only_ = false;
  bool connected_ = false;
  bool in_transaction_ = false;
  // Chooses the form of the exceptions in RaiseOdbcError.
  bool sql_server_ = false;
};

// False beyond the last token, so callers can look at `i + 1` without checking the length. Strings
// and quoted names are tokens of other kinds and do not match, whatever they contain.
bool IsWordIn(const std::vector<SqlToken>& t, size_t i,
              std::initializer_list<std::string_view> words) {
  return i < t.size() && t[i].kind == SqlToken::Word &&
         std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return SameText(t[i].text, w); });
}

bool IsSymbolAt(const std::vector<SqlToken>& t, size_t i, char c) {
  return i < t.size() && t[i].kind == SqlToken::Symbol && t[i].text[0] == c;
}

}  // namespace

std::string TransactionControl(std::string_view sql) {
  std::vector<SqlToken> t;
  for (const auto& token : TokenizeSql(sql))
    if (token.kind != SqlToken::Space && token.kind != SqlToken::Comment) t.push_back(token);
  // Joins `n` tokens with one space, in the case they were written. The caller must have checked
  // that all `n` exist.
  auto words = [&](size_t i, size_t n) {
    std::string text(t[i].text);
    for (size_t k = i + 1; k < i + n; ++k) text += " " + std::string(t[k].text);
    return text;
  };
  // The first match in the order of the text is the one returned. For "START TRANSACTION READ
  // WRITE" that is "START TRANSACTION", not "READ WRITE".
  for (size_t i = 0; i < t.size(); ++i) {
    // The one quoted name that matters: [sp_executesql] calls the same procedure as the bare word,
    // so its quotes are taken off for the comparison.
    if (t[i].kind == SqlToken::QuotedName && t[i].text.size() >= 2 &&
        SameText(t[i].text.substr(1, t[i].text.size() - 2), "sp_executesql"))
      return words(i, 1);
    if (IsWordIn(t, i,
                 {"COMMIT", "ROLLBACK", "SAVEPOINT", "IMPLICIT_TRANSACTIONS", "AUTOCOMMIT",
                  "sp_executesql"}))
      return words(i, 1);
    // Two words are needed because BEGIN and END alone also enclose T-SQL blocks and END closes a
    // CASE.
    if (IsWordIn(t, i, {"BEGIN", "START", "SAVE", "END"}) &&
        IsWordIn(t, i + 1, {"TRAN", "TRANSACTION", "WORK", "DISTRIBUTED"}))
      return words(i, 2);
    if (IsWordIn(t, i, {"READ"}) && IsWordIn(t, i + 1, {"WRITE"})) return words(i, 2);
    // A statement of its own: T-SQL's END closes a block, elsewhere it commits.
    if (IsWordIn(t, i, {"END", "ABORT"}) && (i == 0 || IsSymbolAt(t, i - 1, ';')) &&
        (i + 1 == t.size() || IsSymbolAt(t, i + 1, ';')))
      return words(i, 1);
    // Only a parenthesis marks dynamic SQL; EXEC followed by a procedure's name passes.
    if (IsWordIn(t, i, {"EXEC", "EXECUTE"}) && IsSymbolAt(t, i + 1, '(')) return words(i, 2);
  }
  return {};
}

int32_t SqlServerErrorCode(std::string_view sql_state, int32_t native_error) {
  // The server's number names the failure exactly; drivers differ in the SQLSTATE they give it.
  static constexpr struct {
    int32_t native;
    int32_t code;
  } kByNumber[] = {
      {2627, DB_E_INTEGRITYVIOLATION},  // PRIMARY KEY or UNIQUE constraint
      {2601, DB_E_INTEGRITYVIOLATION},  // duplicate key row in a unique index
      {515, DB_E_INTEGRITYVIOLATION},   // NULL into a NOT NULL column
      {547, DB_E_INTEGRITYVIOLATION},   // FOREIGN KEY, CHECK or REFERENCE constraint
      {102, DB_E_ERRORSINCOMMAND},      // incorrect syntax
      {207, DB_E_ERRORSINCOMMAND},      // invalid column name
      {208, DB_E_ERRORSINCOMMAND},      // invalid object name
      {241, DB_E_CANTCONVERTVALUE},     // character string to date and/or time
      {242, DB_E_CANTCONVERTVALUE},     // out-of-range datetime
      {8114, DB_E_CANTCONVERTVALUE},    // converting data type
      {8115, DB_E_CANTCONVERTVALUE},    // arithmetic overflow
      {1205, E_FAIL},                   // deadlock victim
  };
  // The classes SQL Server's drivers give beside those of every driver (HResultOfState).
  static constexpr struct {
    std::string_view state_class;
    int32_t code;
  } kByClass[] = {
      {"37", DB_E_ERRORSINCOMMAND}, {"S0", DB_E_ERRORSINCOMMAND}, {"22", DB_E_CANTCONVERTVALUE}};
  // The number goes first: 547 under the vague state HY000 is still an integrity violation. A
  // number that is not in the table, such as 0, falls through to the classes.
  for (const auto& row : kByNumber)
    if (row.native == native_error) return row.code;
  for (const auto& row : kByClass)
    if (sql_state.starts_with(row.state_class)) return row.code;
  return HResultOfState(sql_state);  // log-in (28), network (08), serialization (40): E_FAIL
}

std::string SqlServerMessage(std::string_view text) {
  while (!text.empty() && text.front() == '[') {
    // Takes one "[...]" group off on each turn: "[FreeTDS][SQL Server]Incorrect syntax" loses two.
    // A bracket that is never closed stays in the text, and so do brackets further on.
    const size_t close = text.find(']');
    if (close == std::string_view::npos) break;
    text.remove_prefix(close + 1);
  }
  return std::string(text);
}

void RaiseOdbcError(const std::vector<OdbcDiagRecord>& records, const std::string& provider,
                    bool sql_server) {
  // Both branches below use the first record, so an empty list has to be dealt with before them.
  if (records.empty()) RaiseProviderError("Error de ODBC sin diagnóstico.", E_FAIL, provider);
  if (sql_server) {
    // The failure is the first error record; warnings (class 01) such as PRINT output may
    // come before it.
    const OdbcDiagRecord* failure = &records.front();
    // When every record is a warning, the first one stays as the failure.
    for (const auto& r : records) {
      if (r.SqlState.rfind("01", 0) != 0) {
        failure = &r;
        break;
      }
    }
    RaiseProviderError(SqlServerMessage(failure->Message),
                       SqlServerErrorCode(failure->SqlState, failure->NativeError),
                       kSqlServerOleDbSource);
  }
  // For other databases all records are joined, one per line with their prefixes, and the code
  // comes from the first record's SQLSTATE alone.
  std::string message;
  for (const auto& r : records) {
    if (!message.empty()) message += "\n";
    message += r.Message;
  }
  RaiseProviderError(message, HResultOfState(records.front().SqlState), provider);
}

// Returns a session that is already connected; a failed connection leaves as an exception.
std::unique_ptr<Session> OpenOdbcSession(const std::string& odbc_string, const char* provider,
                                         bool read_only) {
  return std::make_unique<OdbcSession>(odbc_string, provider, read_only);
}

}  // namespace kit::ado
