// Recordset persistence in ADO's XML format: an XML-Data schema of the row (one AttributeType per
// field) followed by rs:data, which holds one z:row per row with a value attribute per non-Null
// field. Pending changes sit in rs:insert, rs:update (with rs:original) and rs:delete. A chapter
// is an s:ElementType nested in its parent's, whose rs:relation names the parent and child
// columns that tie the rows (the tablegram's relation, in hexadecimal: three little-endian
// 32-bit numbers, parent column, child column, kind); its rows sit inside their parent row.
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>

#include "kit/ado/DecodeCosts.h"
#include "kit/ado/Recordset.h"
#include "kit/ado/SqlDialect.h"
#include "kit/sys/DecodeBudget.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/Hex.h"
#include "kit/sys/SysUtils.h"

namespace kit::ado {
namespace {

constexpr const char* kNsSchema = "uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882";
constexpr const char* kNsDataType = "uuid:C2F41010-65B3-11d1-A29F-00AA00C14882";
constexpr const char* kNsRowset = "urn:schemas-microsoft-com:rowset";
constexpr const char* kNsRow = "#RowsetSchema";
constexpr const char* kSource = "ADODB.Recordset";

[[noreturn]] void BadFormat(const std::string& detail) {
  throw EOleException("El origen no es un recordset en el formato XML de ADO: " + detail + ".",
                      E_FAIL, kSource);
}

struct TypeName {
  DataTypeEnum type;
  const char* dt;      // dt:type
  const char* dbtype;  // rs:dbtype, or nullptr
};

// Written in this order; read by the first match of dt:type and rs:dbtype.
constexpr TypeName kTypeNames[] = {
    {adSmallInt, "i2", nullptr},
    {adInteger, "int", nullptr},
    {adBigInt, "i8", nullptr},
    {adTinyInt, "i1", nullptr},
    {adUnsignedTinyInt, "ui1", nullptr},
    {adUnsignedSmallInt, "ui2", nullptr},
    {adUnsignedInt, "ui4", nullptr},
    {adUnsignedBigInt, "ui8", nullptr},
    {adSingle, "r4", nullptr},
    {adDouble, "float", nullptr},
    {adCurrency, "number", "currency"},
    {adDecimal, "number", "decimal"},
    {adNumeric, "number", "numeric"},
    {adVarNumeric, "number", "varnumeric"},
    {adBoolean, "boolean", nullptr},
    {adDate, "dateTime", "variantdate"},
    {adDBTimeStamp, "dateTime", "timestamp"},
    {adFileTime, "dateTime", "filetime"},
    {adDBDate, "date", nullptr},
    {adDBTime, "time", nullptr},
    {adGUID, "uuid", nullptr},
    {adBSTR, "string", "bstr"},
    {adChar, "string", "str"},
    {adVarChar, "string", "str"},
    {adLongVarChar, "string", "str"},
    {adWChar, "string", nullptr},
    {adVarWChar, "string", nullptr},
    {adLongVarWChar, "string", nullptr},
    {adBinary, "bin.hex", nullptr},
    {adVarBinary, "bin.hex", nullptr},
    {adLongVarBinary, "bin.hex", nullptr},
    {adVariant, "string", "variant"},
};

const TypeName& NameOfType(DataTypeEnum type) {
  for (const auto& t : kTypeNames)
    if (t.type == type) return t;
  return kTypeNames[26];  // adVarWChar
}

bool IsText(DataTypeEnum t) {
  return FactsOf(t).kind == TypeKind::kText;
}
bool IsBinary(DataTypeEnum t) {
  return FactsOf(t).kind == TypeKind::kBinary;
}

DataTypeEnum TypeOfName(std::string_view dt, std::string_view dbtype, bool fixed, bool is_long) {
  if (dt == "i4") dt = "int";
  if (dt == "r8" || dt == "float.IEEE.754.64") dt = "float";
  if (dt == "dateTime.tz") dt = "dateTime";
  if (dt == "string" || dt == "bin.hex") {
    const bool narrow = dbtype == "str";
    if (dbtype == "bstr") return adBSTR;
    if (dt == "bin.hex") return is_long ? adLongVarBinary : fixed ? adBinary : adVarBinary;
    if (is_long) return narrow ? adLongVarChar : adLongVarWChar;
    if (fixed) return narrow ? adChar : adWChar;
    return narrow ? adVarChar : adVarWChar;
  }
  for (const auto& t : kTypeNames)
    if (dt == t.dt && (!t.dbtype || dbtype == t.dbtype)) return t.type;
  if (dt == "number") return adNumeric;
  if (dt == "dateTime") return adDBTimeStamp;
  return adVarWChar;
}

// --- values as text ---------------------------------------------------------------------

std::string DoubleText(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

std::string DateText(DataTypeEnum type, TDateTime value) {
  int y, m, d, h, n, s, ms;
  DecodeDateTime(value, y, m, d, h, n, s, ms);
  char buf[48];
  if (type == adDBDate) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  } else if (type == adDBTime) {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, n, s);
  } else if (ms) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", y, m, d, h, n, s, ms);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", y, m, d, h, n, s);
  }
  return buf;
}

