#include "data/UTConvertInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/com/Dispatch.h"

namespace qv_test {

// The shape of the framework's error item: ten properties, ErrorType 16 unless root-constructed.
class TItem : public kit::TObject {
 public:
  TItem() { ErrorType = 16; }
  explicit TItem(kit::TRootConstruct r) : TObject(r) {}
  kit::Variant DetailBookMark;
  int32_t ErrorCode = 0;
  int32_t ErrorType = 0;
  std::string FieldName;
  int32_t HelpContext = 0;
  std::string HelpName;
  kit::Variant MasterBookMark;
  std::string Message;
  std::string NativeMessage;
  std::string FieldInMaster;
};
QV_PUBLISHED(TItem, kit::TObject, QV_PROPERTY(DetailBookMark), QV_PROPERTY(ErrorCode),
             QV_PROPERTY(ErrorType), QV_PROPERTY(FieldName), QV_PROPERTY(HelpContext),
             QV_PROPERTY(HelpName), QV_PROPERTY(MasterBookMark), QV_PROPERTY(Message),
             QV_PROPERTY(NativeMessage), QV_PROPERTY(FieldInMaster))

// The shape of the framework's result record: thirteen properties, a published Initialize.
class TRecord : public kit::TObject {
 public:
  TRecord() { Initialize(); }
  explicit TRecord(kit::TRootConstruct r) : TObject(r) {}
  void Initialize() { EventType = ' '; }
  int32_t ErrorType = 0;
  std::string Component;
  std::string Method;
  int32_t ErrorCode = 0;
  std::string Title;
  std::string Message;
  std::string NativeMessage;
  std::string HelpName;
  int32_t HelpContext = 0;
  int32_t Buttons = 0;
  char EventType = 0;
  std::unique_ptr<kit::TList> StackErrors;
  kit::Variant ErrRecordset;
};
QV_PUBLISHED(TRecord, kit::TObject, QV_PROPERTY(ErrorType), QV_PROPERTY(Component),
             QV_PROPERTY(Method), QV_PROPERTY(ErrorCode), QV_PROPERTY(Title), QV_PROPERTY(Message),
             QV_PROPERTY(NativeMessage), QV_PROPERTY(HelpName), QV_PROPERTY(HelpContext),
             QV_PROPERTY(Buttons), QV_PROPERTY(EventType), QV_PROPERTY(StackErrors),
             QV_PROPERTY(ErrRecordset))

class TDept : public kit::TObject {
 public:
  explicit TDept(kit::TRootConstruct r = kit::RootConstruct) : TObject(r) {}
  int32_t Code = 0;
  std::string Title;
};
QV_PUBLISHED(TDept, kit::TObject, QV_PROPERTY(Code), QV_PROPERTY(Title))

class TPerson : public kit::TObject {
 public:
  explicit TPerson(kit::TRootConstruct r = kit::RootConstruct) : TObject(r) {}
  std::string Name;
  std::unique_ptr<kit::TStringList> Tags;
  TDept* Dept = nullptr;                // shared: rows with one department code get one object
  std::unique_ptr<TDept> Home;          // one of its own
  std::unique_ptr<kit::TList> Friends;  // a plain list of persons
};
QV_PUBLISHED(TPerson, kit::TObject, QV_PROPERTY(Name), QV_PROPERTY(Tags), QV_PROPERTY(Dept),
             QV_PROPERTY(Home), QV_PROPERTY(Friends))

enum class TShade : uint8_t { Light, Dark, Deep };

// Enumerations and an interface, the kinds whose cells are not plain values.
class TSwitch : public kit::TObject {
 public:
  explicit TSwitch(kit::TRootConstruct r = kit::RootConstruct) : TObject(r) {}
  bool Active = false;
  TShade Shade = TShade::Light;
  std::shared_ptr<kit::IDispatch> Handler;
};
QV_PUBLISHED(TSwitch, kit::TObject, QV_PROPERTY(Active), QV_PROPERTY(Shade), QV_PROPERTY(Handler))

const std::vector<std::string> kRecordNames = {
    "ErrorType", "Component",     "Method",      "ErrorCode",   "Title",
    "Message",   "NativeMessage", "HelpName",    "HelpContext", "Buttons",
    "EventType", "StackErrors",   "ErrRecordset"};
const std::vector<std::string> kItemNames = {
    "DetailBookMark", "ErrorCode",      "ErrorType", "FieldName",     "HelpContext",
    "HelpName",       "MasterBookMark", "Message",   "NativeMessage", "FieldInMaster"};

std::vector<int32_t> Range(int32_t n) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < n; ++i) v.push_back(i);
  return v;
}

