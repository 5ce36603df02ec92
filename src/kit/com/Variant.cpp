#include "kit/com/Variant.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "kit/com/VariantInternal.h"
#include "kit/os/Clock.h"

namespace kit {

using namespace variant_detail;

namespace {

constexpr TVarType kRefVariant = varByRef | varVariant;

bool IsIntegral(TVarType t) {
  return VarTypeIsInteger(t) || t == varBoolean;
}

bool IsFloat(TVarType t) {
  return t == varSingle || t == varDouble || t == varDate;
}

bool IsNumeric(TVarType t) {
  return IsIntegral(t) || IsFloat(t) || t == varCurrency || t == varDecimal;
}

bool IsText(TVarType t) {
  return t == varOleStr || t == varString;
}

std::string HexType(TVarType t) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "$%04X", t);
  return buf;
}

}  // namespace

namespace variant_detail {

[[noreturn]] void RaiseCast(TVarType from, TVarType to) {
  throw EVariantTypeCastError("Could not convert variant of type (" + VarTypeAsText(from) +
                              ") into type (" + VarTypeAsText(to) + ")");
}

[[noreturn]] void RaiseOverflow(TVarType from, TVarType to) {
  throw EVariantOverflowError("Arithmetic overflow converting variant of type (" +
                              VarTypeAsText(from) + ") into type (" + VarTypeAsText(to) + ")");
}

[[noreturn]] void RaiseInvalidOp() {
  throw EVariantInvalidOpError("Invalid variant operation");
}

[[noreturn]] void RaiseBadIndex() {
  throw EVariantBadIndexError("Variant or safe array index out of bounds");
}

}  // namespace variant_detail

std::string VarTypeAsText(TVarType type) {
  static constexpr std::array<const char*, 22> kNames = {
      "Empty",    "Null",     "Smallint", "Integer",  "Single",  "Double",  "Currency", "Date",
      "OleStr",   "Dispatch", "Error",    "Boolean",  "Variant", "Unknown", "Decimal",  "$000F",
      "ShortInt", "Byte",     "Word",     "LongWord", "Int64",   "UInt64"};
  const TVarType base = type & varTypeMask;
  std::string text;
  if (base < kNames.size())
    text = kNames[base];
  else if (base == varString)
    text = "String";
  else
    text = HexType(base);
  if (type & varArray) text = "Array " + text;
  if (type & varByRef) text = "ByRef " + text;
  return text;
}

// Construction -----------------------------------------------------------------------------

Variant::Variant(bool v) : type_(varBoolean) {
  scalar_.i = v ? -1 : 0;
}
Variant::Variant(int32_t v) : type_(varInteger) {
  scalar_.i = v;
}
Variant::Variant(int64_t v) : type_(varInt64) {
  scalar_.i = v;
}
Variant::Variant(double v) : type_(varDouble) {
  scalar_.d = v;
}
Variant::Variant(long long v) : type_(varInt64) {
  scalar_.i = v;
}
Variant::Variant(uint32_t v) : type_(varLongWord) {
  scalar_.i = v;
}
Variant::Variant(unsigned long v) : type_(varUInt64) {
  scalar_.u = v;
}
Variant::Variant(unsigned long long v) : type_(varUInt64) {
  scalar_.u = v;
}
Variant::Variant(float v) : type_(varSingle) {
  scalar_.f = v;
}
Variant::Variant(const char* v) : type_(varOleStr) {
  SetText(v ? std::string_view(v) : std::string_view());
}
Variant::Variant(std::string_view v) : type_(varOleStr) {
  SetText(v);
}
Variant::Variant(std::string v) : type_(varOleStr) {
  SetText(v);
}

void Variant::SetText(std::string_view text) {
  if (text.size() <= sizeof scalar_.text) {
    rep_ = kShortText;
    aux_ = static_cast<uint8_t>(text.size());
    if (!text.empty()) std::memcpy(scalar_.text, text.data(), text.size());
    return;
  }
  void* memory = ::operator new(sizeof(TextBlock) + text.size());
  auto* block = new (memory) TextBlock;
  block->size = text.size();
  std::memcpy(block->Chars(), text.data(), text.size());
  rep_ = kShared;
  scalar_.payload = block;
}