std::string ValueText(DataTypeEnum type, const Variant& v) {
  switch (FactsOf(type).kind) {
    case TypeKind::kInteger:
      return type == adUnsignedBigInt && v.VarType() == varUInt64 ? v.ToString()
                                                                  : std::to_string(v.ToInt64());
    case TypeKind::kReal:
      return DoubleText(v.ToDouble());
    case TypeKind::kCurrency:
      return v.ToCurrency().ToString();
    case TypeKind::kExact:
      return v.ToDecimal().ToString();
    case TypeKind::kBoolean:
      return v.ToBool() ? "True" : "False";
    case TypeKind::kDate:
      return DateText(type, v.ToDate());
    case TypeKind::kBinary:
      return HexEncode(v.IsArray() ? v.ToBytes() : v.ToString(), HexCase::Lower);
    default:
      return VarToStr(v);
  }
}

template <typename T>
bool ParseNumber(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseBool(std::string_view text, bool& out) {
  std::string t(text);
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t == "true" || t == "1" || t == "-1") return out = true, true;
  if (t == "false" || t == "0") return out = false, true;
  return false;
}

bool ParseTime(std::string_view text, TDateTime& out) {
  int h = 0, n = 0, s = 0;
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
  if (!ParseNumber(text.substr(0, 2), h) || !ParseNumber(text.substr(3, 2), n) ||
      !ParseNumber(text.substr(6, 2), s))
    return false;
  return TryEncodeTime(h, n, s, 0, out);
}

bool ParseCurrency(std::string_view text, Currency& out) {
  Decimal d;
  if (!Decimal::TryParse(text, d) || d.scale > 4) {
    double v;
    if (!ParseNumber(text, v) || !std::isfinite(v) || std::fabs(v) > 9.2e14) return false;
    out = Currency::FromDouble(v);
    return true;
  }
  unsigned __int128 m = d.mantissa;
  for (int i = d.scale; i < 4; ++i) m *= 10;
  if (m > static_cast<unsigned __int128>(INT64_MAX)) return false;
  out.value = d.negative ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
  return true;
}

template <typename T>
bool ParseAs(std::string_view text, Variant (*make)(T), Variant& out) {
  T v;
  return ParseNumber(text, v) && (out = make(v), true);
}

bool ParseInteger(const DataTypeFacts& facts, std::string_view text, Variant& out) {
  switch (facts.value_size) {
    case 1:
      return facts.is_unsigned ? ParseAs<uint8_t>(text, Variant::FromByte, out)
                               : ParseAs<int8_t>(text, Variant::FromShortInt, out);
    case 2:
      return facts.is_unsigned ? ParseAs<uint16_t>(text, Variant::FromWord, out)
                               : ParseAs<int16_t>(text, Variant::FromSmallint, out);
    case 4:
      return facts.is_unsigned ? ParseAs<uint32_t>(text, Variant::FromLongWord, out)
                               : ParseAs<int32_t>(
                                     text, [](int32_t v) { return Variant(v); }, out);
    default:
      return facts.is_unsigned ? ParseAs<uint64_t>(text, Variant::FromUInt64, out)
                               : ParseAs<int64_t>(
                                     text, [](int64_t v) { return Variant(v); }, out);
  }
}

// The Variant of a value attribute; false when the text does not fit the field's type.
bool ParseValue(DataTypeEnum type, std::string_view text, Variant& out) {
  const DataTypeFacts& facts = FactsOf(type);
  switch (facts.kind) {
    case TypeKind::kInteger:
      return ParseInteger(facts, text, out);
    case TypeKind::kReal:
      if (type == adSingle) return ParseAs<float>(text, Variant::FromSingle, out);
      return ParseAs<double>(
          text, [](double v) { return Variant(v); }, out);
    case TypeKind::kCurrency: {
      Currency v;
      return ParseCurrency(text, v) && (out = Variant::FromCurrency(v), true);
    }
    case TypeKind::kExact: {
      Decimal v;
      return Decimal::TryParse(text, v) && (out = Variant::FromDecimal(v), true);
    }
    case TypeKind::kBoolean: {
      bool v;
      return ParseBool(text, v) && (out = Variant(v), true);
    }
    case TypeKind::kDate: {
      TDateTime v;
      const bool ok = type == adDBTime ? ParseTime(text, v) : TryParseStoredDateTime(text, v);
      return ok && (out = Variant::FromDate(v), true);
    }
    case TypeKind::kBinary: {
      const std::optional<std::string> bytes = HexDecode(text);
      return bytes && (out = Variant::FromBytes(*bytes), true);
    }
    default:
      out = Variant(text);
      return true;
  }
}

