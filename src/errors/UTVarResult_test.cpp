#include "errors/UTVarResult.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "data/uQvDB.h"
#include "errors/uMsgCatalogueFile.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/TestSupport.h"

namespace qv {
namespace {

using kit::Variant;
using kit::ado::FieldDef;
using kit::ado::Recordset;
using kit::ado::RecordsetPtr;

TCatalogueRow Row(int32_t code, std::optional<std::string> title, std::string message,
                  std::optional<int32_t> type, std::optional<std::string> event = "T") {
  TCatalogueRow r;
  r.ErrorCode = code;
  r.Title = std::move(title);
  r.Message = std::move(message);
  r.ErrorType = type;
  r.Evento = std::move(event);
  return r;
}

// A catalogue saved in `format` into a temporary folder.
class Catalogue {
 public:
  explicit Catalogue(const std::vector<TCatalogueRow>& rows,
                     kit::ado::PersistFormatEnum format = kit::ado::adPersistADTG) {
    CatalogueRecordset(rows)->SaveToFile(path_, format);
  }
  const std::string& path() const { return path_; }

 private:
  kit::test::TempDir folder_;
  std::string path_ = folder_.File("mirel_msg.qvs");
};

std::vector<TCatalogueRow> GeneralRows() {
  TCatalogueRow helped = Row(5, "Error de E/S", "Falla de entrada/salida en %s: %s", 16, "L");
  helped.HelpName = "mirel.hlp";
  helped.HelpContext = 77;
  helped.Buttons = 4;
  return {Row(0, "General", "Error no catalogado", 16),
          Row(1000, "Plataforma", "Error de la plataforma", 16, "S"), helped,
          Row(1200, "", "Archivo bloqueado", 48, ""), Row(7, "", "Sin tipo", std::nullopt, "")};
}

TEST(VarResultCatalogue, ChoosesTheRowOfTheCodeOrTheGeneralMessageOfItsRange) {
  for (auto format : {kit::ado::adPersistADTG, kit::ado::adPersistXML}) {
    Catalogue catalogue(GeneralRows(), format);
    struct Case {
      int32_t code;
      const char* message;
    };
    const std::vector<Case> cases = {
        {5, "Falla de entrada/salida en a: b"},
        {1200, "Archivo bloqueado"},
        {999, "Error no catalogado"},
        {6, "Error no catalogado"},
        {1000, "Error de la plataforma"},
        {1001, "Error de la plataforma"},
        {0, "Error no catalogado"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(format) + " code " + std::to_string(c.code));
      auto r = TVarResult::CreateFromCatalogue(catalogue.path(), "TComp", "Metodo", c.code,
                                               "técnico", "a~b", nullptr);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->Message, c.message);
      // The code asked for stays, whichever row answered.
      EXPECT_EQ(r->ErrorCode, c.code);
      EXPECT_EQ(r->Component, "TComp");
      EXPECT_EQ(r->Method, "Metodo");
      EXPECT_EQ(r->NativeMessage, "técnico");
    }
  }
}

TEST(VarResultCatalogue, ReadsEveryColumnOfTheRow) {
  Catalogue catalogue(GeneralRows());
  auto list = std::make_unique<kit::TList>();
  list->Add(new TErrorItem());
  auto r =
      TVarResult::CreateFromCatalogue(catalogue.path(), "C", "M", 5, "n", "x~y", std::move(list));
  EXPECT_EQ(r->ErrorType, 16);
  EXPECT_EQ(r->Title, "Error de E/S");
  EXPECT_EQ(r->HelpName, "mirel.hlp");
  EXPECT_EQ(r->HelpContext, 77);
  EXPECT_EQ(r->Buttons, 4);
  EXPECT_EQ(r->EventType, 'L');
  ASSERT_TRUE(r->StackErrors);
  EXPECT_EQ(r->StackErrors->Count(), 1);
  EXPECT_TRUE(r->StackErrors->OwnsObjects);  // taken over, items included

  // Null columns read as empty texts and zeros; an empty or Null event as the null character.
  auto bare = TVarResult::CreateFromCatalogue(catalogue.path(), "C", "M", 7, "", "", nullptr);
  EXPECT_EQ(bare->ErrorType, 0);
  EXPECT_EQ(bare->Title, "");  // no type, no title derived
  EXPECT_EQ(bare->HelpName, "");
  EXPECT_EQ(bare->HelpContext, 0);
  EXPECT_EQ(bare->EventType, '\0');
}

TEST(VarResultCatalogue, AnEmptyTitleComesFromTheType) {
  struct Case {
    int32_t type;
    const char* title;
  };
  const std::vector<Case> cases = {{16, "Atención"}, {32, "Atención"},    {80, "Atención"},
                                   {48, "Consulta"}, {64, "Información"}, {17, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Catalogue catalogue({Row(0, "", "m", c.type), Row(9, std::nullopt, "m", c.type)});
    EXPECT_EQ(TVarResult::CreateFromCatalogue(catalogue.path(), "", "", 0, "", "", nullptr)->Title,
              c.title);
    EXPECT_EQ(TVarResult::CreateFromCatalogue(catalogue.path(), "", "", 9, "", "", nullptr)->Title,
              c.title);
  }
}

TEST(VarResultCatalogue, EveryFailureBecomesOneMessage) {
  kit::test::TempDir folder;
  const std::string not_a_recordset = folder.Write("texto.qvs", "no soy un recordset");
  Catalogue two_rows({Row(0, "", "a", 16), Row(4, "", "b", 16), Row(4, "", "c", 16)});
  Catalogue no_general({Row(4, "", "b", 16)});
  auto without_event = CatalogueRecordset({Row(0, "", "a", 16)});
  const std::string no_event_column = folder.File("sin_evento.qvs");
  {
    std::vector<FieldDef> fields = CatalogueFields();
    fields.pop_back();
    Recordset rs(fields);
    rs.AppendRow({Variant(0), Variant("t"), Variant("m"), Variant::Null(), Variant::Null(),
                  Variant::Null(), Variant(16)});
    rs.SaveToFile(no_event_column);
  }
  struct Case {
    const char* name;
    std::string file;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"two rows for the code", two_rows.path(), 4},
      {"no row and no general message", no_general.path(), 5},
      {"no file", folder.File("no_existe.qvs"), 0},
      {"not a recordset", not_a_recordset, 0},
      {"a column missing", no_event_column, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      TVarResult::CreateFromCatalogue(c.file, "", "", c.code, "", "", nullptr);
      ADD_FAILURE() << "no exception";
    } catch (const kit::Exception& e) {
      EXPECT_EQ(e.Message(), "Fallo la creacion de la Excepcion");
    }
  }
}

TEST(VarResultCatalogue, ParametersFillThePlaceholders) {
  struct Case {
    const char* name;
    std::string message;
    std::string params;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"a piece and no placeholder", "Sin marcas", "x", "Sin marcas"},
      {"two placeholders", "El valor %s supera %s.", "12~3", "El valor 12 supera 3."},
      {"no parameters: not formatted", "El valor %s supera %s.", "", "El valor %s supera %s."},
      {"no parameters, no placeholder", "Cien %% seguro", "", "Cien % seguro"},
      {"thirteen pieces: unchanged", "%s", "1~2~3~4~5~6~7~8~9~10~11~12~13", "%s"},
      {"twelve pieces", "%s%s%s%s%s%s%s%s%s%s%s%s", "1~2~3~4~5~6~7~8~9~10~11~12",
       "123456789101112"},
      {"more placeholders than pieces", "%s y %s", "uno", "%s y %s"},
      {"an empty piece", "[%s][%s]", "~b", "[][b]"},
      {"a line feed ends the last piece", "%s", "uno\ndos", "uno"},
      {"a trailing separator: a last, empty piece", "[%s|%s|%s]", "a~b~", "[a|b|]"},
      {"a separator alone: two empty pieces", "%s-%s", "~", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message = c.message;
    FormatMessageParams(message, c.params);
    EXPECT_EQ(message, c.result);
    // The catalogue's message goes the same way.
    Catalogue catalogue({Row(0, "t", c.message, 16)});
    EXPECT_EQ(TVarResult::CreateFromCatalogue(catalogue.path(), "", "", 0, "", c.params, nullptr)
                  ->Message,
              c.result);
  }
}

TEST(VarResult, CombineErrorType) {
  struct Case {
    int32_t current, added, result;
  };
  const std::vector<Case> cases = {
      {48, 16, 16}, {16, 80, 16}, {64, 80, 80}, {32, 64, 32}, {64, 48, 48},
      {80, 64, 64}, {0, 48, 0},   {48, 48, 48}, {0, 80, 80},  {80, 16, 16},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CombineErrorType(c.current, c.added), c.result) << c.current << " + " << c.added;
}

// The published order is the order of the variant form and of the full constructor.
TEST(VarResult, PublishedPropertiesInTheirOrder) {
  struct Case {
    const kit::TClassInfo& cls;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {kit::ClassInfoOf<TVarResult>(),
       {"ErrorType", "Component", "Method", "ErrorCode", "Title", "Message", "NativeMessage",
        "HelpName", "HelpContext", "Buttons", "EventType", "StackErrors", "ErrRecordset"}},
      {kit::ClassInfoOf<TErrorItem>(),
       {"DetailBookMark", "ErrorCode", "ErrorType", "FieldName", "HelpContext", "HelpName",
        "MasterBookMark", "Message", "NativeMessage", "FieldInMaster"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls.ClassName);
    std::vector<std::string> names;
    for (const kit::TPublishedProperty* p : c.cls.AllProperties()) names.push_back(p->Name);
    EXPECT_EQ(names, c.names);
  }
  EXPECT_EQ(kit::ClassInfoOf<TVarResult>().ClassName, "TVarResult");
  // The list of detail errors is a plain list: the conversion carries it as a nested array.
  EXPECT_EQ(kit::ClassInfoOf<TVarResult>().Properties[11].TypeName, "TList");
  EXPECT_TRUE(kit::ClassInfoOf<TVarResult>().Properties[11].Adopts);
  EXPECT_TRUE(kit::ClassInfoOf<TVarResult>().Initialize);
}

TEST(VarResult, DefaultsOfTheConstructorsAndInitialize) {
  TVarResult plain;
  EXPECT_EQ(plain.EventType, ' ');
  EXPECT_EQ(plain.ErrorType, 0);
  EXPECT_FALSE(plain.StackErrors);
  EXPECT_EQ(TErrorItem().ErrorType, 16);

  plain.Title = "x";
  plain.StackErrors = std::make_unique<kit::TList>(true);
  plain.Initialize();
  EXPECT_EQ(plain.Title, "");
  EXPECT_FALSE(plain.StackErrors);
}

std::unique_ptr<TVarResult> Sample() {
  auto items = std::make_unique<kit::TList>();
  for (int i = 0; i < 3; ++i) {
    auto* item = new TErrorItem();
    item->ErrorCode = 150 + i;
    item->FieldName = "CAMPO" + std::to_string(i);
    item->MasterBookMark = Variant(static_cast<double>(i + 1));
    item->FieldInMaster = "ID_CLIENTE";
    items->Add(item);
  }
  return std::make_unique<TVarResult>(48, "TComp", "Grabar", 150, "Título", "El mensaje", "técnico",
                                      "ayuda.hlp", 12, 4, 'L', std::move(items));
}

TEST(VarResult, VariantFormIsThirteenByOneWithTheItemsTenByN) {
  auto record = Sample();
  Variant v;
  record->ToVariant(v);
  ASSERT_TRUE(v.IsArray());
  ASSERT_EQ(v.ArrayDimCount(), 2);
  EXPECT_EQ(v.ArrayHighBound(1), 12);
  EXPECT_EQ(v.ArrayHighBound(2), 0);
  struct Cell {
    int32_t column;
    Variant value;
  };
  for (const Cell& c : std::vector<Cell>{{0, Variant(48)},
                                         {1, Variant("TComp")},
                                         {2, Variant("Grabar")},
                                         {3, Variant(150)},
                                         {4, Variant("Título")},
                                         {5, Variant("El mensaje")},
                                         {6, Variant("técnico")},
                                         {7, Variant("ayuda.hlp")},
                                         {8, Variant(12)},
                                         {9, Variant(4)},
                                         {10, Variant("L")}}) {
    SCOPED_TRACE(c.column);
    EXPECT_TRUE(v.GetElement({c.column, 0}) == c.value);
  }
  const Variant items = v.GetElement({11, 0});
  ASSERT_TRUE(items.IsArray());
  EXPECT_EQ(items.ArrayHighBound(1), 9);
  EXPECT_EQ(items.ArrayHighBound(2), 2);
  EXPECT_EQ(items.GetElement({1, 2}).ToInt32(), 152);
  EXPECT_EQ(items.GetElement({3, 1}).ToString(), "CAMPO1");
  EXPECT_EQ(items.GetElement({9, 0}).ToString(), "ID_CLIENTE");
}

TEST(VarResult, VariantRoundTrip) {
  struct Case {
    const char* name;
    bool items;
    std::string title;
    int32_t type;
    std::string title_back;
  };
  const std::vector<Case> cases = {
      {"with items and a title", true, "Título", 48, "Título"},
      {"no items", false, "Título", 48, "Título"},
      {"empty title of type 48", false, "", 48, "Consulta"},
      {"empty title of type 64", true, "", 64, "Información"},
      {"empty title of an unknown type", false, "", 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = Sample();
    if (!c.items) record->StackErrors.reset();
    record->Title = c.title;
    record->ErrorType = c.type;
    auto back = TVarResult::FromVariant(record->ToVariant());
    ASSERT_TRUE(back);
    EXPECT_NE(back.get(), record.get());
    EXPECT_EQ(back->ErrorType, record->ErrorType);
    EXPECT_EQ(back->Component, record->Component);
    EXPECT_EQ(back->Method, record->Method);
    EXPECT_EQ(back->ErrorCode, record->ErrorCode);
    EXPECT_EQ(back->Title, c.title_back);
    EXPECT_EQ(back->Message, record->Message);
    EXPECT_EQ(back->NativeMessage, record->NativeMessage);
    EXPECT_EQ(back->HelpName, record->HelpName);
    EXPECT_EQ(back->HelpContext, record->HelpContext);
    EXPECT_EQ(back->Buttons, record->Buttons);
    EXPECT_EQ(back->EventType, record->EventType);
    if (!c.items) {
      EXPECT_FALSE(back->StackErrors);
      continue;
    }
    ASSERT_TRUE(back->StackErrors);
    ASSERT_EQ(back->StackErrors->Count(), 3);
    EXPECT_TRUE(back->StackErrors->OwnsObjects);
    for (int i = 0; i < 3; ++i) {
      const auto& a = dynamic_cast<const TErrorItem&>(*(*record->StackErrors)[i]);
      const auto& b = dynamic_cast<const TErrorItem&>(*(*back->StackErrors)[i]);
      EXPECT_EQ(b.ErrorCode, a.ErrorCode);
      EXPECT_EQ(b.ErrorType, a.ErrorType);
      EXPECT_EQ(b.FieldName, a.FieldName);
      EXPECT_EQ(b.FieldInMaster, a.FieldInMaster);
      EXPECT_TRUE(b.MasterBookMark == a.MasterBookMark);
    }
  }
  EXPECT_FALSE(TVarResult::FromVariant(Variant()));
}

// ---- AddResult ---------------------------------------------------------------------------------

FieldDef Column(const std::string& name, kit::ado::DataTypeEnum type, bool identity) {
  FieldDef f;
  f.Name = name;
  f.Type = type;
  f.Attributes = kit::ado::adFldUpdatable;
  f.SetProperty(kit::ado::kBaseTableName, Variant("CLIENTE"));
  f.SetProperty(kit::ado::kIsAutoIncrement, Variant(identity));
  return f;
}

// Clients 1 "uno" .. n, standing on client `at`.
RecordsetPtr Clients(int n, int at, bool identity) {
  auto rs = std::make_shared<Recordset>(
      std::vector<FieldDef>{Column("ID_CLIENTE", kit::ado::adInteger, identity),
                            Column("NOMBRE", kit::ado::adVarWChar, false)});
  for (int i = 1; i <= n; ++i) rs->AppendRow({Variant(i), Variant("cliente " + std::to_string(i))});
  rs->MoveFirst();
  while (rs->Fields(0).Value().ToInt32() != at) rs->MoveNext();
  return rs;
}

std::unique_ptr<TVarResult> Other(int32_t type, int32_t code, RecordsetPtr rows,
                                  std::vector<int32_t> item_types = {}) {
  auto other = std::make_unique<TVarResult>(type, "TOtro", "Validar", code, "", "mensaje otro",
                                            "técnico otro", "h.hlp", 3, 0, 'T', nullptr);
  if (rows) other->ErrRecordset = Variant::FromUnknown(rows);
  if (!item_types.empty()) {
    other->StackErrors = std::make_unique<kit::TList>(true);
    for (int32_t t : item_types) {
      auto* item = new TErrorItem();
      item->ErrorType = t;
      item->ErrorCode = 200 + t;
      item->FieldName = "NOMBRE";
      item->DetailBookMark = Variant(9.0);
      item->HelpContext = 5;
      item->HelpName = "d.hlp";
      item->Message = "detalle " + std::to_string(t);
      item->NativeMessage = "nativo";
      item->FieldInMaster = "ID_CLIENTE";
      other->StackErrors->Add(item);
    }
  }
  return other;
}

const TErrorItem& Item(const TVarResult& r, int i) {
  return dynamic_cast<const TErrorItem&>(*(*r.StackErrors)[i]);
}

std::vector<int> Ids(const RecordsetPtr& rs) {
  std::vector<int> ids;
  for (const kit::ado::Row& row : rs->Rows()) ids.push_back(row.Values[0].ToInt32());
  return ids;
}

TEST(VarResultAddResult, NothingToAdd) {
  TVarResult r;
  r.AddResult(nullptr);
  EXPECT_FALSE(r.StackErrors);
  r.AddFromVariant(Variant());
  EXPECT_FALSE(r.StackErrors);
}

TEST(VarResultAddResult, WithoutDetailErrorsOneItemIsMadeFromTheOther) {
  struct Case {
    const char* name;
    bool rows;
    bool identity;
    bool given;  // the rows passed as the argument instead of in the other's ErrRecordset
  };
  const std::vector<Case> cases = {
      {"no error rows", false, false, false},
      {"rows of a plain key", true, false, false},
      {"rows of an identity key", true, true, false},
      {"rows given", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVarResult r;
    r.ErrorType = 16;
    RecordsetPtr source = c.rows ? Clients(3, 2, c.identity) : nullptr;
    auto other = Other(64, 150, c.given ? nullptr : source);
    r.AddResult(other.get(), c.given ? source : nullptr);

    ASSERT_TRUE(r.StackErrors);
    ASSERT_EQ(r.StackErrors->Count(), 1);
    const TErrorItem& item = Item(r, 0);
    EXPECT_EQ(item.ErrorCode, 150);
    EXPECT_EQ(item.ErrorType, 64);
    EXPECT_EQ(item.HelpName, "h.hlp");
    EXPECT_EQ(item.HelpContext, 3);
    EXPECT_EQ(item.Message, "mensaje otro");
    EXPECT_EQ(item.NativeMessage, "técnico otro");
    EXPECT_TRUE(item.DetailBookMark.IsEmpty());
    // The record takes the other's type as it is (no combining without detail errors).
    EXPECT_EQ(r.ErrorType, 64);
    if (!c.rows) {
      EXPECT_TRUE(item.MasterBookMark.IsEmpty());
      EXPECT_TRUE(r.ErrRecordset.IsEmpty());
      continue;
    }
    RecordsetPtr mine = VariantToRecordset(r.ErrRecordset);
    ASSERT_TRUE(mine);
    EXPECT_EQ(Ids(mine), std::vector<int>{2});
    EXPECT_EQ(static_cast<bool>(r.AutoIncErrRecordset), c.identity);
    // The item points at the copied row, in the recordset that holds the source's kind of key.
    RecordsetPtr holder = c.identity ? r.AutoIncErrRecordset : mine;
    EXPECT_EQ(Ids(holder), std::vector<int>{2});
    holder->SetBookmark(item.MasterBookMark);
    EXPECT_EQ(holder->Fields(1).Value().ToString(), "cliente 2");
    // The source keeps its rows and position.
    EXPECT_EQ(source->Fields(0).Value().ToInt32(), 2);
    EXPECT_EQ(source->Rows().size(), 3u);
  }
}

TEST(VarResultAddResult, SecondResultJoinsTheSameErrorRecordset) {
  for (bool identity : {false, true}) {
    SCOPED_TRACE(identity ? "identity key" : "plain key");
    TVarResult r;
    auto first = Other(48, 1, Clients(3, 1, identity));
    auto second = Other(48, 2, Clients(3, 3, identity));
    r.AddResult(first.get());
    RecordsetPtr auto_inc = r.AutoIncErrRecordset;
    r.AddResult(second.get());
    ASSERT_EQ(r.StackErrors->Count(), 2);
    EXPECT_FALSE(Item(r, 0).MasterBookMark == Item(r, 1).MasterBookMark);
    if (identity) {
      // The identity rows gather in the one recordset made for them.
      EXPECT_EQ(r.AutoIncErrRecordset, auto_inc);
      EXPECT_EQ(Ids(r.AutoIncErrRecordset), (std::vector<int>{1, 3}));
    } else {
      EXPECT_EQ(Ids(VariantToRecordset(r.ErrRecordset)), (std::vector<int>{1, 3}));
    }
  }
}

TEST(VarResultAddResult, DetailErrorsAreCopiedAndTheSevererTypeWins) {
  TVarResult r;
  r.ErrorType = 64;
  // An item of the record's own without error row, as the other's items will be.
  r.AddResult(Other(64, 7, nullptr).get());
  ASSERT_EQ(r.StackErrors->Count(), 1);

  auto other = Other(48, 150, nullptr, {48, 80, 16});
  r.AddResult(other.get());
  ASSERT_EQ(r.StackErrors->Count(), 4);
  struct Expected {
    int32_t code, type;
  };
  // Every earlier item of the same error row (here: none) takes a less severe new kind.
  const std::vector<Expected> expected = {{7, 16}, {248, 16}, {280, 16}, {216, 16}};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Item(r, static_cast<int>(i)).ErrorCode, expected[i].code);
    EXPECT_EQ(Item(r, static_cast<int>(i)).ErrorType, expected[i].type);
  }
  const TErrorItem& copy = Item(r, 1);
  EXPECT_NE(&copy, (*other->StackErrors)[0]);
  EXPECT_EQ(copy.FieldName, "NOMBRE");
  EXPECT_TRUE(copy.DetailBookMark == Variant(9.0));
  EXPECT_EQ(copy.HelpContext, 5);
  EXPECT_EQ(copy.HelpName, "d.hlp");
  EXPECT_EQ(copy.Message, "detalle 48");
  EXPECT_EQ(copy.NativeMessage, "nativo");
  EXPECT_EQ(copy.FieldInMaster, "ID_CLIENTE");
  // 64, then 48, then 80 (replaces all but 16), then 16.
  EXPECT_EQ(r.ErrorType, 16);

  // Only items of the same error row change their type.
  TVarResult s;
  s.AddResult(Other(64, 7, nullptr).get());
  s.AddResult(Other(48, 8, Clients(2, 1, false), {32}).get());
  EXPECT_EQ(Item(s, 0).ErrorType, 64);
  EXPECT_EQ(Item(s, 1).ErrorType, 32);
  EXPECT_EQ(s.ErrorType, 32);
}

TEST(VarResultAddResult, ADeletedCurrentRowIsCopiedAndStaysDeleted) {
  for (bool identity : {false, true}) {
    SCOPED_TRACE(identity ? "identity key" : "plain key");
    RecordsetPtr source = Clients(3, 2, identity);
    source->Delete(kit::ado::adAffectCurrent);
    TVarResult r;
    r.AddResult(Other(16, 157, nullptr).get(), source);
    RecordsetPtr holder = identity ? r.AutoIncErrRecordset : VariantToRecordset(r.ErrRecordset);
    ASSERT_TRUE(holder);
    EXPECT_EQ(Ids(holder), std::vector<int>{2});
    EXPECT_EQ(holder->Rows()[0].Status & kit::ado::adRecDeleted, 0);
    EXPECT_TRUE(source->Status() & kit::ado::adRecDeleted);
    EXPECT_EQ(source->RecordCount(), 2);
  }
}

// Clients with a pending change of every kind: 1 changed, 2 deleted, 3 as read and a new 4,
// standing on client `at` (-4: on the new client deleted again).
RecordsetPtr PendingClients(int at, bool identity) {
  RecordsetPtr rs = Clients(3, 1, identity);
  rs->Fields(1).SetValue(Variant("CLIENTE 1"));
  rs->AddNew();
  rs->Fields(0).SetValue(Variant(4));
  rs->Fields(1).SetValue(Variant("cliente 4"));
  rs->Update();
  rs->MoveFirst();
  rs->MoveNext();
  rs->Delete(kit::ado::adAffectCurrent);
  if (at == 1) rs->MoveFirst();
  if (at == 4 || at == -4) rs->MoveLast();
  if (at == -4) rs->Delete(kit::ado::adAffectCurrent);
  return rs;
}

// Each row as status:id.
std::string Statuses(const RecordsetPtr& rs) {
  std::string out;
  for (const kit::ado::Row& row : rs->Rows())
    out += (out.empty() ? "" : " ") + std::to_string(row.Status) + ":" +
           std::to_string(row.Values[0].ToInt32());
  return out;
}

// The error row copied with its pending change; for an identity key the error recordset keeps
// what KeepMatchingRecords leaves of the source (its pending deletion included) and the identity
// rows gather apart.
TEST(VarResultAddResult, ASourceWithPendingChangesStandingOnAnyRow) {
  struct Case {
    int at;
    bool identity;
    const char* errors;    // Statuses of ErrRecordset
    const char* auto_inc;  // of AutoIncErrRecordset, "" without it
  };
  const std::vector<Case> cases = {
      // The most common one: a failed insert, its identity key not given yet.
      {4, true, "4:2 1:4", "1:4"},
      {4, false, "1:4", ""},
      {1, true, "2:1 4:2", "2:1"},
      {1, false, "2:1", ""},
      {2, true, "8:2", "8:2"},
      {2, false, "8:2", ""},
      // Restored for the copy, it is copied as the insert it was and deleted again.
      {-4, true, "4:2 1:4", "1:4"},
      {-4, false, "1:4", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("on " + std::to_string(c.at) + (c.identity ? ", identity key" : ""));
    RecordsetPtr source = PendingClients(c.at, c.identity);
    const std::string before = Statuses(source);
    const kit::ado::RecordStatusEnum status = source->Status();
    TVarResult r;
    auto other = Other(16, 157, source);
    ASSERT_NO_THROW(r.AddResult(other.get()));
    RecordsetPtr errors = VariantToRecordset(r.ErrRecordset);
    ASSERT_TRUE(errors);
    EXPECT_EQ(Statuses(errors), c.errors);
    EXPECT_EQ(r.AutoIncErrRecordset ? Statuses(r.AutoIncErrRecordset) : "", c.auto_inc);
    RecordsetPtr holder = c.identity ? r.AutoIncErrRecordset : errors;
    ASSERT_EQ(r.StackErrors->Count(), 1);
    holder->SetBookmark(Item(r, 0).MasterBookMark);
    EXPECT_EQ(holder->Fields(0).Value().ToInt32(), std::abs(c.at));
    // The source is as it was, on the same row.
    EXPECT_EQ(Statuses(source), before);
    EXPECT_EQ(source->Status(), status);
    // A second error of the same source joins the first.
    ASSERT_NO_THROW(r.AddResult(Other(48, 158, source).get()));
    EXPECT_EQ(r.StackErrors->Count(), 2);
  }
}

TEST(VarResultAddResult, FromVariantCarriesTheErrorRecordset) {
  auto other = Other(48, 150, Clients(2, 2, false), {48});
  TVarResult r;
  r.AddFromVariant(other->ToVariant());
  ASSERT_EQ(r.StackErrors->Count(), 1);
  EXPECT_EQ(Item(r, 0).ErrorCode, 248);
  EXPECT_EQ(Ids(VariantToRecordset(r.ErrRecordset)), std::vector<int>{2});
  r.ClearStackErrors();
  ASSERT_TRUE(r.StackErrors);
  EXPECT_EQ(r.StackErrors->Count(), 0);
}

}  // namespace
}  // namespace qv