void Variant::Free(Payload* p, TVarType type) {
  if (type & varArray) {
    delete static_cast<ArrayBlock*>(p);
  } else if (type == varDispatch || type == varUnknown) {
    delete static_cast<InterfaceBlock*>(p);
  } else if (type == varDecimal) {
    delete static_cast<DecimalBlock*>(p);
  } else {
    auto* block = static_cast<TextBlock*>(p);
    block->~TextBlock();
    ::operator delete(block);
  }
}

Variant Variant::Null() {
  return Variant(varNull, Scalar{0});
}

Variant Variant::FromShortInt(int8_t v) {
  return Variant(varShortInt, Scalar{v});
}
Variant Variant::FromByte(uint8_t v) {
  return Variant(varByte, Scalar{v});
}
Variant Variant::FromSmallint(int16_t v) {
  return Variant(varSmallint, Scalar{v});
}
Variant Variant::FromWord(uint16_t v) {
  return Variant(varWord, Scalar{v});
}
Variant Variant::FromLongWord(uint32_t v) {
  return Variant(varLongWord, Scalar{v});
}
Variant Variant::FromCurrency(Currency v) {
  return Variant(varCurrency, Scalar{v.value});
}
Variant Variant::FromError(int32_t scode) {
  return Variant(varError, Scalar{scode});
}

Variant Variant::FromUInt64(uint64_t v) {
  Scalar s{0};
  s.u = v;
  return Variant(varUInt64, s);
}

Variant Variant::FromSingle(float v) {
  Scalar s{0};
  s.f = v;
  return Variant(varSingle, s);
}

Variant Variant::FromDate(TDateTime v) {
  Scalar s{0};
  s.d = v;
  return Variant(varDate, s);
}

Variant Variant::FromDecimal(const Decimal& v) {
  Variant r(varDecimal, Scalar{0});
  if ((v.mantissa >> 96) != 0 || v.scale > 0x7F) {
    auto* block = new DecimalBlock;
    block->value = v;
    r.rep_ = kShared;
    r.scalar_.payload = block;
    return r;
  }
  r.rep_ = kInlineDecimal;
  r.scalar_.u = static_cast<uint64_t>(v.mantissa);
  r.hi_ = static_cast<uint32_t>(v.mantissa >> 64);
  r.aux_ = static_cast<uint8_t>(v.scale | (v.negative ? 0x80 : 0));
  return r;
}

Variant Variant::FromDispatch(std::shared_ptr<IDispatch> v) {
  Variant r(varDispatch, Scalar{0});
  auto* block = new InterfaceBlock;
  block->object = std::move(v);
  r.rep_ = kShared;
  r.scalar_.payload = block;
  return r;
}

Variant Variant::FromUnknown(std::shared_ptr<IUnknown> v) {
  Variant r(varUnknown, Scalar{0});
  auto* block = new InterfaceBlock;
  block->object = std::move(v);
  r.rep_ = kShared;
  r.scalar_.payload = block;
  return r;
}

Variant Variant::ByRef(Variant* target) {
  if (target == nullptr) throw EVariantInvalidArgError("Invalid argument");
  Scalar s{0};
  s.ref = target;
  return Variant(kRefVariant, s);
}

// Conversions ------------------------------------------------------------------------------