// The two descriptions the result record uses, for writing and reading alike.
std::unique_ptr<qv::TConvertInfo> RecordDescription() {
  auto info =
      std::make_unique<qv::TConvertInfo>(kit::ClassInfoOf<TRecord>(), kRecordNames, Range(13), "");
  EXPECT_NE(info->AddChild(kit::ClassInfoOf<TItem>(), kItemNames, Range(10), info.get(),
                           "StackErrors", ""),
            nullptr);
  return info;
}

kit::Variant Write(qv::TConvertInfo& info, std::vector<kit::TObject*> objects) {
  info.SetObjects(objects);
  return info.GetVariant();
}

std::unique_ptr<qv::TConvertedObjects> Read(qv::TConvertInfo& info, const kit::Variant& array) {
  info.SetData(array);
  return info.GetObjects();
}

void ExpectBounds(const kit::Variant& v, int32_t columns, int32_t rows) {
  ASSERT_TRUE(v.IsArray());
  ASSERT_EQ(v.ArrayDimCount(), 2);
  EXPECT_EQ(v.ArrayLowBound(1), 0);
  EXPECT_EQ(v.ArrayHighBound(1), columns - 1);
  EXPECT_EQ(v.ArrayLowBound(2), 0);
  EXPECT_EQ(v.ArrayHighBound(2), rows - 1);
}

TEST(ConvertInfo, ResultRecordIsThirteenByOneWithTenByNItems) {
  TRecord record;
  record.ErrorType = 48;
  record.Title = "Consulta";
  record.Message = "No se encontró CLIENTE";
  record.HelpContext = 7;
  record.EventType = 'L';
  record.ErrRecordset = kit::Variant("rs");
  record.StackErrors = std::make_unique<kit::TList>(true);
  for (int i = 0; i < 2; ++i) {
    auto* item = new TItem();
    item->ErrorCode = 100 + i;
    item->FieldName = "F" + std::to_string(i);
    item->MasterBookMark = kit::Variant(i + 1);
    record.StackErrors->Add(item);
  }

  auto info = RecordDescription();
  const kit::Variant array = Write(*info, {&record});
  ExpectBounds(array, 13, 1);
  struct Cell {
    int32_t column;
    kit::Variant value;
  };
  for (const Cell& c : std::vector<Cell>{{0, kit::Variant(48)},
                                         {4, kit::Variant("Consulta")},
                                         {5, kit::Variant("No se encontró CLIENTE")},
                                         {8, kit::Variant(7)},
                                         {10, kit::Variant("L")},
                                         {12, kit::Variant("rs")}}) {
    SCOPED_TRACE(c.column);
    const kit::Variant got = array.GetElement({c.column, 0});
    EXPECT_EQ(got.VarType(), c.value.VarType());
    EXPECT_TRUE(got == c.value);
  }
  const kit::Variant items = array.GetElement({11, 0});
  ExpectBounds(items, 10, 2);
  EXPECT_EQ(items.GetElement({1, 1}).ToInt32(), 101);
  EXPECT_EQ(items.GetElement({2, 0}).ToInt32(), 16);
  EXPECT_EQ(items.GetElement({3, 1}).ToString(), "F1");
  EXPECT_EQ(items.GetElement({6, 1}).ToInt32(), 2);

  // Read back with a description of its own, as the receiving process does.
  auto reader = RecordDescription();
  auto read = Read(*reader, array);
  ASSERT_EQ(read->Count(), 1);
  auto& copy = dynamic_cast<TRecord&>(*(*read)[0]);
  EXPECT_NE(&copy, &record);
  EXPECT_EQ(copy.Message, record.Message);
  EXPECT_EQ(copy.EventType, 'L');
  EXPECT_TRUE(copy.ErrRecordset == kit::Variant("rs"));
  ASSERT_TRUE(copy.StackErrors);
  ASSERT_EQ(copy.StackErrors->Count(), 2);
  EXPECT_TRUE(copy.StackErrors->OwnsObjects);
  auto& item = dynamic_cast<TItem&>(*(*copy.StackErrors)[1]);
  EXPECT_NE(&item, (*record.StackErrors)[1]);
  EXPECT_EQ(item.ErrorCode, 101);
  EXPECT_EQ(item.FieldName, "F1");
}

