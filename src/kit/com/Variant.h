// The OLE variant: a tagged value with the type codes, conversions, errors and comparison rules
// of the original variant unit, variant arrays of any number of dimensions, and by-reference
// values. Scalars, short strings and decimals are held inline; longer strings and interfaces are
// shared (immutable or reference-counted); arrays are shared until written (copy-on-write), so
// assigning a variant array copies it by value as the original does.
//
// Texts are UTF-8. Numbers are written and read with "." as the decimal separator (the es-AR
// original would use ","; text that travels between our programs stays unambiguous this way):
// doubles with 15 significant digits and singles with 7, as the run-time library's general
// float format. True is -1 as a number, as in OLE.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define KIT_VARIANT_SINGLE_THREADED_HINT 1
#endif

#include "kit/sys/DateUtils.h"
#include "kit/sys/Exceptions.h"

namespace kit {

using TVarType = uint16_t;

constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;
constexpr TVarType varInteger = 0x0003;
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;
constexpr TVarType varDate = 0x0007;
constexpr TVarType varOleStr = 0x0008;
constexpr TVarType varDispatch = 0x0009;
constexpr TVarType varError = 0x000A;
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varVariant = 0x000C;
constexpr TVarType varUnknown = 0x000D;
constexpr TVarType varDecimal = 0x000E;
constexpr TVarType varShortInt = 0x0010;
constexpr TVarType varByte = 0x0011;
constexpr TVarType varWord = 0x0012;
constexpr TVarType varLongWord = 0x0013;
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varUInt64 = 0x0015;
constexpr TVarType varString = 0x0100;
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;
constexpr TVarType varByRef = 0x4000;

// The whole-number types (varBoolean is not one): the one test the conversions and the
// providers' parameter binding share.
constexpr bool VarTypeIsInteger(TVarType t) {
  switch (t) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
      return true;
    default:
      return false;
  }
}

// The run-time library's variant exceptions, all below EVariantError.
KIT_DECLARE_EXCEPTION(EVariantInvalidOpError, EVariantError)
KIT_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError)
KIT_DECLARE_EXCEPTION(EVariantOverflowError, EVariantError)
KIT_DECLARE_EXCEPTION(EVariantInvalidArgError, EVariantError)
KIT_DECLARE_EXCEPTION(EVariantBadVarTypeError, EVariantError)
KIT_DECLARE_EXCEPTION(EVariantBadIndexError, EVariantError)
KIT_DECLARE_EXCEPTION(EVariantNotAnArrayError, EVariantError)
KIT_DECLARE_EXCEPTION(EVariantArrayCreateError, EVariantError)

// Fixed-point money: value / 10000.
struct Currency {
  int64_t value = 0;

  // Rounds half to even at the fourth decimal; raises EOverflow out of range.
  static Currency FromDouble(double d);
  double ToDouble() const { return static_cast<double>(value) / 10000.0; }
  // Shortest form: "12.5", "-3", "0.0001".
  std::string ToString() const;
  friend bool operator==(Currency, Currency) = default;
  friend auto operator<=>(Currency, Currency) = default;
};

// The OLE decimal: a 96-bit unsigned integer `mantissa`, a power-of-ten `scale` 0..28 and a sign.
struct Decimal {
  unsigned __int128 mantissa = 0;  // below 2^96
  uint8_t scale = 0;
  bool negative = false;

  static Decimal FromInt64(int64_t v);
  // Up to 28 significant digits; raises EOverflow when out of range.
  static Decimal FromDouble(double d);
  // "[-+]digits[.digits]"; false for any other text or a value beyond 96 bits.
  static bool TryParse(std::string_view text, Decimal& out);
  // Raises EConvertError "'%s' is not a valid floating point value".
  static Decimal Parse(std::string_view text);
  // Rounds half to even; raises EOverflow when the result does not fit.
  int64_t ToInt64() const;
  double ToDouble() const;
  // Plain text without trailing fraction zeros: "1.5", "-20", "0.001".
  std::string ToString() const;
  // Numerical comparison (1.50 equals 1.5).
  int Compare(const Decimal& other) const;
  friend bool operator==(const Decimal& a, const Decimal& b) { return a.Compare(b) == 0; }
};

class Variant;

// A COM object reference. Held by std::shared_ptr.
class IUnknown {
 public:
  virtual ~IUnknown() = default;
};

// A late-bound object: `Invoke` calls a method or reads a property by name. Arguments come in
// call order; a by-reference (var) argument is a Variant::ByRef element and is written back
// through it.
class IDispatch : public IUnknown {
 public:
  virtual Variant Invoke(const std::string& name, std::vector<Variant>& args) = 0;
};

