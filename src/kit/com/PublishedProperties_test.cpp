#include "kit/com/PublishedProperties.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kit_test {

// Counts live instances, so a test sees which objects a property frees.
struct Counted : kit::TObject {
  Counted() { ++live; }
  explicit Counted(kit::TRootConstruct r) : TObject(r) { ++live; }
  ~Counted() override { --live; }
  static inline int live = 0;
};
QV_PUBLISHED(Counted, kit::TObject)

class TBase : public kit::TObject {
 public:
  TBase() { Code = 16; }
  explicit TBase(kit::TRootConstruct r) : TObject(r) {}
  int32_t Code = 0;
};
QV_PUBLISHED(TBase, kit::TObject, QV_PROPERTY(Code))

class TSample : public TBase {
 public:
  TSample() { Text = "made"; }
  explicit TSample(kit::TRootConstruct r) : TBase(r) {}
  void Initialize() { Text = "initialized"; }
  int32_t Twice() const { return Number * 2; }
  void SetTwice(int32_t v) { Number = v / 2; }

  bool Flag = false;
  char Letter = 0;
  double Amount = 0;
  std::string Text;
  kit::Variant Extra;
  int32_t Number = 0;
  std::unique_ptr<kit::TList> Owned;
  Counted* Peer = nullptr;
  std::string Wide;
};
QV_PUBLISHED(TSample, TBase, QV_PROPERTY(Flag), QV_PROPERTY(Letter), QV_PROPERTY(Amount),
             QV_PROPERTY(Text), QV_PROPERTY(Extra), QV_PROPERTY(Owned), QV_PROPERTY(Peer),
             QV_PROPERTY_AS(Wide, kit::tkWString, "WideString"),
             QV_ACCESSORS(Twice, kit::tkInteger, "Integer", Twice, SetTwice))

class TPlain : public kit::TObject {
 public:
  explicit TPlain(kit::TRootConstruct r) : TObject(r) {}
};
QV_PUBLISHED(TPlain, kit::TObject)

const kit::TPublishedProperty& Prop(const kit::TClassInfo& info, const std::string& name) {
  for (const kit::TPublishedProperty* p : info.AllProperties())
    if (p->Name == name) return *p;
  throw std::runtime_error("no property " + name);
}

TEST(PublishedProperties, DeclaresKindsAndTypeNamesInheritedFirst) {
  const kit::TClassInfo& info = kit::ClassInfoOf<TSample>();
  EXPECT_EQ(info.ClassName, "TSample");
  EXPECT_EQ(info.Parent, &kit::ClassInfoOf<TBase>());
  EXPECT_TRUE(info.InheritsFrom(kit::ClassInfoOf<kit::TObject>()));
  EXPECT_FALSE(kit::ClassInfoOf<TBase>().InheritsFrom(info));
  struct Case {
    std::string name;
    kit::TTypeKind kind;
    std::string type_name;
  };
  const std::vector<Case> cases = {
      {"Code", kit::tkInteger, "Integer"},    {"Flag", kit::tkEnumeration, "Boolean"},
      {"Letter", kit::tkChar, "Char"},        {"Amount", kit::tkFloat, "Double"},
      {"Text", kit::tkLString, "String"},     {"Extra", kit::tkVariant, "Variant"},
      {"Owned", kit::tkClass, "TList"},       {"Peer", kit::tkClass, "Counted"},
      {"Wide", kit::tkWString, "WideString"}, {"Twice", kit::tkInteger, "Integer"},
  };
  const auto all = info.AllProperties();
  ASSERT_EQ(all.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(all[i]->Name, cases[i].name);
    EXPECT_EQ(all[i]->Kind, cases[i].kind);
    EXPECT_EQ(all[i]->TypeName, cases[i].type_name);
  }
  EXPECT_TRUE(Prop(info, "Owned").Adopts);
  EXPECT_FALSE(Prop(info, "Peer").Adopts);
}