TEST(ConvertInfo, ReadObjectsAreRootConstructedAndInitialized) {
  // Only the record's message and one item's code are in the array.
  kit::Variant items = kit::Variant::CreateArray({{0, 9}, {0, 0}}, kit::varVariant);
  items.PutElement({1, 0}, kit::Variant(5));
  kit::Variant array = kit::Variant::CreateArray({{0, 12}, {0, 0}}, kit::varVariant);
  array.PutElement({5, 0}, kit::Variant("texto"));
  array.PutElement({11, 0}, items);

  auto info = RecordDescription();
  auto read = Read(*info, array);
  ASSERT_EQ(read->Count(), 1);
  auto& record = dynamic_cast<TRecord&>(*(*read)[0]);
  EXPECT_EQ(record.EventType, ' ');  // Initialize ran
  ASSERT_TRUE(record.StackErrors);
  ASSERT_EQ(record.StackErrors->Count(), 1);
  EXPECT_EQ(dynamic_cast<TItem&>(*(*record.StackErrors)[0]).ErrorType, 0);  // no constructor ran
}

TEST(ConvertInfo, ListsOfItemsAndNoList) {
  struct Case {
    const char* name;
    int items;  // -1: the record holds no list
  };
  for (const Case& c : std::vector<Case>{{"no list", -1}, {"empty", 0}, {"three", 3}}) {
    SCOPED_TRACE(c.name);
    TRecord record;
    if (c.items >= 0) {
      record.StackErrors = std::make_unique<kit::TList>(true);
      for (int i = 0; i < c.items; ++i) record.StackErrors->Add(new TItem());
    }
    auto info = RecordDescription();
    const kit::Variant array = Write(*info, {&record});
    const kit::Variant nested = array.GetElement({11, 0});
    if (c.items < 0) {
      EXPECT_TRUE(nested.IsEmpty());
    } else {
      // An empty list still writes one row of Empty cells.
      ExpectBounds(nested, 10, c.items == 0 ? 1 : c.items);
      if (c.items == 0) {
        EXPECT_TRUE(nested.GetElement({2, 0}).IsEmpty());
      }
    }
    auto read = Read(*info, array);
    auto& copy = dynamic_cast<TRecord&>(*(*read)[0]);
    ASSERT_EQ(copy.StackErrors != nullptr, c.items >= 0);
    if (c.items >= 0) {
      ASSERT_EQ(copy.StackErrors->Count(), c.items);
      for (int i = 0; i < c.items; ++i) {
        EXPECT_NE((*copy.StackErrors)[i], (*record.StackErrors)[i]);
        EXPECT_EQ(dynamic_cast<TItem&>(*(*copy.StackErrors)[i]).ErrorType, 16);
      }
    }
  }
}