// --- writing ------------------------------------------------------------------------------

bool IsXmlName(const std::string& name) {
  if (name.empty()) return false;
  const unsigned char first = static_cast<unsigned char>(name[0]);
  if (!(std::isalpha(first) || first == '_' || first >= 0x80)) return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.' || c >= 0x80)) return false;
  return true;
}

// Attribute names: the field's own when XML allows it, else "c" and its index (as ADO does).
std::vector<std::string> AttributeNames(const std::vector<FieldDef>& fields) {
  std::vector<std::string> names;
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string name = fields[i].Name;
    const bool taken = std::find(names.begin(), names.end(), name) != names.end();
    if (!IsXmlName(name) || taken || name.rfind("xml", 0) == 0) {
      name = "c" + std::to_string(i);
      while (std::find(names.begin(), names.end(), name) != names.end()) name += "_";
    }
    names.push_back(name);
  }
  return names;
}

void SetTrue(pugi::xml_node node, const char* name, bool flag) {
  if (flag) node.append_attribute(name) = "true";
}

std::string PropertyText(const FieldDef& f, std::string_view name) {
  const Variant* v = f.FindProperty(name);
  return v && !v->IsNull() && !v->IsEmpty() ? VarToStr(*v) : std::string();
}

bool PropertyTrue(const FieldDef& f, std::string_view name) {
  const Variant* v = f.FindProperty(name);
  try {
    return v && !v->IsNull() && !v->IsEmpty() && v->ToBool();
  } catch (const kit::Exception&) {
    return false;
  }
}

void WriteField(pugi::xml_node element, const FieldDef& f, const std::string& name, size_t i) {
  auto attr = element.append_child("s:AttributeType");
  attr.append_attribute("name") = name.c_str();
  if (name != f.Name) attr.append_attribute("rs:name") = f.Name.c_str();
  attr.append_attribute("rs:number") = static_cast<unsigned>(i + 1);
  SetTrue(attr, "rs:nullable", f.Attributes & adFldIsNullable);
  SetTrue(attr, "rs:maydefer", f.Attributes & adFldMayDefer);
  SetTrue(attr, "rs:write", f.Attributes & adFldUpdatable);
  SetTrue(attr, "rs:writeunknown", f.Attributes & adFldUnknownUpdatable);
  for (auto [prop, xml] :
       {std::pair{kBaseCatalogName, "rs:basecatalog"}, std::pair{kBaseSchemaName, "rs:baseschema"},
        std::pair{kBaseTableName, "rs:basetable"}, std::pair{kBaseColumnName, "rs:basecolumn"}}) {
    const std::string text = PropertyText(f, prop);
    if (!text.empty()) attr.append_attribute(xml) = text.c_str();
  }
  SetTrue(attr, "rs:keycolumn", (f.Attributes & adFldKeyColumn) || PropertyTrue(f, kKeyColumn));
  SetTrue(attr, "rs:autoincrement", PropertyTrue(f, kIsAutoIncrement));
  SetTrue(attr, "rs:rowid", f.Attributes & adFldRowID);
  SetTrue(attr, "rs:rowver", f.Attributes & adFldRowVersion);
  const TypeName& type = NameOfType(f.Type);
  auto dt = attr.append_child("s:datatype");
  dt.append_attribute("dt:type") = type.dt;
  if (type.dbtype && (type.type != adVarWChar)) dt.append_attribute("rs:dbtype") = type.dbtype;
  dt.append_attribute("dt:maxLength") = f.DefinedSize;
  if (f.Precision && f.Type != adBoolean && !IsText(f.Type) && !IsBinary(f.Type))
    dt.append_attribute("rs:precision") = static_cast<unsigned>(f.Precision);
  if (f.NumericScale) dt.append_attribute("rs:scale") = static_cast<unsigned>(f.NumericScale);
  SetTrue(dt, "rs:fixedlength", f.Attributes & adFldFixed);
  SetTrue(dt, "rs:long", f.Attributes & adFldLong);
  if (!(f.Attributes & adFldMayBeNull)) dt.append_attribute("rs:maybenull") = "false";
}

void WriteSchema(pugi::xml_node element, const std::vector<FieldDef>& fields,
                 const std::vector<const Row*>& rows);