class Variant {
 public:
  Variant() = default;
  Variant(const Variant& other)
      : type_(other.type_),
        rep_(other.rep_),
        aux_(other.aux_),
        hi_(other.hi_),
        scalar_(other.scalar_) {
    if (rep_ == kShared) Acquire(scalar_.payload);
  }
  Variant(Variant&& other) noexcept
      : type_(other.type_),
        rep_(other.rep_),
        aux_(other.aux_),
        hi_(other.hi_),
        scalar_(other.scalar_) {
    other.Forget();
  }
  // Through a temporary, so self-assignment and `v = an element of v` keep what they read.
  Variant& operator=(const Variant& other) {
    Variant copy(other);
    SwapBits(copy);
    return *this;
  }
  Variant& operator=(Variant&& other) noexcept {
    Variant taken(std::move(other));
    SwapBits(taken);
    return *this;
  }
  ~Variant() {
    if (rep_ == kShared) Release(scalar_.payload, type_);
  }
  Variant(bool v);
  Variant(int32_t v);
  Variant(int64_t v);
  Variant(long long v);           // varInt64 (the SQLite and ODBC 64-bit type)
  Variant(uint32_t v);            // varLongWord
  Variant(unsigned long v);       // varUInt64
  Variant(unsigned long long v);  // varUInt64
  Variant(float v);               // varSingle
  Variant(double v);
  Variant(const char* v);
  Variant(std::string v);
  Variant(std::string_view v);
  // Guards against a pointer silently becoming a Boolean; use ByRef for a reference.
  Variant(const void*) = delete;

  static Variant Null();
  static Variant FromShortInt(int8_t v);
  static Variant FromByte(uint8_t v);
  static Variant FromSmallint(int16_t v);
  static Variant FromWord(uint16_t v);
  static Variant FromLongWord(uint32_t v);
  static Variant FromUInt64(uint64_t v);
  static Variant FromSingle(float v);
  static Variant FromCurrency(Currency v);
  static Variant FromDate(TDateTime v);
  static Variant FromDecimal(const Decimal& v);
  static Variant FromError(int32_t scode);
  static Variant FromDispatch(std::shared_ptr<IDispatch> v);
  static Variant FromUnknown(std::shared_ptr<IUnknown> v);
  // varByRef | varVariant pointing at `target`, which must outlive the reference.
  static Variant ByRef(Variant* target);

  // A variant array with one (low, high) pair per dimension. `element_type` is varVariant or a
  // plain type; elements start Empty (varVariant), zero or "".
  static Variant CreateArray(const std::vector<std::pair<int32_t, int32_t>>& bounds,
                             TVarType element_type);
  // The elements an array of these bounds holds, or -1 when no array may have them: a high
  // bound more than one below its low bound, or more than MaxInt elements in one dimension or
  // in all.
  static int64_t ArrayCount(const std::vector<std::pair<int32_t, int32_t>>& bounds);
  // A one-dimension array of variants, bounds 0 .. n-1.
  static Variant ArrayOf(std::vector<Variant> items);
  // A one-dimension array of bytes (varArray | varByte), bounds 0 .. size-1.
  static Variant FromBytes(std::string_view bytes);

  TVarType VarType() const { return type_; }
  bool IsEmpty() const { return Deref().type_ == varEmpty; }
  bool IsNull() const { return Deref().type_ == varNull; }
  bool IsArray() const { return (Deref().type_ & varArray) != 0; }
  bool IsByRef() const { return (type_ & varByRef) != 0; }

  // The variant a by-reference value points at; the variant itself otherwise.
  const Variant& Deref() const {
    const Variant* v = this;
    while (v->type_ == (varByRef | varVariant)) v = v->scalar_.ref;
    return *v;
  }
  Variant& Deref() {
    Variant* v = this;
    while (v->type_ == (varByRef | varVariant)) v = v->scalar_.ref;
    return *v;
  }

  // Arrays (of this variant or the one it refers to). Dimensions count from 1.
  int ArrayDimCount() const;
  int32_t ArrayLowBound(int dim) const;
  int32_t ArrayHighBound(int dim) const;
  TVarType ArrayElementType() const;
  Variant GetElement(const std::vector<int32_t>& indices) const;
  // Converts `value` to the element type of a typed array.
  void PutElement(const std::vector<int32_t>& indices, const Variant& value);
  // Changes the high bound of the last dimension, keeping the elements that remain.
  void ArrayRedim(int32_t high);
  // Elements in storage order: the first index varies fastest.
  size_t ArrayElementCount() const;
  Variant GetElementAt(size_t position) const;
  void PutElementAt(size_t position, const Variant& value);
  // The bytes of a byte array (varArray | varByte).
  std::string ToBytes() const;

  std::string ToString() const;
  int32_t ToInt32() const;
  int64_t ToInt64() const;
  double ToDouble() const;
  bool ToBool() const;
  Currency ToCurrency() const;
  TDateTime ToDate() const;
  Decimal ToDecimal() const;
  // Empty and Null give nullptr; a dispatch or unknown reference gives its object.
  std::shared_ptr<IDispatch> AsDispatch() const;
  std::shared_ptr<IUnknown> AsUnknown() const;
  int32_t ErrorCode() const;

