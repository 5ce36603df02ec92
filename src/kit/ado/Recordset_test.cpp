/*
 * Checks that a Recordset keeps its fields, rows, pending changes and chapters when it is saved as
 * XML or ADTG and opened again, and that malformed input ends in an exception. Most tests build a
 * recordset in memory or take a literal XML text, pass it through save and open, and compare the
 * result through FieldDefs() and Rows(), which also show deleted rows. ExpectSameRecordset and
 * ExpectSameValue call each other to follow chapters down to their child rows. The builders leave
 * the cursor and row states in a set condition, and the tests rely on it through fixed field and
 * row numbers.
 */
#include "kit/ado/Recordset.h"

#include <gtest/gtest.h>

#include <sstream>

#include "kit/os/testing/FakeEnv.h"
#include "kit/sys/DateUtils.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/TestSupport.h"

namespace kit::ado {
namespace {

// Builds two rows that between them hold a value and a Null for the nullable columns. Tests
// address the fields by position, so a new column belongs at the end: 0 is the key, 1 the text
// that PendingChangesTravel edits.
Recordset Sample() {
  FieldDef id{"ID_CONCEPTO", adInteger, 4, 10, 0, adFldFixed | adFldKeyColumn, {}};
  id.SetProperty(kBaseTableName, Variant("CONCEPTO"));
  id.SetProperty(kIsAutoIncrement, Variant(true));
  FieldDef desc{
      "DESC_CONCEPTO", adVarChar, 40, 0, 0, adFldUpdatable | adFldIsNullable | adFldMayBeNull, {}};
  desc.SetProperty(kBaseTableName, Variant("CONCEPTO"));
  // The space in the name makes it unusable as an XML attribute name, which is what forces the
  // separate rs:name. The scale of 4 matches the four decimals of 1234.5678.
  FieldDef imp{
      "IMP CONCEPTO", adNumeric, 19, 19, 4, adFldFixed | adFldIsNullable | adFldMayBeNull, {}};
  FieldDef when{"FECHA", adDBTimeStamp, 16, 23, 0, adFldFixed | adFldIsNullable | adFldMayBeNull,
                {}};
  FieldDef flag{"ACTIVO", adBoolean, 2, 255, 0, adFldFixed | adFldIsNullable | adFldMayBeNull, {}};
  FieldDef money{"SUELDO", adCurrency, 8, 19, 0, adFldFixed | adFldIsNullable | adFldMayBeNull, {}};
  FieldDef raw{"FIRMA", adVarBinary, 16, 0, 0, adFldIsNullable | adFldMayBeNull, {}};
  Recordset rs({id, desc, imp, when, flag, money, raw});
  // The text holds angle brackets, an ampersand and both kinds of quote, so it survives in XML
  // only if it is escaped. Currency counts ten-thousandths, so 145000000 is 14500.0000. The byte
  // string is given its length of 2 because its first byte is zero and would otherwise end it.
  rs.AppendRow({Variant(101), Variant("Beneficio <Dto.> 1006/2012 & \"otros\" 'x'"),
                Variant::FromDecimal(Decimal::Parse("1234.5678")),
                Variant::FromDate(EncodeDateTime(2012, 12, 27, 18, 30, 5, 250)), Variant(true),
                Variant::FromCurrency(Currency{145000000}),
                Variant::FromBytes(std::string("\x00\xff", 2))});
  // The empty text sits beside real Nulls on purpose: comparing VarType after a round trip fails
  // if "" comes back as Null.
  rs.AppendRow({Variant(102), Variant(""), Variant::Null(), Variant::Null(), Variant(false),
                Variant::Null(), Variant::Null()});
  // Appending does not promise where the cursor ends up, and the tests start by reading row 101.
  rs.MoveFirst();
  return rs;
}

// Walks the cursor off both ends. Positions count from 1, and Eof is a place of its own after the
// last row: stepping onto it is allowed, while stepping further or reading a value there throws.
TEST(RecordsetTest, Cursor) {
  Recordset rs = Sample();
  EXPECT_FALSE(rs.Bof());
  EXPECT_EQ(rs.AbsolutePosition(), 1);
  const Variant mark = rs.Bookmark();
  rs.MoveNext();
  EXPECT_EQ(rs.Fields(0).AsInteger(), 102);
  rs.MoveNext();
  EXPECT_TRUE(rs.Eof());
  EXPECT_EQ(rs.AbsolutePosition(), adPosEOF);
  EXPECT_THROW(rs.MoveNext(), EOleException);
  EXPECT_THROW(rs.Fields(0).Value(), EOleException);
  // A bookmark taken on row 101 brings the cursor back even from Eof, where there is no current
  // row.
  rs.SetBookmark(mark);
  EXPECT_EQ(rs.Fields(0).AsInteger(), 101);
  // From the first row, one step back lands on Bof without throwing, just as the step past the
  // last row reached Eof.
  rs.MovePrevious();
  EXPECT_TRUE(rs.Bof());
  rs.MoveLast();
  EXPECT_EQ(rs.AbsolutePosition(), 2);
  EXPECT_EQ(rs.RecordCount(), 2);
  EXPECT_THROW(rs.FieldByName("NO_EXISTE"), EOleException);
  EXPECT_THROW(rs.Fields(0).Properties("NoExiste"), EOleException);
  // With no rows there is nothing to stand on, so Bof and Eof hold together; a loop that tests Eof
  // first then never reads a field.
  FieldDef only;
  only.Name = "A";
  Recordset empty({only});
  EXPECT_TRUE(empty.Bof());
  EXPECT_TRUE(empty.Eof());
}

TEST(RecordsetTest, XmlRoundTripKeepsFieldsTypesAndRows) {
  Recordset rs = Sample();
  kit::test::TempDir dir;
  rs.SaveToFile(dir.File("rs.xml"), adPersistXML);
  Recordset back;
  back.OpenFromFile(dir.File("rs.xml"));
  // The counts are asserted, not merely expected, because the loops below index both recordsets
  // with the bounds of the first.
  ASSERT_EQ(back.FieldCount(), rs.FieldCount());
  for (int i = 0; i < rs.FieldCount(); ++i) {
    const FieldDef& a = rs.FieldDefs()[i];
    const FieldDef& b = back.FieldDefs()[i];
    SCOPED_TRACE(a.Name);
    EXPECT_EQ(b.Name, a.Name);
    EXPECT_EQ(b.Type, a.Type);
    EXPECT_EQ(b.DefinedSize, a.DefinedSize);
    EXPECT_EQ(b.Attributes, a.Attributes);
    EXPECT_EQ(b.NumericScale, a.NumericScale);
  }
  EXPECT_EQ(back.Fields(0).Properties("BaseTableName").ToString(), "CONCEPTO");
  EXPECT_TRUE(back.Fields(0).Properties("ISAUTOINCREMENT").ToBool());
  ASSERT_EQ(back.RecordCount(), rs.RecordCount());
  for (int r = 0; r < rs.RecordCount(); ++r) {
    for (int i = 0; i < rs.FieldCount(); ++i) {
      const Variant& a = rs.Rows()[r].Values[i];
      const Variant& b = back.Rows()[r].Values[i];
      // The type is checked apart from the value, so a number that returns as text is caught here.
      // Byte arrays then go through ToBytes, the others through ==.
      EXPECT_EQ(a.VarType(), b.VarType()) << r << "," << i;
      if (a.IsArray()) {
        EXPECT_EQ(a.ToBytes(), b.ToBytes());
      } else {
        EXPECT_TRUE(a == b) << r << "," << i << ": " << VarToStr(a) << " vs " << VarToStr(b);
      }
    }
  }
  // A name XML cannot hold travels as rs:name.
  EXPECT_NE(rs.SaveToString().find("rs:name='IMP CONCEPTO'"), std::string::npos);
}

// Files are read and written on the machine given, whatever machine is current.
TEST(RecordsetTest, FilesGoThroughTheMachineGiven) {
  kit::test::TempDir dir;  // where the file would land were the machine not asked
  const std::string path = dir.File("rs");
  // The in-memory machine has a file system of its own, so the folder has to be made there too,
  // although TempDir has already made it on the real disk.
  os::FakeEnv machine(os::FakeEnv::Files::InMemory);
  machine.MakeFolder(dir.path());
  Recordset rs = Sample();
  // Both formats use the same path, so the second save replaces the first file. Opening is given
  // no format and has to tell it from the content.
  for (const PersistFormatEnum format : {adPersistXML, adPersistADTG}) {
    SCOPED_TRACE(format);
    rs.SaveToFile(path, format, machine);
    Recordset back;
    back.OpenFromFile(path, machine);
    EXPECT_EQ(back.RecordCount(), 2);
    EXPECT_EQ(back.Fields(0).AsInteger(), 101);
  }
  // The same path on the current machine must still be empty; a save or open that ignored its
  // machine argument would have left the file there.
  EXPECT_FALSE(os::CurrentEnv().FileExists(path));
  // A fault is tied to one operation and one path. A refused read surfaces as EFOpenError and a
  // full disk on writing as EWriteError, so callers can tell the two apart by type.
  machine.InjectFault(os::FakeEnv::Operation::Read, path, os::IoStatus::PermissionDenied);
  Recordset refused;
  EXPECT_THROW(refused.OpenFromFile(path, machine), EFOpenError);
  machine.InjectFault(os::FakeEnv::Operation::Write, path, os::IoStatus::DiskFull);
  EXPECT_THROW(rs.SaveToFile(path, adPersistXML, machine), EWriteError);
}

TEST(RecordsetTest, PendingChangesTravel) {
  Recordset rs = Sample();
  // The edit is not followed by Update, yet the saved text has to carry it. Row 0 arrives as
  // modified with both its new and its original value, while the untouched row 1 stays unmodified.
  rs.Fields(1).SetValue(Variant("cambiado"));
  Recordset back;
  // SaveToString writes XML when no format is given, unlike Save to a stream, whose default is the
  // binary format.
  back.OpenFromString(rs.SaveToString());
  EXPECT_EQ(back.Rows()[0].Status, adRecModified);
  EXPECT_EQ(back.Fields(1).AsString(), "cambiado");
  EXPECT_EQ(VarToStr(back.Fields(1).OriginalValue()), VarToStr(rs.Fields(1).OriginalValue()));
  EXPECT_EQ(back.Rows()[1].Status, adRecUnmodified);
}

// As ADO itself writes the Shippers table of its documentation, with pending changes.
const char* const kAdoSample = R"(<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882'
	xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'
	xmlns:rs='urn:schemas-microsoft-com:rowset'
	xmlns:z='#RowsetSchema'>
<s:Schema id='RowsetSchema'>
	<s:ElementType name='row' content='eltOnly' rs:updatable='true'>
		<s:AttributeType name='ShipperID' rs:number='1' rs:basetable='Shippers' rs:basecolumn='ShipperID'
			 rs:keycolumn='true' rs:autoincrement='true'>
			<s:datatype dt:type='int' dt:maxLength='4' rs:precision='10' rs:fixedlength='true' rs:maybenull='false'/>
		</s:AttributeType>
		<s:AttributeType name='CompanyName' rs:number='2' rs:write='true' rs:basetable='Shippers'
			 rs:basecolumn='CompanyName'>
			<s:datatype dt:type='string' rs:dbtype='str' dt:maxLength='40' rs:maybenull='false'/>
		</s:AttributeType>
		<s:AttributeType name='c2' rs:name='Phone Number' rs:number='3' rs:nullable='true' rs:write='true'>
			<s:datatype dt:type='string' dt:maxLength='24' rs:fixedlength='true'/>
		</s:AttributeType>
		<s:AttributeType name='Since' rs:number='4' rs:nullable='true'>
			<s:datatype dt:type='dateTime' rs:dbtype='timestamp' dt:maxLength='16' rs:scale='3' rs:precision='23' rs:fixedlength='true'/>
		</s:AttributeType>
		<s:extends type='rs:rowbase'/>
	</s:ElementType>
</s:Schema>
<rs:data>
	<z:row ShipperID='1' CompanyName='Speedy Express' c2='(503) 555-9831' Since='1996-07-04T00:00:00'/>
	<z:row ShipperID='2' CompanyName='Joe&apos;s Garage'/>
	<rs:insert>
		<z:row ShipperID='4' CompanyName='Nueva Compañía'/>
	</rs:insert>
	<rs:update>
		<rs:original>
			<z:row ShipperID='3' CompanyName='Federal Shipping' c2='(503) 555-9931'/>
		</rs:original>
		<z:row CompanyName='Federal Express'/>
	</rs:update>
	<rs:delete>
		<z:row ShipperID='5' CompanyName='Gone'/>
	</rs:delete>
</rs:data>
</xml>)";

TEST(RecordsetTest, OpensAdosOwnLayout) {
  Recordset rs;
  rs.OpenFromString(kAdoSample);
  ASSERT_EQ(rs.FieldCount(), 4);
  // The column types come from dt:type together with rs:dbtype and the fixed length: 'string' with
  // dbtype 'str' gives adVarChar, while a fixed-length 'string' without a dbtype gives adWChar.
  EXPECT_EQ(rs.Fields(0).Type(), adInteger);
  EXPECT_EQ(rs.Fields(0).Attributes() & adFldMayBeNull, 0);
  EXPECT_TRUE(rs.Fields(0).Properties("ISAUTOINCREMENT").ToBool());
  EXPECT_EQ(rs.Fields(1).Type(), adVarChar);
  EXPECT_EQ(rs.Fields(2).Name(), "Phone Number");
  EXPECT_EQ(rs.Fields(2).Type(), adWChar);
  EXPECT_EQ(rs.Fields(3).Type(), adDBTimeStamp);
  // The pending delete is kept but not counted.
  ASSERT_EQ(rs.Rows().size(), 5u);
  // Rows() follows the order of the text, not that of the keys: ShipperID 1, 2, 4 (insert), 3
  // (update), 5 (delete). That makes five rows held and four counted.
  EXPECT_EQ(rs.RecordCount(), 4);
  EXPECT_EQ(rs.Fields(3).AsDateTime(), EncodeDate(1996, 7, 4));
  rs.MoveNext();
  EXPECT_EQ(rs.Fields(1).AsString(), "Joe's Garage");
  // The second row has no c2 attribute at all; a column left out of a plain row reads as Null.
  EXPECT_TRUE(rs.Fields(2).IsNull());
  EXPECT_EQ(rs.Rows()[2].Status, adRecNew);
  EXPECT_EQ(rs.Rows()[3].Status, adRecModified);
  // The changed row in the text names CompanyName alone. ShipperID therefore has to be filled from
  // rs:original, which is why Values[0] is 3 and not Null.
  EXPECT_EQ(rs.Rows()[3].Values[1].ToString(), "Federal Express");
  EXPECT_EQ(rs.Rows()[3].Values[0].ToInt32(), 3);
  EXPECT_EQ(rs.Rows()[3].Original[1].ToString(), "Federal Shipping");
  EXPECT_EQ(rs.Rows()[4].Status, adRecDeleted);
}

TEST(RecordsetTest, RefusesWhatIsNotARecordset) {
  // The texts run from nothing at all, through a root without a schema and a document cut short,
  // to a closed one whose int column holds 'x'. Each must end in EOleException, so a caller has
  // one exception type to handle.
  for (const char* text :
       {"", "<xml/>", "<xml><s:Schema/>", "not xml at all",
        "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' "
        "xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'><s:Schema><s:ElementType>"
        "<s:AttributeType name='a'><s:datatype dt:type='int'/></s:AttributeType>"
        "</s:ElementType></s:Schema><rs:data><z:row a='x'/></rs:data></xml>"}) {
    Recordset rs;
    EXPECT_THROW(rs.OpenFromString(text), EOleException) << text;
  }
}

// --- round trip of everything the providers produce, with pending changes and a chapter ----

struct TypeCase {
  const char* name;
  DataTypeEnum type;
  // Given without adFldIsNullable, which EveryTypeWithChanges adds to each column because its
  // second row is all Nulls.
  FieldAttributeEnum attributes;
  Variant value;
  int32_t size = 0;  // 0: the type's own
};

// The values are picked to break lossy conversions. -9007199254740993 is one beyond what a double
// holds exactly, -0.1 has no exact binary form, 1899-12-29 is day -1 of OLE dates, and a raw
// newline or tab in an XML attribute would be read back as a space. The order matters: entry i
// becomes field i + 1 in EveryTypeWithChanges, which edits fields 2, 3 and 17 by number.
std::vector<TypeCase> EveryType() {
  return {
      {"I2", adSmallInt, 0, Variant::FromSmallint(-32768)},
      {"I4", adInteger, 0, Variant(2147483647)},
      {"I8", adBigInt, 0, Variant(static_cast<int64_t>(-9007199254740993LL))},
      {"UI1", adUnsignedTinyInt, 0, Variant::FromByte(255)},
      {"R4", adSingle, 0, Variant::FromSingle(1.5f)},
      {"R8", adDouble, 0, Variant(-0.1)},
      {"CY", adCurrency, 0, Variant::FromCurrency(Currency{-922337203685477LL})},
      {"NUM", adNumeric, 0, Variant::FromDecimal(Decimal::Parse("-12345678901234567.8901"))},
      {"BOOL", adBoolean, 0, Variant(true)},
      {"TS", adDBTimeStamp, 0, Variant::FromDate(EncodeDateTime(2012, 12, 31, 23, 59, 58, 125))},
      {"D", adDBDate, 0, Variant::FromDate(EncodeDate(1899, 12, 29))},
      {"T", adDBTime, 0, Variant::FromDate(EncodeTime(7, 8, 9, 0))},
      {"GUID", adGUID, 0, Variant("{00000566-0000-0010-8000-00AA006D2EA4}")},
      {"CH", adChar, adFldFixed, Variant("abc       "), 10},
      {"VC", adVarChar, 0, Variant("ñandú <&>'\""), 40},
      {"LVC", adLongVarChar, adFldLong, Variant(std::string(3000, 'x')), 2147483647},
      {"WC", adWChar, adFldFixed, Variant("€uro"), 4},
      {"VWC", adVarWChar, 0, Variant("línea\nsiguiente\ttab"), 40},
      {"LVWC", adLongVarWChar, adFldLong, Variant("largo"), 1073741823},
      {"BIN", adBinary, adFldFixed, Variant::FromBytes(std::string("\x00\x01\xfe\xff", 4)), 4},
      {"VBIN", adVarBinary, 0, Variant::FromBytes(std::string("\x7f", 1)), 8},
      {"LVBIN", adLongVarBinary, adFldLong, Variant::FromBytes(std::string(600, '\x80')),
       2147483647},
  };
}

// Declared ahead because the two helpers call each other: a recordset compares its values, and a
// chapter value is itself a recordset.
void ExpectSameValue(const Variant& a, const Variant& b, const std::string& where);

// Compares definitions, row states, and current and original values. A failed ASSERT returns from
// this function alone, so the calling test runs on; the where text grows with each level to say
// which row and chapter differed.
void ExpectSameRecordset(const Recordset& a, const Recordset& b, const std::string& where) {
  ASSERT_EQ(a.FieldCount(), b.FieldCount()) << where;
  for (int i = 0; i < a.FieldCount(); ++i) {
    const FieldDef& x = a.FieldDefs()[i];
    const FieldDef& y = b.FieldDefs()[i];
    SCOPED_TRACE(where + "." + x.Name);
    EXPECT_EQ(x.Name, y.Name);
    EXPECT_EQ(x.Type, y.Type);
    EXPECT_EQ(x.Attributes, y.Attributes);
    // A chapter's size is left out of the comparison. Its child fields are compared by count here
    // and in full when ExpectSameValue descends into the child recordset.
    if (x.Type != adChapter) {
      EXPECT_EQ(x.DefinedSize, y.DefinedSize);
    }
    EXPECT_EQ(x.ChildFields.size(), y.ChildFields.size());
  }
  // Rows() is used in place of RecordCount() so that rows with a pending delete are compared as
  // well.
  ASSERT_EQ(a.Rows().size(), b.Rows().size()) << where;
  for (size_t r = 0; r < a.Rows().size(); ++r) {
    const Row& x = a.Rows()[r];
    const Row& y = b.Rows()[r];
    const std::string at = where + " row " + std::to_string(r);
    EXPECT_EQ(x.Status, y.Status) << at;
    // Must stop here on a mismatch, since the loop below indexes both Original lists after testing
    // just the first for emptiness.
    ASSERT_EQ(x.Original.empty(), y.Original.empty()) << at;
    for (int i = 0; i < a.FieldCount(); ++i) {
      ExpectSameValue(x.Values[i], y.Values[i], at + " value " + a.FieldDefs()[i].Name);
      if (!x.Original.empty() && a.FieldDefs()[i].Type != adChapter)
        ExpectSameValue(x.Original[i], y.Original[i], at + " original " + a.FieldDefs()[i].Name);
    }
  }
}

void ExpectSameValue(const Variant& a, const Variant& b, const std::string& where) {
  // AsRecordset gives an empty pointer for a value that is no chapter, so the test also selects
  // the plain comparison below. A chapter is compared by content, as the two sides hold different
  // objects.
  if (RecordsetPtr child = AsRecordset(a)) {
    RecordsetPtr other = AsRecordset(b);
    ASSERT_TRUE(other) << where;
    ExpectSameRecordset(*child, *other, where);
    return;
  }
  ASSERT_EQ(a.VarType(), b.VarType()) << where;
  if (a.IsArray())
    EXPECT_EQ(a.ToBytes(), b.ToBytes()) << where;
  else
    EXPECT_TRUE(a == b) << where << ": " << VarToStr(a) << " vs " << VarToStr(b);
}

// Every type with a value and a Null; rows pending as insert, change and delete; a chapter
// whose children carry their own pending changes.
Recordset EveryTypeWithChanges() {
  const auto types = EveryType();
  FieldDef line;
  line.Name = "LINE";
  line.Type = adInteger;
  line.Attributes = adFldUpdatable | adFldFixed;
  line.DefinedSize = 4;
  FieldDef text;
  text.Name = "TEXT";
  text.Type = adVarWChar;
  text.DefinedSize = 10;
  text.Attributes = adFldUpdatable | adFldIsNullable | adFldMayBeNull;
  FieldDef chapter;
  chapter.Name = "LINES";
  chapter.Type = adChapter;
  chapter.ChildFields = {line, text};
  Recordset rs;
  // ID takes field 0 and the chapter goes last, which leaves the fields between them lined up with
  // EveryType shifted by one.
  rs.Fields().Append("ID", adInteger, 0, adFldKeyColumn);
  for (const auto& t : types)
    rs.Fields().Append(t.name, t.type, t.size, t.attributes | adFldIsNullable);
  rs.Fields().Append(chapter);
  rs.Open();
  const int chapter_index = rs.FieldCount() - 1;
  for (int id = 1; id <= 4; ++id) {
    rs.AddNew();
    rs.Fields(0).SetValue(Variant(id));
    for (size_t i = 0; i < types.size(); ++i)
      if (id != 2) rs.Fields(static_cast<int>(i) + 1).SetValue(types[i].value);  // 2: Nulls
    // The pointer leads to the child recordset held by the current parent row, not to a copy: rows
    // added through it are part of rs. It is fetched after AddNew, when the new row exists.
    RecordsetPtr lines = AsRecordset(rs.Fields(chapter_index).Value());
    for (int n = 1; n <= 3; ++n) {
      lines->AddNew();
      // The child keys name their parent: parent 3 gets 31, 32 and 33. The middle child has a Null
      // text, so chapters cover Nulls too.
      lines->Fields(0).SetValue(Variant(id * 10 + n));
      lines->Fields(1).SetValue(n == 2 ? Variant::Null() : Variant("l" + std::to_string(n)));
      lines->Update();
    }
    // The children's batch is settled apart from the parent's. Together with the UpdateBatch after
    // the loop this gives an unchanged base, so that just the edits made further down remain
    // pending.
    lines->UpdateBatch();
    rs.Update();
  }
  rs.UpdateBatch();
  // Row 1: changed, with a child changed, one deleted and one added.
  rs.MoveFirst();
  // Field 3 is the I8 column and field 17 the WC column, whose size of 4 is exactly filled by
  // "otro".
  rs.Fields(3).SetValue(Variant(static_cast<int64_t>(42)));
  // (A change to Null has no mark in the format's changed row, which lists what it sets.)
  rs.Fields(17).SetValue(Variant("otro"));
  RecordsetPtr lines = AsRecordset(rs.Fields(chapter_index).Value());
  lines->MoveFirst();
  // The cursor is on child 11, which is changed; the next, 12, is deleted, 13 stays as it was, and
  // 99 is added. One chapter thus holds all three kinds of pending change beside an untouched row.
  lines->Fields(1).SetValue(Variant("cambio"));
  lines->MoveNext();
  lines->Delete();
  lines->AddNew();
  lines->Fields(0).SetValue(Variant(99));
  lines->Update();
  rs.Update();
  // Row 3: deleted. Row 5: inserted.
  rs.MoveNext();
  rs.MoveNext();
  rs.Delete();
  rs.AddNew();
  rs.Fields(0).SetValue(Variant(5));
  // Field 2 is the I4 column. The other typed columns of the inserted row are never set, and its
  // chapter gets no children.
  rs.Fields(2).SetValue(Variant(7));
  rs.Update();
  return rs;
}

// bin.hex values are written with lower-case digits and read in either case.
TEST(RecordsetTest, XmlBinaryValuesTravelAsLowerCaseHex) {
  FieldDef raw{"FIRMA", adVarBinary, 16, 0, 0, adFldIsNullable | adFldMayBeNull, {}};
  Recordset rs({raw});
  rs.AppendRow({Variant::FromBytes(std::string("\x00\xab\x7f\xff", 4))});
  const std::string xml = rs.SaveToString(adPersistXML);
  EXPECT_NE(xml.find("FIRMA='00ab7fff'"), std::string::npos) << xml;
  // The first pass puts back the digits already there and so checks the text as written; the
  // second checks the same bytes in upper case. The leading zero byte would cut the value short if
  // it were handled as a C string.
  for (const char* digits : {"00ab7fff", "00AB7FFF"}) {
    std::string text = xml;
    text.replace(text.find("00ab7fff"), 8, digits);
    Recordset back;
    back.OpenFromString(text);
    ASSERT_EQ(back.Rows().size(), 1u);
    EXPECT_EQ(back.Rows()[0].Values[0].ToBytes(), std::string("\x00\xab\x7f\xff", 4)) << digits;
  }
}

TEST(RecordsetTest, XmlRoundTripOfEveryTypeNullsPendingChangesAndChapters) {
  const Recordset rs = EveryTypeWithChanges();
  ASSERT_EQ(rs.Rows().size(), 5u);
  const std::string xml = rs.SaveToString(adPersistXML);
  Recordset back;
  back.OpenFromString(xml);
  ExpectSameRecordset(rs, back, "xml");
  // Saved again, it is the same text.
  EXPECT_TRUE(back.SaveToString(adPersistXML) == xml);
  // The chapter's rows sit inside their parent's row, pending changes included.
  EXPECT_NE(xml.find("<rs:insert>\n\t\t\t\t\t<LINES LINE='99' />"), std::string::npos);
  EXPECT_NE(xml.find("<rs:original>"), std::string::npos);
}

// The binary format (the default) carries the same, and Open tells the formats apart.
TEST(RecordsetTest, BothFormatsOpenToTheSameRecordset) {
  const Recordset rs = EveryTypeWithChanges();
  std::ostringstream binary;
  rs.Save(binary);
  // The last comparison sets the two opened recordsets against each other, so a difference between
  // the formats shows even where it is not compared with the source.
  Recordset from_binary, from_xml;
  from_binary.OpenFromString(binary.str());
  from_xml.OpenFromString(rs.SaveToString(adPersistXML));
  ExpectSameRecordset(rs, from_binary, "adtg");
  ExpectSameRecordset(from_xml, from_binary, "xml vs adtg");
}

// As ADO writes a hierarchical recordset: the chapter's schema nested in the parent's, and its
// rows inside their parent row.
TEST(RecordsetTest, OpensNestedChapterRows) {
  const char* xml = R"(<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882'
 xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' xmlns:rs='urn:schemas-microsoft-com:rowset'
 xmlns:z='#RowsetSchema'>
<s:Schema id='RowsetSchema'>
 <s:ElementType name='row' content='eltOnly' rs:updatable='true'>
  <s:AttributeType name='CustomerID' rs:number='1'><s:datatype dt:type='string' dt:maxLength='5'/></s:AttributeType>
  <s:ElementType name='rsOrders' content='eltOnly' rs:updatable='true'>
   <s:AttributeType name='OrderID' rs:number='1'><s:datatype dt:type='int' dt:maxLength='4'/></s:AttributeType>
   <s:extends type='rs:rowbase'/>
  </s:ElementType>
  <s:extends type='rs:rowbase'/>
 </s:ElementType>
</s:Schema>
<rs:data>
 <z:row CustomerID='ALFKI'>
  <rsOrders OrderID='10643'/>
  <rs:update><rs:original><rsOrders OrderID='10692'/></rs:original><rsOrders OrderID='10693'/></rs:update>
 </z:row>
 <z:row CustomerID='ANATR'><rs:insert><rsOrders OrderID='1'/></rs:insert></z:row>
</rs:data>
</xml>)";
  Recordset rs;
  rs.OpenFromString(xml);
  // The nested ElementType becomes the second field, of type adChapter, and its own AttributeTypes
  // become that field's ChildFields. Its name, rsOrders, is also the element name of the child
  // rows.
  ASSERT_EQ(rs.FieldCount(), 2);
  EXPECT_EQ(rs.Fields(1).Type(), adChapter);
  ASSERT_EQ(rs.FieldDefs()[1].ChildFields.size(), 1u);
  RecordsetPtr orders = AsRecordset(rs.Fields(1).Value());
  ASSERT_TRUE(orders);
  ASSERT_EQ(orders->RecordCount(), 2);
  EXPECT_EQ(orders->Rows()[1].Status, adRecModified);
  EXPECT_EQ(orders->Rows()[1].Values[0].ToInt32(), 10693);
  EXPECT_EQ(orders->Rows()[1].Original[0].ToInt32(), 10692);
  rs.MoveNext();
  // The chapter has to be fetched again after the move: the earlier pointer still leads to the
  // orders of the first customer.
  orders = AsRecordset(rs.Fields(1).Value());
  ASSERT_EQ(orders->RecordCount(), 1);
  EXPECT_EQ(orders->Status(), adRecNew);
}