bool IsNullish(const Variant& v) {
  return v.IsNull() || v.IsEmpty();
}

void WriteValues(pugi::xml_node row, const std::vector<FieldDef>& fields,
                 const std::vector<std::string>& names, const std::vector<Variant>& values) {
  for (size_t i = 0; i < fields.size() && i < values.size(); ++i) {
    if (fields[i].Type == adChapter || values[i].IsNull() || values[i].IsEmpty()) continue;
    row.append_attribute(names[i].c_str()) = ValueText(fields[i].Type, values[i]).c_str();
  }
}

void WriteRows(pugi::xml_node parent, const std::vector<FieldDef>& fields,
               const std::vector<const Row*>& rows, const char* row_name);

// A chapter's rows sit inside their parent row, as elements named after the chapter field.
void WriteChildren(pugi::xml_node row, const std::vector<FieldDef>& fields,
                   const std::vector<std::string>& names, const std::vector<Variant>& values) {
  for (size_t i = 0; i < fields.size() && i < values.size(); ++i) {
    if (fields[i].Type != adChapter) continue;
    if (RecordsetPtr child = AsRecordset(values[i]); child && child->Active())
      WriteRows(row, child->FieldDefs(), child->RowsToSave(), names[i].c_str());
  }
}

void WriteRows(pugi::xml_node parent, const std::vector<FieldDef>& fields,
               const std::vector<const Row*>& rows, const char* row_name) {
  const auto names = AttributeNames(fields);
  for (const Row* r : rows) {
    const Row& row = *r;
    const auto& original = row.Original.empty() ? row.Values : row.Original;
    pugi::xml_node node;
    if (row.Status & adRecDeleted) {
      node = parent.append_child("rs:delete").append_child(row_name);
      WriteValues(node, fields, names, original);
    } else if (row.Status & adRecNew) {
      node = parent.append_child("rs:insert").append_child(row_name);
      WriteValues(node, fields, names, row.Values);
    } else if ((row.Status & adRecModified) && !row.Original.empty()) {
      auto update = parent.append_child("rs:update");
      WriteValues(update.append_child("rs:original").append_child(row_name), fields, names,
                  row.Original);
      node = update.append_child(row_name);
      WriteValues(node, fields, names, row.Values);
      // A missing attribute keeps the original value: a change to Null is named instead.
      std::string to_null;
      for (size_t i = 0; i < fields.size() && i < row.Values.size(); ++i)
        if (fields[i].Type != adChapter && IsNullish(row.Values[i]) && !IsNullish(row.Original[i]))
          to_null += (to_null.empty() ? "" : " ") + names[i];
      if (!to_null.empty()) node.append_attribute("rs:forcenull") = to_null.c_str();
    } else {
      node = parent.append_child(row_name);
      WriteValues(node, fields, names, row.Values);
    }
    WriteChildren(node, fields, names, row.Values);
  }
}

bool HasPending(const std::vector<const Row*>& rows) {
  return std::any_of(rows.begin(), rows.end(),
                     [](const Row* r) { return r->Status != adRecUnmodified; });
}

// The rows of chapter field i of every row, in order.
std::vector<const Row*> ChildRows(const std::vector<const Row*>& rows, size_t i) {
  std::vector<const Row*> out;
  for (const Row* row : rows)
    if (RecordsetPtr child = AsRecordset(row->Values[i]); child && child->Active())
      for (const Row* r : child->RowsToSave()) out.push_back(r);
  return out;
}

bool SameValue(const Variant& a, const Variant& b) {
  if (IsNullish(a) || IsNullish(b)) return false;
  try {
    return a == b;
  } catch (const kit::Exception&) {
    return false;  // values of kinds that do not compare, as bytes
  }
}

// Whether parent column p (0-based) and child column c of chapter field i agree in every row.
bool Relates(const std::vector<const Row*>& rows, size_t i, size_t p, size_t c) {
  for (const Row* row : rows) {
    RecordsetPtr child = AsRecordset(row->Values[i]);
    if (!child || !child->Active()) continue;
    for (const Row* r : child->RowsToSave())
      if (c >= r->Values.size() || !SameValue(row->Values[p], r->Values[c])) return false;
  }
  return true;
}

bool FitsFields(const ChapterRelation& r, const std::vector<FieldDef>& fields,
                const FieldDef& chapter) {
  const auto& children = chapter.ChildFields;
  return r.ParentColumn >= 1 && r.ParentColumn <= fields.size() &&
         fields[r.ParentColumn - 1].Type != adChapter && r.ChildColumn >= 1 &&
         r.ChildColumn <= children.size() && children[r.ChildColumn - 1].Type != adChapter;
}

