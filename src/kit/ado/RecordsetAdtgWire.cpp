// The tablegram's parts read and written: header, handler options, result and context
// descriptors with their property sets, table and column descriptors, and the row operations.
//
// Choices where the format's text contradicts itself (the byte example of an execute response
// decides where it can):
// - Presence-map bits of the column descriptor follow the bit table (friendly name 0x800000),
//   not the grammar's bit list, which the example contradicts.
// - A column descriptor's size covers everything after it, the chapter relation and the
//   calculation included; a descriptor whose size stops before them is read too.
// - The column-value presence map of a row has one bit per nullable column (flag ISNULLABLE or
//   MAYBENULL), first column in the high bit; a chapter column's bit is 0. The update and
//   force-null maps have one bit per column, in the same order: update 1 marks a column the
//   change carries, force-null 1 (with update 1) sets it to Null without a value.
// - Booleans: 0xFFFF is true, 0 false (any other value reads as true); currency is the 64-bit
//   integer of ten-thousandths.
// - Result descriptors count their own recordset's columns; the reader takes the column
//   descriptors that follow, whatever the counts say.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <type_traits>

#include "kit/ado/AdoTypes.h"
#include "kit/ado/DecodeCosts.h"
#include "kit/ado/RecordsetAdtgModel.h"
#include "kit/sys/DateUtils.h"
#include "kit/sys/Hex.h"
#include "kit/sys/TextFile.h"

namespace kit::ado::adtg {
namespace {

constexpr size_t kMaxDepth = 32;  // nested chapters

// --- values -----------------------------------------------------------------------------

// Days from 1601-01-01 (FILETIME's origin) to 1899-12-30 (TDateTime's).
constexpr double kFileTimeDays = 109205.0;
constexpr double kTicksPerDay = 864000000000.0;

// The parts a stored date and time must have; seconds past 59 read as 59 and are not passed.
void CheckDateParts(int y, int m, int d, int h, int n) {
  static constexpr uint8_t kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1] || h > 23 || n > 59 ||
      (m == 2 && d == 29 && !IsLeapYear(y)))
    Bad("una fecha no válida");
}

// Parts CheckDateParts passed, as a TDateTime.
TDateTime DateFromParts(int y, int m, int d, int h, int n, int s, int ms) {
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(y, m, d, date) || !TryEncodeTime(h, n, s, ms, time))
    Bad("una fecha no válida");
  return date >= 0 ? date + time : date - time;
}

// What reading a value gives: the value, or nothing while only walking (see ReadValue).
struct Walked {};
template <bool kMake>
using ValueOf = std::conditional_t<kMake, Variant, Walked>;

// A decimal's refusals, and with kMake its value.
template <bool kMake>
ValueOf<kMake> DecimalFrom(unsigned __int128 mantissa, int scale, bool negative) {
  while (scale < 0) {
    mantissa *= 10;
    ++scale;
    if (mantissa >> 96) Bad("un número fuera de rango");
  }
  while (scale > 28) {
    mantissa /= 10;
    --scale;
  }
  if (mantissa >> 96) Bad("un número fuera de rango");
  if constexpr (kMake) {
    Decimal d;
    d.mantissa = mantissa;
    d.scale = static_cast<uint8_t>(scale);
    d.negative = negative && mantissa != 0;
    return Variant::FromDecimal(d);
  } else {
    return {};
  }
}

// The GUID's bytes in the order of its text: the first three groups are little-endian numbers.
constexpr int kGuidTextOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional) as the GUID's 16 bytes.
bool GuidBytes(std::string_view text, uint8_t out[16]) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    return false;
  std::string digits(text.substr(0, 8));
  for (const size_t group : {9, 14, 19}) digits.append(text.substr(group, 4));
  digits.append(text.substr(24));
  const std::optional<std::string> raw = HexDecode(digits);
  if (!raw) return false;
  for (int i = 0; i < 16; ++i) out[kGuidTextOrder[i]] = static_cast<uint8_t>((*raw)[i]);
  return true;
}

std::string GuidText(std::string_view b) {
  std::string ordered(16, '\0');
  for (int i = 0; i < 16; ++i) ordered[i] = b[kGuidTextOrder[i]];
  const std::string hex = HexEncode(ordered);
  return "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20) + "}";
}

std::string TextValue(std::string_view bytes, const Layout& l) {
  if (l.wide) return Utf16ToUtf8(bytes);
  if (l.text) return Cp1252ToUtf8(bytes);
  return std::string(bytes);
}

// The eight bytes at `at`, in the machine's order.
uint64_t Word(std::string_view b, size_t at) {
  uint64_t word;
  std::memcpy(&word, b.data() + at, 8);
  return word;
}

// The UTF-8 bytes of the UTF-16 unit at `at`: one to three (a surrogate pair makes four).
size_t Utf8Length(std::string_view b, size_t at) {
  const unsigned unit = static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8;
  return unit < 0x80 ? 1 : unit < 0x800 || (unit >= 0xD800 && unit < 0xE000) ? 2 : 3;
}