TEST(ConvertInfo, StringListsTravelAsArraysAndEmptyOnesAsNull) {
  qv::TConvertInfo info(kit::ClassInfoOf<TPerson>(), {"Name", "Tags"}, {0, 1});
  TPerson with_tags, without_tags, no_list;
  with_tags.Name = "a";
  with_tags.Tags = std::make_unique<kit::TStringList>();
  with_tags.Tags->Add("x");
  with_tags.Tags->Add("y");
  without_tags.Name = "b";
  without_tags.Tags = std::make_unique<kit::TStringList>();
  no_list.Name = "c";
  const kit::Variant array = Write(info, {&with_tags, &without_tags, &no_list});
  ExpectBounds(array, 2, 3);
  const kit::Variant tags = array.GetElement({1, 0});
  ASSERT_TRUE(tags.IsArray());
  EXPECT_EQ(tags.GetElement({1}).ToString(), "y");
  EXPECT_TRUE(array.GetElement({1, 1}).IsNull());
  EXPECT_TRUE(array.GetElement({1, 2}).IsNull());

  auto read = Read(info, array);
  ASSERT_EQ(read->Count(), 3);
  auto& a = dynamic_cast<TPerson&>(*(*read)[0]);
  ASSERT_TRUE(a.Tags);
  EXPECT_EQ(a.Tags->Text(), "x\r\ny\r\n");
  EXPECT_FALSE(dynamic_cast<TPerson&>(*(*read)[1]).Tags);  // left as the new object has it
}

TEST(ConvertInfo, AllEmptyRowGivesNoObject) {
  kit::Variant array = kit::Variant::CreateArray({{0, 1}, {0, 1}}, kit::varVariant);
  array.PutElement({0, 1}, kit::Variant("b"));

  qv::TConvertInfo plain(kit::ClassInfoOf<TPerson>(), {"Name", "Tags"}, {0, 1});
  auto without_children = Read(plain, array);
  ASSERT_EQ(without_children->Count(), 2);
  EXPECT_EQ((*without_children)[0], nullptr);
  EXPECT_EQ(dynamic_cast<TPerson&>(*(*without_children)[1]).Name, "b");

  // A child on a property that holds no object reads nothing, but gives the list its rule.
  qv::TConvertInfo with_child(kit::ClassInfoOf<TPerson>(), {"Name", "Tags"}, {0, 1});
  qv::TConvertInfo* child =
      with_child.AddChild(kit::ClassInfoOf<TDept>(), {"Code"}, {1}, &with_child, "Name");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->ChildKind, 0);
  auto read = Read(with_child, array);
  ASSERT_EQ(read->Count(), 1);
  EXPECT_EQ(dynamic_cast<TPerson&>(*(*read)[0]).Name, "b");

  EXPECT_EQ(Read(with_child, kit::Variant()), nullptr);
}

TEST(ConvertInfo, KeyedChildObjectsAreShared) {
  qv::TConvertInfo info(kit::ClassInfoOf<TPerson>(), {"Name"}, {0});
  qv::TConvertInfo* dept =
      info.AddChild(kit::ClassInfoOf<TDept>(), {"Code", "Title"}, {1, 2}, &info, "Dept", "code");
  ASSERT_NE(dept, nullptr);
  EXPECT_EQ(dept->ChildKind, 1);
  EXPECT_EQ(dept->KeyProperty, "CODE");
  EXPECT_EQ(info.MaxColumn(), 2);

  TDept sales, tech;
  sales.Code = 1;
  sales.Title = "Ventas";
  tech.Code = 2;
  tech.Title = "Sistemas";
  TPerson ana, beto, carla;
  ana.Name = "Ana";
  ana.Dept = &sales;
  beto.Name = "Beto";
  beto.Dept = &tech;
  carla.Name = "Carla";
  carla.Dept = &sales;
  const kit::Variant array = Write(info, {&ana, &beto, &carla});
  ExpectBounds(array, 3, 3);
  EXPECT_EQ(array.GetElement({2, 1}).ToString(), "Sistemas");

  auto read = Read(info, array);
  ASSERT_EQ(read->Count(), 3);
  auto& a = dynamic_cast<TPerson&>(*(*read)[0]);
  auto& b = dynamic_cast<TPerson&>(*(*read)[1]);
  auto& c = dynamic_cast<TPerson&>(*(*read)[2]);
  ASSERT_NE(a.Dept, nullptr);
  EXPECT_EQ(a.Dept, c.Dept);
  EXPECT_NE(a.Dept, b.Dept);
  EXPECT_NE(a.Dept, &sales);
  EXPECT_EQ(b.Dept->Title, "Sistemas");
  EXPECT_EQ(read->Kept.size(), 2u);  // the list keeps what the persons only refer to
}