// The relation of chapter field i: the one read, while it still names columns of the fields;
// else the first pair of columns whose values agree in every parent row and its child rows,
// same-named columns first (a pair of other names only when some child row bears it out). None
// when no pair agrees: a relation the rows contradict would regroup them when read again.
std::vector<ChapterRelation> RelationOf(const std::vector<FieldDef>& fields, size_t i,
                                        const std::vector<const Row*>& rows) {
  const FieldDef& chapter = fields[i];
  if (!chapter.Relations.empty() &&
      std::all_of(chapter.Relations.begin(), chapter.Relations.end(),
                  [&](const ChapterRelation& r) { return FitsFields(r, fields, chapter); }))
    return chapter.Relations;
  const bool any_child = !ChildRows(rows, i).empty();
  for (bool same_name : {true, false}) {
    if (!same_name && !any_child) break;
    for (size_t p = 0; p < fields.size(); ++p) {
      for (size_t c = 0; c < chapter.ChildFields.size(); ++c) {
        const ChapterRelation r{static_cast<uint32_t>(p + 1), static_cast<uint32_t>(c + 1), 0};
        if (!FitsFields(r, fields, chapter) ||
            SameText(fields[p].Name, chapter.ChildFields[c].Name) != same_name)
          continue;
        if (Relates(rows, i, p, c)) return {r};
      }
    }
  }
  return {};
}

std::string RelationText(const std::vector<ChapterRelation>& relations) {
  std::string bytes;
  for (const ChapterRelation& r : relations)
    for (uint32_t v : {r.ParentColumn, r.ChildColumn, r.Type})
      for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((v >> shift) & 0xFF);
  return HexEncode(bytes, HexCase::Lower);
}

void WriteSchema(pugi::xml_node element, const std::vector<FieldDef>& fields,
                 const std::vector<const Row*>& rows) {
  const auto names = AttributeNames(fields);
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].Type != adChapter) {
      WriteField(element, fields[i], names[i], i);
      continue;
    }
    auto child = element.append_child("s:ElementType");
    child.append_attribute("name") = names[i].c_str();
    if (names[i] != fields[i].Name) child.append_attribute("rs:name") = fields[i].Name.c_str();
    child.append_attribute("rs:number") = static_cast<unsigned>(i + 1);
    child.append_attribute("content") = "eltOnly";
    if (const auto relations = RelationOf(fields, i, rows); !relations.empty())
      child.append_attribute("rs:relation") = RelationText(relations).c_str();
    WriteSchema(child, fields[i].ChildFields, ChildRows(rows, i));
  }
  element.append_child("s:extends").append_attribute("type") = "rs:rowbase";
}

// --- reading ------------------------------------------------------------------------------

// The parser's memory (its copy of the text, its nodes) is charged to the budget of the reading
// in progress on this thread: a document too large for it stops the parse, before the nodes
// are made, as one the parser found no memory for.
thread_local DecodeBudget* parse_budget = nullptr;
thread_local bool parse_over_budget = false;

void* ParserAllocate(size_t size) {
  if (parse_budget) {
    try {
      parse_budget->ChargeAllocation(size);
    } catch (const EDecodeBudget&) {
      parse_over_budget = true;
      return nullptr;
    }
  }
  return std::malloc(size);
}

void ParserFree(void* block) {
  std::free(block);
}

// Set before any document is made; other documents keep the allocator's plain functions.
const bool parser_hooked =
    (pugi::set_memory_management_functions(ParserAllocate, ParserFree), true);

class ParseBudgetScope {
 public:
  explicit ParseBudgetScope(DecodeBudget& budget) {
    (void)parser_hooked;
    parse_budget = &budget;
    parse_over_budget = false;
  }
  ~ParseBudgetScope() { parse_budget = nullptr; }
  ParseBudgetScope(const ParseBudgetScope&) = delete;
  ParseBudgetScope& operator=(const ParseBudgetScope&) = delete;
};

// The prefixes a document gives the four namespaces (ADO always writes s, dt, rs and z).
struct Prefixes {
  std::string s = "s", dt = "dt", rs = "rs", z = "z";

  explicit Prefixes(pugi::xml_node root) {
    for (auto a : root.attributes()) {
      std::string_view name = a.name();
      if (name.rfind("xmlns:", 0) != 0) continue;
      const std::string prefix(name.substr(6));
      const std::string_view uri = a.value();
      if (uri == kNsSchema) s = prefix;
      if (uri == kNsDataType) dt = prefix;
      if (uri == kNsRowset) rs = prefix;
      if (uri == kNsRow) z = prefix;
    }
  }
};