// What a variable-length value of these bytes holds beside its Variant once read.
size_t ValueCost(std::string_view b, const Layout& l) {
  if (!l.text) return BytesCost(b.size());
  if (b.size() <= kInlineText / 3) return 0;
  // Most text is ASCII: eight bytes at a time where they are.
  size_t utf8 = 0, i = 0;
  if (l.wide) {
    // The high byte of each unit, and the top bit of its low byte.
    constexpr uint64_t kNotAscii = std::bit_cast<uint64_t>(
        std::array<uint8_t, 8>{0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF});
    for (; i + 8 <= b.size(); i += 8) {
      if ((Word(b, i) & kNotAscii) == 0)
        utf8 += 4;
      else
        for (size_t j = i; j < i + 8; j += 2) utf8 += Utf8Length(b, j);
    }
    for (; i + 1 < b.size(); i += 2) utf8 += Utf8Length(b, i);
  } else {
    utf8 = b.size();
    while (i + 8 <= b.size() && (Word(b, i) & 0x8080808080808080) == 0) i += 8;
    for (; i < b.size(); ++i) utf8 += b[i] < 0 ? 2 : 0;
  }
  return TextCost(utf8);
}

// What a fixed-size value of `c` holds beside its Variant once read.
size_t FixedCost(const Column& c) {
  if (c.type == kTypeGuid) return TextCost(38);
  if (c.layout.text) return TextCost(c.layout.size * 3);
  return c.type == kTypeBytes ? BytesCost(c.layout.size) : 0;
}

// The one reader of a value of column `c`. Open walks every value with kMake false: each is
// refused where reading it would refuse it, `cost` gathers what it will hold, and no Variant
// is made; the rows are read with kMake true when first asked for.
template <bool kMake>
ValueOf<kMake> ReadValue(Reader& r, const Column& c, size_t& cost) {
  const Layout& l = c.layout;
  if (l.kind == Layout::kShort || l.kind == Layout::kLong) {
    const size_t n = l.kind == Layout::kShort ? r.U8() : r.U32();
    const std::string_view b = r.Bytes(n);
    if (l.wide && n % 2) Bad("un texto de tamaño impar");
    if constexpr (!kMake) {
      cost += ValueCost(b, l);
      return {};
    } else {
      if (!l.text) return Variant::FromBytes(b);
      if (!l.wide && std::all_of(b.begin(), b.end(), [](char ch) { return ch >= 0; }))
        return Variant(b);
      return Variant(TextValue(b, l));
    }
  }
  switch (c.type) {
    case kTypeDecimal: {
      r.Skip(2);
      const int scale = r.U8();
      const bool negative = (r.U8() & 0x80) != 0;
      const unsigned __int128 hi = r.U32();
      const unsigned __int128 lo = r.U64();
      if (scale > 28) Bad("un decimal con escala mayor que 28");
      return DecimalFrom<kMake>(hi << 64 | lo, scale, negative);
    }
    case kTypeNumeric:
    case kTypeVarNumeric: {
      r.U8();  // precision
      const int scale = static_cast<int8_t>(r.U8());
      const bool negative = r.U8() == 0;
      const std::string_view b = r.Bytes(l.size - 3);
      unsigned __int128 m = 0;
      for (size_t i = b.size(); i-- > 0;) {
        if (m >> 120) Bad("un número fuera de rango");
        m = m << 8 | static_cast<uint8_t>(b[i]);
      }
      return DecimalFrom<kMake>(m, scale, negative);
    }
    case kTypeDbDate: {
      const int y = static_cast<int16_t>(r.U16()), m = r.U16(), d = r.U16();
      CheckDateParts(y, m, d, 0, 0);
      if constexpr (kMake) return Variant::FromDate(DateFromParts(y, m, d, 0, 0, 0, 0));
      return {};
    }
    case kTypeDbTime: {
      const int h = r.U16(), n = r.U16(), s = r.U16();
      CheckDateParts(1899, 12, 30, h, n);
      if constexpr (kMake)
        return Variant::FromDate(DateFromParts(1899, 12, 30, h, n, std::min(s, 59), 0));
      return {};
    }
    case kTypeDbTimeStamp: {
      const int y = static_cast<int16_t>(r.U16()), m = r.U16(), d = r.U16();
      const int h = r.U16(), n = r.U16(), s = r.U16();
      const uint32_t ns = r.U32();
      if (ns > 999999999) Bad("una fecha no válida");
      CheckDateParts(y, m, d, h, n);
      if constexpr (kMake)
        return Variant::FromDate(DateFromParts(y, m, d, h, n, std::min(s, 59), ns / 1000000));
      return {};
    }
    default:
      break;
  }
  // The other fixed sizes take any bytes.
  if constexpr (!kMake) {
    r.Skip(l.size);
    cost += FixedCost(c);
    return {};
  } else {
    switch (c.type) {
      case kTypeI1:
        return Variant::FromShortInt(static_cast<int8_t>(r.U8()));
      case kTypeUi1:
        return Variant::FromByte(r.U8());
      case kTypeI2:
        return Variant::FromSmallint(static_cast<int16_t>(r.U16()));
      case kTypeUi2:
        return Variant::FromWord(r.U16());
      case kTypeBool:
        return Variant(r.U16() != 0);
      case kTypeI4:
        return Variant(static_cast<int32_t>(r.U32()));
      case kTypeUi4:
        return Variant::FromLongWord(r.U32());
      case kTypeR4:
        return Variant::FromSingle(std::bit_cast<float>(r.U32()));
      case kTypeR8:
      case kTypeDate: {
        const auto d = std::bit_cast<double>(r.U64());
        return c.type == kTypeDate ? Variant::FromDate(d) : Variant(d);
      }
      case kTypeCy:
        return Variant::FromCurrency(Currency{static_cast<int64_t>(r.U64())});
      case kTypeI8:
        return Variant(static_cast<int64_t>(r.U64()));
      case kTypeUi8:
        return Variant::FromUInt64(r.U64());
      case kTypeFileTime: {
        const double ticks = static_cast<double>(r.U64());
        return Variant::FromDate(ticks / kTicksPerDay - kFileTimeDays);
      }
      case kTypeGuid:
        return Variant(GuidText(r.Bytes(16)));
      default:  // fixed text and bytes
        return l.text ? Variant(TextValue(r.Bytes(l.size), l))
                      : Variant::FromBytes(r.Bytes(l.size));
    }
  }
}