  // The original variant-cast: this value converted to `type` (a plain type code).
  Variant AsType(TVarType type) const;

  // Empty equals Empty; Null equals only Null; numbers compare by value across types; a string
  // against a number is converted to a number; arrays and interfaces raise "Invalid variant
  // operation".
  friend bool operator==(const Variant& a, const Variant& b);

 private:
  // The part of a text, decimal, interface or array value that copies share, counted by its
  // holders; the variant's type says which block it heads (VariantInternal.h).
  struct Payload {
    std::atomic<uint32_t> refs{1};
  };

  union Scalar {
    int64_t i;
    uint64_t u;
    double d;
    float f;
    Variant* ref;
    Payload* payload;
    char text[8];
  };

  // How the value is held: scalars need nothing more; a short text sits in scalar_.text with its
  // length in aux_; a decimal whose mantissa fits 96 bits sits in scalar_.u, hi_ and aux_; the
  // rest live in a shared payload. Rows of a recordset are mostly scalars and short texts, and
  // this keeps them free of allocations and reference counts.
  enum : uint8_t { kPlain = 0, kShared = 1, kShortText = 2, kInlineDecimal = 3 };

  Variant(TVarType type, Scalar scalar) : type_(type), scalar_(scalar) {}
  struct TextBlock;
  struct DecimalBlock;
  struct InterfaceBlock;
  struct ArrayBlock;
  struct ArrayData;
  ArrayData& MutableArray();
  const ArrayData& Array() const;
  // Payload readers: the variant must hold that kind of value.
  std::string_view Text() const;
  Decimal DecimalValue() const;
  const std::shared_ptr<IUnknown>& Interface() const;
  void SetText(std::string_view text);

  void SwapBits(Variant& other) noexcept {
    std::swap(type_, other.type_);
    std::swap(rep_, other.rep_);
    std::swap(aux_, other.aux_);
    std::swap(hi_, other.hi_);
    std::swap(scalar_, other.scalar_);
  }
  void Forget() {
    type_ = varEmpty;
    rep_ = kPlain;
    scalar_.i = 0;
  }

  // Counting follows the standard library's shared pointers: plain arithmetic while the process
  // has a single thread, atomic operations once it has more.
  static bool SingleThreaded() {
#ifdef KIT_VARIANT_SINGLE_THREADED_HINT
    return __libc_single_threaded;
#else
    return false;
#endif
  }
  static void Acquire(Payload* p) {
    if (SingleThreaded())
      p->refs.store(p->refs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    else
      p->refs.fetch_add(1, std::memory_order_relaxed);
  }
  static void Release(Payload* p, TVarType type) {
    if (SingleThreaded()) {
      const uint32_t n = p->refs.load(std::memory_order_relaxed);
      if (n != 1) {
        p->refs.store(n - 1, std::memory_order_relaxed);
        return;
      }
    } else if (p->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) {
      return;
    }
    Free(p, type);
  }
  static void Free(Payload* p, TVarType type);
  // Whether this variant is the only holder of its payload.
  bool Unshared() const {
    return scalar_.payload->refs.load(std::memory_order_acquire) == 1;
  }

  TVarType type_ = varEmpty;
  uint8_t rep_ = kPlain;
  uint8_t aux_ = 0;
  uint32_t hi_ = 0;
  Scalar scalar_{0};
};

std::string VarTypeAsText(TVarType type);
std::string VarToStr(const Variant& v);  // Empty and Null give ""
inline TVarType VarType(const Variant& v) {
  return v.VarType();
}
inline bool VarIsNull(const Variant& v) {
  return v.IsNull();
}
inline bool VarIsEmpty(const Variant& v) {
  return v.IsEmpty();
}
// Empty, or an interface reference to no object.
bool VarIsClear(const Variant& v);
inline bool VarIsArray(const Variant& v) {
  return v.IsArray();
}
inline Variant VarArrayCreate(const std::vector<std::pair<int32_t, int32_t>>& bounds,
                              TVarType element_type) {
  return Variant::CreateArray(bounds, element_type);
}
inline Variant VarArrayOf(std::vector<Variant> items) {
  return Variant::ArrayOf(std::move(items));
}
inline int VarArrayDimCount(const Variant& v) {
  return v.IsArray() ? v.ArrayDimCount() : 0;
}
inline int32_t VarArrayLowBound(const Variant& v, int dim) {
  return v.ArrayLowBound(dim);
}
inline int32_t VarArrayHighBound(const Variant& v, int dim) {
  return v.ArrayHighBound(dim);
}
inline Variant VarAsType(const Variant& v, TVarType type) {
  return v.AsType(type);
}

}  // namespace kit