std::string Q(const std::string& prefix, const char* local) {
  return prefix + ":" + local;
}

bool IsTrue(pugi::xml_attribute a) {
  bool v = false;
  return a && ParseBool(a.value(), v) && v;
}

struct ReadField {
  FieldDef def;
  std::string xml_name;
  long long number = 0;
  std::vector<ReadField> children;        // the child's fields of a chapter
  std::vector<ChapterRelation> relation;  // a chapter's, by rs:number
};

// rs:relation: one or more groups of three little-endian 32-bit numbers, in hexadecimal.
std::vector<ChapterRelation> ReadRelation(std::string_view text) {
  const std::string bytes = HexDecode(text).value_or("");
  if (bytes.empty() || bytes.size() % 12) BadFormat("rs:relation no válido");
  const auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(bytes[at + k]);
    return v;
  };
  std::vector<ChapterRelation> out;
  for (size_t at = 0; at < bytes.size(); at += 12)
    out.push_back({u32(at), u32(at + 4), u32(at + 8)});
  return out;
}

// The position (1-based) of the field numbered `number`, or 0.
uint32_t PositionOf(const std::vector<ReadField>& fields, uint32_t number) {
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].number == number && fields[i].def.Type != adChapter)
      return static_cast<uint32_t>(i + 1);
  return 0;
}

ReadField ReadFieldDef(pugi::xml_node attr, const Prefixes& p, size_t order) {
  ReadField r;
  r.xml_name = attr.attribute("name").value();
  auto rs_name = attr.attribute(Q(p.rs, "name").c_str());
  r.def.Name = rs_name ? rs_name.value() : r.xml_name;
  r.number = static_cast<long long>(order) + 1;
  ParseNumber(std::string_view(attr.attribute(Q(p.rs, "number").c_str()).value()), r.number);
  pugi::xml_node dt = attr.child(Q(p.s, "datatype").c_str());
  if (!dt) dt = attr;  // XML-Data allows the type on the AttributeType itself
  auto get = [&](pugi::xml_node n, const std::string& prefix, const char* local) {
    return n.attribute(Q(prefix, local).c_str());
  };
  const bool fixed = IsTrue(get(dt, p.rs, "fixedlength"));
  const bool is_long = IsTrue(get(dt, p.rs, "long"));
  r.def.Type =
      TypeOfName(get(dt, p.dt, "type").value(), get(dt, p.rs, "dbtype").value(), fixed, is_long);
  int32_t size = 0;
  if (ParseNumber(std::string_view(get(dt, p.dt, "maxLength").value()), size) && size >= 0)
    r.def.DefinedSize = size;
  unsigned precision = 0, scale = 0;
  if (ParseNumber(std::string_view(get(dt, p.rs, "precision").value()), precision))
    r.def.Precision = static_cast<uint8_t>(std::min(precision, 255u));
  if (ParseNumber(std::string_view(get(dt, p.rs, "scale").value()), scale))
    r.def.NumericScale = static_cast<uint8_t>(std::min(scale, 255u));
  FieldAttributeEnum a = 0;
  if (fixed) a |= adFldFixed;
  if (is_long) a |= adFldLong;
  auto maybenull = get(dt, p.rs, "maybenull");
  if (!maybenull || IsTrue(maybenull)) a |= adFldMayBeNull;
  if (IsTrue(get(attr, p.rs, "nullable"))) a |= adFldIsNullable;
  if (IsTrue(get(attr, p.rs, "maydefer"))) a |= adFldMayDefer;
  if (IsTrue(get(attr, p.rs, "write"))) a |= adFldUpdatable;
  if (IsTrue(get(attr, p.rs, "writeunknown"))) a |= adFldUnknownUpdatable;
  if (IsTrue(get(attr, p.rs, "keycolumn"))) a |= adFldKeyColumn;
  if (IsTrue(get(attr, p.rs, "rowid"))) a |= adFldRowID;
  if (IsTrue(get(attr, p.rs, "rowver"))) a |= adFldRowVersion;
  r.def.Attributes = a;
  for (auto [prop, xml] :
       {std::pair{kBaseCatalogName, "basecatalog"}, std::pair{kBaseSchemaName, "baseschema"},
        std::pair{kBaseTableName, "basetable"}, std::pair{kBaseColumnName, "basecolumn"}}) {
    auto v = get(attr, p.rs, xml);
    r.def.SetProperty(prop, v ? Variant(std::string(v.value())) : Variant::Null());
  }
  r.def.SetProperty(kIsAutoIncrement, Variant(IsTrue(get(attr, p.rs, "autoincrement"))));
  r.def.SetProperty(kKeyColumn, Variant(IsTrue(get(attr, p.rs, "keycolumn"))));
  return r;
}

