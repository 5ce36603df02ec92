#include "kit/com/Dispatch.h"

#include <gtest/gtest.h>

#include "kit/com/ClassRegistry.h"

namespace kit {
namespace {

std::shared_ptr<DispatchObject> Calculator() {
  auto o = std::make_shared<DispatchObject>("Test.Calculator");
  o->Method("Add", [](std::vector<Variant>& a) {
    CheckArgCount(a, 2, 2);
    return Variant(a[0].ToInt32() + a[1].ToInt32());
  });
  o->Method("Twice", [](std::vector<Variant>& a) {
    a[0].Deref() = Variant(a[0].ToInt32() * 2);
    return Variant();
  });
  o->Method("Fail", [](std::vector<Variant>&) -> Variant { throw EConvertError("bad number"); });
  o->Method("FailOle", [](std::vector<Variant>&) -> Variant {
    throw EOleException("from inside", E_INVALIDARG, "Inner.Source");
  });
  o->Method("FailStd", [](std::vector<Variant>&) -> Variant { throw std::runtime_error("std"); });
  return o;
}

TEST(DispatchObject, CallsByNameWithoutRegardToCaseAndWritesVarArguments) {
  auto calc = Calculator();
  EXPECT_EQ(OleInvoke(calc, "ADD", 2, 3).ToInt32(), 5);
  Variant n(21);
  OleInvoke(calc, "twice", Variant::ByRef(&n));
  EXPECT_EQ(n.ToInt32(), 42);
}

TEST(DispatchObject, ErrorsCrossTheInterfaceAsOleExceptionsWithTheSameMessage) {
  auto calc = Calculator();
  struct Case {
    const char* method;
    const char* message;
    int32_t code;
    const char* source;
  } cases[] = {
      {"Missing", "Unknown name.", DISP_E_UNKNOWNNAME, "Test.Calculator"},
      {"Fail", "bad number", E_FAIL, "Test.Calculator"},
      {"FailOle", "from inside", E_INVALIDARG, "Inner.Source"},
      {"FailStd", "std", E_FAIL, "Test.Calculator"},
      {"Add", "Invalid number of parameters.", DISP_E_BADPARAMCOUNT, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    try {
      OleInvoke(calc, c.method);
      FAIL() << "no exception";
    } catch (const EOleException& e) {
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_EQ(e.ErrorCode(), c.code);
      EXPECT_EQ(e.Source(), c.source);
    }
  }
  EXPECT_THROW(OleInvoke(nullptr, "Add"), EOleException);
}

// A call across an interface gives its body's value, whatever its type, and its failures as the
// caller sees them across the interface.
TEST(CallAcrossInterface, GivesTheBodysValueOrItsFailureAsAnOleException) {
  struct NoDefault {
    explicit NoDefault(int v) : value(v) {}
    int value;
  };
  EXPECT_EQ(CallAcrossInterface("S", [] { return NoDefault(7); }).value, 7);
  EXPECT_EQ(CallAcrossInterface("S", [] { return std::string("texto"); }), "texto");
  int calls = 0;
  CallAcrossInterface("S", [&] { ++calls; });
  EXPECT_EQ(calls, 1);
  try {
    CallAcrossInterface("S", []() -> int { throw EOleSysError("denied", 0x80070005); });
    FAIL() << "no exception";
  } catch (const EOleException& e) {
    EXPECT_EQ(e.Message(), "denied");
    EXPECT_EQ(e.ErrorCode(), static_cast<int32_t>(0x80070005));
    EXPECT_EQ(e.Source(), "S");
  }
  EXPECT_THROW(CallAcrossInterface("S", [] { throw 42; }), int);  // no std::exception: as it is
}

TEST(ClassRegistry, CreatesByEitherNameAndRefusesUnknownClasses) {
  RegisterClass("Test.Calculator", "{11111111-2222-3333-4444-555555555555}",
                [] { return Calculator(); });
  EXPECT_TRUE(IsClassRegistered("test.calculator"));
  EXPECT_TRUE(IsClassRegistered("{11111111-2222-3333-4444-555555555555}"));
  EXPECT_EQ(ProgIDToClassID("TEST.CALCULATOR"), "{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(OleInvoke(CreateOleObject("TEST.Calculator"), "Add", 1, 1).ToInt32(), 2);
  EXPECT_EQ(
      OleInvoke(CreateComObject("{11111111-2222-3333-4444-555555555555}"), "Add", 1, 2).ToInt32(),
      3);

  UnregisterClass("Test.Calculator");
  EXPECT_FALSE(IsClassRegistered("{11111111-2222-3333-4444-555555555555}"));
  try {
    CreateOleObject("Test.Calculator");
    FAIL();
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.Message(), "Invalid class string");
    EXPECT_EQ(e.ErrorCode(), REGDB_E_CLASSNOTREG);
  }
  try {
    CreateComObject("{11111111-2222-3333-4444-555555555555}");
    FAIL();
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.Message(), "Class not registered");
  }
}

}  // namespace
}  // namespace kit