[[noreturn]] void Unfit(const Column& c, const char* why) {
  CannotSave("el valor del campo " + c.name.value_or("?") + " " + why);
}

void WriteText(Writer& w, const Column& c, const Variant& v) {
  const Layout& l = c.layout;
  std::string bytes;
  if (!l.text) {
    bytes = v.IsArray() ? v.ToBytes() : v.ToString();
  } else if (l.wide) {
    bytes = Utf8ToUtf16(v.ToString());
  } else if (!Utf8ToCp1252(v.ToString(), bytes)) {
    Unfit(c, "no cabe en un byte por carácter");
  }
  if (l.kind == Layout::kFixed) {
    if (bytes.size() > l.size) Unfit(c, "pasa del tamaño del campo");
    // Fixed text is padded with spaces, as the database returns it; bytes with zeros.
    while (bytes.size() < l.size) {
      bytes.push_back(l.text ? ' ' : '\0');
      if (l.wide) bytes.push_back('\0');
    }
  } else if (l.kind == Layout::kShort) {
    if (bytes.size() > 255) Unfit(c, "pasa del tamaño del campo");
    w.U8(static_cast<uint8_t>(bytes.size()));
  } else {
    if (bytes.size() > 0x7FFFFFFF) Unfit(c, "pasa de 2 GB");
    w.U32(static_cast<uint32_t>(bytes.size()));
  }
  w.Bytes(bytes);
}

void WriteDecimal(Writer& w, const Column& c, const Variant& v) {
  const Decimal d = v.ToDecimal();
  if (c.type == kTypeDecimal) {
    w.U16(0);
    w.U8(d.scale);
    w.U8(d.negative ? 0x80 : 0);
    w.U32(static_cast<uint32_t>(d.mantissa >> 64));
    w.U64(static_cast<uint64_t>(d.mantissa));
    return;
  }
  const size_t n = c.layout.size - 3;
  if (n < 16 && (d.mantissa >> (8 * n)) != 0) Unfit(c, "no cabe en el tamaño del campo");
  int digits = 0;
  for (auto m = d.mantissa; m; m /= 10) ++digits;
  w.U8(static_cast<uint8_t>(std::max<uint32_t>(c.precision ? c.precision : 0, digits)));
  w.U8(d.scale);
  w.U8(d.negative ? 0 : 1);
  for (size_t i = 0; i < n; ++i) w.U8(i < 16 ? static_cast<uint8_t>(d.mantissa >> (8 * i)) : 0);
}