TEST(PublishedProperties, GettersAndSettersGoThroughVariants) {
  const kit::TClassInfo& info = kit::ClassInfoOf<TSample>();
  TSample s;
  struct Case {
    std::string name;
    kit::Variant in;
    kit::Variant out;
  };
  const std::vector<Case> cases = {
      {"Code", kit::Variant("42"), kit::Variant(42)},
      {"Flag", kit::Variant(true), kit::Variant(true)},
      {"Letter", kit::Variant("Txy"), kit::Variant("T")},
      {"Letter", kit::Variant(""), kit::Variant("T")},  // an empty text keeps the character
      {"Amount", kit::Variant(2.5), kit::Variant(2.5)},
      {"Text", kit::Variant(7), kit::Variant("7")},
      {"Extra", kit::Variant::Null(), kit::Variant::Null()},
      {"Twice", kit::Variant(8), kit::Variant(8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prop(info, c.name).Set(s, c.in);
    const kit::Variant got = Prop(info, c.name).Get(s);
    EXPECT_EQ(got.VarType(), c.out.VarType());
    EXPECT_TRUE(got == c.out);
  }
  EXPECT_EQ(s.Number, 4);
}

TEST(PublishedProperties, ObjectReferencesTravelAsIntegers) {
  const kit::TClassInfo& info = kit::ClassInfoOf<TSample>();
  Counted::live = 0;
  {
    TSample s;
    Counted peer;
    Prop(info, "Peer").Set(s, kit::published::FromObject(&peer));
    EXPECT_EQ(s.Peer, &peer);
    EXPECT_EQ(kit::published::ToObject(Prop(info, "Peer").Get(s)), &peer);

    // An owning property frees the list it replaces, and that list its objects.
    auto* first = new kit::TList(true);
    first->Add(new Counted());
    Prop(info, "Owned").Set(s, kit::published::FromObject(first));
    EXPECT_EQ(s.Owned.get(), first);
    Prop(info, "Owned").Set(s, kit::published::FromObject(new kit::TList(true)));
    EXPECT_EQ(Counted::live, 1);  // only `peer`

    // An object of another class is refused and changes nothing.
    TBase other;
    EXPECT_THROW(Prop(info, "Peer").Set(s, kit::published::FromObject(&other)), kit::EInvalidCast);
    EXPECT_EQ(s.Peer, &peer);
    EXPECT_THROW(Prop(info, "Text").Get(other), kit::EInvalidCast);
  }
  EXPECT_EQ(Counted::live, 0);
}

TEST(PublishedProperties, FactoriesAndInitialize) {
  const kit::TClassInfo& info = kit::ClassInfoOf<TSample>();
  std::unique_ptr<kit::TObject> made(info.Create());
  EXPECT_EQ(dynamic_cast<TSample&>(*made).Code, 16);
  EXPECT_EQ(dynamic_cast<TSample&>(*made).Text, "made");

  // The root constructor does none of the classes' own work.
  std::unique_ptr<kit::TObject> bare(info.NewInstance());
  auto& sample = dynamic_cast<TSample&>(*bare);
  EXPECT_EQ(sample.Code, 0);
  EXPECT_EQ(sample.Text, "");
  ASSERT_TRUE(info.Initialize);
  info.Initialize(*bare);
  EXPECT_EQ(sample.Text, "initialized");

  EXPECT_FALSE(kit::ClassInfoOf<TBase>().Initialize);
  EXPECT_FALSE(kit::ClassInfoOf<TPlain>().Create);  // no plain constructor to call
  std::unique_ptr<kit::TObject> plain(kit::ClassInfoOf<TPlain>().NewInstance());
  EXPECT_NE(dynamic_cast<TPlain*>(plain.get()), nullptr);
  EXPECT_EQ(kit::ClassInfoOf<kit::TStringList>().ClassName, "TStringList");
}

}  // namespace kit_test