int64_t Variant::ToInt64() const {
  const Variant& v = Deref();
  const TVarType t = v.type_;
  if (t == varEmpty) return 0;
  if (t == varUInt64) {
    if (v.scalar_.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      RaiseOverflow(t, varInt64);
    return static_cast<int64_t>(v.scalar_.u);
  }
  if (IsIntegral(t)) return v.scalar_.i;
  bool ok = true;
  int64_t r = 0;
  if (IsFloat(t)) {
    r = RoundHalfEven(t == varSingle ? v.scalar_.f : v.scalar_.d, ok);
  } else if (t == varCurrency) {
    // Integer arithmetic stays exact over the whole currency range.
    const int64_t q = v.scalar_.i / 10000, rem = v.scalar_.i % 10000;
    r = q + (rem > 5000 || (rem == 5000 && (q & 1)) ? 1 : 0) -
        (rem < -5000 || (rem == -5000 && (q & 1)) ? 1 : 0);
  } else if (t == varDecimal) {
    try {
      return v.DecimalValue().ToInt64();
    } catch (const EOverflow&) {
      RaiseOverflow(t, varInt64);
    }
  } else if (IsText(t)) {
    if (TryTextToInt64(v.Text(), r)) return r;
    double d;
    if (!TryTextToDouble(v.Text(), d)) RaiseCast(t, varInt64);
    r = RoundHalfEven(d, ok);
  } else {
    RaiseCast(t, varInt64);
  }
  if (!ok) RaiseOverflow(t, varInt64);
  return r;
}

int32_t Variant::ToInt32() const {
  const Variant& v = Deref();
  int64_t r;
  try {
    r = v.ToInt64();
  } catch (const EVariantTypeCastError&) {
    RaiseCast(v.type_, varInteger);
  } catch (const EVariantOverflowError&) {
    RaiseOverflow(v.type_, varInteger);
  }
  if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max())
    RaiseOverflow(v.type_, varInteger);
  return static_cast<int32_t>(r);
}

double Variant::ToDouble() const {
  const Variant& v = Deref();
  const TVarType t = v.type_;
  switch (t) {
    case varEmpty:
      return 0;
    case varSingle:
      return v.scalar_.f;
    case varDouble:
    case varDate:
      return v.scalar_.d;
    case varCurrency:
      return static_cast<double>(v.scalar_.i) / 10000.0;
    case varUInt64:
      return static_cast<double>(v.scalar_.u);
    case varDecimal:
      return v.DecimalValue().ToDouble();
    default:
      break;
  }
  if (IsIntegral(t)) return static_cast<double>(v.scalar_.i);
  double d;
  if (IsText(t) && TryTextToDouble(v.Text(), d)) return d;
  RaiseCast(t, varDouble);
}

bool Variant::ToBool() const {
  const Variant& v = Deref();
  const TVarType t = v.type_;
  if (t == varEmpty) return false;
  if (IsText(t)) {
    const std::string_view s = TrimBlanks(v.Text());
    auto same = [&](std::string_view word) {
      if (s.size() != word.size()) return false;
      for (size_t i = 0; i < s.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != word[i]) return false;
      return true;
    };
    if (same("true")) return true;
    if (same("false")) return false;
    double d;
    if (TryTextToDouble(s, d)) return d != 0;
    RaiseCast(t, varBoolean);
  }
  if (t == varDecimal) return v.DecimalValue().mantissa != 0;
  if (t == varCurrency) return v.scalar_.i != 0;
  if (IsNumeric(t)) return v.ToDouble() != 0;
  RaiseCast(t, varBoolean);
}

Currency Variant::ToCurrency() const {
  const Variant& v = Deref();
  const TVarType t = v.type_;
  if (t == varCurrency) return Currency{v.scalar_.i};
  if (t == varEmpty) return Currency{};
  constexpr int64_t kMaxUnits = std::numeric_limits<int64_t>::max() / 10000;
  if (IsIntegral(t)) {
    const int64_t i = v.ToInt64();
    if (i > kMaxUnits || i < -kMaxUnits) RaiseOverflow(t, varCurrency);
    return Currency{i * 10000};
  }
  Decimal dec;
  if (t == varDecimal || (IsText(t) && Decimal::TryParse(v.Text(), dec))) {
    if (t == varDecimal) dec = v.DecimalValue();
    // Exact: move the point four places and round half to even.
    Decimal scaled = dec;
    if (scaled.scale >= 4) {
      scaled.scale = static_cast<uint8_t>(scaled.scale - 4);
    } else {
      for (int i = scaled.scale; i < 4; ++i) scaled.mantissa *= 10;
      scaled.scale = 0;
    }
    try {
      return Currency{scaled.ToInt64()};
    } catch (const EOverflow&) {
      RaiseOverflow(t, varCurrency);
    }
  }
  if (!IsNumeric(t) && !IsText(t)) RaiseCast(t, varCurrency);
  try {
    return Currency::FromDouble(v.ToDouble());
  } catch (const EVariantTypeCastError&) {
    RaiseCast(t, varCurrency);
  } catch (const EOverflow&) {
    RaiseOverflow(t, varCurrency);
  }
}