void WriteValue(Writer& w, const Column& c, const Variant& v) {
  switch (c.type) {
    case kTypeI1:
    case kTypeUi1:
      return w.U8(static_cast<uint8_t>(v.ToInt32()));
    case kTypeI2:
    case kTypeUi2:
      return w.U16(static_cast<uint16_t>(v.ToInt32()));
    case kTypeBool:
      return w.U16(v.ToBool() ? 0xFFFF : 0);
    case kTypeI4:
      return w.U32(static_cast<uint32_t>(v.ToInt32()));
    case kTypeUi4:
      return w.U32(static_cast<uint32_t>(v.ToInt64()));
    case kTypeR4: {
      const float f = static_cast<float>(v.ToDouble());
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      return w.U32(bits);
    }
    case kTypeR8:
    case kTypeDate: {
      const double d = c.type == kTypeDate ? v.ToDate() : v.ToDouble();
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      return w.U64(bits);
    }
    case kTypeCy:
      return w.U64(static_cast<uint64_t>(v.ToCurrency().value));
    case kTypeI8:
      return w.U64(static_cast<uint64_t>(v.ToInt64()));
    case kTypeUi8:
      return w.U64(v.VarType() == varUInt64 ? std::stoull(v.ToString())
                                            : static_cast<uint64_t>(v.ToInt64()));
    case kTypeFileTime: {
      const double ticks = std::round((v.ToDate() + kFileTimeDays) * kTicksPerDay);
      // A time read from the largest ticks may round past them on the way back.
      constexpr double kTickLimit = 18446744073709551616.0;  // 2^64
      return w.U64(!(ticks > 0)          ? 0
                   : ticks >= kTickLimit ? UINT64_MAX
                                         : static_cast<uint64_t>(ticks));
    }
    case kTypeDecimal:
    case kTypeNumeric:
    case kTypeVarNumeric:
      return WriteDecimal(w, c, v);
    case kTypeGuid: {
      uint8_t b[16];
      if (!GuidBytes(v.ToString(), b)) Unfit(c, "no es un GUID");
      return w.Bytes(b, 16);
    }
    case kTypeDbDate:
    case kTypeDbTime:
    case kTypeDbTimeStamp: {
      int y, m, d, h, n, s, ms;
      DecodeDateTime(v.ToDate(), y, m, d, h, n, s, ms);
      if (c.type != kTypeDbTime) {
        w.U16(static_cast<uint16_t>(y));
        w.U16(static_cast<uint16_t>(m));
        w.U16(static_cast<uint16_t>(d));
      }
      if (c.type != kTypeDbDate) {
        w.U16(static_cast<uint16_t>(h));
        w.U16(static_cast<uint16_t>(n));
        w.U16(static_cast<uint16_t>(s));
      }
      if (c.type == kTypeDbTimeStamp) w.U32(static_cast<uint32_t>(ms) * 1000000u);
      return;
    }
    default:
      return WriteText(w, c, v);
  }
}

bool Bit(std::string_view map, size_t k) {
  return (static_cast<uint8_t>(map[k >> 3]) & (0x80u >> (k & 7))) != 0;
}

void SetBit(std::string& map, size_t k) {
  map[k >> 3] = static_cast<char>(static_cast<uint8_t>(map[k >> 3]) | (0x80u >> (k & 7)));
}

bool IsNull(const Variant& v) {
  return v.IsNull() || v.IsEmpty();
}

// --- row data ---------------------------------------------------------------------------

// An original row: the presence map, then each present value. `values` is null when walking.
template <bool kMake>
void ReadOriginal(Reader& r, const Table& t, std::vector<Variant>* values, size_t& cost) {
  const std::string_view map = r.Bytes((t.nullable + 7) / 8);
  size_t i = 0, k = 0;
  for (const Column& c : t.columns) {
    const bool present = !c.IsNullable() || Bit(map, k++);
    if (!c.IsChapter()) {
      if (present) {
        auto v = ReadValue<kMake>(r, c, cost);
        if constexpr (kMake) (*values)[i] = std::move(v);
      } else if constexpr (kMake) {
        (*values)[i] = Variant::Null();
      }
    }
    ++i;
  }
}

void WriteOriginal(Writer& w, const Table& t, const std::vector<Variant>& values) {
  std::string map((t.nullable + 7) / 8, '\0');
  size_t k = 0;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const Column& c = t.columns[i];
    if (!c.IsNullable()) continue;
    if (!c.IsChapter() && !IsNull(values[i])) SetBit(map, k);
    ++k;
  }
  w.Bytes(map);
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const Column& c = t.columns[i];
    if (c.IsChapter() || IsNull(values[i])) continue;
    WriteValue(w, c, values[i]);
  }
}

// The columns a change or insert carries. `values` starts as the row the change applies to
// (Null for an insert); it is null when walking.
template <bool kMake>
void ReadUpdate(Reader& r, const Table& t, std::vector<Variant>* values, size_t& cost) {
  const size_t bytes = (t.columns.size() + 7) / 8;
  const std::string_view update = r.Bytes(bytes), force_null = r.Bytes(bytes);
  size_t i = 0;
  for (const Column& c : t.columns) {
    if (!c.IsChapter() && Bit(update, i)) {
      if (Bit(force_null, i)) {
        if constexpr (kMake) (*values)[i] = Variant::Null();
      } else {
        auto v = ReadValue<kMake>(r, c, cost);
        if constexpr (kMake) (*values)[i] = std::move(v);
      }
    }
    ++i;
  }
}

