// Column description and cells: a column described as SQL Server would describe its declared
// type, its values read as the variants a recordset holds, and parameters bound.
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/ado/SqliteProvider.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"

namespace kit::ado::sqlite {
namespace {

struct ColumnPlan {
  Cell cell = Cell::Auto;
};

// "DECIMAL(19, 4)" gives base "DECIMAL", a = 19, b = 4.
void SplitDecl(const std::string& decl, std::string& base, int& a, int& b) {
  const size_t open = decl.find('(');
  // Without a parenthesis `open` is npos and substr takes the whole text. Inner spaces stay, which
  // "DOUBLE PRECISION" relies on.
  base = decl.substr(0, open);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  // -1 means the number was not given, and -2 in `a` stands for MAX.
  a = b = -1;
  if (open == std::string::npos) return;
  // Sets as many numbers as it finds: "VARCHAR(20)" gives a = 20 and leaves b at -1. For
  // "VARCHAR(MAX)" it finds none, and the next line sets a = -2.
  std::sscanf(decl.c_str() + open + 1, "%d , %d", &a, &b);
  if (decl.find("MAX", open) != std::string::npos) a = -2;
}

// Size reported for long columns. Passed as the fallback to the text helper in Describe, it also
// means that a missing length makes the column long.
constexpr int32_t kLongSize = 1073741823;

// The field as SQL Server would describe a column of the declared type.
Cell Describe(const char* decltype_text, FieldDef& def) {
  std::string base;
  int a, b;
  SplitDecl(UpperCase(decltype_text ? decltype_text : ""), base, a, b);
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

// What a cell is made of, read once from the statement: the value's storage class, its number
// (an integer's real reading is the integer's, a real's integer reading SQLite's truncation),
// and its bytes: a text's, a blob's, or SQLite's text of a number under a text column or of an
// integer under a date column. Equal parts make equal cells.
struct Stored {
  int type = SQLITE_NULL;
  bool has_text = false;  // a number that also has its text
  sqlite3_int64 integer = 0;
  double real = 0;
  std::string_view bytes;
};

// The column's value is read once, not through a call per part: its reads are as safe as the
// statement's, under the handle's mutex.
Stored ReadStored(sqlite3_stmt* s, int i, Cell cell) {
  sqlite3_value* value = sqlite3_column_value(s, i);
  Stored v;
  v.type = sqlite3_value_type(value);
  switch (v.type) {
    case SQLITE_NULL:
      return v;
    case SQLITE_BLOB: {
      const char* p = static_cast<const char*>(sqlite3_value_blob(value));
      v.bytes = std::string_view(p ? p : "", sqlite3_value_bytes(value));
      return v;
    }
    case SQLITE_INTEGER:
      v.integer = sqlite3_value_int64(value);
      v.real = static_cast<double>(v.integer);
      v.has_text = cell == Cell::Text || cell == Cell::Date;
      break;
    case SQLITE_FLOAT:
      v.real = sqlite3_value_double(value);
      v.integer = sqlite3_value_int64(value);
      v.has_text = cell == Cell::Text;
      break;
    default:
      v.has_text = true;
  }
  if (!v.has_text) return v;
  const char* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  v.bytes = std::string_view(text ? text : "", sqlite3_value_bytes(value));
  return v;
}

// A value as SQLite stored it, without a declared type to follow.
Variant NaturalValue(const Stored& v) {
  switch (v.type) {
    case SQLITE_INTEGER:
      if (v.integer >= INT32_MIN && v.integer <= INT32_MAX)
        return Variant(static_cast<int32_t>(v.integer));
      return Variant(static_cast<int64_t>(v.integer));
    case SQLITE_FLOAT:
      return Variant(v.real);
    case SQLITE_BLOB:
      return Variant::FromBytes(v.bytes);
    default:
      return Variant(v.bytes);
  }
}

Variant NumericValue(const Stored& v, int scale) {
  if (v.type == SQLITE_INTEGER) return Variant::FromDecimal(Decimal::FromInt64(v.integer));
  std::string_view text;
  char buf[400];
  if (v.type == SQLITE_FLOAT) {
    const auto r = std::to_chars(buf, buf + sizeof buf, v.real, std::chars_format::fixed, scale);
    text = std::string_view(buf, r.ec == std::errc() ? r.ptr - buf : 0);
  } else {
    text = v.bytes.substr(0, v.bytes.find('\0'));  // the text as a C string reads
  }
  Decimal d;
  if (Decimal::TryParse(text, d)) return Variant::FromDecimal(d);
  return NaturalValue(v);
}

// Short text columns (kinds, codes) repeat a few values in every row: one shared Variant per
// distinct value spares an allocation per cell. A column whose values turn out to be varied stops
// looking after a few. Texts a Variant holds without allocating (flags such as 'S'/'N') never
// come here.
// The longest text a Variant keeps without an allocation of its own.
constexpr int32_t kInlineText = 8;

// Serves one column during one ReadRows call. The search is linear, so the entry limit also bounds
// the cost per cell.
class SmallTextCache {
 public:
  // Null when the value must be built afresh.
  const Variant* Find(std::string_view text) {
    if (disabled_) return nullptr;
    for (const auto& [k, v] : entries_)
      if (k == text) return &v;
    // The seventeenth distinct value turns the cache off for the remaining rows, even for values
    // already stored, because Find tests the flag first.
    if (entries_.size() == kMaxEntries) {
      disabled_ = true;
      return nullptr;
    }
    entries_.emplace_back(std::string(text), Variant(text));
    // Points into the vector, so a later call that adds an entry may invalidate it. The caller has
    // to copy the Variant before calling again.
    return &entries_.back().second;
  }

 private:
  static constexpr size_t kMaxEntries = 16;
  std::vector<std::pair<std::string, Variant>> entries_;
  bool disabled_ = false;
};

Variant CellValue(const Stored& v, Cell cell, const FieldDef& def) {
  if (v.type == SQLITE_NULL) return Variant::Null();
  const bool integer = v.type == SQLITE_INTEGER;
  const bool number = integer || v.type == SQLITE_FLOAT;
  switch (cell) {
    case Cell::Int32:
      if (!integer) break;
      if (v.integer >= INT32_MIN && v.integer <= INT32_MAX)
        return Variant(static_cast<int32_t>(v.integer));
      return Variant(static_cast<int64_t>(v.integer));
    case Cell::Int64:
      if (integer) return Variant(static_cast<int64_t>(v.integer));
      break;
    case Cell::Int16:
      if (integer && v.integer >= INT16_MIN && v.integer <= INT16_MAX)
        return Variant::FromSmallint(static_cast<int16_t>(v.integer));
      break;
    case Cell::Byte:
      if (integer && v.integer >= 0 && v.integer <= 255)
        return Variant::FromByte(static_cast<uint8_t>(v.integer));
      break;
    case Cell::Bool:
      if (number) return Variant(v.integer != 0);
      break;
    case Cell::Single:
      if (number) return Variant::FromSingle(static_cast<float>(v.real));
      break;
    case Cell::Double:
      if (number) return Variant(v.real);
      break;
    case Cell::Currency:
      if (integer) return Variant::FromCurrency(Currency{v.integer * 10000});
      if (number) return Variant::FromCurrency(Currency::FromDouble(v.real));
      break;
    case Cell::Numeric:
      return NumericValue(v, def.NumericScale);
    case Cell::Date: {
      // A date alone ("20121201") is a number to SQLite's column affinity: read it as text.
      if (v.type == SQLITE_FLOAT) break;
      TDateTime value;
      if (TryParseStoredDateTime(v.bytes, value)) return Variant::FromDate(value);
      break;
    }
    case Cell::Text:
      return Variant(v.bytes);
    case Cell::Blob:
    case Cell::Auto:
      break;
  }
  return NaturalValue(v);
}

Variant ReadCell(sqlite3_stmt* s, int i, Cell cell, const FieldDef& def) {
  return CellValue(ReadStored(s, i, cell), cell, def);
}

// The parts of a cell one after another: its storage class (with a flag when a number's text
// follows), an integer's value or a real's value and integer reading, then the length and the
// bytes of any text or blob.
constexpr unsigned char kWithText = 0x80;

void Pack(const Stored& v, std::string& out) {
  char head[1 + 2 * sizeof(sqlite3_int64) + sizeof(uint32_t)];
  size_t n = 0;
  head[n++] = static_cast<char>(v.type | (v.has_text ? kWithText : 0));
  auto put = [&](const void* p, size_t size) {
    std::memcpy(head + n, p, size);
    n += size;
  };
  if (v.type == SQLITE_INTEGER) put(&v.integer, sizeof v.integer);
  if (v.type == SQLITE_FLOAT) {
    put(&v.real, sizeof v.real);
    put(&v.integer, sizeof v.integer);
  }
  const bool bytes = v.type == SQLITE_TEXT || v.type == SQLITE_BLOB || v.has_text;
  const auto size = static_cast<uint32_t>(v.bytes.size());
  if (bytes) put(&size, sizeof size);
  out.append(head, n);
  if (bytes) out.append(v.bytes);
}

// The cell packed at `p`, and where the next one begins.
const char* Unpack(const char* p, Stored& v) {
  v = Stored();
  const auto head = static_cast<unsigned char>(*p++);
  v.type = head & ~kWithText;
  v.has_text = head & kWithText;
  auto get = [&](void* to, size_t size) {
    std::memcpy(to, p, size);
    p += size;
  };
  if (v.type == SQLITE_INTEGER) {
    get(&v.integer, sizeof v.integer);
    v.real = static_cast<double>(v.integer);
  }
  if (v.type == SQLITE_FLOAT) {
    get(&v.real, sizeof v.real);
    get(&v.integer, sizeof v.integer);
  }
  if (v.type == SQLITE_TEXT || v.type == SQLITE_BLOB || v.has_text) {
    uint32_t size = 0;
    get(&size, sizeof size);
    v.bytes = std::string_view(p, size);
    p += size;
  }
  return p;
}

// The text of a cell as VarToStr writes its value: where that is the cell's own bytes or an
// integer's digits, without making the value.
std::string CellText(const Stored& v, Cell cell, const FieldDef& def) {
  const bool parsed = cell == Cell::Numeric || cell == Cell::Date;
  if (v.type == SQLITE_TEXT && !parsed) return std::string(v.bytes);
  if (v.type == SQLITE_INTEGER &&
      (cell == Cell::Int32 || cell == Cell::Int64 || cell == Cell::Auto || cell == Cell::Blob))
    return std::to_string(v.integer);
  return VarToStr(CellValue(v, cell, def));
}

// Field of a column without a declared type: taken from the values it holds.
void DescribeByValues(FieldDef& def, const std::vector<Row>& rows, int i) {
  // The first value that is not null sets the type, and the only later change is from int32 to
  // int64: 1 followed by 3000000000 gives adBigInt. With nothing but nulls the column is described
  // as text of size 1.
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
    if (primary_key && decl && UpperCase(decl) == "INTEGER") {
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

// The columns of `s`: `kept` while SQLite has not prepared the statement again since it was
// described, else described anew into `kept`, or into `fresh` without one.
const Description& Described(sqlite3* db, sqlite3_stmt* s, Description* kept, Description& fresh) {
  const bool current = kept && kept->reprepared >= 0 &&
                       kept->reprepared == sqlite3_stmt_status(s, SQLITE_STMTSTATUS_REPREPARE, 0);
  if (!current) DescribeColumns(db, s, kept ? *kept : fresh);
  return kept ? *kept : fresh;
}

class StatementRows : public PackedRows {
 public:
  StatementRows(sqlite3* db, sqlite3_stmt* s, int first_step, Description* kept) {
    Description fresh;
    const Description& d = Described(db, s, kept, fresh);
    const int n = static_cast<int>(d.defs.size());
    for (const FieldDef& def : d.defs) names_.push_back(def.Name);
    defs_ = d.defs;
    cells_ = d.cells;
    for (int rc = first_step; rc != SQLITE_DONE; rc = sqlite3_step(s)) {
      if (rc != SQLITE_ROW) Raise(db, rc);
      starts_.push_back(bytes_.size());
      for (int i = 0; i < n; ++i) Pack(ReadStored(s, i, cells_[i]), bytes_);
    }
  }

  Variant Value(size_t row, int column) const override {
    return CellValue(At(row, column), cells_[column], defs_[column]);
  }
  std::string Text(size_t row, int column) const override {
    return CellText(At(row, column), cells_[column], defs_[column]);
  }

 private:
  Stored At(size_t row, int column) const {
    const char* p = bytes_.data() + starts_[row];
    Stored v;
    for (int i = 0; i <= column; ++i) p = Unpack(p, v);
    return v;
  }

  std::vector<FieldDef> defs_;
  std::vector<Cell> cells_;
};

}  // namespace

RecordsetPtr ReadRows(sqlite3* db, sqlite3_stmt* s, int first_step, Description* kept) {
  Description fresh;
  const Description& d = Described(db, s, kept, fresh);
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

PackedRowsPtr PackRows(sqlite3* db, sqlite3_stmt* s, int first_step, Description* kept) {
  return std::make_unique<StatementRows>(db, s, first_step, kept);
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
    case varSingle:
    case varDouble:
    case varCurrency:
      // SQLite has no currency type, so the amount is stored as a floating-point number; ReadCell
      // makes it a Currency again when the column is declared MONEY.
      rc = sqlite3_bind_double(s, index, v.ToDouble());
      break;
    case varDate: {
      // Writes the form TryParseStoredDateTime reads back. Midnight gives digits alone, which a
      // column with numeric affinity turns into an integer; ReadCell copes by asking for text.
      const std::string text = FormatStoredDateTime(v.ToDate());
      // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because the local string is
      // gone before the statement runs.
      rc = sqlite3_bind_text(s, index, text.c_str(), -1, SQLITE_TRANSIENT);
      break;
    }
    case varArray | varByte: {
      const std::string bytes = v.ToBytes();
      // An empty string still has a non-null data pointer, so zero bytes are bound as an empty
      // blob and not as NULL.
      rc = sqlite3_bind_blob(s, index, bytes.data(), static_cast<int>(bytes.size()),
                             SQLITE_TRANSIENT);
      break;
    }
    default: {
      if (VarTypeIsInteger(v.VarType())) {
        rc = sqlite3_bind_int64(s, index, v.ToInt64());
        break;
      }
      // Types without a case of their own that are not integers are bound as their text.
      const std::string text = v.ToString();
      rc = sqlite3_bind_text(s, index, text.c_str(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT);
    }
  }
  // One check serves all the branches, including a parameter index the statement does not have.
  if (rc != SQLITE_OK) Raise(db, rc);
}
}  // namespace kit::ado::sqlite