// --- chapters' relations ------------------------------------------------------------------

// The hierarchical layout of the format's documentation (stores and their sales, related by
// stor_id), as ADO saves it.
Recordset StoresAndSales() {
  Recordset rs;
  // The macro has to be a folder path supplied by the build, without a closing slash, as one is
  // added here.
  rs.OpenFromFile(std::string(QV_ADO_XML_CORPUS) + "/stores_sales.xml");
  return rs;
}

// Gives one text for each parent row, its key followed by the first column of its children:
// "7066:7066 7066" is store 7066 with two sales, "8042:" a store with none. Field 3 must be the
// chapter. The cursor of rs is moved and left at Eof.
std::vector<std::string> StoreIdsOfSales(Recordset& rs) {
  std::vector<std::string> out;
  for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
    RecordsetPtr sales = AsRecordset(rs.Fields(3).Value());
    std::string ids;
    for (const Row& row : sales->Rows()) ids += (ids.empty() ? "" : " ") + row.Values[0].ToString();
    out.push_back(rs.Fields(0).AsString() + ":" + ids);
  }
  return out;
}

TEST(RecordsetTest, OpensTheDocumentedHierarchicalLayoutWithItsRelation) {
  Recordset rs = StoresAndSales();
  ASSERT_EQ(rs.FieldCount(), 4);
  const FieldDef& chapter = rs.FieldDefs()[3];
  EXPECT_EQ(chapter.Name, "rsSales");
  EXPECT_EQ(chapter.Type, adChapter);
  ASSERT_EQ(chapter.ChildFields.size(), 4u);
  EXPECT_EQ(chapter.ChildFields[3].Type, adSmallInt);
  // The three numbers are the parent column, the child column, both counted from 1, and a third
  // that is carried along. In the text each takes eight hex digits, lowest byte first, so {1, 1,
  // 0} becomes 01000000 01000000 00000000.
  EXPECT_EQ(chapter.Relations, (std::vector<ChapterRelation>{{1, 1, 0}}));
  const std::vector<std::string> sales = {"7066:7066 7066", "7131:7131", "8042:"};
  EXPECT_EQ(StoreIdsOfSales(rs), sales);

  // Saved again, in either format, the chapter keeps its relation.
  const std::string relation = "rs:relation='010000000100000000000000'";
  const std::string xml = rs.SaveToString(adPersistXML);
  EXPECT_NE(xml.find("<s:ElementType name='rsSales' rs:number='4' content='eltOnly' " + relation),
            std::string::npos)
      << xml;
  std::ostringstream binary;
  rs.Save(binary, adPersistADTG);
  // Both saved forms are opened without naming the format, then written as XML, where the relation
  // can be looked for as plain text.
  for (const std::string& text : {xml, binary.str()}) {
    Recordset back;
    back.OpenFromString(text);
    EXPECT_EQ(StoreIdsOfSales(back), sales);
    EXPECT_NE(back.SaveToString(adPersistXML).find(relation), std::string::npos);
  }
}