TDateTime Variant::ToDate() const {
  const Variant& v = Deref();
  const TVarType t = v.type_;
  if (IsText(t)) {
    TDateTime d;
    if (TryStrToDateTime(v.Text(), d)) return d;
    RaiseCast(t, varDate);
  }
  if (t == varEmpty || IsNumeric(t)) return v.ToDouble();
  RaiseCast(t, varDate);
}

Decimal Variant::ToDecimal() const {
  const Variant& v = Deref();
  const TVarType t = v.type_;
  if (t == varDecimal) return v.DecimalValue();
  if (t == varEmpty) return Decimal{};
  if (t == varUInt64) {
    Decimal d;
    d.mantissa = v.scalar_.u;
    return d;
  }
  if (IsIntegral(t)) return Decimal::FromInt64(v.scalar_.i);
  if (t == varCurrency) {
    Decimal d = Decimal::FromInt64(v.scalar_.i);
    d.scale = 4;
    return d;
  }
  Decimal d;
  if (IsText(t) && Decimal::TryParse(v.Text(), d)) return d;
  if (!IsFloat(t)) RaiseCast(t, varDecimal);
  try {
    return Decimal::FromDouble(v.ToDouble());
  } catch (const EOverflow&) {
    RaiseOverflow(t, varDecimal);
  }
}

std::string Variant::ToString() const {
  const Variant& v = Deref();
  const TVarType t = v.type_;
  switch (t) {
    case varEmpty:
      return "";
    case varOleStr:
    case varString:
      return std::string(v.Text());
    case varBoolean:
      return v.scalar_.i ? "True" : "False";
    case varSingle:
      return FloatToStrGeneral(v.scalar_.f, 7);
    case varDouble:
      return FloatToStrGeneral(v.scalar_.d, 15);
    case varCurrency:
      return Currency{v.scalar_.i}.ToString();
    case varDate:
      return DateTimeToStr(v.scalar_.d);
    case varDecimal:
      return v.DecimalValue().ToString();
    case varUInt64:
      return std::to_string(v.scalar_.u);
    default:
      break;
  }
  if (IsIntegral(t)) return std::to_string(v.scalar_.i);
  RaiseCast(t, varOleStr);
}

std::shared_ptr<IUnknown> Variant::AsUnknown() const {
  const Variant& v = Deref();
  if (v.type_ == varEmpty || v.type_ == varNull) return nullptr;
  if (v.type_ != varDispatch && v.type_ != varUnknown) RaiseCast(v.type_, varUnknown);
  return v.Interface();
}

std::shared_ptr<IDispatch> Variant::AsDispatch() const {
  const Variant& v = Deref();
  if (v.type_ == varEmpty || v.type_ == varNull) return nullptr;
  if (v.type_ != varDispatch && v.type_ != varUnknown) RaiseCast(v.type_, varDispatch);
  if (!v.Interface()) return nullptr;
  // An unknown reference answers for IDispatch only when its object is one.
  auto d = std::dynamic_pointer_cast<IDispatch>(v.Interface());
  if (!d) RaiseCast(v.type_, varDispatch);
  return d;
}

int32_t Variant::ErrorCode() const {
  const Variant& v = Deref();
  if (v.type_ != varError) RaiseCast(v.type_, varError);
  return static_cast<int32_t>(v.scalar_.i);
}

namespace {

template <typename T>
Variant Ranged(const Variant& v, TVarType to, Variant (*make)(T)) {
  const int64_t i = v.ToInt64();
  if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
      i > static_cast<int64_t>(std::numeric_limits<T>::max()))
    RaiseOverflow(v.Deref().VarType(), to);
  return make(static_cast<T>(i));
}

}  // namespace

