#include "kit/ado/Recordset.h"

#include <gtest/gtest.h>

#include "kit/sys/TestSupport.h"

namespace kit::ado {
namespace {

Recordset Sample() {
  FieldDef id{"ID_CONCEPTO", adInteger, 4, 10, 0, adFldFixed | adFldKeyColumn, {}};
  id.SetProperty(kBaseTableName, Variant("CONCEPTO"));
  id.SetProperty(kIsAutoIncrement, Variant(true));
  FieldDef desc{
      "DESC_CONCEPTO", adVarChar, 40, 0, 0, adFldUpdatable | adFldIsNullable | adFldMayBeNull, {}};
  desc.SetProperty(kBaseTableName, Variant("CONCEPTO"));
  FieldDef imp{
      "IMP CONCEPTO", adNumeric, 19, 19, 4, adFldFixed | adFldIsNullable | adFldMayBeNull, {}};
  FieldDef when{"FECHA", adDBTimeStamp, 16, 23, 0, adFldFixed | adFldIsNullable | adFldMayBeNull,
                {}};
  FieldDef flag{"ACTIVO", adBoolean, 2, 255, 0, adFldFixed | adFldIsNullable | adFldMayBeNull, {}};
  FieldDef money{"SUELDO", adCurrency, 8, 19, 0, adFldFixed | adFldIsNullable | adFldMayBeNull, {}};
  FieldDef raw{"FIRMA", adVarBinary, 16, 0, 0, adFldIsNullable | adFldMayBeNull, {}};
  Recordset rs({id, desc, imp, when, flag, money, raw});
  rs.AppendRow({Variant(101), Variant("Beneficio <Dto.> 1006/2012 & \"otros\" 'x'"),
                Variant::FromDecimal(Decimal::Parse("1234.5678")),
                Variant::FromDate(EncodeDateTime(2012, 12, 27, 18, 30, 5, 250)), Variant(true),
                Variant::FromCurrency(Currency{145000000}),
                Variant::FromBytes(std::string("\x00\xff", 2))});
  rs.AppendRow({Variant(102), Variant(""), Variant::Null(), Variant::Null(), Variant(false),
                Variant::Null(), Variant::Null()});
  rs.MoveFirst();
  return rs;
}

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
  rs.SetBookmark(mark);
  EXPECT_EQ(rs.Fields(0).AsInteger(), 101);
  rs.MovePrevious();
  EXPECT_TRUE(rs.Bof());
  rs.MoveLast();
  EXPECT_EQ(rs.AbsolutePosition(), 2);
  EXPECT_EQ(rs.RecordCount(), 2);
  EXPECT_THROW(rs.FieldByName("NO_EXISTE"), EOleException);
  EXPECT_THROW(rs.Fields(0).Properties("NoExiste"), EOleException);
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

TEST(RecordsetTest, PendingChangesTravel) {
  Recordset rs = Sample();
  rs.Fields(1).SetValue(Variant("cambiado"));
  Recordset back;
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
  EXPECT_EQ(rs.Fields(0).Type(), adInteger);
  EXPECT_EQ(rs.Fields(0).Attributes() & adFldMayBeNull, 0);
  EXPECT_TRUE(rs.Fields(0).Properties("ISAUTOINCREMENT").ToBool());
  EXPECT_EQ(rs.Fields(1).Type(), adVarChar);
  EXPECT_EQ(rs.Fields(2).Name(), "Phone Number");
  EXPECT_EQ(rs.Fields(2).Type(), adWChar);
  EXPECT_EQ(rs.Fields(3).Type(), adDBTimeStamp);
  // The pending delete is kept but not counted.
  ASSERT_EQ(rs.Rows().size(), 5u);
  EXPECT_EQ(rs.RecordCount(), 4);
  EXPECT_EQ(rs.Fields(3).AsDateTime(), EncodeDate(1996, 7, 4));
  rs.MoveNext();
  EXPECT_EQ(rs.Fields(1).AsString(), "Joe's Garage");
  EXPECT_TRUE(rs.Fields(2).IsNull());
  EXPECT_EQ(rs.Rows()[2].Status, adRecNew);
  EXPECT_EQ(rs.Rows()[3].Status, adRecModified);
  EXPECT_EQ(rs.Rows()[3].Values[1].ToString(), "Federal Express");
  EXPECT_EQ(rs.Rows()[3].Values[0].ToInt32(), 3);
  EXPECT_EQ(rs.Rows()[3].Original[1].ToString(), "Federal Shipping");
  EXPECT_EQ(rs.Rows()[4].Status, adRecDeleted);
}

TEST(RecordsetTest, RefusesWhatIsNotARecordset) {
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

}  // namespace
}  // namespace kit::ado