constexpr int kMaxNesting = 32;

// The fields of an s:ElementType: its AttributeTypes, and nested ElementTypes for chapters.
std::vector<ReadField> ReadSchema(pugi::xml_node element, const Prefixes& p, int depth,
                                  DecodeBudget& budget) {
  if (depth > kMaxNesting) BadFormat("capítulos anidados en exceso");
  std::vector<ReadField> fields;
  const std::string attribute_type = Q(p.s, "AttributeType");  // pugixml keeps the pointer
  const std::string element_type = Q(p.s, "ElementType");
  for (auto node : element.children()) {
    if (attribute_type == node.name()) {
      ReadField r = ReadFieldDef(node, p, fields.size());
      budget.Charge(2 * (sizeof(ReadField) + FieldCost(r.def)));  // the field, and its growth
      fields.push_back(std::move(r));
    } else if (element_type == node.name()) {
      ReadField r;
      r.xml_name = node.attribute("name").value();
      auto rs_name = node.attribute(Q(p.rs, "name").c_str());
      r.def.Name = rs_name ? rs_name.value() : r.xml_name;
      r.def.Type = adChapter;
      r.def.DefinedSize = 4;
      r.def.Attributes = adFldIsChapter | adFldUpdatable;
      r.number = static_cast<long long>(fields.size()) + 1;
      ParseNumber(std::string_view(node.attribute(Q(p.rs, "number").c_str()).value()), r.number);
      r.children = ReadSchema(node, p, depth + 1, budget);
      for (const auto& c : r.children) r.def.ChildFields.push_back(c.def);
      if (auto relation = node.attribute(Q(p.rs, "relation").c_str()))
        r.relation = ReadRelation(relation.value());
      budget.Charge(2 * (sizeof(ReadField) + FieldCost(r.def)) +
                    r.relation.size() * sizeof(ChapterRelation));
      fields.push_back(std::move(r));
    }
  }
  std::stable_sort(fields.begin(), fields.end(),
                   [](const ReadField& a, const ReadField& b) { return a.number < b.number; });
  // The rows are tied by their nesting; the relation is kept for writing the chapter again.
  for (ReadField& f : fields) {
    for (const ChapterRelation& r : f.relation) {
      const ChapterRelation at{PositionOf(fields, r.ParentColumn),
                               PositionOf(f.children, r.ChildColumn), r.Type};
      if (!at.ParentColumn || !at.ChildColumn) BadFormat("rs:relation de columnas que no existen");
      f.def.Relations.push_back(at);
    }
  }
  return fields;
}

// What a value read from an attribute of `length` bytes holds beside its Variant.
size_t ValueCost(const Variant& v, size_t length) {
  if (v.VarType() == varOleStr || v.VarType() == varString) return TextCost(length);
  if (v.IsArray()) return BytesCost(length / 2);
  return 0;
}

class Reader {
 public:
  Reader(const std::vector<ReadField>& fields, const Prefixes& p, int depth, DecodeBudget& budget)
      : fields_(fields), p_(p), depth_(depth), budget_(budget) {
    for (size_t i = 0; i < fields.size(); ++i) index_[fields[i].xml_name] = i;
  }

  std::vector<Variant> Values(pugi::xml_node row,
                              const std::vector<Variant>* base = nullptr) const {
    budget_.Charge(RowCost(fields_.size(), 1));
    std::vector<Variant> values =
        base ? *base : std::vector<Variant>(fields_.size(), Variant::Null());
    for (auto a : row.attributes()) {
      auto it = index_.find(a.name());
      if (it == index_.end()) continue;  // the format ignores what the schema does not define
      const FieldDef& f = fields_[it->second].def;
      if (f.Type == adChapter) continue;
      const std::string_view text = a.value();
      if (!ParseValue(f.Type, text, values[it->second]))
        BadFormat("valor no válido para el campo " + f.Name);
      budget_.Charge(ValueCost(values[it->second], text.size()));
    }
    return values;
  }

  // The rows in `data` named `row_name`, plain or inside the pending-change wrappers.
  void Data(pugi::xml_node data, const std::string& row_name, std::vector<Row>& rows) const {
    for (auto node : data.children()) {
      const std::string name = node.name();
      if (name == row_name) {
        rows.push_back(Make(node, Values(node), {}, adRecUnmodified));
      } else if (name == Q(p_.rs, "insert")) {
        for (auto r : node.children(row_name.c_str()))
          rows.push_back(Make(r, Values(r), {}, adRecNew));
      } else if (name == Q(p_.rs, "delete")) {
        for (auto r : node.children(row_name.c_str())) {
          auto values = Values(r);
          budget_.Charge(RowCost(fields_.size(), 1));  // the originals
          rows.push_back(Make(r, values, values, adRecDeleted));
        }
      } else if (name == Q(p_.rs, "update")) {
        Update(node, row_name, rows);
      }
    }
  }