// `changed[i]` marks the columns the update carries.
void WriteUpdate(Writer& w, const Table& t, const std::vector<Variant>& values,
                 const std::vector<bool>& changed) {
  const size_t bytes = (t.columns.size() + 7) / 8;
  std::string update(bytes, '\0'), force_null(bytes, '\0');
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (t.columns[i].IsChapter() || !changed[i]) continue;
    SetBit(update, i);
    if (IsNull(values[i])) SetBit(force_null, i);
  }
  w.Bytes(update);
  w.Bytes(force_null);
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (t.columns[i].IsChapter() || !changed[i] || IsNull(values[i])) continue;
    WriteValue(w, t.columns[i], values[i]);
  }
}

bool SameValue(const Variant& a, const Variant& b) {
  if (IsNull(a) || IsNull(b)) return IsNull(a) == IsNull(b);
  if (a.VarType() != b.VarType()) return false;
  if (a.IsArray()) return a.ToBytes() == b.ToBytes();
  return a.ToString() == b.ToString();
}

// --- metadata ---------------------------------------------------------------------------

void ReadPropertySets(Reader& r) {
  const uint16_t sets = r.U16();
  for (uint16_t s = 0; s < sets; ++s) {
    r.Skip(16);
    const uint16_t count = r.U16();
    for (uint16_t p = 0; p < count; ++p) {
      r.U32();
      r.Skip(r.U16());  // boolean, integer or byte-counted text: a size, then that many bytes
    }
  }
}

BaseTable ReadTableDescriptor(Reader& in) {
  Reader r = in.Sub(in.U16());
  BaseTable t;
  t.ordinal = r.U16();
  t.original_name = r.CountedText();
  t.update_name = r.CountedText();
  r.U16();  // code page
  r.U16();  // column count
  const uint16_t keys = r.U16();
  if (size_t{keys} * 2 > r.Remaining()) Bad("la lista de claves pasa del fin de la tabla");
  for (uint16_t k = 0; k < keys; ++k) t.key_columns.push_back(r.U16());
  return t;
}

// The chapter relation and the calculation that may follow a column's common part.
void ReadColumnTail(Reader& r, Column& c) {
  if (c.child_id == UINT32_MAX) c.child_id = r.U32();
  if (c.IsChapter() && !c.has_relation) {
    const uint32_t size = r.U32();
    if (size < 12) Bad("una relación de capítulo incompleta");
    Reader rel = r.Sub(size);
    c.relation_parent = rel.U32();
    c.relation_child = rel.U32();
    c.relation_type = rel.U32();
    r.Skip(4);
    c.has_relation = true;
  }
}

Column ReadColumnDescriptor(Reader& in, bool child, bool& calculation) {
  const uint16_t size = in.U16();
  Reader r = in.Sub(size);
  Column c;
  const uint32_t map = uint32_t{r.U8()} << 16 | uint32_t{r.U8()} << 8 | r.U8();
  c.ordinal = r.U16();
  if (map & kHasFriendlyName) c.name = r.CountedText();
  if (map & kHasBaseTableOrdinal) c.base_table = r.U16();
  if (map & kHasBaseColumnOrdinal) c.base_column = r.U16();
  if (map & kHasBaseColumnName) c.base_column_name = r.CountedText();
  c.type = r.U16();
  c.max_length = r.U32();
  c.precision = r.U32();
  c.scale = static_cast<int32_t>(r.U32());
  c.flags = r.U32();
  if (map & kHasBaseCatalogName) c.catalog = r.CountedText();
  if (map & kHasBaseSchemaName) c.schema = r.CountedText();
  if (map & kHasCollatingSequence) r.U32();
  if (map & kHasComputeMode) r.U32();
  if (map & kHasDateTimePrecision) r.U32();
  if (map & kHasDefaultValue) r.Skip(16);
  if (map & kHasAutoIncrement) c.auto_increment = r.U16() != 0;
  if (map & kHasCaseSensitive) r.U16();
  if (map & kHasMultiValued) r.U16();
  if (map & kHasSearchable) r.U32();
  if (map & kHasUnique) r.U16();
  if (map & kHasOctetLength) r.U32();
  c.visible = r.U16() != 0;
  calculation = (map & kHasCalculationInfo) != 0;
  c.child_id = child ? UINT32_MAX : 0;
  // What follows belongs to the descriptor whether its size counts it or not.
  if (!r.AtEnd()) ReadColumnTail(r, c);
  if (calculation && !r.AtEnd()) {
    r.Skip(r.U32());
    calculation = false;
  }
  ReadColumnTail(in, c);
  if (calculation) in.Skip(in.U32());
  return c;
}

// A column as Scan keeps it, and the field the recordset makes of it.
size_t ColumnCost(const Column& c) {
  size_t names = 0;
  for (const auto* text : {&c.name, &c.base_column_name, &c.catalog, &c.schema})
    if (*text) names += StringCost((*text)->size()) + TextCost((*text)->size());
  return 2 * sizeof(Column) + sizeof(FieldDef) +
         8 * (sizeof(std::pair<std::string, Variant>) + kBlockCost) + 2 * names;
}

