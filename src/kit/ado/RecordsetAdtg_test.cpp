#include "kit/ado/RecordsetAdtg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "kit/ado/RecordsetAdtgModel.h"

namespace kit::ado {
namespace {

using namespace adtg;

std::string Hex(std::string_view text) {
  std::string out;
  int hi = -1;
  for (char c : text) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<char>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

// The tablegram of the execute-response example: one row of the "Publishers" table in
// single-byte text.
const std::string kExample = Hex(R"(
                        01 07 54 47 21 00 00 00 00 02
  19 00 B6 92 F2 3F 04 B2 CF 11 8D 23 00 AA 00 5F
  FE 58 01 00 00 00 00 00 00 03 00 03 67 00 D2 AD
  63 F6 02 EB CF 11 B0 E3 00 AA 00 3F 00 0F 00 00
  00 05 00 05 00 00 00 01 00 00 00 01 00 00 00 01
  00 C1 3C 8E B6 EB 6D D0 11 8D F6 00 AA 00 5F FE
  58 07 00 0B 00 00 00 04 00 01 00 00 00 13 00 00
  00 04 00 01 00 00 00 0D 00 00 00 00 00 0E 00 00
  00 00 00 0F 00 00 00 00 00 10 00 00 00 00 00 12
  00 00 00 00 00 10 7C 00 02 00 BE 22 B5 C8 F3 5C
  CE 11 AD E5 00 AA 00 44 77 3D 04 00 7F 00 00 00
  02 00 FF FF 86 00 00 00 02 00 FF FF 22 00 00 00
  04 00 1E 00 00 00 49 00 00 00 04 00 00 00 00 00
  C1 3C 8E B6 EB 6D D0 11 8D F6 00 AA 00 5F FE 58
  05 00 04 00 00 00 04 00 0F 00 00 00 05 00 00 00
  04 00 02 00 00 00 03 00 00 00 04 00 0F 00 00 00
  07 00 00 00 04 00 32 00 00 00 08 00 00 00 04 00
  03 00 00 00 05 4A 00 01 00 14 00 22 00 70 00 75
  00 62 00 73 00 22 00 2E 00 2E 00 22 00 50 00 75
  00 62 00 6C 00 69 00 73 00 68 00 65 00 72 00 73
  00 22 00 0A 00 50 00 75 00 62 00 6C 00 69 00 73
  00 68 00 65 00 72 00 73 00 00 00 05 00 01 00 01
  00 06 45 00 F2 01 00 01 00 06 00 70 00 75 00 62
  00 5F 00 69 00 64 00 01 00 01 00 06 00 70 00 75
  00 62 00 5F 00 69 00 64 00 81 00 04 00 00 00 FF
  00 00 00 FF 00 00 00 18 80 00 00 04 00 70 00 75
  00 62 00 73 00 00 00 FF FF 06 4D 00 F2 01 00 02
  00 08 00 70 00 75 00 62 00 5F 00 6E 00 61 00 6D
  00 65 00 01 00 02 00 08 00 70 00 75 00 62 00 5F
  00 6E 00 61 00 6D 00 65 00 81 00 28 00 00 00 FF
  00 00 00 FF 00 00 00 68 00 00 00 04 00 70 00 75
  00 62 00 73 00 00 00 FF FF 06 3D 00 F2 01 00 03
  00 04 00 63 00 69 00 74 00 79 00 01 00 03 00 04
  00 63 00 69 00 74 00 79 00 81 00 14 00 00 00 FF
  00 00 00 FF 00 00 00 68 00 00 00 04 00 70 00 75
  00 62 00 73 00 00 00 FF FF 06 41 00 F2 01 00 04
  00 05 00 73 00 74 00 61 00 74 00 65 00 01 00 04
  00 05 00 73 00 74 00 61 00 74 00 65 00 81 00 02
  00 00 00 FF 00 00 00 FF 00 00 00 78 00 00 00 04
  00 70 00 75 00 62 00 73 00 00 00 FF FF 06 49 00
  F2 01 00 05 00 07 00 63 00 6F 00 75 00 6E 00 74
  00 72 00 79 00 01 00 05 00 07 00 63 00 6F 00 75
  00 6E 00 74 00 72 00 79 00 81 00 1E 00 00 00 FF
  00 00 00 FF 00 00 00 68 00 00 00 04 00 70 00 75
  00 62 00 73 00 00 00 FF FF 07 FF 30 37 33 36 0E
  4E 65 77 20 4D 6F 6F 6E 20 42 6F 6F 6B 73 08 4E
  65 77 20 59 6F 72 6B 4D 41 03 55 53 41 0F)");

TEST(RecordsetAdtgTest, ExecuteResponseExampleByteForByte) {
  ASSERT_EQ(kExample.size(), 0x49E - 0x1B6u);
  ASSERT_TRUE(LooksLikeAdtg(kExample));
  const Tablegram tg = Parse(kExample);
  EXPECT_FALSE(tg.unicode);
  ASSERT_EQ(tg.tables.size(), 1u);
  const Table& t = tg.tables[0];
  ASSERT_EQ(t.tables.size(), 1u);
  EXPECT_EQ(t.tables[0].ordinal, 1);
  EXPECT_EQ(t.tables[0].original_name, "\"pubs\"..\"Publishers\"");
  EXPECT_EQ(t.tables[0].update_name, "Publishers");
  EXPECT_EQ(t.tables[0].key_columns, std::vector<uint16_t>{1});

  struct Expected {
    const char* name;
    uint32_t max_length, flags;
    Layout::Kind kind;
  };
  const Expected columns[] = {{"pub_id", 4, 0x8018, Layout::kFixed},
                              {"pub_name", 40, 0x68, Layout::kShort},
                              {"city", 20, 0x68, Layout::kShort},
                              {"state", 2, 0x78, Layout::kFixed},
                              {"country", 30, 0x68, Layout::kShort}};
  ASSERT_EQ(t.columns.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(columns[i].name);
    const Column& c = t.columns[i];
    EXPECT_EQ(c.ordinal, i + 1);
    EXPECT_EQ(c.name, columns[i].name);
    EXPECT_EQ(c.base_table, 1);
    EXPECT_EQ(c.base_column, i + 1);
    EXPECT_EQ(c.base_column_name, columns[i].name);
    EXPECT_EQ(c.type, kTypeStr);
    EXPECT_EQ(c.max_length, columns[i].max_length);
    EXPECT_EQ(c.precision, 255u);
    EXPECT_EQ(c.scale, 255);
    EXPECT_EQ(c.flags, columns[i].flags);
    EXPECT_EQ(c.catalog, "pubs");
    EXPECT_FALSE(c.schema);
    EXPECT_EQ(c.auto_increment, false);
    EXPECT_TRUE(c.visible);
    EXPECT_EQ(c.layout.kind, columns[i].kind);
    EXPECT_FALSE(c.layout.wide);
  }
  EXPECT_EQ(t.nullable, 4u);
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(t.rows[0].op, RowOp::kUnchanged);
  const char* values[] = {"0736", "New Moon Books", "New York", "MA", "USA"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(t.rows[0].original[i].ToString(), values[i]);

  Recordset rs;
  OpenAdtg(rs, kExample);
  ASSERT_EQ(rs.FieldCount(), 5);
  EXPECT_EQ(rs.FieldDefs()[0].Type, adChar);
  EXPECT_EQ(rs.FieldDefs()[1].Type, adVarChar);
  EXPECT_EQ(rs.FieldDefs()[3].Type, adChar);
  EXPECT_EQ(rs.FieldDefs()[0].Attributes, adFldKeyColumn | adFldFixed | adFldUnknownUpdatable);
  EXPECT_EQ(rs.Fields(0).Properties(kKeyColumn).ToBool(), true);
  EXPECT_EQ(rs.FieldDefs()[1].FindProperty(kKeyColumn), nullptr);
  EXPECT_EQ(rs.Fields(1).Properties(kBaseTableName).ToString(), "\"pubs\"..\"Publishers\"");
  EXPECT_EQ(rs.Fields(2).Properties(kBaseCatalogName).ToString(), "pubs");
  EXPECT_EQ(rs.Fields(1).AsString(), "New Moon Books");
  EXPECT_EQ(rs.Status(), adRecUnmodified);
}

// --- hand-built byte sequences ----------------------------------------------------------

// Little-endian pieces, laid out by hand from the format's field tables.
std::string U16(uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string U32(uint32_t v) {
  return U16(static_cast<uint16_t>(v)) + U16(static_cast<uint16_t>(v >> 16));
}
std::string Wide(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}
std::string Counted(std::string_view ascii) {
  return U16(static_cast<uint16_t>(ascii.size())) + Wide(ascii);
}
std::string Sized(uint8_t token, const std::string& body) {
  return std::string(1, static_cast<char>(token)) + U16(static_cast<uint16_t>(body.size())) + body;
}

std::string Header(bool unicode = false) {
  return Hex("01 07 54 47 21 00 00 00") + std::string(1, unicode ? '\1' : '\0') +
         Sized(0x02, std::string(reinterpret_cast<const char*>(kRecordsetGuid), 16) + "\x01" +
                         U16(0) + U16(0) + Counted("test") + U16(1));
}

// A result descriptor with one property set (integer, boolean and text properties) and a
// context with none.
std::string Result(uint16_t columns) {
  const std::string adc = Hex("C1 3C 8E B6 EB 6D D0 11 8D F6 00 AA 00 5F FE 58");
  const std::string props = U16(1) + adc + U16(3) + U32(0x0B) + U16(4) + U32(1) + U32(0x7F) +
                            U16(2) + U16(0xFFFF) + U32(0x12) + U16(6) + Wide("abc");
  return Sized(0x03, std::string(16, '\x11') + Hex("00 03 00") + U16(columns) + U16(columns) +
                         U16(0) + U16(0) + U16(0) + U32(0) + props) +
         Sized(0x10, "");
}

struct ColumnSpec {
  uint16_t ordinal;
  const char* name;
  uint16_t type;
  uint32_t max_length;
  uint32_t flags;
  std::string tail = {};  // child recordset id, relation: after IsVisible
  // Presence map and the optional fields before the type and after the flags.
  std::string map = Hex("80 00 00"), before_type = {}, after_flags = {};
};

std::string ColumnBytes(const ColumnSpec& c) {
  std::string body = c.map + U16(c.ordinal) + Counted(c.name) + c.before_type + U16(c.type) +
                     U32(c.max_length) + U32(0) + U32(0) + U32(c.flags) + c.after_flags +
                     U16(0xFFFF) + c.tail;
  return Sized(0x06, body);
}

// id INT, name WSTR(20) nullable, flag BOOL nullable.
std::string ThreeColumns() {
  return Result(3) + ColumnBytes({1, "id", kTypeI4, 4, 0x10}) +
         ColumnBytes({2, "name", kTypeWStr, 20, 0x60}) +
         ColumnBytes({3, "flag", kTypeBool, 2, 0x70});
}

struct RowCase {
  const char* what;
  std::string rows;
  RecordStatusEnum status;
  std::vector<std::string> values;    // "<null>" for Null
  std::vector<std::string> original;  // empty when the row has none
};

std::string Text(const Variant& v) {
  return v.IsNull() ? "<null>" : v.ToString();
}

TEST(RecordsetAdtgTest, ReadsEachRowOperationBuiltByHand) {
  const RowCase cases[] = {
      {"unchanged",
       Hex("07 C0") + U32(1) + Hex("04") + Wide("hi") + Hex("FF FF"),
       adRecUnmodified,
       {"1", "hi", "True"},
       {}},
      {"unchanged with a Null",
       Hex("07 40") + U32(2) + Hex("00 00"),
       adRecUnmodified,
       {"2", "<null>", "False"},
       {}},
      {"insert, one column forced to Null",
       Hex("0D E0 40") + U32(3) + Hex("FF FF"),
       adRecNew,
       {"3", "<null>", "True"},
       {}},
      {"insert leaving a column out",
       Hex("0D 80 00") + U32(4),
       adRecNew,
       {"4", "<null>", "<null>"},
       {}},
      {"change of one column",
       Hex("07 C0") + U32(5) + Hex("02") + Wide("a") + Hex("00 00") + Hex("0A 40 00 02") +
           Wide("b"),
       adRecModified,
       {"5", "b", "False"},
       {"5", "a", "False"}},
      {"change to Null",
       Hex("07 C0") + U32(6) + Hex("02") + Wide("a") + Hex("FF FF 0A 60 60"),
       adRecModified,
       {"6", "<null>", "<null>"},
       {"6", "a", "True"}},
      {"delete",
       Hex("07 80") + U32(7) + Hex("02") + Wide("z") + Hex("0C"),
       adRecDeleted,
       {"7", "z", "<null>"},
       {"7", "z", "<null>"}},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.what);
    Recordset rs;
    OpenAdtg(rs, Header() + ThreeColumns() + c.rows + "\x0F");
    ASSERT_EQ(rs.Rows().size(), 1u);
    const Row& row = rs.Rows()[0];
    EXPECT_EQ(row.Status, c.status);
    std::vector<std::string> values, original;
    for (const Variant& v : row.Values) values.push_back(Text(v));
    if (c.status != adRecDeleted || !c.original.empty())
      for (const Variant& v : row.Original) original.push_back(Text(v));
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(original, c.original);
  }
}

TEST(RecordsetAdtgTest, ReadsDescriptorsBuiltByHand) {
  // A second base table, optional column fields in the presence map's order, a hidden column,
  // and a Unicode header whose single-byte text is UTF-16.
  const std::string table =
      Sized(0x05, U16(2) + Counted("T2") + Counted("") + U16(0) + U16(1) + U16(1) + U16(1));
  ColumnSpec narrow{1, "c", kTypeStr, 10, 0x60};
  narrow.map = Hex("F3 F1 F8");
  narrow.before_type = U16(2) + U16(1) + Counted("BASE");
  narrow.after_flags = Counted("cat") + Counted("sch") + U32(0) + U32(3) + U32(7) +
                       std::string(16, '\0') + U16(0xFFFF) + U16(0) + U16(0) + U32(4) + U16(0) +
                       U32(40);
  std::string hidden = ColumnBytes({2, "h", kTypeI4, 4, 0x10});
  hidden[hidden.size() - 2] = hidden[hidden.size() - 1] = '\0';  // IsVisible false
  const std::string bytes = Header(true) + Result(1) + table + ColumnBytes(narrow) + hidden +
                            Hex("07 80 06") + Wide("\xF1u ") + U32(9) + "\x0F";
  Recordset rs;
  OpenAdtg(rs, bytes);
  ASSERT_EQ(rs.FieldCount(), 1);
  const FieldDef& f = rs.FieldDefs()[0];
  EXPECT_EQ(f.Type, adVarChar);
  EXPECT_EQ(f.FindProperty(kBaseTableName)->ToString(), "T2");
  EXPECT_EQ(f.FindProperty(kBaseColumnName)->ToString(), "BASE");
  EXPECT_EQ(f.FindProperty(kBaseCatalogName)->ToString(), "cat");
  EXPECT_EQ(f.FindProperty(kBaseSchemaName)->ToString(), "sch");
  EXPECT_EQ(f.FindProperty(kIsAutoIncrement)->ToBool(), true);
  EXPECT_EQ(f.FindProperty(kKeyColumn)->ToBool(), true);
  EXPECT_EQ(rs.Rows()[0].Values[0].ToString(), "ñu ");
}

TEST(RecordsetAdtgTest, ReadsChapterRowsBuiltByHand) {
  // Parent: id, chapter related id -> child column 1. Child 1: pid, text.
  const std::string relation = U32(12) + U32(1) + U32(1) + U32(0) + U32(0);
  const std::string meta = Result(2) + ColumnBytes({1, "id", kTypeI4, 4, 0x10}) +
                           ColumnBytes({2, "kids", kTypeChapter, 4, 0x2000, relation}) + Result(2) +
                           ColumnBytes({1, "pid", kTypeI4, 4, 0x10, U32(1)}) +
                           ColumnBytes({2, "t", kTypeWStr, 10, 0x00, U32(1)});
  const std::string rows = Hex("07") + U32(1) + Hex("07") + U32(2) +              // parents 1, 2
                           Hex("87") + U32(1) + U32(1) + Hex("02") + Wide("x") +  // unchanged
                           Hex("8D") + U32(1) + Hex("C0 00") + U32(2) + Hex("02") + Wide("y") +
                           Hex("87") + U32(1) + U32(2) + Hex("02") + Wide("p") + Hex("8A") +
                           U32(1) + Hex("40 00 02") + Wide("q") +  // changed
                           Hex("87") + U32(1) + U32(1) + Hex("02") + Wide("d") + Hex("8C") + U32(1);
  Recordset rs;
  OpenAdtg(rs, Header() + meta + rows + "\x0F");
  ASSERT_EQ(rs.FieldCount(), 2);
  EXPECT_EQ(rs.FieldDefs()[1].Type, adChapter);
  ASSERT_EQ(rs.FieldDefs()[1].ChildFields.size(), 2u);
  struct Kid {
    const char* text;
    RecordStatusEnum status;
  };
  const std::vector<std::vector<Kid>> expected = {{{"x", adRecUnmodified}, {"d", adRecDeleted}},
                                                  {{"y", adRecNew}, {"q", adRecModified}}};
  ASSERT_EQ(rs.Rows().size(), 2u);
  for (size_t p = 0; p < 2; ++p) {
    const RecordsetPtr kids = AsRecordset(rs.Rows()[p].Values[1]);
    ASSERT_TRUE(kids);
    ASSERT_EQ(kids->Rows().size(), expected[p].size());
    for (size_t k = 0; k < expected[p].size(); ++k) {
      EXPECT_EQ(kids->Rows()[k].Values[1].ToString(), expected[p][k].text);
      EXPECT_EQ(kids->Rows()[k].Status, expected[p][k].status);
    }
  }
  EXPECT_EQ(AsRecordset(rs.Rows()[1].Values[1])->Rows()[1].Original[1].ToString(), "p");
}

// --- round trips ------------------------------------------------------------------------

FieldDef Def(const char* name, DataTypeEnum type, int32_t size, FieldAttributeEnum attributes,
             uint8_t precision = 0, uint8_t scale = 0) {
  FieldDef f;
  f.Name = name;
  f.Type = type;
  f.DefinedSize = size;
  f.Precision = precision;
  f.NumericScale = scale;
  f.Attributes = attributes;
  return f;
}

constexpr FieldAttributeEnum kNullable = adFldIsNullable | adFldMayBeNull | adFldUpdatable;

// Exact: same type and same text, bytes for arrays.
bool Same(const Variant& a, const Variant& b) {
  if (a.VarType() != b.VarType()) return false;
  if (a.IsNull() || a.IsEmpty() || a.VarType() == varUnknown) return true;  // chapters apart
  if (a.IsArray()) return a.ToBytes() == b.ToBytes();
  return a.ToString() == b.ToString();
}

void ExpectSameFields(const std::vector<FieldDef>& a, const std::vector<FieldDef>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(a[i].Name);
    EXPECT_EQ(a[i].Name, b[i].Name);
    EXPECT_EQ(a[i].Type, b[i].Type);
    EXPECT_EQ(a[i].DefinedSize, b[i].DefinedSize);
    EXPECT_EQ(a[i].Precision, b[i].Precision);
    EXPECT_EQ(a[i].NumericScale, b[i].NumericScale);
    EXPECT_EQ(a[i].Attributes, b[i].Attributes);
    // A reader may fill the properties a file leaves out with Null or False.
    auto said = [](const FieldDef& f) {
      std::vector<std::pair<std::string, std::string>> out;
      for (const auto& [name, value] : f.Properties)
        if (!value.IsNull() && !(value.VarType() == varBoolean && !value.ToBool()))
          out.emplace_back(name, value.ToString());
      std::sort(out.begin(), out.end());
      return out;
    };
    EXPECT_EQ(said(a[i]), said(b[i]));
    ExpectSameFields(a[i].ChildFields, b[i].ChildFields);
  }
}

void ExpectSame(const Recordset& a, const Recordset& b) {
  ExpectSameFields(a.FieldDefs(), b.FieldDefs());
  const auto ra = a.RowsToSave(), rb = b.RowsToSave();
  ASSERT_EQ(ra.size(), rb.size());
  for (size_t r = 0; r < ra.size(); ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    EXPECT_EQ(ra[r]->Status, rb[r]->Status);
    ASSERT_EQ(ra[r]->Values.size(), rb[r]->Values.size());
    for (size_t i = 0; i < ra[r]->Values.size(); ++i) {
      EXPECT_TRUE(Same(ra[r]->Values[i], rb[r]->Values[i]))
          << a.FieldDefs()[i].Name << ": " << Text(ra[r]->Values[i]) << " / "
          << Text(rb[r]->Values[i]);
      if (RecordsetPtr ca = AsRecordset(ra[r]->Values[i])) {
        RecordsetPtr cb = AsRecordset(rb[r]->Values[i]);
        ASSERT_TRUE(cb);
        ExpectSame(*ca, *cb);
      }
    }
    ASSERT_EQ(ra[r]->Original.size(), rb[r]->Original.size());
    for (size_t i = 0; i < ra[r]->Original.size(); ++i)
      EXPECT_TRUE(Same(ra[r]->Original[i], rb[r]->Original[i])) << a.FieldDefs()[i].Name;
  }
}

Row MakeRow(std::vector<Variant> values, RecordStatusEnum status = adRecUnmodified,
            std::vector<Variant> original = {}) {
  Row row;
  row.Values = std::move(values);
  row.Original = std::move(original);
  row.Status = status;
  return row;
}

// Every type the providers produce, a key with its base table, and Nulls.
std::vector<FieldDef> AllTypes() {
  FieldDef id = Def("ID", adInteger, 4, adFldFixed | adFldKeyColumn, 10);
  id.SetProperty(kBaseTableName, Variant("CONCEPTO"));
  id.SetProperty(kBaseColumnName, Variant("ID_CONCEPTO"));
  id.SetProperty(kKeyColumn, Variant(true));
  id.SetProperty(kIsAutoIncrement, Variant(true));
  FieldDef desc = Def("DESCRIPCIÓN", adVarChar, 40, kNullable);
  desc.SetProperty(kBaseTableName, Variant("CONCEPTO"));
  return {id,
          desc,
          Def("NOMBRE", adVarWChar, 200, kNullable),
          Def("CODIGO", adWChar, 4, kNullable | adFldFixed),
          Def("LETRA", adChar, 2, kNullable | adFldFixed),
          Def("NOTA", adLongVarWChar, 1073741823, kNullable | adFldLong),
          Def("MEMO", adLongVarChar, 2147483647, kNullable | adFldLong),
          Def("CHICO", adSmallInt, 2, kNullable | adFldFixed, 5),
          Def("GRANDE", adBigInt, 8, kNullable | adFldFixed, 19),
          Def("BYTE", adUnsignedTinyInt, 1, kNullable | adFldFixed, 3),
          Def("SIMPLE", adSingle, 4, kNullable | adFldFixed, 7),
          Def("DOBLE", adDouble, 8, kNullable | adFldFixed, 15),
          Def("MONEDA", adCurrency, 8, kNullable | adFldFixed, 19),
          Def("IMPORTE", adNumeric, 19, kNullable | adFldFixed, 19, 4),
          Def("DEC", adDecimal, 16, kNullable | adFldFixed, 28, 2),
          Def("ACTIVO", adBoolean, 2, kNullable | adFldFixed),
          Def("FECHA", adDBTimeStamp, 16, kNullable | adFldFixed, 23),
          Def("DIA", adDBDate, 6, kNullable | adFldFixed),
          Def("HORA", adDBTime, 6, kNullable | adFldFixed),
          Def("CUANDO", adDate, 8, kNullable | adFldFixed),
          Def("GUID", adGUID, 16, kNullable | adFldFixed),
          Def("FIRMA", adVarBinary, 16, kNullable),
          Def("HUELLA", adBinary, 4, kNullable | adFldFixed),
          Def("IMAGEN", adLongVarBinary, 2147483647, kNullable | adFldLong)};
}

std::vector<Variant> Values(int id, const std::string& text) {
  return {Variant(id),
          Variant("Corrección " + text),
          Variant("名前 " + text + std::string(150, 'x')),
          Variant("AB  "),
          Variant("Z "),
          Variant(std::string(300, 'n') + "€"),
          Variant(std::string(70000, 'm')),
          Variant::FromSmallint(-12),
          Variant(int64_t{-9000000000}),
          Variant::FromByte(200),
          Variant::FromSingle(1.5f),
          Variant(-2.25e-7),
          Variant::FromCurrency(Currency{-1234567}),
          Variant::FromDecimal(Decimal::Parse("-1234.5678")),
          Variant::FromDecimal(Decimal::Parse("79228162514264337593543950.33")),
          Variant(id % 2 == 0),
          Variant::FromDate(EncodeDateTime(2012, 12, 27, 18, 30, 5, 250)),
          Variant::FromDate(EncodeDate(1899, 12, 29)),
          Variant::FromDate(EncodeTime(23, 59, 58, 0)),
          Variant::FromDate(EncodeDateTime(2012, 1, 2, 3, 4, 5, 0)),
          Variant("{3FF292B6-B204-11CF-8D23-00AA005FFE58}"),
          Variant::FromBytes(std::string("\x00\xff\x01", 3)),
          Variant::FromBytes(std::string("\x01\x02\x03\x04", 4)),
          Variant::FromBytes(std::string(1000, '\x7f'))};
}

std::vector<Variant> Nulls(int id) {
  std::vector<Variant> v(AllTypes().size(), Variant::Null());
  v[0] = Variant(id);
  return v;
}

// `to_null`: the changed row sets a field to Null.
Recordset Pending(bool to_null = true) {
  std::vector<Row> rows;
  rows.push_back(MakeRow(Values(1, "uno")));
  rows.push_back(MakeRow(Nulls(2)));
  rows.push_back(MakeRow(Values(3, "nuevo"), adRecNew));
  rows.push_back(MakeRow(Nulls(4), adRecNew));
  std::vector<Variant> changed = Values(5, "después");
  changed[5] = to_null ? Variant::Null() : Variant("otra nota");
  rows.push_back(MakeRow(changed, adRecModified, Values(5, "antes")));
  rows.push_back(MakeRow(Values(6, "borrado"), adRecDeleted, Values(6, "borrado")));
  return Recordset(AllTypes(), std::move(rows));
}

Recordset Reopen(const Recordset& rs) {
  std::ostringstream out;
  SaveAdtg(rs, out);
  Recordset back;
  OpenAdtg(back, out.str());
  return back;
}

TEST(RecordsetAdtgTest, RoundTripsEveryTypeNullsAndPendingChanges) {
  const Recordset rs = Pending();
  ExpectSame(rs, Reopen(rs));
}

// The latest time a FILETIME holds (2^64 - 1 ticks of 100 ns from 1601), as read back, rounds
// past the largest ticks on its way out: it is written as the largest.
TEST(RecordsetAdtgTest, TheLatestFileTimeTravelsAsTheLargestTicks) {
  const double days = 18446744073709551615.0 / 864000000000.0 - 109205.0;
  Recordset rs({Def("CUANDO", adFileTime, 8, adFldFixed)},
               {MakeRow({Variant::FromDate(days)}), MakeRow({Variant::FromDate(-109206.0)})});
  const Recordset back = Reopen(rs);
  ASSERT_EQ(back.Rows().size(), 2u);
  EXPECT_DOUBLE_EQ(back.Rows()[0].Values[0].ToDate(), days);
  EXPECT_DOUBLE_EQ(back.Rows()[1].Values[0].ToDate(), -109205.0);  // before 1601: the first tick
}

// The first three groups of a GUID's text are little-endian numbers on the wire; its letters
// come back in upper case.
TEST(RecordsetAdtgTest, AGuidTravelsWithItsFirstThreeGroupsLittleEndian) {
  Recordset rs({Def("GUID", adGUID, 16, adFldFixed)},
               {MakeRow({Variant("{00112233-4455-6677-8899-aabbccddeeff}")})});
  std::ostringstream out;
  SaveAdtg(rs, out);
  EXPECT_NE(out.str().find(Hex("33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF")),
            std::string::npos);
  Recordset back;
  OpenAdtg(back, out.str());
  ASSERT_EQ(back.Rows().size(), 1u);
  EXPECT_EQ(back.Rows()[0].Values[0].ToString(), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
}

// Parent rows with children of their own, one with pending changes, and a grandchild.
Recordset WithChapters() {
  std::vector<FieldDef> grandchild = {Def("N", adInteger, 4, adFldFixed)};
  FieldDef deeper = Def("NIETOS", adChapter, 4, adFldUpdatable | adFldIsChapter);
  deeper.ChildFields = grandchild;
  std::vector<FieldDef> child = {Def("LINEA", adInteger, 4, adFldFixed),
                                 Def("TEXTO", adVarWChar, 20, kNullable), deeper};
  FieldDef chapter = Def("LINEAS", adChapter, 4, adFldUpdatable | adFldIsChapter);
  chapter.ChildFields = child;
  auto kid = [&](std::vector<Row> rows) {
    return Variant::FromUnknown(std::make_shared<Recordset>(child, std::move(rows)));
  };
  auto grand = [&](int n) {
    return Variant::FromUnknown(
        std::make_shared<Recordset>(grandchild, std::vector<Row>{MakeRow({Variant(n)})}));
  };
  std::vector<Row> parents;
  parents.push_back(
      MakeRow({Variant(1), kid({MakeRow({Variant(10), Variant("a"), grand(100)}),
                                MakeRow({Variant(11), Variant("b2"), grand(110)}, adRecModified,
                                        {Variant(11), Variant("b"), grand(110)}),
                                MakeRow({Variant(12), Variant::Null(), grand(120)}, adRecNew),
                                MakeRow({Variant(13), Variant("d"), grand(130)}, adRecDeleted,
                                        {Variant(13), Variant("d"), grand(130)})})}));
  parents.push_back(MakeRow({Variant(2), kid({})}, adRecNew));
  parents.push_back(MakeRow({Variant(3), kid({MakeRow({Variant(30), Variant("z"), grand(300)})})}));
  return Recordset({Def("ID", adInteger, 4, adFldFixed), chapter}, std::move(parents));
}

TEST(RecordsetAdtgTest, RoundTripsChaptersWithTheirOwnPendingChanges) {
  const Recordset rs = WithChapters();
  ExpectSame(rs, Reopen(rs));
}

TEST(RecordsetAdtgTest, OpensToTheRecordsetTheXmlFormatHolds) {
  for (const Recordset& rs : {Pending(), Pending(false), WithChapters()}) {
    std::ostringstream xml;
    rs.Save(xml, adPersistXML);
    Recordset from_xml;
    from_xml.OpenFromString(xml.str());
    ExpectSame(Reopen(rs), from_xml);
  }
}

// A pending change to Null, and one from Null, come back as they were from either format.
TEST(RecordsetAdtgTest, ChangesToAndFromNullTravelInBothFormats) {
  Recordset rs({Def("ID", adInteger, 4, adFldFixed), Def("NOTA", adVarWChar, 20, kNullable),
                Def("N", adInteger, 4, kNullable | adFldFixed)},
               {MakeRow({Variant(1), Variant("antes"), Variant(5)}),
                MakeRow({Variant(2), Variant::Null(), Variant::Null()})});
  rs.MoveFirst();
  rs.Fields(1).SetValue(Variant::Null());
  rs.Fields(2).SetValue(Variant::Null());
  rs.Update();
  rs.MoveNext();
  rs.Fields(1).SetValue(Variant("después"));
  rs.Update();
  for (PersistFormatEnum format : {adPersistXML, adPersistADTG}) {
    SCOPED_TRACE(format == adPersistXML ? "XML" : "binary");
    Recordset back;
    back.OpenFromString(rs.SaveToString(format));
    back.MoveFirst();
    EXPECT_EQ(back.Status(), adRecModified);
    EXPECT_TRUE(back.Fields(1).IsNull());
    EXPECT_EQ(Text(back.Fields(1).OriginalValue()), "antes");
    EXPECT_TRUE(back.Fields(2).IsNull());
    EXPECT_EQ(Text(back.Fields(2).OriginalValue()), "5");
    back.MoveNext();
    EXPECT_EQ(back.Status(), adRecModified);
    EXPECT_EQ(Text(back.Fields(1).Value()), "después");
    EXPECT_TRUE(back.Fields(1).OriginalValue().IsNull());
    EXPECT_TRUE(back.Fields(2).IsNull());
    back.CancelBatch();
    back.MoveFirst();
    EXPECT_EQ(Text(back.Fields(1).Value()), "antes");
    EXPECT_EQ(Text(back.Fields(2).Value()), "5");
  }
}

// A flat recordset is opened without reading its rows; each row is read the first time it is
// needed. Whatever happens first must give what it gives on rows read at once.
TEST(RecordsetAdtgTest, RowsReadOnFirstUseActAsRowsReadAtOnce) {
  std::ostringstream out;
  SaveAdtg(Pending(), out);
  const std::string file = out.str();
  const struct {
    const char* what;
    std::function<void(Recordset&)> act;
  } cases[] = {
      {"nothing", [](Recordset&) {}},
      {"a criteria filter", [](Recordset& rs) { rs.SetFilter(Variant("ID > 2 AND ID < 6")); }},
      {"the pending rows", [](Recordset& rs) { rs.SetFilter(Variant(adFilterPendingRecords)); }},
      {"update batch of all", [](Recordset& rs) { rs.UpdateBatch(adAffectAll); }},
      {"cancel batch of all", [](Recordset& rs) { rs.CancelBatch(adAffectAll); }},
      {"delete all", [](Recordset& rs) { rs.Delete(adAffectGroup); }},
      {"a change to the last row",
       [](Recordset& rs) {
         rs.MoveLast();
         rs.Fields(1).SetValue(Variant("otra"));
         rs.Update();
       }},
      {"a change cancelled",
       [](Recordset& rs) {
         rs.MoveLast();
         rs.Fields(2).SetValue(Variant::Null());
         rs.CancelUpdate();
       }},
      {"the original of the changed row", [](Recordset& rs) {
         rs.MoveLast();
         EXPECT_EQ(rs.Fields(1).OriginalValue().ToString(), "Corrección antes");
         EXPECT_EQ(rs.Fields(1).Value().ToString(), "Corrección después");
       }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recordset lazy, eager;
    OpenAdtg(lazy, file);
    OpenAdtg(eager, file);
    eager.Rows();  // every row read now
    c.act(lazy);
    c.act(eager);
    EXPECT_EQ(lazy.RecordCount(), eager.RecordCount());
    // Compared whole, printed only as a verdict: the files run to tens of kilobytes.
    EXPECT_TRUE(lazy.SaveToString(adPersistXML) == eager.SaveToString(adPersistXML));
    EXPECT_TRUE(lazy.SaveToString(adPersistADTG) == eager.SaveToString(adPersistADTG));
  }
}

// --- bad input --------------------------------------------------------------------------

void ExpectRefused(std::string_view bytes) {
  Recordset rs;
  try {
    OpenAdtg(rs, bytes);
    ADD_FAILURE() << "opened";
  } catch (const EOleException& e) {
    EXPECT_NE(std::string(e.what()).find("formato binario de ADO"), std::string::npos) << e.what();
  }
}

TEST(RecordsetAdtgTest, RefusesWhatIsNoTablegram) {
  const std::string good =
      Header() + ThreeColumns() + Hex("07 C0") + U32(1) + Hex("04") + Wide("hi") + Hex("FF FF 0F");
  const std::string chapter = Result(2) + ColumnBytes({1, "id", kTypeI4, 4, 0x10}) +
                              ColumnBytes({2, "kids", kTypeChapter, 4, 0x2000,
                                           U32(12) + U32(1) + U32(1) + U32(0) + U32(0)});
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"nothing", ""},
      {"XML", "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882'>"},
      {"a name length past its descriptor",
       Header() + Result(1) + Sized(0x06, Hex("80 00 00") + U16(1) + U16(500) + Wide("id")) +
           "\x0F"},
      {"a value length past the end",
       Header() + ThreeColumns() + Hex("07 C0") + U32(1) + Hex("FE") + Wide("hi") + "\x0F"},
      {"a long value length past the end", Header() + Result(1) +
                                               ColumnBytes({1, "m", kTypeBytes, 0xFFFFFFFF, 0}) +
                                               Hex("07") + U32(0x7FFFFFFF) + "\x0F"},
      {"a key count past the end",
       Header() + Result(1) +
           Sized(0x05, U16(1) + Counted("T") + Counted("T") + U16(0) + U16(1) + U16(0xFFFF)) +
           ColumnBytes({1, "id", kTypeI4, 4, 0x10}) + "\x0F"},
      {"a descriptor size past the end", Header() + Result(1) + Hex("06 FF 7F 80")},
      {"a chapter whose child never comes", Header() + chapter + Hex("07") + U32(1) + "\x0F"},
      {"a child row of no child", Header() + ThreeColumns() + Hex("87") + U32(9) + "\x0F"},
      {"an unknown row token", Header() + ThreeColumns() + Hex("42 0F")},
      {"an unknown type", Header() + Result(1) + ColumnBytes({1, "v", 0x0C, 16, 0}) + "\x0F"},
      {"no end", good.substr(0, good.size() - 1)},
      {"bytes after the end", good + "\x07"},
      {"big-endian", Hex("01 07 54 47 21 00 00 01 00") + good.substr(9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRefused(c.bytes);
  }
  // Cut short anywhere, a whole file is refused.
  std::ostringstream out;
  SaveAdtg(WithChapters(), out);
  const std::string whole = out.str();
  for (size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    ExpectRefused(std::string_view(whole).substr(0, n));
  }
}

// Rows are read when first asked for, so a value the reader would refuse is refused at Open,
// whatever row holds it: never later, at a field.
TEST(RecordsetAdtgTest, RefusesAtOpenAValueItCouldNotReadLater) {
  const std::string columns = Result(4) + ColumnBytes({1, "id", kTypeI4, 4, 0x10}) +
                              ColumnBytes({2, "at", kTypeDbTimeStamp, 16, 0x10}) +
                              ColumnBytes({3, "name", kTypeWStr, 20, 0}) +
                              ColumnBytes({4, "amount", kTypeDecimal, 16, 0x10});
  auto stamp = [](int y, int m, int d, int h, int n, int sec, uint32_t ns) {
    return U16(static_cast<uint16_t>(y)) + U16(static_cast<uint16_t>(m)) +
           U16(static_cast<uint16_t>(d)) + U16(static_cast<uint16_t>(h)) +
           U16(static_cast<uint16_t>(n)) + U16(static_cast<uint16_t>(sec)) + U32(ns);
  };
  auto amount = [](uint8_t scale) {
    return U16(0) + std::string{static_cast<char>(scale), '\0'} + U32(0) + U32(1234) + U32(0);
  };
  const std::string ab = "\x04" + Wide("ab");
  auto row = [&](const std::string& at, const std::string& name = "\x04" + Wide("ab"),
                 const std::string& value = U16(0) + Hex("1C 00") + U32(0) + U32(5) + U32(0)) {
    return Hex("07") + U32(7) + at + name + value;
  };
  const std::string first = row(stamp(2012, 12, 27, 18, 30, 5, 0));
  const struct {
    const char* what;
    std::string last;
    bool opens;
  } cases[] = {
      {"a leap day, seconds past 59", row(stamp(2024, 2, 29, 23, 59, 60, 999999999)), true},
      {"month 13", row(stamp(2024, 13, 1, 0, 0, 0, 0)), false},
      {"30 February", row(stamp(2024, 2, 30, 0, 0, 0, 0)), false},
      {"29 February of no leap year", row(stamp(2023, 2, 29, 0, 0, 0, 0)), false},
      {"29 February 1900", row(stamp(1900, 2, 29, 0, 0, 0, 0)), false},
      {"day 0", row(stamp(2024, 1, 0, 0, 0, 0, 0)), false},
      {"year 0", row(stamp(0, 1, 1, 0, 0, 0, 0)), false},
      {"hour 24", row(stamp(2024, 1, 1, 24, 0, 0, 0)), false},
      {"minute 60", row(stamp(2024, 1, 1, 0, 60, 0, 0)), false},
      {"a second's worth of nanoseconds", row(stamp(2024, 1, 1, 0, 0, 0, 1000000000)), false},
      {"UTF-16 text of odd length",
       row(stamp(2024, 1, 1, 0, 0, 0, 0), "\x03" + Wide("ab").substr(0, 3)), false},
      {"a decimal scale past 28", row(stamp(2024, 1, 1, 0, 0, 0, 0), ab, amount(29)), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = Header() + columns + first + c.last + "\x0F";
    if (!c.opens) {
      ExpectRefused(bytes);
      continue;
    }
    Recordset rs;
    OpenAdtg(rs, bytes);
    rs.MoveLast();
    EXPECT_EQ(rs.Fields(1).AsDateTime(), EncodeDateTime(2024, 2, 29, 23, 59, 59, 999));
    EXPECT_EQ(rs.Fields(2).AsString(), "ab");
  }
  // Cut short anywhere, a flat file (read row by row later) is refused at Open too.
  const std::string whole = Header() + columns + first + first + "\x0F";
  for (size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    ExpectRefused(std::string_view(whole).substr(0, n));
  }
}

TEST(RecordsetAdtgTest, RefusesToSaveWhatTheFormatCannotCarry) {
  const struct {
    const char* what;
    FieldDef field;
    Variant value;
  } cases[] = {
      {"a variant field", Def("V", adVariant, 16, kNullable), Variant(1)},
      {"a text longer than its one-byte length", Def("T", adVarChar, 255, kNullable),
       Variant(std::string(256, 'x'))},
      {"a fixed text longer than the field", Def("C", adChar, 2, kNullable | adFldFixed),
       Variant("abc")},
      {"a GUID that is none", Def("G", adGUID, 16, kNullable | adFldFixed), Variant("nope")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recordset rs({c.field}, {MakeRow({c.value})});
    std::ostringstream out;
    EXPECT_THROW(SaveAdtg(rs, out), EOleException);
  }
}

}  // namespace
}  // namespace kit::ado