 private:
  Row Make(pugi::xml_node node, std::vector<Variant> values, std::vector<Variant> original,
           RecordStatusEnum status) const {
    Children(node, values);
    if (!original.empty())
      for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].def.Type == adChapter) original[i] = values[i];
    return Row{std::move(values), std::move(original), status, 0};
  }

  // Each chapter field of the row gets a child recordset of the rows nested in it.
  void Children(pugi::xml_node node, std::vector<Variant>& values) const {
    for (size_t i = 0; i < fields_.size(); ++i) {
      const ReadField& f = fields_[i];
      if (f.def.Type != adChapter) continue;
      if (depth_ >= kMaxNesting) BadFormat("capítulos anidados en exceso");
      std::vector<Row> rows;
      Reader(f.children, p_, depth_ + 1, budget_).Data(node, f.xml_name, rows);
      budget_.Charge(RecordsetCost(f.def.ChildFields));
      values[i] = Variant::FromUnknown(std::make_shared<Recordset>(f.def.ChildFields, rows));
    }
  }

  // rs:update holds rs:original with the row as it was and a row with the changed values.
  void Update(pugi::xml_node node, const std::string& row_name, std::vector<Row>& rows) const {
    auto original = node.child(Q(p_.rs, "original").c_str()).child(row_name.c_str());
    if (!original) BadFormat("rs:update sin rs:original");
    std::vector<Variant> before = Values(original);
    auto changed = node.child(row_name.c_str());
    std::vector<Variant> after = changed ? Values(changed, &before) : before;
    // rs:forcenull names the fields the change sets to Null.
    std::istringstream to_null(changed.attribute(Q(p_.rs, "forcenull").c_str()).value());
    for (std::string name; to_null >> name;)
      if (auto it = index_.find(name);
          it != index_.end() && fields_[it->second].def.Type != adChapter)
        after[it->second] = Variant::Null();
    rows.push_back(
        Make(changed ? changed : original, std::move(after), std::move(before), adRecModified));
  }

  const std::vector<ReadField>& fields_;
  const Prefixes& p_;
  int depth_;
  DecodeBudget& budget_;
  std::map<std::string, size_t, std::less<>> index_;
};

}  // namespace

void Recordset::SaveXml(std::ostream& out) const {
  CheckActive();
  pugi::xml_document doc;
  auto root = doc.append_child("xml");
  root.append_attribute("xmlns:s") = kNsSchema;
  root.append_attribute("xmlns:dt") = kNsDataType;
  root.append_attribute("xmlns:rs") = kNsRowset;
  root.append_attribute("xmlns:z") = kNsRow;
  auto schema = root.append_child("s:Schema");
  schema.append_attribute("id") = "RowsetSchema";
  auto element = schema.append_child("s:ElementType");
  element.append_attribute("name") = "row";
  element.append_attribute("content") = "eltOnly";
  const std::vector<const Row*> rows = RowsToSave();
  SetTrue(element, "rs:updatable", HasPending(rows));
  WriteSchema(element, fields_, rows);
  WriteRows(root.append_child("rs:data"), fields_, rows, "z:row");
  doc.save(out, "\t",
           pugi::format_indent | pugi::format_attribute_single_quote | pugi::format_no_declaration,
           pugi::encoding_utf8);
}

void Recordset::OpenXml(std::string_view xml, DecodeBudget& budget) {
  pugi::xml_document doc;
  pugi::xml_parse_result parsed;
  {
    ParseBudgetScope scope(budget);
    parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
    if (parse_over_budget) budget.Exceeded();
  }
  if (!parsed) BadFormat(std::string("XML mal formado (") + parsed.description() + ")");
  const auto root = doc.document_element();
  const Prefixes p(root);
  auto element = root.child(Q(p.s, "Schema").c_str()).child(Q(p.s, "ElementType").c_str());
  if (!element) BadFormat("falta el esquema de la fila");
  const std::vector<ReadField> fields = ReadSchema(element, p, 0, budget);
  std::vector<Row> rows;
  Reader(fields, p, 0, budget).Data(root.child(Q(p.rs, "data").c_str()), Q(p.z, "row"), rows);
  std::vector<FieldDef> defs;
  for (const auto& f : fields) {
    budget.Charge(FieldCost(f.def));
    defs.push_back(f.def);
  }
  Replace(std::move(defs), std::move(rows));
}

}  // namespace kit::ado