TEST(ConvertInfo, UnkeyedChildAndNestedListsOwnTheirObjects) {
  qv::TConvertInfo info(kit::ClassInfoOf<TPerson>(), {"Name", "Friends"}, {0, 1});
  ASSERT_NE(info.AddChild(kit::ClassInfoOf<TDept>(), {"Code"}, {2}, &info, "Home"), nullptr);
  qv::TConvertInfo* friends =
      info.AddChild(kit::ClassInfoOf<TPerson>(), {"Name"}, {0}, &info, "Friends");
  ASSERT_NE(friends, nullptr);
  EXPECT_EQ(friends->ChildKind, 2);
  // A keyed child on a property that frees its object would free shared objects twice.
  EXPECT_EQ(info.AddChild(kit::ClassInfoOf<TDept>(), {"Code"}, {3}, &info, "Home", "Code"),
            nullptr);
  // A parent outside the tree.
  qv::TConvertInfo stranger(kit::ClassInfoOf<TPerson>(), {"Name"}, {0});
  EXPECT_EQ(info.AddChild(kit::ClassInfoOf<TDept>(), {"Code"}, {2}, &stranger, "Home"), nullptr);

  TPerson p, f1, f2;
  p.Name = "p";
  p.Home = std::make_unique<TDept>();
  p.Home->Code = 9;
  p.Friends = std::make_unique<kit::TList>(false);
  f1.Name = "f1";
  f2.Name = "f2";
  p.Friends->Add(&f1);
  p.Friends->Add(&f2);
  const kit::Variant array = Write(info, {&p});
  ExpectBounds(array, 3, 1);
  EXPECT_EQ(array.GetElement({2, 0}).ToInt32(), 9);
  ExpectBounds(array.GetElement({1, 0}), 1, 2);

  auto read = Read(info, array);
  auto& copy = dynamic_cast<TPerson&>(*(*read)[0]);
  ASSERT_TRUE(copy.Home);
  EXPECT_EQ(copy.Home->Code, 9);
  ASSERT_TRUE(copy.Friends);
  ASSERT_EQ(copy.Friends->Count(), 2);
  EXPECT_EQ(dynamic_cast<TPerson&>(*(*copy.Friends)[1]).Name, "f2");
  EXPECT_TRUE(read->Kept.empty());
}