// A chapter made here, or one whose relation is lost, is written with the columns its rows
// bear out: same-named ones first, then any pair a child row shows; none when nothing agrees.
TEST(RecordsetTest, WritesTheRelationTheRowsBearOut) {
  struct Case {
    const char* name;
    std::vector<const char*> child_names;  // the child's two columns
    std::vector<int> child_values;         // the first column of each child row of parent 7
    const char* relation;                  // "" for none
    // A relation set on the chapter before it is opened; left empty, the writer has to work one
    // out.
    std::vector<ChapterRelation> given = {};
  };
  // The parent row has ID 7, and both child columns receive the same value. With names LINEA and
  // ID both columns match, and the name picks column 2; with CLIENTE and LINEA no name helps, and
  // the first match, column 1, is taken. One child row with 8 is enough to rule out even a column
  // named ID. In the last case the given child column 3 does not exist, so it is dropped and 1, 1
  // is worked out instead.
  const std::vector<Case> cases = {
      {"the parent's key by its name", {"LINEA", "ID"}, {7, 7}, "010000000200000000000000"},
      {"the parent's key by another name",
       {"CLIENTE", "LINEA"},
       {7, 7},
       "010000000100000000000000"},
      {"a name alike but other values", {"ID", "LINEA"}, {7, 8}, ""},
      {"no child rows, no name alike", {"A", "B"}, {}, ""},
      {"no child rows, a name alike", {"A", "ID"}, {}, "010000000200000000000000"},
      {"a relation known is kept", {"A", "B"}, {7, 7}, "020000000200000001000000", {{2, 2, 1}}},
      {"one of columns no more is not",
       {"A", "B"},
       {7, 7},
       "010000000100000000000000",
       {{2, 3, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FieldDef chapter;
    chapter.Name = "LINEAS";
    chapter.Type = adChapter;
    chapter.Relations = c.given;
    for (const char* name : c.child_names) {
      FieldDef f;
      f.Name = name;
      f.Type = adInteger;
      f.Attributes = adFldUpdatable;
      chapter.ChildFields.push_back(f);
    }
    Recordset rs;
    rs.Fields().Append("ID", adInteger);
    // Left Null, so it cannot match a child value. It has to exist all the same, because one case
    // gives a relation that starts from parent column 2.
    rs.Fields().Append("NOMBRE", adVarWChar, 10);
    rs.Fields().Append(chapter);
    rs.Open();
    rs.AddNew();
    rs.Fields(0).SetValue(Variant(7));
    for (int v : c.child_values) {
      // Fetching the chapter anew on each pass returns the same child recordset, so the rows add
      // up.
      RecordsetPtr lines = AsRecordset(rs.Fields(2).Value());
      lines->AddNew();
      lines->Fields(0).SetValue(Variant(v));
      lines->Fields(1).SetValue(Variant(v));
      lines->Update();
    }
    rs.Update();
    const std::string xml = rs.SaveToString(adPersistXML);
    const size_t at = xml.find("rs:relation='");
    // 13 is the length of "rs:relation='" and 24 that of three numbers at eight hex digits each.
    EXPECT_EQ(at == std::string::npos ? "" : xml.substr(at + 13, 24), c.relation) << xml;
    Recordset back;
    back.OpenFromString(xml);
    // A case with no expected relation has an empty text, whose first character is zero, and then
    // the reopened chapter must list none.
    EXPECT_EQ(back.FieldDefs()[2].Relations.size(), *c.relation ? 1u : 0u);
  }
}

TEST(RecordsetTest, RefusesARelationOfNoColumns) {
  const std::string held = StoresAndSales().SaveToString(adPersistXML);
  const std::string relation = "010000000100000000000000";
  // Without this check a missing relation would make the replace below throw std::out_of_range,
  // which would hide the real cause.
  ASSERT_NE(held.find(relation), std::string::npos);
  // In turn: no digits, two digits too few, a character that is not hex, parent column 9 and child
  // column 9 where each side has four, and parent column 4, which exists but is the chapter
  // itself.
  for (const char* bad :
       {"", "0100000001000000000000", "01000000010000000000000g", "090000000100000000000000",
        "010000000900000000000000", "040000000100000000000000"}) {
    SCOPED_TRACE(bad);
    std::string xml = held;
    xml.replace(xml.find(relation), relation.size(), bad);
    Recordset rs;
    EXPECT_THROW(rs.OpenFromString(xml), EOleException);
  }
}

}  // namespace
}  // namespace kit::ado
