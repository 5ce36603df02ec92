/*
 * Exercises Variant, its array functions, Currency and Decimal from the outside, through
 * GoogleTest cases that compare type codes, texts, numbers and raised errors. Tables of inputs and
 * expected results are walked in loops, and calls that must fail are wrapped in lambdas, so that
 * Raised can run them and turn the exception into text. Cast and Overflow build the texts expected
 * for the two kinds of failed conversion. Decimal inputs go through Decimal::Parse, so a fault in
 * parsing shows up in the Variant cases too. The tests share no state and can run in any order.
 */
#include "kit/com/Variant.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace kit {
namespace {

// Runs `fn` and returns the class and message of what it raised, or "" when it raised nothing.
std::string Raised(const std::function<void()>& fn) {
  try {
    // Anything thrown that does not derive from Exception passes through and fails the test. The
    // class name is part of the result, so a right message from the wrong class fails as well.
    fn();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "";
}

// Expected text when the value has no reading in the target type. The names are those
// VarTypeAsText writes, as in Cast("Null", "Integer").
std::string Cast(const char* from, const char* to) {
  return std::string("EVariantTypeCastError: Could not convert variant of type (") + from +
         ") into type (" + to + ")";
}

// Expected text when the value is a number but lies outside the target's range. "99999999999" to
// Integer belongs here, "abc" to Integer belongs to Cast.
std::string Overflow(const char* from, const char* to) {
  return std::string("EVariantOverflowError: Arithmetic overflow converting variant of type (") +
         from + ") into type (" + to + ")";
}

// Keeps the scale as written: "1.50" gives mantissa 150 and scale 2, "1.5" gives 15 and 1.
// Malformed text raises EConvertError in the middle of the test.
Decimal Dec(const char* text) {
  return Decimal::Parse(text);
}

// The literals check overload choice as much as the codes: 5ul and 5ull are distinct C++ types
// even where both have 64 bits, so each has its own row. A null object still gives Dispatch or
// Unknown, not Empty.
TEST(VariantTest, ConstructorsAndFactoriesSetTheTypeCodes) {
  const struct {
    Variant v;
    TVarType type;
    const char* name;
  } cases[] = {
      {Variant(), varEmpty, "Empty"},
      {Variant::Null(), varNull, "Null"},
      {Variant(true), varBoolean, "Boolean"},
      {Variant(int32_t{5}), varInteger, "Integer"},
      {Variant(int64_t{5}), varInt64, "Int64"},
      {Variant(1.5), varDouble, "Double"},
      {Variant("a"), varOleStr, "OleStr"},
      {Variant(std::string("a")), varOleStr, "OleStr"},
      {Variant(std::string_view("a")), varOleStr, "OleStr"},
      {Variant(5LL), varInt64, "Int64"},
      {Variant(5u), varLongWord, "LongWord"},
      {Variant(5ul), varUInt64, "UInt64"},
      {Variant(5ull), varUInt64, "UInt64"},
      {Variant(1.5f), varSingle, "Single"},
      {Variant::FromShortInt(-1), varShortInt, "ShortInt"},
      {Variant::FromByte(1), varByte, "Byte"},
      {Variant::FromSmallint(1), varSmallint, "Smallint"},
      {Variant::FromWord(1), varWord, "Word"},
      {Variant::FromLongWord(1), varLongWord, "LongWord"},
      {Variant::FromUInt64(1), varUInt64, "UInt64"},
      {Variant::FromSingle(1), varSingle, "Single"},
      {Variant::FromCurrency({15000}), varCurrency, "Currency"},
      {Variant::FromDate(1), varDate, "Date"},
      {Variant::FromDecimal(Dec("1.5")), varDecimal, "Decimal"},
      {Variant::FromError(7), varError, "Error"},
      {Variant::FromDispatch(nullptr), varDispatch, "Dispatch"},
      {Variant::FromUnknown(nullptr), varUnknown, "Unknown"},
      {Variant::ArrayOf({1, 2}), varArray | varVariant, "Array Variant"},
      {Variant::FromBytes("ab"), varArray | varByte, "Array Byte"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.VarType(), c.type) << c.name;
    // Takes the code from the value and not from the row, so the name belongs to what the variant
    // really reports.
    EXPECT_EQ(VarTypeAsText(c.v.VarType()), c.name);
  }
  EXPECT_EQ(VarTypeAsText(varString), "String");
  // A code without a name is written as "$" and four hexadecimal digits; the by-reference flag
  // becomes a prefix to the name of the base type.
  EXPECT_EQ(VarTypeAsText(0x000F), "$000F");
  EXPECT_EQ(VarTypeAsText(0x0042), "$0042");
  EXPECT_EQ(VarTypeAsText(varByRef | varVariant), "ByRef Variant");
}

// Doubles are expected with fifteen significant digits, which hides the binary tail of 0.1 + 0.2.
// 1234567890123456.0 has exponent 15, no longer below the precision, and so turns to "E15". A
// Single needs fewer digits, since 0.1f widened to double would show as 0.100000001490116. The
// integer 9007199254740993 is 2^53 + 1 and would lose its last unit on a way through double.
TEST(VariantTest, ToStringWritesNumbersAsTheRunTimeLibrary) {
  const struct {
    Variant v;
    const char* text;
  } cases[] = {
      {Variant(), ""},
      {Variant(true), "True"},
      {Variant(false), "False"},
      {Variant(-42), "-42"},
      {Variant(int64_t{9007199254740993}), "9007199254740993"},
      {Variant::FromUInt64(18446744073709551615u), "18446744073709551615"},
      {Variant(1.5), "1.5"},
      {Variant(0.1 + 0.2), "0.3"},
      {Variant(1.0 / 3), "0.333333333333333"},
      {Variant(100.0), "100"},
      {Variant(-2.5e-3), "-0.0025"},
      {Variant(0.0001), "0.0001"},
      {Variant(0.00001), "1E-5"},
      {Variant(123456789012345.0), "123456789012345"},
      {Variant(1234567890123456.0), "1.23456789012346E15"},
      {Variant(1e100), "1E100"},
      {Variant::FromSingle(0.1f), "0.1"},
      {Variant::FromCurrency({123400}), "12.34"},
      {Variant::FromCurrency({-10000}), "-1"},
      {Variant::FromCurrency({1}), "0.0001"},
      {Variant::FromDecimal(Dec("-1.500")), "-1.5"},
      {Variant::FromDecimal(Dec("79228162514264337593543950335")), "79228162514264337593543950335"},
      {Variant::FromDate(EncodeDateTime(2012, 12, 31, 7, 5, 9, 0)), "31/12/2012 07:05:09"},
      {Variant::FromDate(EncodeDate(2012, 12, 31)), "31/12/2012"},
      {Variant("ñandú"), "ñandú"},
  };
  // A date at midnight is written without its time, which the two date rows tell apart.
  for (const auto& c : cases) EXPECT_EQ(c.v.ToString(), c.text);
}

// Covers blanks, hexadecimal text, rounding and the scaling of Currency, whose raw value counts
// ten-thousandths.
TEST(VariantTest, ConversionsToNumbers) {
  EXPECT_EQ(Variant("  42 ").ToInt32(), 42);
  EXPECT_EQ(Variant("$1F").ToInt32(), 31);
  EXPECT_EQ(Variant("12.5").ToInt32(), 12);  // half to even
  // Together with the line above this tells half to even from half up: 12.5 goes down to 12 and
  // 13.5 goes up to 14.
  EXPECT_EQ(Variant("13.5").ToInt32(), 14);
  EXPECT_EQ(Variant(-2.5).ToInt64(), -2);
  // True counts as -1, not 1, for integers and doubles alike.
  EXPECT_EQ(Variant(true).ToInt32(), -1);
  EXPECT_EQ(Variant().ToInt32(), 0);
  // 25000 is 2.5 and goes to the even 2; -35000 is -3.5 and goes to -4.
  EXPECT_EQ(Variant::FromCurrency({25000}).ToInt32(), 2);
  EXPECT_EQ(Variant::FromCurrency({-35000}).ToInt32(), -4);
  EXPECT_EQ(Variant::FromDecimal(Dec("-7.5")).ToInt64(), -8);
  EXPECT_EQ(Variant("1e3").ToDouble(), 1000);
  EXPECT_EQ(Variant(" -0.25").ToDouble(), -0.25);
  EXPECT_EQ(Variant::FromDate(-1.25).ToDouble(), -1.25);
  EXPECT_EQ(Variant(true).ToDouble(), -1);
  // 1.23456 is 12345.6 units and rounds to 12346. The double in the next line lies at 20000.5
  // units and goes to the even 20000.
  EXPECT_EQ(Variant("1.23456").ToCurrency().value, 12346);
  EXPECT_EQ(Variant(2.00005).ToCurrency().value, 20000);
  EXPECT_EQ(Variant(int64_t{3}).ToCurrency().value, 30000);
  EXPECT_EQ(Variant("0.1").ToDecimal(), Dec("0.1"));
  // The double is cut to fifteen digits on its way to Decimal, so the binary error of 0.1 does not
  // reach the text.
  EXPECT_EQ(Variant(0.1).ToDecimal().ToString(), "0.1");
  EXPECT_EQ(Variant::FromCurrency({15000}).ToDecimal(), Dec("1.5"));
  // The day is the whole part of a date and the time its fraction, so noon adds 0.5.
  EXPECT_EQ(Variant("31/12/2012 12:00").ToDate(), EncodeDate(2012, 12, 31) + 0.5);
}

// Text is accepted as a word in any letter case, with blanks around it, or as a number. The test
// against zero comes before any rounding: "0.5" and a Currency of one ten-thousandth are both
// true.
TEST(VariantTest, ConversionsToBoolean) {
  const struct {
    Variant v;
    bool expected;
  } cases[] = {
      {Variant("True"), true},
      {Variant("fAlSe"), false},
      {Variant(" TRUE "), true},
      {Variant("0"), false},
      {Variant("-1"), true},
      {Variant("0.5"), true},
      {Variant(0), false},
      {Variant(2.5), true},
      {Variant(), false},
      {Variant::FromDecimal(Dec("0.000")), false},
      {Variant::FromCurrency({1}), true},
  };
  // The failure message calls ToString, which raises for Null, so a Null row belongs in the error
  // table below.
  for (const auto& c : cases) EXPECT_EQ(c.v.ToBool(), c.expected) << c.v.ToString();
}

// Separates values that cannot be read as the target type from those that can but do not fit. The
// message names the type the variant had at the start: "99999999999" is reported as OleStr,
// although it is a readable number. Empty text is refused, while an Empty variant converts to 0.
TEST(VariantTest, FailedConversionsRaiseTheOriginalErrors) {
  const struct {
    // The lambda delays the conversion until Raised runs it; called directly, it would throw while
    // the table is being built.
    std::function<void()> fn;
    std::string raised;
  } cases[] = {
      {[] { Variant::Null().ToString(); }, Cast("Null", "OleStr")},
      {[] { Variant::Null().ToInt32(); }, Cast("Null", "Integer")},
      {[] { Variant::Null().ToDouble(); }, Cast("Null", "Double")},
      {[] { Variant::Null().ToBool(); }, Cast("Null", "Boolean")},
      {[] { Variant("abc").ToDouble(); }, Cast("OleStr", "Double")},
      {[] { Variant("abc").ToInt32(); }, Cast("OleStr", "Integer")},
      {[] { Variant("abc").ToInt64(); }, Cast("OleStr", "Int64")},
      {[] { Variant("yes").ToBool(); }, Cast("OleStr", "Boolean")},
      {[] { Variant("1,5").ToDouble(); }, Cast("OleStr", "Double")},
      {[] { Variant("inf").ToDouble(); }, Cast("OleStr", "Double")},
      {[] { Variant("").ToInt32(); }, Cast("OleStr", "Integer")},
      {[] { Variant("abc").ToDate(); }, Cast("OleStr", "Date")},
      {[] { Variant("abc").ToCurrency(); }, Cast("OleStr", "Currency")},
      {[] { Variant::FromError(1).ToString(); }, Cast("Error", "OleStr")},
      {[] { Variant::ArrayOf({}).ToString(); }, Cast("Array Variant", "OleStr")},
      {[] { Variant(1).AsDispatch(); }, Cast("Integer", "Dispatch")},
      {[] { Variant(int64_t{1} << 31).ToInt32(); }, Overflow("Int64", "Integer")},
      {[] { Variant("99999999999").ToInt32(); }, Overflow("OleStr", "Integer")},
      {[] { Variant(1e300).ToInt64(); }, Overflow("Double", "Int64")},
      {[] { Variant::FromUInt64(~0ull).ToInt64(); }, Overflow("UInt64", "Int64")},
      {[] { Variant(1e300).ToCurrency(); }, Overflow("Double", "Currency")},
      {[] { Variant(300).AsType(varByte); }, Overflow("Integer", "Byte")},
      {[] { Variant(-1).AsType(varWord); }, Overflow("Integer", "Word")},
      {[] { Variant::Null().AsType(varInteger); }, Cast("Null", "Integer")},
  };
  for (const auto& c : cases) EXPECT_EQ(Raised(c.fn), c.raised);
  // Every one of them is an EVariantError to a handler that knows only the base class.
  EXPECT_THROW(Variant("abc").ToDouble(), EVariantError);
}

// VarToStr gives "" for Null, where ToString raises. VarIsClear is wider than VarIsEmpty, since it
// also accepts an object variant that holds no object, but neither Null nor empty text.
TEST(VariantTest, VarToStrAndTheNullTests) {
  EXPECT_EQ(VarToStr(Variant::Null()), "");
  EXPECT_EQ(VarToStr(Variant()), "");
  EXPECT_EQ(VarToStr(Variant(7)), "7");
  EXPECT_TRUE(VarIsNull(Variant::Null()));
  EXPECT_FALSE(VarIsNull(Variant()));
  EXPECT_TRUE(VarIsEmpty(Variant()));
  EXPECT_TRUE(VarIsClear(Variant()));
  EXPECT_TRUE(VarIsClear(Variant::FromDispatch(nullptr)));
  EXPECT_FALSE(VarIsClear(Variant::Null()));
  EXPECT_FALSE(VarIsClear(Variant("")));
}

// The type code is checked beside the value, because a result of the right value in the wrong type
// would pass a check by ToInt32 alone.
TEST(VariantTest, AsTypeConvertsBetweenTypes) {
  EXPECT_EQ(Variant("12").AsType(varSmallint).VarType(), varSmallint);
  EXPECT_EQ(Variant("12").AsType(varSmallint).ToInt32(), 12);
  EXPECT_EQ(Variant(12).AsType(varOleStr).ToString(), "12");
  EXPECT_EQ(Variant(1).AsType(varBoolean).ToString(), "True");
  EXPECT_EQ(Variant("1.25").AsType(varDecimal).ToString(), "1.25");
  // varVariant accepts the value as it is, so Null survives, while a request for varInteger
  // raises.
  EXPECT_EQ(Variant::Null().AsType(varVariant).VarType(), varNull);
  // Converting to varEmpty discards the 3 instead of raising.
  EXPECT_EQ(Variant(3).AsType(varEmpty).VarType(), varEmpty);
}

// Empty and Null equal themselves here but neither 0 nor "". Two Int64 values must be compared as
// integers, since 2^53 + 1 and 2^53 are the same double, and the largest UInt64 differs from -1
// despite identical bits. Text against a number is compared as a number, so " 12.0" equals 12;
// text against text is compared by its characters and letter case counts.
TEST(VariantTest, EqualityFollowsTheOriginalRules) {
  const struct {
    Variant a, b;
    bool equal;
  } cases[] = {
      {Variant(), Variant(), true},
      {Variant(), Variant(0), false},
      {Variant(), Variant(""), false},
      {Variant(), Variant::Null(), false},
      {Variant::Null(), Variant::Null(), true},
      {Variant::Null(), Variant(0), false},
      {Variant::Null(), Variant(""), false},
      {Variant(1), Variant(1.0), true},
      {Variant(1), Variant(int64_t{1}), true},
      {Variant::FromByte(255), Variant::FromSmallint(255), true},
      {Variant::FromUInt64(~0ull), Variant(int64_t{-1}), false},
      {Variant(int64_t{9007199254740993}), Variant(int64_t{9007199254740992}), false},
      {Variant(0.5), Variant::FromCurrency({5000}), true},
      {Variant::FromDecimal(Dec("1.50")), Variant::FromDecimal(Dec("1.5")), true},
      {Variant::FromDecimal(Dec("1.5")), Variant(1.5), true},
      {Variant::FromDecimal(Dec("2")), Variant(2), true},
      {Variant::FromDate(2), Variant(2), true},
      {Variant::FromDate(EncodeDate(2012, 12, 31)), Variant("31/12/2012"), true},
      {Variant("31/12/2012 00:00"), Variant::FromDate(EncodeDate(2012, 12, 31)), true},
      {Variant("abc"), Variant("abc"), true},
      {Variant("abc"), Variant("ABC"), false},
      {Variant("12"), Variant(12), true},
      {Variant(" 12.0"), Variant(12), true},
      {Variant(12.5), Variant("12.5"), true},
      {Variant(true), Variant(-1), true},
      {Variant(true), Variant(1), false},
      {Variant(true), Variant("true"), true},
      {Variant(false), Variant(true), false},
      {Variant::FromError(5), Variant::FromError(5), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << VarToStr(c.a) << " / " << VarToStr(c.b);
    // The swapped comparison catches a rule that depends on which type stands on the left.
    EXPECT_EQ(c.b == c.a, c.equal) << VarToStr(c.b) << " / " << VarToStr(c.a);
  }
  const std::string invalid = "EVariantInvalidOpError: Invalid variant operation";
  // Arrays and objects have no equality: the comparison raises, even against Empty, instead of
  // returning false.
  EXPECT_EQ(Raised([] { (void)(Variant::ArrayOf({1}) == Variant::ArrayOf({1})); }), invalid);
  EXPECT_EQ(Raised([] { (void)(Variant::ArrayOf({1}) == Variant()); }), invalid);
  EXPECT_EQ(Raised([] { (void)(Variant::FromDispatch(nullptr) == Variant(1)); }), invalid);
  // Unreadable text against a number raises a conversion error too, so a caller cannot rely on a
  // plain false.
  EXPECT_EQ(Raised([] { (void)(Variant("abc") == Variant(1)); }), Cast("OleStr", "Double"));
}

// Each pair holds the low and the high bound of one dimension, both inclusive, and negative bounds
// are allowed. Dimensions are numbered from 1.
TEST(VariantTest, ArraysOfOneTwoAndThreeDimensions) {
  Variant one = Variant::CreateArray({{1, 3}}, varVariant);
  Variant two = VarArrayCreate({{-2, 0}, {5, 6}}, varInteger);
  Variant three = VarArrayCreate({{0, 1}, {10, 12}, {-1, -1}}, varOleStr);
  EXPECT_EQ(VarArrayDimCount(one), 1);
  EXPECT_EQ(VarArrayDimCount(two), 2);
  EXPECT_EQ(VarArrayDimCount(three), 3);
  // The free function answers 0 for a value that is not an array, whereas the member ArrayDimCount
  // raises.
  EXPECT_EQ(VarArrayDimCount(Variant(1)), 0);
  EXPECT_EQ(VarArrayLowBound(two, 1), -2);
  EXPECT_EQ(VarArrayHighBound(two, 1), 0);
  EXPECT_EQ(VarArrayLowBound(two, 2), 5);
  EXPECT_EQ(VarArrayHighBound(two, 2), 6);
  EXPECT_EQ(three.ArrayLowBound(3), -1);
  // The dimensions hold 2, 3 and 1 elements, and their product is 6.
  EXPECT_EQ(three.ArrayElementCount(), 6u);

  // Fresh elements: Empty for variants, zero or "" for typed arrays.
  EXPECT_TRUE(one.GetElement({2}).IsEmpty());
  EXPECT_EQ(two.GetElement({-1, 6}).VarType(), varInteger);
  EXPECT_EQ(three.GetElement({1, 11, -1}).VarType(), varOleStr);

  one.PutElement({3}, Variant("x"));
  two.PutElement({-2, 5}, Variant("17"));  // converted to the element type
  // 4.5 becomes 4 in an Integer array, by the same half to even rounding as ToInt32.
  two.PutElement({0, 6}, Variant(4.5));
  three.PutElement({1, 12, -1}, Variant(8));
  EXPECT_EQ(one.GetElement({3}).ToString(), "x");
  EXPECT_EQ(two.GetElement({-2, 5}).VarType(), varInteger);
  EXPECT_EQ(two.GetElement({-2, 5}).ToInt32(), 17);
  EXPECT_EQ(two.GetElement({0, 6}).ToInt32(), 4);
  EXPECT_EQ(three.GetElement({1, 12, -1}).ToString(), "8");
  // Storage order: the first index varies fastest.
  EXPECT_EQ(two.GetElementAt(5).ToInt32(), 4);
  // Index {1, 12, -1} lies at (1 - 0) + 2 * (12 - 10) + 6 * 0 = 5. In the array above, {0, 6} lies
  // at (0 + 2) + 3 * (6 - 5) = 5.
  EXPECT_EQ(three.GetElementAt(5).ToString(), "8");

  // An element of a variant array can be an array in turn.
  one.PutElement({1}, Variant::ArrayOf({Variant("in")}));
  // Arrays made by ArrayOf start at index 0, unlike the outer one, which starts at 1.
  EXPECT_EQ(one.GetElement({1}).GetElement({0}).ToString(), "in");
}

// An index outside its range, a wrong number of indexes and a wrong dimension number share one
// error class. Creation tells bad bounds from a bad element type.
TEST(VariantTest, ArrayErrors) {
  // The lambdas capture this array by reference, so it has to outlive the table.
  Variant two = VarArrayCreate({{1, 2}, {1, 2}}, varVariant);
  const std::string bounds = "EVariantBadIndexError: Variant or safe array index out of bounds";
  const struct {
    std::function<void()> fn;
    std::string raised;
  } cases[] = {
      {[&] {
         two.GetElement({0, 1});
       },
       bounds},
      {[&] {
         two.GetElement({1, 3});
       },
       bounds},
      {[&] { two.GetElement({1}); }, bounds},
      {[&] {
         // Three indexes for two dimensions are refused, even though the first two are valid.
         two.PutElement({1, 2, 3}, 1);
       },
       bounds},
      {[&] { two.ArrayHighBound(3); }, bounds},
      {[&] { two.ArrayLowBound(0); }, bounds},
      {[] { Variant(1).GetElement({0}); }, "EVariantNotAnArrayError: Variant is not an array"},
      {[] { Variant().ArrayDimCount(); }, "EVariantNotAnArrayError: Variant is not an array"},
      {[] { VarArrayCreate({}, varVariant); },
       "EVariantArrayCreateError: Error creating variant or safe array"},
      {[] {
         // High is two below low. One below would be an empty dimension, which is allowed.
         VarArrayCreate({{3, 1}}, varVariant);
       },
       "EVariantArrayCreateError: Error creating variant or safe array"},
      {[] {
         VarArrayCreate({{0, 1}}, varNull);
       },
       "EVariantBadVarTypeError: Invalid variant type"},
      {[] {
         // varString is refused as an element type, although VarTypeAsText knows its name; text
         // arrays use varOleStr.
         VarArrayCreate({{0, 1}}, varString);
       },
       "EVariantBadVarTypeError: Invalid variant type"},
      {[] {
         // The array itself is valid here; the error comes from converting "x" to the element
         // type.
         VarArrayCreate({{0, 1}}, varInteger).PutElement({0}, Variant("x"));
       },
       Cast("OleStr", "Integer")},
  };
  for (const auto& c : cases) EXPECT_EQ(Raised(c.fn), c.raised);
  // An empty range (high = low - 1) is a valid array without elements.
  const Variant empty = VarArrayOf({});
  // VarArrayOf starts at 0, so without elements the high bound is -1.
  EXPECT_EQ(empty.ArrayHighBound(1), -1);
  EXPECT_EQ(empty.ArrayElementCount(), 0u);
}

// Bounds at the ends of the 32-bit range, in any order of dimensions: an array is refused when
// one dimension is reversed or holds more than MaxInt elements, even after an empty one.
TEST(VariantTest, ArrayBoundsAtTheEndsOfTheRange) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  using Bounds = std::vector<std::pair<int32_t, int32_t>>;
  // The limit is 2147483647 elements. {kMin, -1} holds 2147483648 and is refused, {kMin, -2} holds
  // one less and passes. 65536 * 32768 and 31 dimensions of 2 both reach 2^31 and are refused. Two
  // dimensions of MaxInt followed by an empty one are accepted, because the total is 0 and no
  // single dimension is too large.
  const struct {
    const char* name;
    Bounds bounds;
    int64_t count;  // -1: refused
  } cases[] = {
      {"lowest single", {{kMin, kMin}}, 1},
      {"highest single", {{kMax, kMax}}, 1},
      {"two from the lowest", {{kMin, kMin + 1}}, 2},
      {"empty at the top", {{kMax, kMax - 1}}, 0},
      {"whole range", {{kMin, kMax}}, -1},
      {"negative half", {{kMin, -1}}, -1},
      {"reversed ends", {{kMax, kMin}}, -1},
      {"empty, then MaxInt", {{0, -1}, {kMin, -2}}, 0},
      {"empty, then whole range", {{0, -1}, {kMin, kMax}}, -1},
      {"empty, then two whole ranges", {{0, -1}, {kMin, kMax}, {kMin, kMax}}, -1},
      {"whole range, then empty", {{kMin, kMax}, {0, -1}}, -1},
      {"empty, then reversed", {{0, -1}, {1, kMin}}, -1},
      {"product past MaxInt", {{0, 65535}, {0, 32767}}, -1},
      {"31 dimensions of 2", Bounds(31, {1, 2}), -1},
      {"64 dimensions of 1", Bounds(64, {kMin, kMin}), 1},
      {"two of MaxInt, then empty", {{0, kMax - 1}, {0, kMax - 1}, {0, -1}}, 0},
  };
  for (const auto& c : cases) {
    // Adds the row's name to each failure inside the loop, since the bounds alone would be hard to
    // recognise.
    SCOPED_TRACE(c.name);
    // ArrayCount is checked apart from creation, so a wrong count and a wrong refusal can be told
    // apart.
    EXPECT_EQ(Variant::ArrayCount(c.bounds), c.count);
    if (c.count < 0) {
      EXPECT_EQ(Raised([&] { VarArrayCreate(c.bounds, varInteger); }),
                "EVariantArrayCreateError: Error creating variant or safe array");
      continue;
    }
    const Variant a = VarArrayCreate(c.bounds, varInteger);
    EXPECT_EQ(a.ArrayElementCount(), static_cast<size_t>(c.count));
    // An empty array still has to report the bounds it was given.
    EXPECT_EQ(a.ArrayHighBound(a.ArrayDimCount()), c.bounds.back().second);
    std::vector<int32_t> lows;
    for (const auto& b : c.bounds) lows.push_back(b.first);
    // Without elements the low bounds point at nothing, and GetElement would raise.
    if (c.count > 0) {
      EXPECT_EQ(a.GetElement(lows).ToInt32(), 0);
    }
  }

  // Redim keeps to the same limits on the last dimension.
  const std::string refused = "EVariantArrayCreateError: Error creating variant or safe array";
  Variant low = VarArrayCreate({{kMin, kMin}}, varByte);
  // The new range would run from kMin to kMax, which is 2^32 elements. The next line checks that
  // the refused call left the array as it was.
  EXPECT_EQ(Raised([&] { low.ArrayRedim(kMax); }), refused);
  EXPECT_EQ(low.ArrayElementCount(), 1u);
  Variant high = VarArrayCreate({{kMax, kMax}}, varVariant);
  // A high bound of low - 1 empties the dimension without an error.
  high.ArrayRedim(kMax - 1);
  EXPECT_EQ(high.ArrayElementCount(), 0u);
  Variant wide = VarArrayCreate({{0, kMax - 1}, {0, kMax - 1}, {0, -1}}, varVariant);
  // One element in the last dimension would make the total MaxInt squared; until now the empty
  // dimension kept it at 0.
  EXPECT_EQ(Raised([&] { wide.ArrayRedim(0); }), refused);
  EXPECT_EQ(wide.ArrayHighBound(3), -1);
}

// Copies must behave as separate arrays whatever storage they share inside, both for lists of
// variants and for packed bytes.
TEST(VariantTest, ArraysAreCopiedByValue) {
  Variant a = VarArrayOf({1, "two", 3.0});
  Variant b = a;
  b.PutElement({1}, Variant("changed"));
  EXPECT_EQ(a.GetElement({1}).ToString(), "two");
  EXPECT_EQ(b.GetElement({1}).ToString(), "changed");

  // A copy held inside another array is independent as well.
  Variant outer = VarArrayOf({a});
  // Writes to `a` after it was stored in `outer`; the stored copy must still hold the old 1.
  a.PutElement({0}, Variant(100));
  EXPECT_EQ(outer.GetElement({0}).GetElement({0}).ToInt32(), 1);

  // The length is given because the text starts with a zero byte, which would end a plain C string
  // at once.
  Variant bytes = Variant::FromBytes(std::string("\x00\xff", 2));
  Variant copy = bytes;
  // 65 is the code of "A", so the number lands as that single byte.
  copy.PutElement({0}, Variant(65));
  EXPECT_EQ(bytes.ToBytes(), std::string("\x00\xff", 2));
  EXPECT_EQ(copy.ToBytes(), std::string("A\xff", 2));
  EXPECT_EQ(bytes.GetElement({1}).VarType(), varByte);
  EXPECT_EQ(bytes.GetElement({1}).ToInt32(), 255);
}

// Only the last dimension changes. The first index varies fastest, so the surviving elements keep
// their offsets: {2, 0} stays at 1 and {1, 1} stays at 2.
TEST(VariantTest, RedimKeepsTheRemainingElements) {
  Variant two = VarArrayCreate({{1, 2}, {0, 1}}, varInteger);
  two.PutElement({2, 0}, 20);
  two.PutElement({1, 1}, 11);
  two.ArrayRedim(3);
  EXPECT_EQ(two.ArrayHighBound(2), 3);
  EXPECT_EQ(two.GetElement({2, 0}).ToInt32(), 20);
  EXPECT_EQ(two.GetElement({1, 1}).ToInt32(), 11);
  // A cell added by the growth starts at zero, like one in a new array.
  EXPECT_EQ(two.GetElement({2, 3}).ToInt32(), 0);
  // One column of two rows remains, so {1, 1} is gone and {2, 0} survives.
  two.ArrayRedim(0);
  EXPECT_EQ(two.ArrayElementCount(), 2u);
  EXPECT_EQ(two.GetElement({2, 0}).ToInt32(), 20);

  Variant bytes = Variant::FromBytes("abc");
  // FromBytes starts at index 0, so a high bound of 0 leaves one byte.
  bytes.ArrayRedim(0);
  EXPECT_EQ(bytes.ToBytes(), "a");
}

// A reference reports its own type code, but conversions, comparisons and tests for Null look
// through to the target. It holds the address of the target, which therefore has to outlive it and
// its copies.
TEST(VariantTest, ByReferenceWritesThrough) {
  Variant target(5);
  Variant ref = Variant::ByRef(&target);
  EXPECT_TRUE(ref.IsByRef());
  EXPECT_EQ(ref.VarType(), varByRef | varVariant);
  EXPECT_EQ(ref.ToInt32(), 5);
  EXPECT_TRUE(ref == Variant(5));

  Variant copy = ref;  // a copy refers to the same variant
  // Deref gives the target itself, so the assignment replaces the value in `target` and `ref` sees
  // it too.
  copy.Deref() = Variant("new");
  EXPECT_EQ(target.ToString(), "new");
  EXPECT_EQ(ref.ToString(), "new");

  // The target is changed directly this time, which shows that the reference keeps no value of its
  // own.
  target = Variant::Null();
  EXPECT_TRUE(ref.IsNull());
  EXPECT_TRUE(VarIsNull(ref));

  // Array operations reach the referenced array.
  Variant array = VarArrayOf({1, 2});
  Variant array_ref = Variant::ByRef(&array);
  EXPECT_TRUE(array_ref.IsArray());
  array_ref.PutElement({1}, Variant("via ref"));
  EXPECT_EQ(array.GetElement({1}).ToString(), "via ref");

  // Arrays keep values, not references.
  Variant stored = VarArrayOf({ref});
  // `ref` still points to `target`, which was set to Null above, so Null is the value the array
  // took.
  EXPECT_EQ(stored.GetElement({0}).VarType(), varNull);
}

// A minimal automation object that tests how arguments travel: "Add" reads its first argument by
// value and writes the sum through its second, which has to be a reference for the caller to see
// it.
class Counter : public IDispatch {
 public:
  Variant Invoke(const std::string& name, std::vector<Variant>& args) override {
    if (name == "Add") {
      // args[0]: by value; args[1]: var parameter
      args[1].Deref() = Variant(args[1].ToInt32() + args[0].ToInt32());
      return Variant(true);
    }
    // An unknown name gives Empty here and does not raise.
    return Variant();
  }
};

TEST(VariantTest, DispatchValuesAndVarArguments) {
  auto counter = std::make_shared<Counter>();
  const Variant v = Variant::FromDispatch(counter);
  EXPECT_EQ(v.AsDispatch(), counter);
  // An object stored as Dispatch is available as Unknown without a conversion error.
  EXPECT_EQ(v.AsUnknown(), counter);
  Variant total(10);
  // `total` is passed by reference, so the 5 is added to the caller's own 10 even though the
  // vector holds its own variants.
  std::vector<Variant> args{Variant(5), Variant::ByRef(&total)};
  EXPECT_TRUE(v.AsDispatch()->Invoke("Add", args).ToBool());
  EXPECT_EQ(total.ToInt32(), 15);

  // An unknown reference answers for IDispatch only when its object is one.
  EXPECT_EQ(Variant::FromUnknown(counter).AsDispatch(), counter);
  // A bare IUnknown has no IDispatch side, so asking for one raises instead of giving a null
  // pointer.
  const Variant plain = Variant::FromUnknown(std::make_shared<IUnknown>());
  EXPECT_EQ(Raised([&] { plain.AsDispatch(); }), Cast("Unknown", "Dispatch"));
  // Empty and Null give a null pointer, whereas other values such as an Integer raise.
  EXPECT_EQ(Variant().AsDispatch(), nullptr);
  EXPECT_EQ(Variant::Null().AsUnknown(), nullptr);
}

// Replacing the value of one copy must not touch text that both may share.
TEST(VariantTest, CopiesAreCheapAndIndependent) {
  Variant a("text");
  Variant b = a;
  b = Variant(3);
  EXPECT_EQ(a.ToString(), "text");
  // Every array element is a whole Variant, so growth here multiplies; larger payloads belong in
  // the separate blocks.
  EXPECT_LE(sizeof(Variant), 32u);
}

// Covers assignments where source and destination are the same variant or one lies inside the
// other. Releasing the old value before the new one is secured would break them.
TEST(VariantTest, AssignmentKeepsWhatItReads) {
  // Texts on both sides of the length kept without an allocation, and with a zero inside.
  for (const std::string& text :
       {std::string(), std::string("S"), std::string("GRAVADO1"), std::string("GRAVADO12"),
        std::string("a\0b", 3), std::string(100, 'x')}) {
    Variant v(text);
    EXPECT_EQ(v.VarType(), varOleStr);
    EXPECT_EQ(v.ToString(), text);
    const Variant& same = v;
    // Goes through a const reference, so that the copy assignment meets its own object.
    v = same;
    EXPECT_EQ(v.ToString(), text);
    Variant moved(std::move(v));
    EXPECT_EQ(moved.ToString(), text);
    // `v` was moved from just above and must still accept a new value.
    v = moved;
    Variant& alias = moved;
    // A move onto itself has to keep the text, not leave the variant cleared.
    moved = std::move(alias);
    EXPECT_EQ(moved.ToString(), text);
    EXPECT_EQ(v.ToString(), text);
  }

  // An array assigned one of its own elements, by copy and by move.
  Variant a = VarArrayOf({Variant(std::string(40, 'y')), 2});
  // The new value comes out of the array that the assignment discards.
  a = a.GetElement({0});
  EXPECT_EQ(a.ToString(), std::string(40, 'y'));
  Variant outer = VarArrayOf({VarArrayOf({Variant("inner text, long enough"), 1}), 2});
  outer = outer.GetElement({0});
  EXPECT_EQ(outer.GetElement({0}).ToString(), "inner text, long enough");

  // Decimals keep their 96-bit mantissa, scale and sign.
  const Decimal big = Dec("-79228162514264337593543950335");
  EXPECT_TRUE(Variant::FromDecimal(big).ToDecimal() == big);
  EXPECT_EQ(Variant::FromDecimal(big).ToDecimal().ToString(), "-79228162514264337593543950335");
  // The other extreme: mantissa 1 with the largest scale, 28.
  EXPECT_EQ(Variant::FromDecimal(Dec("0.0000000000000000000000000001")).ToString(),
            "0.0000000000000000000000000001");
  EXPECT_EQ(Variant::FromDecimal(Dec("-0.5")).ToDouble(), -0.5);
}

// The refused rows leave `canonical` empty, and it is never read for them. The row ending in 15
// has 29 decimals and rounds up at the 28th. Mantissa 2^96 is refused, one less is accepted. An
// exponent is refused here, although Variant reads "1e3" as a Double.
TEST(DecimalTest, TextAndNumberConversions) {
  const struct {
    const char* text;
    bool ok;
    const char* canonical;
  } cases[] = {
      {"0", true, "0"},
      {"-0", true, "0"},
      {"+1.50", true, "1.5"},
      {" 12.345 ", true, "12.345"},
      {".5", true, "0.5"},
      {"5.", true, "5"},
      {"0.0000000000000000000000000001", true, "0.0000000000000000000000000001"},
      {"0.00000000000000000000000000015", true, "0.0000000000000000000000000002"},
      {"79228162514264337593543950335", true, "79228162514264337593543950335"},
      {"79228162514264337593543950336", false, ""},
      {"1.2.3", false, ""},
      {"1e5", false, ""},
      {"", false, ""},
      {"-", false, ""},
      {"abc", false, ""},
  };
  for (const auto& c : cases) {
    Decimal d;
    EXPECT_EQ(Decimal::TryParse(c.text, d), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(d.ToString(), c.canonical);
    }
  }
  EXPECT_EQ(Decimal::FromInt64(-42).ToString(), "-42");
  // The magnitude 2^63 fits the negative side alone, so this checks the limit in both directions
  // of the conversion.
  EXPECT_EQ(Decimal::FromInt64(INT64_MIN).ToInt64(), INT64_MIN);
  EXPECT_EQ(Decimal::FromDouble(1234.5678).ToString(), "1234.5678");
  // Twenty zeros have to be put back, because Decimal has no negative scale.
  EXPECT_EQ(Decimal::FromDouble(-1e20).ToString(), "-100000000000000000000");
  // Too small for 28 decimals, so it becomes zero without an error, while 1e40 further down
  // raises.
  EXPECT_EQ(Decimal::FromDouble(1e-30).ToString(), "0");
  EXPECT_DOUBLE_EQ(Dec("-3.25").ToDouble(), -3.25);
  EXPECT_EQ(Dec("2.5").ToInt64(), 2);
  EXPECT_EQ(Dec("3.5").ToInt64(), 4);
  // A valid Decimal, but far beyond what 64 bits hold.
  EXPECT_THROW(Dec("79228162514264337593543950335").ToInt64(), EOverflow);
  EXPECT_THROW(Decimal::FromDouble(1e40), EOverflow);
  EXPECT_EQ(Raised([] { Decimal::Parse("x"); }),
            "EConvertError: 'x' is not a valid floating point value");
  EXPECT_LT(Dec("-2").Compare(Dec("1")), 0);
  EXPECT_GT(Dec("1.0001").Compare(Dec("1")), 0);
  EXPECT_LT(Dec("-1.0001").Compare(Dec("-1")), 0);
  // The scales are 0 and 3 and the second text has a minus sign, yet both are the same zero.
  EXPECT_EQ(Dec("0").Compare(Dec("-0.000")), 0);
}

TEST(CurrencyTest, RoundingAndText) {
  EXPECT_EQ(Currency::FromDouble(0.00025).value, 2);  // 2.5 units, half to even
  // 3.5 units go up to the even 4, where the line above goes down to 2.
  EXPECT_EQ(Currency::FromDouble(0.00035).value, 4);
  EXPECT_EQ(Currency::FromDouble(-12.5).value, -125000);
  EXPECT_EQ(Currency::FromDouble(-12.5).ToString(), "-12.5");
  // The magnitude 9223372036854775808 splits into 922337203685477 and the remainder 5808; negating
  // it as a signed number would overflow.
  EXPECT_EQ(Currency{INT64_MIN}.ToString(), "-922337203685477.5808");
  EXPECT_DOUBLE_EQ(Currency{123456}.ToDouble(), 12.3456);
  EXPECT_THROW(Currency::FromDouble(1e300), EOverflow);
}

}  // namespace
}  // namespace kit