TEST(ConvertInfo, NamesAndEmptyWrites) {
  qv::TConvertInfo spaced(kit::ClassInfoOf<TPerson>(), {"Name", "Bad Name", "Tags"}, {0, 1, 2},
                          "tags");
  EXPECT_EQ(spaced.Names, (std::vector<std::string>{"NAME", "", ""}));
  EXPECT_EQ(spaced.Columns, (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(spaced.KeyProperty, "");  // not among the names any more
  EXPECT_EQ(spaced.IndexOfName("name"), 0);
  EXPECT_EQ(spaced.IndexOfName("tags"), -1);

  qv::TConvertInfo plain(kit::ClassInfoOf<TPerson>(), {"Name", "Tags"}, {0, 1});
  EXPECT_TRUE(plain.GetVariant().IsEmpty());  // no objects given
  const kit::Variant none = Write(plain, {});
  ExpectBounds(none, 2, 1);
  EXPECT_TRUE(none.GetElement({0, 0}).IsEmpty());
  auto record = RecordDescription();
  EXPECT_TRUE(Write(*record, {}).IsEmpty());
}

TEST(ConvertInfo, ControllerReadsAndWritesByKind) {
  qv::TObjectController controller(kit::ClassInfoOf<TRecord>());
  EXPECT_EQ(controller.Properties().Count(), 13);
  EXPECT_EQ(controller.PropKind("stackerrors"), kit::tkClass);
  EXPECT_EQ(controller.PropTypeName("StackErrors"), "TLIST");
  EXPECT_EQ(controller.PropKind("Nothing"), 0);
  EXPECT_EQ(controller.PropTypeName("Nothing"), "");

  TRecord r;
  struct Case {
    const char* name;
    kit::Variant set;
    bool set_fails;
    kit::Variant got;  // Empty: the value given to GetValue stays as it was
  };
  const std::vector<Case> cases = {
      {"ErrorCode", kit::Variant("12"), false, kit::Variant(12)},
      {"EventType", kit::Variant("Sx"), false, kit::Variant("S")},
      {"Title", kit::Variant(3.5), false, kit::Variant("3.5")},
      {"ErrRecordset", kit::Variant::Null(), false, kit::Variant::Null()},
      {"ErrorCode", kit::Variant("x"), true, kit::Variant(12)},
      {"Unknown", kit::Variant(1), false, kit::Variant()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(controller.SetValue(&r, c.name, c.set), c.set_fails);
    kit::Variant got("untouched");
    EXPECT_FALSE(controller.GetValue(&r, c.name, got));
    if (c.got.IsEmpty())
      EXPECT_EQ(got.ToString(), "untouched");
    else
      EXPECT_TRUE(got == c.got);
  }
  kit::Variant v("kept");
  EXPECT_TRUE(controller.GetValue(nullptr, "Title", v));
  EXPECT_EQ(v.ToString(), "kept");
  TDept other;
  EXPECT_TRUE(controller.SetValue(&other, "Title", kit::Variant("x")));
}

// A failure says which property failed and why; the flag of GetValue and SetValue follows it.
TEST(ConvertInfo, FailuresSayWhatFailed) {
  qv::TObjectController controller(kit::ClassInfoOf<TRecord>());
  TRecord r;
  const qv::TConvertFailure bad = controller.Write(&r, "errorcode", kit::Variant("x"));
  EXPECT_TRUE(bad.Failed());
  EXPECT_NE(bad.What.find("ERRORCODE"), std::string::npos) << bad.What;
  kit::Variant v;
  EXPECT_NE(controller.Read(nullptr, "Title", v).What.find("no object"), std::string::npos);
  TDept other;
  EXPECT_TRUE(controller.Write(&other, "Title", kit::Variant("x")).Failed());
  EXPECT_FALSE(controller.Write(&r, "Unknown", kit::Variant(1)).Failed());

  qv::TConvertInfo info(kit::ClassInfoOf<TPerson>(), {"Name"}, {0});
  qv::TConvertInfo stranger(kit::ClassInfoOf<TPerson>(), {"Name"}, {0});
  qv::TConvertFailure why;
  EXPECT_EQ(info.AddChild(kit::ClassInfoOf<TDept>(), {"Code"}, {2}, &stranger, "Home", {}, &why),
            nullptr);
  EXPECT_EQ(why.What, "the parent is not in this description");
  EXPECT_EQ(info.AddChild(kit::ClassInfoOf<TDept>(), {"Code"}, {3}, &info, "Home", "Code", &why),
            nullptr);
  EXPECT_NE(why.What.find("HOME"), std::string::npos) << why.What;
}

// An enumeration's cell is its ordinal as an integer, Boolean included; reading takes an integer
// or a Boolean. An interface's cell is the dispatch reference itself, not its address as a number:
// a number carries no reference count, so the object could be gone when the cell is read.
TEST(ConvertInfo, EnumerationsTravelAsOrdinalsAndInterfacesAsReferences) {
  auto handler = std::make_shared<kit::DispatchObject>("Handler");
  TSwitch on, off;
  on.Active = true;
  on.Shade = TShade::Deep;
  on.Handler = handler;
  qv::TConvertInfo info(kit::ClassInfoOf<TSwitch>(), {"Active", "Shade", "Handler"}, {0, 1, 2});
  kit::Variant array = Write(info, {&on, &off});
  ExpectBounds(array, 3, 2);
  struct Cell {
    int column, row;
    kit::TVarType type;
    int32_t value;
  };
  for (const Cell& c : std::vector<Cell>{{0, 0, kit::varInteger, 1},
                                         {0, 1, kit::varInteger, 0},
                                         {1, 0, kit::varInteger, 2},
                                         {1, 1, kit::varInteger, 0}}) {
    SCOPED_TRACE(std::to_string(c.column) + "," + std::to_string(c.row));
    const kit::Variant cell = array.GetElement({c.column, c.row});
    EXPECT_EQ(cell.VarType(), c.type);
    EXPECT_EQ(cell.ToInt32(), c.value);
  }
  const kit::Variant reference = array.GetElement({2, 0});
  ASSERT_EQ(reference.VarType(), kit::varDispatch);
  EXPECT_EQ(reference.AsDispatch(), handler);
  EXPECT_TRUE(array.GetElement({2, 1}).IsEmpty() || !array.GetElement({2, 1}).AsDispatch());

  // A peer that writes Booleans as such is read the same way.
  array.PutElement({0, 1}, kit::Variant(true));
  auto read = Read(info, array);
  ASSERT_EQ(read->Count(), 2);
  const auto& first = dynamic_cast<TSwitch&>(*(*read)[0]);
  const auto& second = dynamic_cast<TSwitch&>(*(*read)[1]);
  EXPECT_TRUE(first.Active);
  EXPECT_EQ(first.Shade, TShade::Deep);
  EXPECT_EQ(first.Handler, handler);
  EXPECT_TRUE(second.Active);
  EXPECT_EQ(second.Shade, TShade::Light);
}

TEST(ConvertInfo, VarArrayBoundsAndCells) {
  struct Case {
    std::vector<int32_t> bounds;
    bool is_array;
  };
  for (const Case& c : std::vector<Case>{{{0, 3, 0, -1}, false},
                                         {{0, 3, 0, 0}, true},
                                         {{1, 0}, false},
                                         {{2, 2}, true},
                                         {{}, false}}) {
    qv::TVarArray a(c.bounds);
    EXPECT_EQ(a.Value.IsArray(), c.is_array) << c.bounds.size();
    if (!c.is_array) {
      EXPECT_TRUE(a.Value.IsEmpty());
    }
  }
  qv::TVarArray grid(std::vector<int32_t>{0, 3, 1, 2});
  EXPECT_EQ(grid.HighBound(1), 3);
  EXPECT_EQ(grid.LowBound(2), 1);
  EXPECT_EQ(grid.HighBound(3), 0);
  grid.PutCell(3, 2, kit::Variant(7));
  EXPECT_EQ(grid.GetCell(3, 2).ToInt32(), 7);
  EXPECT_TRUE(grid.GetCell(0, 1).IsEmpty());

  qv::TVarArray empty{kit::Variant()};
  EXPECT_EQ(empty.HighBound(1), 0);
  EXPECT_TRUE(empty.GetCell(0, 0).IsEmpty());
  EXPECT_EQ(empty.ToStringList(), nullptr);
  EXPECT_TRUE(qv::TVarArray(kit::StringList{}).Value.IsNull());
  auto list = qv::TVarArray(kit::StringList{"a", "b"}).ToStringList();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->CommaText(), "a,b");
}

}  // namespace qv_test