void ReadMeta(Reader& r, Tablegram& tg, size_t depth, bool child, DecodeBudget& budget) {
  if (depth > kMaxDepth) Bad("capítulos anidados en más de 32 niveles");
  if (r.U8() != kTokenResultDescriptor) Bad("falta la descripción del resultado");
  uint32_t row_hint = 0;
  {
    Reader d = r.Sub(r.U16());
    d.Skip(16 + 3 + 10);
    row_hint = d.U32();
    if (!d.AtEnd()) ReadPropertySets(d);
  }
  if (r.U8() != kTokenResultContext) Bad("falta el contexto del resultado");
  {
    Reader d = r.Sub(r.U16());
    if (!d.AtEnd()) ReadPropertySets(d);
  }
  const size_t index = tg.tables.size();
  budget.Charge(2 * sizeof(Table));
  tg.tables.emplace_back();
  while (!r.AtEnd() && r.Peek() == kTokenTableDescriptor) {
    r.U8();
    BaseTable b = ReadTableDescriptor(r);
    budget.Charge(2 * (sizeof(BaseTable) + StringCost(b.original_name.size()) +
                       StringCost(b.update_name.size()) + 2 * b.key_columns.size()));
    tg.tables[index].tables.push_back(std::move(b));
  }
  while (!r.AtEnd() && r.Peek() == kTokenColumnDescriptor) {
    r.U8();
    bool calculation = false;
    Column c = ReadColumnDescriptor(r, child, calculation);
    budget.Charge(ColumnCost(c));
    tg.tables[index].columns.push_back(std::move(c));
    if (tg.tables[index].columns.size() > 0xFFFF) Bad("más de 65535 columnas");
  }
  Table& t = tg.tables[index];
  // A child names its recordset in its columns; the top one may have none (all hidden).
  if (child && t.columns.empty()) Bad("un recordset hijo sin columnas");
  // The row count, when given, saves regrowing; every row takes at least one byte.
  const size_t reserved = std::min<size_t>(row_hint, r.Remaining());
  budget.Charge(reserved, sizeof(RowMark));
  t.marks.reserve(reserved);
  t.id = child ? t.columns.front().child_id : 0;
  for (const Column& c : t.columns)
    if (c.child_id != t.id) Bad("columnas de un mismo recordset con identificadores distintos");
  Prepare(t, tg.unicode);
  const size_t chapters = std::count_if(t.columns.begin(), t.columns.end(),
                                        [](const Column& c) { return c.IsChapter(); });
  for (size_t k = 0; k < chapters; ++k) {
    tg.tables[index].children.push_back(tg.tables.size());
    ReadMeta(r, tg, depth + 1, true, budget);
  }
}

void WriteHeader(Writer& w, bool unicode) {
  w.U8(kTokenHeader);
  w.U8(7);
  w.Bytes("TG!");
  w.U8(0);  // version
  w.U8(0);
  w.U8(0);  // little-endian
  w.U8(unicode ? 1 : 0);
  w.U8(kTokenHandlerOptions);
  const size_t at = w.Size();
  w.U16(0);
  w.Bytes(kRecordsetGuid, 16);
  w.U8(1);   // update columns only
  w.U16(0);  // original URL
  w.U16(0);  // update URL
  w.U16(0);  // friendly name
  w.U16(1);  // fetch synchronously
  w.PatchSize16(at);
}

void WriteColumn(Writer& w, const Column& c, bool child) {
  w.U8(kTokenColumnDescriptor);
  const size_t at = w.Size();
  w.U16(0);
  uint32_t map = 0;
  if (c.name) map |= kHasFriendlyName;
  if (c.base_table) map |= kHasBaseTableOrdinal | kHasBaseColumnOrdinal;
  if (c.base_column_name) map |= kHasBaseColumnName;
  if (c.catalog) map |= kHasBaseCatalogName;
  if (c.schema) map |= kHasBaseSchemaName;
  if (c.auto_increment) map |= kHasAutoIncrement;
  w.U8(static_cast<uint8_t>(map >> 16));
  w.U8(static_cast<uint8_t>(map >> 8));
  w.U8(static_cast<uint8_t>(map));
  w.U16(c.ordinal);
  if (c.name) w.CountedText(*c.name);
  if (c.base_table) {
    w.U16(*c.base_table);
    w.U16(c.base_column.value_or(c.ordinal));
  }
  if (c.base_column_name) w.CountedText(*c.base_column_name);
  w.U16(c.type);
  w.U32(c.max_length);
  w.U32(c.precision);
  w.U32(static_cast<uint32_t>(c.scale));
  w.U32(c.flags);
  if (c.catalog) w.CountedText(*c.catalog);
  if (c.schema) w.CountedText(*c.schema);
  if (c.auto_increment) w.U16(*c.auto_increment ? 0xFFFF : 0);
  w.U16(c.visible ? 0xFFFF : 0);
  if (child) w.U32(c.child_id);
  if (c.IsChapter()) {
    w.U32(12);
    w.U32(c.relation_parent);
    w.U32(c.relation_child);
    w.U32(c.relation_type);
    w.U32(0);
  }
  w.PatchSize16(at);
}

