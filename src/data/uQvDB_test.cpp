/*
 * Runs the text, decimal, comparison and recordset helpers on small in-memory data and checks the
 * outcome against literal values. Column, ClientFields, Clients and PendingClients build
 * recordsets with the base table and identity properties the key rule reads, and MoveTo chooses
 * the current row the helpers act on. Expectations about whole rows rest on Dump, which writes the
 * stored rows whatever the filter, so a lost status or original value changes the text. The
 * leading numbers in those texts are ADO's row statuses: 1 new, 2 modified, 4 deleted, 8
 * unmodified.
 */
#include "data/uQvDB.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/ado/AdoTypes.h"
#include "kit/com/Dispatch.h"

namespace qv {
namespace {

TEST(SplitText, Pieces) {
  struct Case {
    std::string text;
    std::string separator;
    std::vector<std::string> pieces;
  };
  // A text without a separator is one piece, and so is any text when the separator is empty. In
  // the case where a line feed directly follows the separator, the last piece begins with it and
  // is therefore empty.
  const std::vector<Case> cases = {
      {"a;b;c", ";", {"a", "b", "c"}},
      {"a;b\nc", ";", {"a", "b"}},  // the rest after the line feed is dropped
      {"", ";", {}},
      {"a;;b", ";", {"a", "", "b"}},
      {"a;", ";", {"a", ""}},  // a trailing separator leaves a last, empty piece
      {";", ";", {"", ""}},
      {"a;\nb", ";", {"a", ""}},
      {"12~3", "~", {"12", "3"}},
      {"ab::cd", "::", {"ab", "cd"}},
      {"a;b", "", {"a;b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The list starts with an entry of its own, so each case also proves that pieces are appended
    // and nothing is cleared.
    kit::StringList list{"kept"};
    SplitText(list, c.text, c.separator);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(list.Lines(), expected);
  }
}

TEST(FormatMessageArgs, FormatsWithUpToTwelvePieces) {
  struct Case {
    std::string message;
    std::string arguments;
    std::string result;
  };
  // The number of pieces selects the formatter. A lone "~" makes two empty pieces, so "%s-%s"
  // shrinks to "-", while an empty argument text makes none and "100%%" is still formatted. Where
  // the pieces are too few, too many or of the wrong kind, the expected result is the message
  // itself.
  const std::vector<Case> cases = {
      {"No se encontró %s en %s", "CLIENTE~X", "No se encontró CLIENTE en X"},
      {"No se encontró %s en %s", "CLIENTE", "No se encontró %s en %s"},  // too few
      {"100%% de %s", "", "100%% de %s"},  // no pieces: the pattern fails on %s
      {"100%%", "", "100%"},
      {"%d", "7", "%d"},  // a text is no number
      {"%s-%s-%s-%s-%s-%s-%s-%s-%s-%s-%s-%s", "1~2~3~4~5~6~7~8~9~10~11~12",
       "1-2-3-4-5-6-7-8-9-10-11-12"},
      {"%s", "1~2~3~4~5~6~7~8~9~10~11~12~13", "%s"},  // thirteen pieces
      {"[%s]", "a\nb", "[a]"},
      {"%s-%s", "~", "-"},  // two empty pieces
      {"[%s|%s|%s]", "a~b~", "[a|b|]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + " / " + c.arguments);
    // FormatMessageArgs rewrites its first argument, so each case works on a copy.
    std::string message = c.message;
    FormatMessageArgs(message, c.arguments);
    EXPECT_EQ(message, c.result);
  }
}

kit::Variant Dec(const char* text) {
  // Gives a variant of type varDecimal, the only type DecimalToBcd converts; a plain 1.5 would be
  // a double and pass through as it is.
  return kit::Variant::FromDecimal(kit::Decimal::Parse(text));
}

TEST(VariantsEqual, Rules) {
  struct Case {
    const char* name;
    kit::Variant a;
    kit::Variant b;
    bool equal;
  };
  // ByRef takes the address of this variable, so it has to outlive the cases.
  kit::Variant target(5);
  // Empty and Null are paired with ordinary values on either side because the rule must hold both
  // ways round. "ab" against "abc" already fails on the high bounds, before an element is
  // compared. In the decimal and double pair only one side is converted, and the variant's own
  // equality does the rest.
  const std::vector<Case> cases = {
      {"Empty Empty", kit::Variant(), kit::Variant(), true},
      {"Empty 0", kit::Variant(), kit::Variant(0), false},
      {"0 Empty", kit::Variant(0), kit::Variant(), false},
      {"Null Null", kit::Variant::Null(), kit::Variant::Null(), true},
      {"Null ''", kit::Variant::Null(), kit::Variant(""), false},
      {"'' Null", kit::Variant(""), kit::Variant::Null(), false},
      {"bytes equal", kit::Variant::FromBytes("ab"), kit::Variant::FromBytes("ab"), true},
      {"bytes differ", kit::Variant::FromBytes("ab"), kit::Variant::FromBytes("ac"), false},
      {"bytes longer", kit::Variant::FromBytes("ab"), kit::Variant::FromBytes("abc"), false},
      {"bytes empty", kit::Variant::FromBytes(""), kit::Variant::FromBytes(""), true},
      {"bytes and text", kit::Variant::FromBytes("ab"), kit::Variant("ab"), false},
      {"decimal 1.50 1.5", Dec("1.50"), Dec("1.5"), true},
      {"decimal 1.5 1.51", Dec("1.5"), Dec("1.51"), false},
      {"decimal and double", Dec("2.5"), kit::Variant(2.5), true},
      {"int and text", kit::Variant(5), kit::Variant("5"), true},
      {"by reference", kit::Variant::ByRef(&target), kit::Variant(5), true},
  };
  for (const Case& c : cases) EXPECT_EQ(VariantsEqual(c.a, c.b), c.equal) << c.name;
}

TEST(DecimalToBcd, KeepsOtherValuesAndReadsDecimals) {
  EXPECT_EQ(DecimalToBcd(kit::Variant("1,5")).ToString(), "1,5");  // only decimals change
  EXPECT_TRUE(DecimalToBcd(kit::Variant::Null()).IsNull());
  // The integer part 0012 becomes 12 and the fraction 500 becomes 5 with scale 1. The sign
  // survives, and the result must still be a decimal.
  const kit::Variant d = DecimalToBcd(Dec("-0012.500"));
  EXPECT_EQ(d.VarType(), kit::varDecimal);
  EXPECT_EQ(d.ToString(), "-12.5");
}

TEST(StrToBcd, DigitsAndErrors) {
  struct Case {
    std::string text;
    std::string result;  // or the error message
    bool overflow = false;
  };
  // After one integer digit there is room for 64 - 1 = 63 fraction digits, so the last seven of
  // these are dropped.
  const std::string seventy(70, '7');
  // The long texts sit on both sides of the limit. "12" with 62 zeros fills all 64 digits, so
  // ".99" vanishes without an error, while "1" with 64 zeros has 65 integer digits and overflows.
  // Ten leading zeros before 64 nines are stripped and do not count.
  const std::vector<Case> cases = {
      {"1.50", "1.5"},
      {"-0.050", "-0.05"},
      {"+007", "7"},
      {".5", "0.5"},
      {"-0.000", "0"},
      {"12" + std::string(62, '0') + ".99", "12" + std::string(62, '0')},  // 64 digits: no room
      {"1." + seventy, "1." + std::string(63, '7')},
      {"1" + std::string(64, '0'), "BCD overflow", true},
      {std::string(10, '0') + std::string(64, '9'), std::string(64, '9')},
      {"1,5", "1,5 is not a valid BCD value"},
      {"", " is not a valid BCD value"},
      {"-", "- is not a valid BCD value"},
      {"1e5", "1e5 is not a valid BCD value"},
      {"1.2.3", "1.2.3 is not a valid BCD value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The overflow exception derives from EBcdException, so its handler has to come first or the
    // general one would take it. A case that ought to raise but returns a number fails too,
    // because the number differs from the expected message.
    try {
      EXPECT_EQ(StrToBcd(c.text).ToString(), c.result);
    } catch (const EBcdOverflowException& e) {
      EXPECT_TRUE(c.overflow);
      EXPECT_EQ(e.Message(), c.result);
    } catch (const EBcdException& e) {
      EXPECT_FALSE(c.overflow);
      EXPECT_EQ(e.Message(), c.result);
    }
  }
}

// ---- recordsets ------------------------------------------------------------------------------

using kit::ado::FieldDef;
using kit::ado::Recordset;

// The default attribute for test fields; CopyRecord writes a field only if the destination marks
// it updatable or cannot tell.
constexpr kit::ado::FieldAttributeEnum kWritable = kit::ado::adFldUpdatable;

// A field as the providers describe it: base table CLIENTE, identity or not.
FieldDef Column(const std::string& name, kit::ado::DataTypeEnum type, bool identity = false,
                kit::ado::FieldAttributeEnum attributes = kWritable) {
  FieldDef f;
  f.Name = name;
  f.Type = type;
  f.Attributes = attributes;
  // With CLIENTE as base table of field 0, the helpers look for a key column named ID_CLIENTE.
  f.SetProperty(kit::ado::kBaseTableName, kit::Variant("CLIENTE"));
  f.SetProperty(kit::ado::kIsAutoIncrement, kit::Variant(identity));
  return f;
}

std::vector<FieldDef> ClientFields(bool identity = false) {
  // The key has to come first, because MoveTo reads field 0 as the client's number.
  return {Column("ID_CLIENTE", kit::ado::adInteger, identity),
          Column("NOMBRE", kit::ado::adVarWChar)};
}

// Clients 1 "uno", 2 "dos", ... n.
RecordsetPtr Clients(int n, bool identity = false) {
  // Four names, so n can be at most 4.
  static const char* names[] = {"uno", "dos", "tres", "cuatro"};
  auto rs = std::make_shared<Recordset>(ClientFields(identity));
  // Appended rows count as unmodified, with status 8 and no separate original values.
  for (int i = 0; i < n; ++i) rs->AppendRow({kit::Variant(i + 1), kit::Variant(names[i])});
  rs->MoveFirst();
  return rs;
}

void MoveTo(Recordset& rs, int id) {
  // Returns with the cursor on the row it found. The walk meets only the rows the current filter
  // shows.
  for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext())
    if (rs.Fields(0).Value().ToInt32() == id) return;
  // FAIL leaves this function only; the calling test is marked as failed but goes on running.
  FAIL() << "no row " << id;
}

// Every row, deleted ones included: status, then original and current values.
std::string Dump(const Recordset& rs) {
  std::string out;
  // A modified row reads "2:1,uno,/1,UNO,;", with originals before the slash and current values
  // after it. New and unmodified rows hold no originals, so nothing stands before the slash, as in
  // "8:/1,uno,;". Chapter fields are skipped on both sides, since their value is a recordset and
  // not a text; child rows need a Dump of their own.
  for (const kit::ado::Row& row : rs.Rows()) {
    out += std::to_string(row.Status) + ":";
    for (size_t i = 0; i < row.Original.size(); ++i)
      if (rs.FieldDefs()[i].Type != kit::ado::adChapter)
        out += kit::VarToStr(row.Original[i]) + ",";
    out += "/";
    for (size_t i = 0; i < row.Values.size(); ++i)
      if (rs.FieldDefs()[i].Type != kit::ado::adChapter) out += kit::VarToStr(row.Values[i]) + ",";
    out += ";";
  }
  return out;
}

TEST(QvDBRecordsets, FieldIndexAndRecords) {
  RecordsetPtr rs = Clients(2);
  struct Case {
    std::string name;
    int index;
  };
  for (const Case& c :
       std::vector<Case>{{"id_cliente", 0}, {"Nombre", 1}, {"NOMBRES", -1}, {"", -1}})
    EXPECT_EQ(TMirelRecordset::FieldIndex(rs, c.name), c.index) << c.name;

  EXPECT_FALSE(TQvDB::HasRecords(nullptr));
  EXPECT_FALSE(TQvDB::HasRecords(Clients(0)));
  // Moving on from the last row puts the cursor past the end, where Eof is true and Bof is not.
  rs->MoveLast();
  rs->MoveNext();
  EXPECT_TRUE(TQvDB::HasRecords(rs));  // at EOF but not at BOF
  TQvDB::MoveFirstIfAny(rs);
  EXPECT_EQ(rs->AbsolutePosition(), 1);
  TQvDB::MoveLastIfAny(rs);
  EXPECT_EQ(rs->AbsolutePosition(), 2);
  // Passes by doing nothing: HasRecords is false for nil, so no move is tried.
  TQvDB::MoveFirstIfAny(nullptr);
}

TEST(QvDBRecordsets, VariantToRecordset) {
  RecordsetPtr rs = Clients(1);
  // A named variable, because the "reference" case points at it.
  kit::Variant held = kit::Variant::FromUnknown(rs);
  struct Case {
    const char* name;
    kit::Variant value;
    bool gives_rs;
  };
  const std::vector<Case> cases = {
      {"Empty", kit::Variant(), false},
      {"Null", kit::Variant::Null(), false},
      {"integer", kit::Variant(3), false},
      {"unknown", held, true},
      {"reference", kit::Variant::ByRef(&held), true},
      {"other unknown", kit::Variant::FromUnknown(std::make_shared<kit::DispatchObject>()), false},
  };
  // The comparison is between pointers, so a true case demands the very same recordset and not a
  // copy.
  for (const Case& c : cases) EXPECT_EQ(VariantToRecordset(c.value) == rs, c.gives_rs) << c.name;
  // The same kind of object gives nil when held as an unknown reference, as the last case above
  // shows, but raises when held as a dispatch reference.
  EXPECT_THROW(
      VariantToRecordset(kit::Variant::FromDispatch(std::make_shared<kit::DispatchObject>())),
      kit::EOleSysError);
}

TEST(QvDBRecordsets, HasAutoIncrement) {
  const auto with_child = [](bool child_identity) {
    FieldDef chapter = Column("DETALLE", kit::ado::adChapter);
    chapter.ChildFields = {Column("ID_DETALLE", kit::ado::adInteger, child_identity)};
    // Column sets CLIENTE, so the child's base table is changed to make its key rule ask for
    // ID_DETALLE. Otherwise the key would not be found and the child would be judged by the search
    // for any identity field.
    chapter.ChildFields[0].SetProperty(kit::ado::kBaseTableName, kit::Variant("DETALLE"));
    std::vector<FieldDef> fields = ClientFields();
    fields.push_back(chapter);
    auto rs = std::make_shared<Recordset>(fields);
    // One row is required: without rows ChildRecordset gives nil and the child's key would never
    // be examined.
    rs->AppendRow({kit::Variant(1), kit::Variant("uno"), kit::Variant()});
    rs->MoveFirst();
    return rs;
  };
  const auto no_key = [] {
    // The key rule asks for ID_CLIENTE, which is not among these fields, so the lookup raises and
    // the second search finds NUMERO.
    std::vector<FieldDef> fields = {Column("CODIGO", kit::ado::adInteger),
                                    Column("NUMERO", kit::ado::adInteger, true)};
    return std::make_shared<Recordset>(fields);
  };
  struct Case {
    const char* name;
    RecordsetPtr rs;
    bool result;
  };
  const std::vector<Case> cases = {
      {"nil", nullptr, false},
      {"identity key", Clients(1, true), true},
      {"plain key", Clients(1, false), false},
      {"identity in a child", with_child(true), true},
      {"plain child", with_child(false), false},
      {"no key column, an identity field", no_key(), true},
  };
  for (const Case& c : cases) EXPECT_EQ(HasAutoIncrement(c.rs), c.result) << c.name;
}

TEST(QvDBRecordsets, RecordsEqualAndSameRecord) {
  // Two new rows that differ only in the identity column read 0 there.
  RecordsetPtr x = Clients(0, true);
  RecordsetPtr y = Clients(0, true);
  // The numbers 10 and 20 are really stored, so the equality below holds only because the identity
  // column of a new row is read as 0.
  for (const auto& [rs, id] : {std::pair{x, 10}, std::pair{y, 20}}) {
    rs->AddNew();
    rs->Fields(0).SetValue(kit::Variant(id));
    rs->Fields(1).SetValue(kit::Variant("nuevo"));
    rs->Update();
  }
  EXPECT_TRUE(RecordsEqual(x, y));
  EXPECT_TRUE(SameRecord(x, y));
  // With the identity column out of the comparison, the name alone decides.
  y->Fields(1).SetValue(kit::Variant("otro"));
  EXPECT_FALSE(RecordsEqual(x, y));

  // Modified rows with the same original key are the same row whatever their values.
  RecordsetPtr a = Clients(2);
  RecordsetPtr b = Clients(2);
  a->Fields(1).SetValue(kit::Variant("cambiado"));
  b->Fields(1).SetValue(kit::Variant("distinto"));
  EXPECT_FALSE(RecordsEqual(a, b));
  EXPECT_TRUE(SameRecord(a, b));
  // Moves b to client 2 while a stays on client 1, so the original keys are now 2 and 1.
  b->MoveNext();
  EXPECT_FALSE(SameRecord(a, b));

  // A deleted row compares by its underlying values.
  RecordsetPtr d = Clients(1);
  d->Delete();
  RecordsetPtr e = Clients(1);
  EXPECT_TRUE(RecordsEqual(d, e));

  // Without a key column SameRecord compares the values.
  auto plain = [](const char* name) {
    // NOMBRE is the only field, so looking up ID_CLIENTE raises and SameRecord goes on to compare
    // values.
    auto rs =
        std::make_shared<Recordset>(std::vector<FieldDef>{Column("NOMBRE", kit::ado::adVarWChar)});

    rs->AppendRow({kit::Variant(name)});
    rs->MoveFirst();
    return rs;
  };
  EXPECT_TRUE(SameRecord(plain("x"), plain("x")));
  EXPECT_FALSE(SameRecord(plain("x"), plain("y")));
}

TEST(QvDBRecordsets, CopyRecordKeepsStatusAndValues) {
  // NOTA is a field the destination cannot be sure to write: assigning it its own value is how
  // a row whose values did not change is still marked changed.
  const auto with_note = [](kit::ado::FieldAttributeEnum note_attributes) {
    std::vector<FieldDef> fields = ClientFields();
    fields.push_back(Column("NOTA", kit::ado::adVarWChar, false, note_attributes));
    return std::make_shared<Recordset>(fields);
  };
  struct Case {
    const char* name;
    std::function<void(Recordset&)> change;  // on the source's row 2
    std::string rows;                        // status:originals/currents; of the destination
  };
  // In the expected texts, "modified but equal" has the same values on both sides of the slash and
  // yet status 2: a row edited back to its old value must not turn into an unmodified one. The
  // deleted row keeps its originals and carries status 4.
  const std::vector<Case> cases = {
      {"unmodified", [](Recordset&) {}, "8:/2,dos,n2,;"},
      {"modified", [](Recordset& rs) { rs.Fields(1).SetValue(kit::Variant("DOS")); },
       "2:2,dos,n2,/2,DOS,n2,;"},
      {"modified but equal",
       [](Recordset& rs) {
         rs.Fields(1).SetValue(kit::Variant("DOS"));
         rs.Fields(1).SetValue(kit::Variant("dos"));
       },
       "2:2,dos,n2,/2,dos,n2,;"},
      {"new",
       [](Recordset& rs) {
         // Makes the added row the current one, so this case copies it instead of row 2. NOTA is
         // never set and shows as the empty text between the last two commas.
         rs.AddNew();
         rs.Fields(0).SetValue(kit::Variant(9));
         rs.Fields(1).SetValue(kit::Variant("nueve"));
         rs.Update();
       },
       "1:/9,nueve,,;"},
      {"deleted", [](Recordset& rs) { rs.Delete(); }, "4:2,dos,n2,/2,dos,n2,;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordsetPtr source = with_note(kWritable);
    for (int i = 1; i <= 3; ++i)
      source->AppendRow({kit::Variant(i), kit::Variant(i == 2 ? "dos" : "x"),
                         kit::Variant("n" + std::to_string(i))});
    // CopyRecord takes the current row, so the cursor must be on row 2 before the change is made.
    // Rows 1 and 3 must not reach the destination.
    MoveTo(*source, 2);
    c.change(*source);
    // Only NOTA gets this attribute; the other two fields stay updatable. CopyRecord still copies
    // it, as "n2" in the expected rows shows.
    RecordsetPtr target = with_note(kit::ado::adFldUnknownUpdatable);
    CopyRecord(source, target);
    EXPECT_EQ(Dump(*target), c.rows);
  }
}

TEST(QvDBRecordsets, CopyRecordCopiesChildRows) {
  FieldDef chapter = Column("DETALLE", kit::ado::adChapter);
  chapter.ChildFields = {Column("LINEA", kit::ado::adInteger)};
  std::vector<FieldDef> fields = ClientFields();
  fields.push_back(chapter);
  // Reads the chapter of the current row, so a MoveTo has to come before each call.
  const auto child_of = [](Recordset& rs) { return VariantToRecordset(rs.Fields(2).Value()); };

  auto source = std::make_shared<Recordset>(fields);
  source->AppendRow({kit::Variant(1), kit::Variant("uno"), kit::Variant()});
  source->AppendRow({kit::Variant(2), kit::Variant("dos"), kit::Variant()});
  MoveTo(*source, 1);
  RecordsetPtr lines = child_of(*source);
  lines->AppendRow({kit::Variant(10)});
  lines->AppendRow({kit::Variant(11)});
  lines->MoveLast();
  lines->Fields(0).SetValue(kit::Variant(12));
  MoveTo(*source, 2);
  child_of(*source)->AppendRow({kit::Variant(20)});

  auto target = std::make_shared<Recordset>(fields);
  // The cursor was left on client 2 while its line was added, so it goes back to the row to be
  // copied.
  MoveTo(*source, 1);
  CopyRecord(source, target);
  EXPECT_EQ(Dump(*child_of(*target)), "8:/10,;2:11,/12,;");

  // A deleted row is copied as deleted, and so are its child rows; the source stays deleted.
  MoveTo(*source, 2);
  source->Delete();
  CopyRecord(source, target);
  EXPECT_EQ(Dump(*target), "8:/1,uno,;4:2,dos,/2,dos,;");
  // The copied row is deleted, so its chapter cannot be read through the current row; the child is
  // taken from the stored values instead.
  RecordsetPtr deleted_lines = VariantToRecordset(target->Rows()[1].Values[2]);
  ASSERT_TRUE(deleted_lines);
  EXPECT_EQ(Dump(*deleted_lines), "4:20,/20,;");
  // CopyRecord cancels the deletion to reach the lines, so this checks that it was made again
  // afterwards.
  EXPECT_EQ(source->Rows()[1].Status, kit::ado::adRecDeleted);
}

TEST(QvDBRecordsets, CopyRecordsCopiesDeletedRowsFirst) {
  RecordsetPtr source = Clients(3);
  MoveTo(*source, 2);
  source->Delete();
  MoveTo(*source, 3);
  source->Fields(1).SetValue(kit::Variant("TRES"));
  // Hides clients 2 and 3, both of which must be copied all the same, and must be in force again
  // at the end.
  source->SetFilter(kit::Variant("NOMBRE = 'uno'"));
  RecordsetPtr target = std::make_shared<Recordset>(ClientFields());
  CopyRecords(source, target);
  // Client 2 comes first from the pass over deleted rows, then 1 and 3 in their own order. Client
  // 3 also has a pending change, but it must appear only once.
  EXPECT_EQ(Dump(*target), "4:2,dos,/2,dos,;8:/1,uno,;2:3,tres,/3,TRES,;");
  EXPECT_EQ(source->Filter().ToString(), "NOMBRE = 'uno'");
}

TEST(QvDBRecordsets, DeleteAllRecordsEmptiesRowsAndChildren) {
  FieldDef chapter = Column("DETALLE", kit::ado::adChapter);
  chapter.ChildFields = {Column("LINEA", kit::ado::adInteger)};
  std::vector<FieldDef> fields = ClientFields();
  fields.push_back(chapter);
  auto rs = std::make_shared<Recordset>(fields);
  rs->AppendRow({kit::Variant(1), kit::Variant("uno"), kit::Variant()});
  rs->AppendRow({kit::Variant(2), kit::Variant("dos"), kit::Variant()});
  rs->MoveFirst();
  RecordsetPtr child = VariantToRecordset(rs->Fields(2).Value());
  ASSERT_TRUE(child);
  child->AppendRow({kit::Variant(10)});
  // The lower-case name finds DETALLE, and the same child object comes back, so the pointer held
  // here can show later what became of its rows.
  EXPECT_EQ(TQvDB::ChildRecordset(rs, "detalle"), child);
  rs->Delete();  // a pending deletion whose child must go too
  rs->MoveNext();
  rs->Fields(1).SetValue(kit::Variant("DOS"));
  // A filter of the caller's own, which has to survive the two passes that set others.
  rs->SetFilter(kit::Variant("ID_CLIENTE > 0"));

  DeleteAllRecords(rs);
  // Rows() counts stored rows, so a deletion left pending would still show up here. Zero means the
  // deletions were committed.
  EXPECT_EQ(rs->Rows().size(), 0u);
  // The child belonged to the row already marked deleted, so that row had to be brought back
  // before its line could be removed.
  EXPECT_EQ(child->Rows().size(), 0u);
  EXPECT_EQ(rs->Filter().ToString(), "ID_CLIENTE > 0");
  EXPECT_EQ(TQvDB::ChildRecordset(rs, "DETALLE"), nullptr);
}

TEST(QvDBRecordsets, EmptyCloneKeepsFieldsFilterAndPosition) {
  FieldDef chapter = Column("DETALLE", kit::ado::adChapter);
  chapter.ChildFields = {Column("LINEA", kit::ado::adInteger)};
  std::vector<FieldDef> fields = ClientFields();
  fields.push_back(chapter);
  auto source = std::make_shared<Recordset>(fields);
  for (int i = 1; i <= 3; ++i)
    source->AppendRow({kit::Variant(i), kit::Variant("x"), kit::Variant()});
  source->MoveFirst();
  source->Fields(1).SetValue(kit::Variant("cambiado"));
  source->SetFilter(kit::Variant("ID_CLIENTE > 1"));
  // The filter shows clients 2 and 3, so position 2 is client 3.
  source->SetAbsolutePosition(2);

  RecordsetPtr empty = EmptyClone(source);
  ASSERT_TRUE(empty);
  // Rows() would also reveal rows that are merely hidden or pending deletion, which RecordCount
  // leaves out.
  EXPECT_EQ(empty->Rows().size(), 0u);
  EXPECT_EQ(empty->RecordCount(), 0);
  ASSERT_EQ(empty->FieldCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(empty->FieldDefs()[i].Name, fields[i].Name);
  EXPECT_EQ(empty->FieldDefs()[2].Type, kit::ado::adChapter);
  ASSERT_EQ(empty->FieldDefs()[2].ChildFields.size(), 1u);
  EXPECT_EQ(empty->FieldDefs()[2].ChildFields[0].Name, "LINEA");

  EXPECT_EQ(source->Filter().ToString(), "ID_CLIENTE > 1");
  EXPECT_EQ(source->AbsolutePosition(), 2);
  // Proves that filter and position were restored in the right order: position 2 without the
  // filter would be client 2.
  EXPECT_EQ(source->Fields(0).Value().ToInt32(), 3);
  EXPECT_EQ(source->Rows().size(), 3u);
}

TEST(QvDBRecordsets, KeepMatchingRecords) {
  struct Case {
    const char* name;
    std::vector<int> in_b;  // -1 alone: B is nil
    std::vector<int> kept;
  };
  // Client 2 is kept in each case because A stands on it. With 1 and 3 in B those two stay as
  // well, matched by key although B calls them "otro", and client 4 is dropped.
  const std::vector<Case> cases = {
      {"B nil", {-1}, {2}},
      {"B empty", {}, {2}},
      {"B with rows", {1, 3}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordsetPtr a = Clients(4);
    MoveTo(*a, 2);
    RecordsetPtr b;
    if (c.in_b != std::vector<int>{-1}) {
      b = std::make_shared<Recordset>(ClientFields());
      // A different name on the same key, so a comparison by values would find no match.
      for (int id : c.in_b) b->AppendRow({kit::Variant(id), kit::Variant("otro")});
    }
    RecordsetPtr kept = KeepMatchingRecords(a, b);
    std::vector<int> ids;
    for (const kit::ado::Row& row : kept->Rows()) ids.push_back(row.Values[0].ToInt32());
    EXPECT_EQ(ids, c.kept);
    // Being on the last row means the position equals the number of rows kept.
    EXPECT_EQ(kept->AbsolutePosition(), static_cast<int32_t>(c.kept.size()));  // on the last row
    EXPECT_EQ(a->AbsolutePosition(), 2);
    // The deletions are made in the copy, so A still has its four rows.
    EXPECT_EQ(a->Rows().size(), 4u);
  }
}

// Clients with every kind of pending change: 1 changed, 2 deleted, 3 as read, and a new
// client 5 (an identity key reads 0 until the data source gives it one), the current row.
RecordsetPtr PendingClients(bool identity) {
  RecordsetPtr rs = Clients(3, identity);
  MoveTo(*rs, 1);
  rs->Fields(1).SetValue(kit::Variant("UNO"));
  MoveTo(*rs, 2);
  rs->Delete();
  // The added row becomes the current one and remains so, which the tests below depend on.
  rs->AddNew();
  rs->Fields(0).SetValue(kit::Variant(5));
  rs->Fields(1).SetValue(kit::Variant("cinco"));
  rs->Update();
  return rs;
}

// Client 5 shows its stored number even with an identity key, because Dump reads the rows directly
// and not by the rule that gives 0.
constexpr const char* kPendingClients = "2:1,uno,/1,UNO,;4:2,dos,/2,dos,;8:/3,tres,;1:/5,cinco,;";

TEST(QvDBRecordsets, PendingInsertsGoThroughTheEmptyingHelpers) {
  struct Case {
    const char* name;
    std::function<RecordsetPtr(const RecordsetPtr&)> act;  // on the source standing on client 5
    std::string result;                                    // Dump of what `act` gives
    std::string source;                                    // Dump of the source afterwards
  };
  const std::vector<Case> cases = {
      {"EmptyClone",
       [](const RecordsetPtr& rs) {
         RecordsetPtr copy = EmptyClone(rs);
         EXPECT_EQ(copy->FieldCount(), 2);
         return copy;
       },
       "", kPendingClients},
      {"DeleteAllRecords",
       [](const RecordsetPtr& rs) {
         DeleteAllRecords(rs);
         return rs;
       },
       "", ""},
      {"DeleteCurrentRecord of the new row",
       [](const RecordsetPtr& rs) {
         DeleteCurrentRecord(rs);
         // Counts clients 1 and 3; client 2 is pending deletion and not shown. The new row
         // disappears without leaving a deletion behind.
         EXPECT_EQ(rs->RecordCount(), 2);
         rs->MoveFirst();
         return rs;
       },
       "2:1,uno,/1,UNO,;4:2,dos,/2,dos,;8:/3,tres,;",
       "2:1,uno,/1,UNO,;4:2,dos,/2,dos,;8:/3,tres,;"},
      // Only the row A stands on has a counterpart; the pending deletion travels with the copy.
      {"KeepMatchingRecords",
       [](const RecordsetPtr& rs) { return KeepMatchingRecords(rs, nullptr); },
       "4:2,dos,/2,dos,;1:/5,cinco,;", kPendingClients},
      {"KeepMatchingRecords against rows of B",
       [](const RecordsetPtr& rs) {
         RecordsetPtr b = Clients(0);
         // B knows client 1 under another name. The key matches, so the changed row stays with
         // both its old and new values, while client 3 has no counterpart and goes.
         b->AppendRow({kit::Variant(1), kit::Variant("otro")});
         return KeepMatchingRecords(rs, b);
       },
       "2:1,uno,/1,UNO,;4:2,dos,/2,dos,;1:/5,cinco,;", kPendingClients},
  };
  // The new row is matched by its values, where its key reads 0 with an identity column and 5
  // without, so both ways have to recognise the row in the copy.
  for (bool identity : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (identity ? ", identity key" : ""));
      RecordsetPtr source = PendingClients(identity);
      // Confirms the starting state first; a mistake in PendingClients would otherwise look like a
      // fault of the helper.
      ASSERT_EQ(Dump(*source), kPendingClients);
      RecordsetPtr result;
      ASSERT_NO_THROW(result = c.act(source));
      EXPECT_EQ(Dump(*result), c.result);
      EXPECT_EQ(Dump(*source), c.source);
    }
  }
}

// A recordset whose current row is a new one stays on it through the copies.
TEST(QvDBRecordsets, EmptyCloneOfARecordsetStandingOnANewRowKeepsItsPlace) {
  RecordsetPtr source = PendingClients(true);
  RecordsetPtr copy = EmptyClone(source);
  EXPECT_EQ(copy->RecordCount(), 0);
  EXPECT_EQ(source->Status(), kit::ado::adRecNew);
  EXPECT_EQ(source->Fields(0).Value().ToInt32(), 5);
  // The second recordset has no rows, so nothing matches and the new row survives only because the
  // source stands on it. That requires the cursor to be back on client 5 after the clone.
  RecordsetPtr kept = KeepMatchingRecords(source, copy);
  EXPECT_EQ(kept->Status(), kit::ado::adRecNew);
  EXPECT_EQ(source->Fields(0).Value().ToInt32(), 5);
}

TEST(QvDBRecordsets, CloneRecordsetKeepsPendingChangesOfTheRowsShown) {
  RecordsetPtr a = Clients(3);
  a->Fields(1).SetValue(kit::Variant("UNO"));
  MoveTo(*a, 3);
  a->Delete();
  // Shows the changed client 1 and the deleted client 3. Client 2 has no pending change, so it is
  // not shown and must be absent from the copy.
  a->SetFilter(kit::Variant(kit::ado::adFilterPendingRecords));
  RecordsetPtr copy = CloneRecordset(a);
  EXPECT_EQ(Dump(*copy), "2:1,uno,/1,UNO,;4:3,tres,/3,tres,;");
}

// A copy goes through a stream of this process: it opens whatever its rows cost once read, as a
// thousand Null columns a row do (a few bytes each in the stream, kilobytes each in memory).
TEST(QvDBRecordsets, ACopyOfRowsThatCostMoreThanTheirBytesIsMadeWhole) {
  std::vector<FieldDef> fields(1000);
  for (size_t i = 0; i < fields.size(); ++i) {
    fields[i].Name = "c" + std::to_string(i);
    fields[i].Type = kit::ado::adInteger;
    fields[i].Attributes = kit::ado::adFldIsNullable | kit::ado::adFldMayBeNull;
  }
  auto source = std::make_shared<Recordset>(fields);
  // Two thousand rows of a thousand columns make two million Null values to write and read back.
  for (int r = 0; r < 2000; ++r)
    source->AppendRow(std::vector<kit::Variant>(fields.size(), kit::Variant::Null()));
  RecordsetPtr copy = CloneRecordset(source);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->RecordCount(), 2000);
  // Looks at the last column, so the whole width of the row must have been read and Null must have
  // stayed Null.
  EXPECT_TRUE(copy->Fields(999).Value().IsNull());
}

}  // namespace
}  // namespace qv