Variant Variant::AsType(TVarType type) const {
  const Variant& v = Deref();
  const TVarType from = v.type_;
  if (type == varVariant || type == from) return v;
  if (from == varNull) {
    if (type == varEmpty) return Variant();
    RaiseCast(from, type);
  }
  try {
    switch (type) {
      case varEmpty:
        return Variant();
      case varNull:
        return Null();
      case varSmallint:
        return Ranged<int16_t>(v, type, &FromSmallint);
      case varInteger:
        return Variant(v.ToInt32());
      case varShortInt:
        return Ranged<int8_t>(v, type, &FromShortInt);
      case varByte:
        return Ranged<uint8_t>(v, type, &FromByte);
      case varWord:
        return Ranged<uint16_t>(v, type, &FromWord);
      case varLongWord:
        return Ranged<uint32_t>(v, type, &FromLongWord);
      case varInt64:
        return Variant(v.ToInt64());
      case varUInt64: {
        if (from == varUInt64) return v;
        const int64_t i = v.ToInt64();
        if (i < 0) RaiseOverflow(from, type);
        return FromUInt64(static_cast<uint64_t>(i));
      }
      case varSingle:
        return FromSingle(static_cast<float>(v.ToDouble()));
      case varDouble:
        return Variant(v.ToDouble());
      case varCurrency:
        return FromCurrency(v.ToCurrency());
      case varDate:
        return FromDate(v.ToDate());
      case varOleStr:
      case varString:
        return Variant(v.ToString());
      case varBoolean:
        return Variant(v.ToBool());
      case varDecimal:
        return FromDecimal(v.ToDecimal());
      case varDispatch:
        return FromDispatch(v.AsDispatch());
      case varUnknown:
        return FromUnknown(v.AsUnknown());
      default:
        break;
    }
  } catch (const EVariantTypeCastError&) {
    RaiseCast(from, type);
  } catch (const EVariantOverflowError&) {
    RaiseOverflow(from, type);
  }
  RaiseCast(from, type);
}

// Comparison -------------------------------------------------------------------------------

namespace {

bool NumbersEqual(const Variant& a, const Variant& b) {
  const TVarType ta = a.VarType(), tb = b.VarType();
  if (IsIntegral(ta) && IsIntegral(tb)) {
    auto wide = [](const Variant& v) -> __int128 {
      return v.VarType() == varUInt64 ? static_cast<__int128>(v.ToDecimal().mantissa)
                                      : static_cast<__int128>(v.ToInt64());
    };
    return wide(a) == wide(b);
  }
  const bool exact_a = !IsFloat(ta), exact_b = !IsFloat(tb);
  if (exact_a && exact_b) return a.ToDecimal() == b.ToDecimal();
  return a.ToDouble() == b.ToDouble();
}

}  // namespace

bool operator==(const Variant& left, const Variant& right) {
  const Variant& a = left.Deref();
  const Variant& b = right.Deref();
  const TVarType ta = a.VarType(), tb = b.VarType();
  if ((ta | tb) & varArray) RaiseInvalidOp();
  if (ta == varEmpty || tb == varEmpty) return ta == tb;
  if (ta == varNull || tb == varNull) return ta == tb;
  if (IsText(ta) && IsText(tb)) return a.ToString() == b.ToString();
  if (ta == varError && tb == varError) return a.ErrorCode() == b.ErrorCode();
  if (ta == varBoolean && IsText(tb)) return a.ToBool() == b.ToBool();
  if (tb == varBoolean && IsText(ta)) return a.ToBool() == b.ToBool();
  // Text against a date is read as a date, against any other number as a number.
  if (IsText(ta) && tb == varDate) return a.ToDate() == b.ToDate();
  if (IsText(tb) && ta == varDate) return a.ToDate() == b.ToDate();
  if (IsText(ta) && IsNumeric(tb)) return Variant(a.ToDouble()) == b;
  if (IsText(tb) && IsNumeric(ta)) return a == Variant(b.ToDouble());
  if (IsNumeric(ta) && IsNumeric(tb)) return NumbersEqual(a, b);
  RaiseInvalidOp();
}

// Free functions ---------------------------------------------------------------------------

std::string VarToStr(const Variant& v) {
  return v.IsNull() ? std::string() : v.ToString();
}

bool VarIsClear(const Variant& v) {
  const Variant& d = v.Deref();
  if (d.VarType() == varEmpty) return true;
  if (d.VarType() == varDispatch || d.VarType() == varUnknown) return d.AsUnknown() == nullptr;
  return false;
}

}  // namespace kit