void WriteMeta(Writer& w, const Tablegram& tg, size_t index) {
  const Table& t = tg.tables[index];
  const bool child = index != 0;
  w.U8(kTokenResultDescriptor);
  size_t at = w.Size();
  w.U16(0);
  w.Bytes(kResultGuid, 16);
  w.U8(0);  // reserved
  w.U8(3);  // updatable snapshot: original values identify the rows
  w.U8(0);  // not normalised
  const auto visible =
      std::count_if(t.columns.begin(), t.columns.end(), [](const Column& c) { return c.visible; });
  w.U16(static_cast<uint16_t>(visible));
  w.U16(static_cast<uint16_t>(t.columns.size()));
  w.U16(0);  // computed
  w.U16(static_cast<uint16_t>(t.tables.size()));
  w.U16(0);  // order by
  w.U32(static_cast<uint32_t>(t.rows.size()));
  w.PatchSize16(at);
  w.U8(kTokenResultContext);
  w.U16(0);
  for (const BaseTable& b : t.tables) {
    w.U8(kTokenTableDescriptor);
    at = w.Size();
    w.U16(0);
    w.U16(b.ordinal);
    w.CountedText(b.original_name);
    w.CountedText(b.update_name);
    w.U16(0);
    w.U16(static_cast<uint16_t>(std::count_if(
        t.columns.begin(), t.columns.end(),
        [&](const Column& c) { return c.base_table && *c.base_table == b.ordinal; })));
    w.U16(static_cast<uint16_t>(b.key_columns.size()));
    for (uint16_t k : b.key_columns) w.U16(k);
    w.PatchSize16(at);
  }
  for (const Column& c : t.columns) WriteColumn(w, c, child);
  for (size_t k : t.children) WriteMeta(w, tg, k);
}

void WriteRows(Writer& w, const Tablegram& tg, size_t index) {
  const Table& t = tg.tables[index];
  const bool child = index != 0;
  auto token = [&](uint8_t parent, uint8_t of_child) {
    w.U8(child ? of_child : parent);
    if (child) w.U32(t.id);
  };
  std::vector<bool> changed(t.columns.size());
  for (const WireRow& row : t.rows) {
    switch (row.op) {
      case RowOp::kInsert:
        token(kTokenInsertRow, kTokenChildInsertRow);
        for (size_t i = 0; i < changed.size(); ++i) changed[i] = !IsNull(row.current[i]);
        WriteUpdate(w, t, row.current, changed);
        break;
      case RowOp::kUnchanged:
        token(kTokenOriginalRow, kTokenChildOriginalRow);
        WriteOriginal(w, t, row.original);
        break;
      case RowOp::kDelete:
        token(kTokenOriginalRow, kTokenChildOriginalRow);
        WriteOriginal(w, t, row.original);
        token(kTokenDeleteRow, kTokenChildDeleteRow);
        break;
      case RowOp::kChange:
        token(kTokenOriginalRow, kTokenChildOriginalRow);
        WriteOriginal(w, t, row.original);
        token(kTokenChangeRow, kTokenChildChangeRow);
        // The changed columns, and the key columns, which identify the row.
        for (size_t i = 0; i < changed.size(); ++i)
          changed[i] = !t.columns[i].IsChapter() && ((t.columns[i].flags & kFlagKey) ||
                                                     !SameValue(row.original[i], row.current[i]));
        WriteUpdate(w, t, row.current, changed);
        break;
    }
  }
  for (size_t k : t.children) WriteRows(w, tg, k);
}

}  // namespace

void Prepare(Table& t, bool unicode) {
  t.nullable = 0;
  for (Column& c : t.columns) {
    bool known = true;
    c.layout = LayoutOf(c.type, c.max_length, c.flags, unicode, known);
    if (!known)
      Bad("el campo " + c.name.value_or("?") + " tiene un tipo desconocido (" +
          std::to_string(c.type) + ")");
    if (c.IsNullable()) ++t.nullable;
  }
}

