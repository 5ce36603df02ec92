#include "kit/remote/VariantStream.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "kit/com/Dispatch.h"
#include "kit/remote/DataBlock.h"

namespace kit::remote {
namespace {

class Links : public ObjectLinks {
 public:
  int32_t StoreObject(std::shared_ptr<IDispatch> object) override {
    stored.push_back(std::move(object));
    return static_cast<int32_t>(stored.size()) + 100;
  }
  std::shared_ptr<IDispatch> RemoteObject(int32_t index) override {
    last_index = index;
    return std::make_shared<DispatchObject>();
  }
  std::vector<std::shared_ptr<IDispatch>> stored;
  int32_t last_index = 0;
};

Variant RoundTrip(const Variant& v, Links* links = nullptr) {
  std::string data;
  VariantWriter(data, DispatchCodec::NilOnly(), links).WriteVariant(v);
  VariantReader in(data, DispatchCodec::NilOnly(), links);
  Variant back = in.ReadVariant();
  EXPECT_TRUE(in.AtEnd());
  return back;
}

TEST(VariantStream, EveryScalarTypeComesBackWithItsTypeAndValue) {
  Decimal dec;
  Decimal::TryParse("-12345678901234567890.123", dec);
  const Variant values[] = {
      Variant(),
      Variant::Null(),
      Variant::FromSmallint(-300),
      Variant(int32_t{-70000}),
      Variant::FromSingle(1.5f),
      Variant(3.25),
      Variant::FromCurrency(Currency{123456789}),
      Variant::FromDate(41274.5),
      Variant(std::string("año ñandú \xE2\x82\xAC")),
      Variant(std::string()),
      Variant::FromError(static_cast<int32_t>(0x80020004u)),
      Variant(true),
      Variant(false),
      Variant::FromDecimal(dec),
      Variant::FromShortInt(-5),
      Variant::FromByte(250),
      Variant::FromWord(65000),
      Variant::FromLongWord(4000000000u),
      Variant(int64_t{-9000000000000LL}),
      Variant::FromUInt64(18000000000000000000ull),
  };
  for (const Variant& v : values) {
    SCOPED_TRACE(VarTypeAsText(v.VarType()));
    Variant back = RoundTrip(v);
    EXPECT_EQ(back.VarType(), v.VarType());
    if (v.VarType() == varError)
      EXPECT_EQ(back.ErrorCode(), v.ErrorCode());
    else
      EXPECT_TRUE(back == v);
  }
}

TEST(VariantStream, ArraysKeepBoundsAndCarryVariantsElementByElement) {
  Variant numbers = Variant::CreateArray({{-1, 1}, {2, 3}}, varDouble);
  for (size_t i = 0; i < numbers.ArrayElementCount(); ++i)
    numbers.PutElementAt(i, Variant(static_cast<double>(i) / 2));
  Variant back = RoundTrip(numbers);
  EXPECT_EQ(back.VarType(), varArray | varDouble);
  EXPECT_EQ(back.ArrayLowBound(1), -1);
  EXPECT_EQ(back.ArrayHighBound(2), 3);
  EXPECT_EQ(back.GetElement({1, 3}).ToDouble(), 2.5);

  Variant mixed = VarArrayOf(
      {Variant("x"), Variant(7), VarArrayOf({Variant::Null()}), Variant::FromDispatch(nullptr)});
  back = RoundTrip(mixed);
  EXPECT_EQ(back.GetElementAt(0).ToString(), "x");
  EXPECT_EQ(back.GetElementAt(1).ToInt32(), 7);
  EXPECT_TRUE(back.GetElementAt(2).GetElementAt(0).IsNull());
  EXPECT_EQ(back.GetElementAt(3).VarType(), varDispatch);
  EXPECT_EQ(back.GetElementAt(3).AsDispatch(), nullptr);

  EXPECT_EQ(RoundTrip(Variant::FromBytes(std::string("\0\1\2", 3))).ToBytes(),
            std::string("\0\1\2", 3));
}

TEST(VariantStream, DispatchTravelsAsNilMarkerOrBrokerIndex) {
  std::string data;
  VariantWriter(data, DispatchCodec::NilOnly(), nullptr)
      .WriteVariant(Variant::FromDispatch(nullptr));
  EXPECT_EQ(data, std::string("\x09\0\0\0\x14\0\0\0", 8) + "NIL_Mirel_Recordset:");

  Links links;
  data.clear();
  VariantWriter(data, DispatchCodec::NilOnly(), &links)
      .WriteVariant(Variant::FromDispatch(std::make_shared<DispatchObject>()));
  EXPECT_EQ(data, std::string("\x09\0\0\0\x04\0\0\0\x65\0\0\0", 12));
  ASSERT_EQ(links.stored.size(), 1u);
  VariantReader(data, DispatchCodec::NilOnly(), &links).ReadVariant();
  EXPECT_EQ(links.last_index, 101);
}

TEST(VariantStream, RefusesByReferenceAndUnknownTypesWithTheTypeWord) {
  Variant target(1);
  struct Case {
    std::string data;
    const char* message;
  } cases[] = {
      {std::string("\x0C\x40\0\0", 4), "Unsupported variant type: 400C"},
      {std::string("\x0C\0\0\0", 4), "Unsupported variant type: 000C"},
      {std::string("\x48\0\0\0", 4), "Unsupported variant type: 0048"},
      {std::string("\x08\0\0\0\xFF\0\0\0ab", 10), "Unexpected end of data"},
      {std::string("\x0C\x20\0\0\x01\0\0\0\0\0\0\0\xF0\xFF\xFF\x7F", 16), "Unexpected end of data"},
  };
  for (const auto& c : cases) {
    VariantReader in(c.data, DispatchCodec::NilOnly(), nullptr);
    try {
      in.ReadVariant();
      FAIL() << c.message;
    } catch (const EInterpreterError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  std::string out;
  try {
    VariantWriter(out, DispatchCodec::NilOnly(), nullptr).WriteVariant(Variant::ByRef(&target));
    FAIL();
  } catch (const EInterpreterError& e) {
    EXPECT_EQ(e.Message(), "Unsupported variant type: 400C");
  }
}

// Array bounds come from the peer: each dimension and the total are checked before anything is
// allocated, whatever the dimensions before held.
TEST(VariantStream, ArrayBoundsAreCheckedInEveryDimension) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  using Bounds = std::vector<std::pair<int32_t, int32_t>>;
  const auto stream = [](const Bounds& bounds, int32_t elements) {
    std::string data;
    VariantWriter out(data, DispatchCodec::NilOnly(), nullptr);
    out.WriteInteger(varArray | varInteger);
    out.WriteInteger(static_cast<int32_t>(bounds.size()));
    for (const auto& [low, high] : bounds) out.WriteInteger(low), out.WriteInteger(high);
    for (int32_t i = 0; i < elements; ++i) out.WriteInteger(i + 7);
    return data;
  };
  const struct {
    const char* name;
    Bounds bounds;
    int32_t elements;
    const char* refused;  // nullptr: read
  } cases[] = {
      {"empty, then two whole ranges", {{0, -1}, {kMin, kMax}, {kMin, kMax}}, 0, "Array too large"},
      {"empty, then whole range", {{0, -1}, {kMin, kMax}}, 0, "Array too large"},
      {"whole range, then empty", {{kMin, kMax}, {0, -1}}, 0, "Array too large"},
      {"empty, then 2^31", {{0, -1}, {kMin, -1}}, 0, "Array too large"},
      {"product past MaxInt", {{0, 65535}, {0, 32767}}, 0, "Array too large"},
      {"empty, then reversed", {{0, -1}, {kMax, kMin}}, 0, "Invalid array bounds"},
      {"reversed by two", {{5, 3}}, 0, "Invalid array bounds"},
      {"more than was sent", {{kMin, kMin + 2}}, 2, "Unexpected end of data"},
      {"empty, then MaxInt", {{0, -1}, {kMin, -2}}, 0, nullptr},
      {"empty at the top", {{kMax, kMax - 1}}, 0, nullptr},
      {"lowest and highest", {{kMin, kMin + 1}, {kMax, kMax}}, 2, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = stream(c.bounds, c.elements);
    VariantReader in(data, DispatchCodec::NilOnly(), nullptr);
    if (c.refused) {
      try {
        in.ReadVariant();
        ADD_FAILURE() << "read";
      } catch (const EInterpreterError& e) {
        EXPECT_EQ(e.Message(), c.refused);
      }
      continue;
    }
    const Variant back = in.ReadVariant();
    EXPECT_TRUE(in.AtEnd());
    ASSERT_EQ(back.ArrayDimCount(), static_cast<int>(c.bounds.size()));
    for (int d = 1; d <= back.ArrayDimCount(); ++d) {
      EXPECT_EQ(back.ArrayLowBound(d), c.bounds[d - 1].first);
      EXPECT_EQ(back.ArrayHighBound(d), c.bounds[d - 1].second);
    }
    ASSERT_EQ(back.ArrayElementCount(), static_cast<size_t>(c.elements));
    if (c.elements) {
      EXPECT_EQ(back.GetElement({kMin + 1, kMax}).ToInt32(), 8);
    }
  }
  // The bytes a peer sent once, as they came.
  const std::string seen(
      "\x03\x20\0\0\x03\0\0\0\0\0\0\0\xff\xff\xff\xff"
      "\0\0\0\x80\xff\xff\xff\x7f\0\0\0\x80\xff\xff\xff\x7f",
      32);
  EXPECT_EQ(seen, stream(cases[0].bounds, 0));
}

// What a value costs once read is charged before it is made: a stream that would expand past
// its budget is refused, whatever it holds; one that costs about its size is read.
TEST(VariantStream, ReadsWithinItsBudgetWhateverTheStreamHolds) {
  auto encoded = [](const Variant& v) {
    std::string data;
    VariantWriter(data, DispatchCodec::NilOnly(), nullptr).WriteVariant(v);
    return data;
  };
  // Each above DecodeBudget::kMinimumInput.
  std::vector<Variant> empties(400000), nested;
  for (int i = 0; i < 80000; ++i) nested.push_back(Variant::ArrayOf({Variant()}));
  std::vector<Variant> numbers(200000, Variant(1.5));
  struct Case {
    const char* name;
    std::string data;
    bool fits;
  };
  const Case cases[] = {
      {"Empty elements", encoded(Variant::ArrayOf(empties)), false},
      {"arrays of one element", encoded(Variant::ArrayOf(nested)), false},
      {"typed numbers", encoded(Variant::CreateArray({{0, 399999}}, varInteger)), false},
      {"doubles as variants", encoded(Variant::ArrayOf(numbers)), true},
      {"bytes", encoded(Variant::FromBytes(std::string(1500000, 'b'))), true},
      {"a long text", encoded(Variant(std::string(1500000, 't'))), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream held, and the values read from it: four times its size in all.
    DecodeBudget budget = DecodeBudget::For(c.data.size());
    budget.Charge(c.data.size());
    VariantReader in(c.data, DispatchCodec::NilOnly(), nullptr, budget);
    if (c.fits) {
      EXPECT_NO_THROW(in.ReadVariant());
      EXPECT_TRUE(in.AtEnd());
    } else {
      EXPECT_THROW(in.ReadVariant(), EDecodeBudget);
    }
  }
}

TEST(VariantStream, ReadTextRefusesAnythingButAShortText) {
  for (const Variant& v : {Variant(std::string(300, 'n')), Variant(7), Variant::ArrayOf({})}) {
    std::string data;
    VariantWriter(data, DispatchCodec::NilOnly(), nullptr).WriteVariant(v);
    VariantReader in(data, DispatchCodec::NilOnly(), nullptr);
    EXPECT_THROW(in.ReadText(256), EInterpreterError);
  }
}

TEST(DataBlock, FramesCarrySignatureAndSizeAndRejectDamage) {
  const std::string frame = EncodeBlock({CallSig | asInvoke, "abc"});
  EXPECT_EQ(frame.size(), kBlockHeaderSize + 3);
  DataBlock back = DecodeBlock(frame);
  EXPECT_EQ(back.Action(), asInvoke);
  EXPECT_EQ(back.Data, "abc");
  EXPECT_THROW(DecodeBlock(frame.substr(0, 9)), EInterpreterError);
  EXPECT_THROW(DecodeBlock(frame + "x"), EInterpreterError);
  EXPECT_THROW(DecodeBlock(std::string("\x01\x02\0\0\0\0\0\0", 8)), EInterpreterError);
  EXPECT_THROW(DecodeBlock(frame, 2), EInterpreterError);
}

}  // namespace
}  // namespace kit::remote