Tablegram Scan(std::string_view data, std::string* copy, DecodeBudget* given) {
  DecodeBudget own = given ? DecodeBudget(0) : DecodeBudget::For(data.size());
  DecodeBudget& budget = given ? *given : own;
  // What has been walked goes to the copy in pieces that are still in the cache.
  constexpr size_t kPiece = 32 * 1024;
  size_t copied = 0;
  auto keep = [&](size_t upto) {
    if (!copy) return;
    copy->append(data.substr(copied, upto - copied));
    copied = upto;
  };
  if (copy) {
    budget.ChargeAllocation(data.size());
    copy->reserve(data.size());
  }
  Reader r(data);
  Tablegram tg;
  if (r.Remaining() < 9 || r.U8() != kTokenHeader) Bad("no empieza como una tablegram");
  {
    Reader h = r.Sub(r.U8());
    if (h.Bytes(3) != "TG!") Bad("no empieza como una tablegram");
    h.Skip(2);
    if (h.U8() != 0) Bad("los números están en orden big-endian, que no se lee");
    tg.unicode = h.U8() != 0;
  }
  if (r.U8() != kTokenHandlerOptions) Bad("faltan las opciones del manejador");
  r.Skip(r.U16());
  ReadMeta(r, tg, 0, false, budget);

  // Child rows name their recordset by its identifier.
  auto child_table = [&](uint32_t id) -> size_t {
    for (size_t k = 1; k < tg.tables.size(); ++k)
      if (tg.tables[k].id == id) return k;
    Bad("una fila de un recordset hijo desconocido");
  };
  // A row as the recordset will hold it once read, by its operation: its place, its mark
  // (twice, for the growth of the list) and its lists of values (a change keeps the originals
  // too, and a deletion keeps them twice).
  std::vector<size_t> kept(tg.tables.size()), changed(tg.tables.size());
  for (size_t k = 0; k < tg.tables.size(); ++k) {
    const size_t columns = tg.tables[k].columns.size();
    kept[k] = RowCost(columns, 1) + 2 * sizeof(RowMark);
    changed[k] = RowCost(columns, 2) + 2 * sizeof(RowMark);
  }
  while (true) {
    const size_t at = r.Position();
    if (at - copied >= kPiece) keep(at);
    const uint8_t token = r.U8();
    if (token == kTokenDone) break;
    const bool child = token & 0x80;
    size_t index = 0;
    if (child) index = child_table(r.U32());
    Table& t = tg.tables[index];
    RowOp op = RowOp::kUnchanged;
    size_t cost = 0;
    switch (token) {
      case kTokenInsertRow:
      case kTokenChildInsertRow:
        op = RowOp::kInsert;
        ReadUpdate<false>(r, t, nullptr, cost);
        break;
      case kTokenOriginalRow:
      case kTokenChildOriginalRow: {
        ReadOriginal<false>(r, t, nullptr, cost);
        const uint8_t change = child ? kTokenChildChangeRow : kTokenChangeRow;
        const uint8_t del = child ? kTokenChildDeleteRow : kTokenDeleteRow;
        if (!r.AtEnd() && (r.Peek() == change || r.Peek() == del)) {
          const uint8_t next = r.U8();
          if (child && child_table(r.U32()) != index) Bad("un cambio de otro recordset hijo");
          if (next == del) {
            op = RowOp::kDelete;
          } else {
            op = RowOp::kChange;
            ReadUpdate<false>(r, t, nullptr, cost);
          }
        }
        break;
      }
      default:
        Bad("un elemento desconocido en las filas (" + std::to_string(token) + ")");
    }
    cost += op == RowOp::kUnchanged || op == RowOp::kInsert ? kept[index] : changed[index];
    budget.Charge(cost);
    t.row_cost += cost;
    t.marks.emplace_back(at, op);
  }
  if (!r.AtEnd()) Bad("hay datos después del fin");
  keep(data.size());
  return tg;
}

WireRow ReadRow(std::string_view data, const Table& t, bool child, const RowMark& mark) {
  Reader r(data.substr(mark.At()));
  auto token = [&] {
    r.U8();
    if (child) r.U32();
  };
  token();
  WireRow row;
  row.op = mark.Op();
  size_t cost = 0;  // charged by Scan
  switch (row.op) {
    case RowOp::kInsert:
      row.current.assign(t.columns.size(), Variant::Null());
      ReadUpdate<true>(r, t, &row.current, cost);
      break;
    case RowOp::kUnchanged:
    case RowOp::kDelete:
      row.original.resize(t.columns.size());
      ReadOriginal<true>(r, t, &row.original, cost);
      break;
    case RowOp::kChange:
      row.original.resize(t.columns.size());
      ReadOriginal<true>(r, t, &row.original, cost);
      token();
      row.current = row.original;
      ReadUpdate<true>(r, t, &row.current, cost);
      break;
  }
  return row;
}

void ReadRows(std::string_view data, Tablegram& tg) {
  for (size_t k = 0; k < tg.tables.size(); ++k) {
    Table& t = tg.tables[k];
    t.rows.reserve(t.marks.size());
    for (const RowMark& mark : t.marks) t.rows.push_back(ReadRow(data, t, k != 0, mark));
  }
}

Tablegram Parse(std::string_view data) {
  Tablegram tg = Scan(data);
  ReadRows(data, tg);
  return tg;
}

std::string Serialize(const Tablegram& tg) {
  Writer w;
  WriteHeader(w, tg.unicode);
  WriteMeta(w, tg, 0);
  WriteRows(w, tg, 0);
  w.U8(kTokenDone);
  return std::move(w.Out());
}

}  // namespace kit::ado::adtg
