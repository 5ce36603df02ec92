// What the Variant sources share and nobody else sees: the payload blocks and the text forms of
// numbers.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/com/Variant.h"

namespace kit {

struct Variant::ArrayData {
  TVarType element_type = varVariant;
  std::vector<std::pair<int32_t, int32_t>> bounds;
  // Byte arrays keep their bytes packed; every other array keeps one variant per element.
  std::string bytes;
  std::vector<Variant> items;

  size_t Count() const;
};

// A text longer than a short one: its bytes follow the block in the same allocation.
struct Variant::TextBlock : Payload {
  size_t size = 0;
  char* Chars() { return reinterpret_cast<char*>(this + 1); }
  const char* Chars() const { return reinterpret_cast<const char*>(this + 1); }
};

// Only for a mantissa beyond 96 bits, which the decimal type never produces itself.
struct Variant::DecimalBlock : Payload {
  Decimal value;
};

struct Variant::InterfaceBlock : Payload {
  std::shared_ptr<IUnknown> object;
};

struct Variant::ArrayBlock : Payload {
  ArrayData array;
};

inline std::string_view Variant::Text() const {
  if (rep_ == kShortText) return std::string_view(scalar_.text, aux_);
  const auto* block = static_cast<const TextBlock*>(scalar_.payload);
  return std::string_view(block->Chars(), block->size);
}

inline Decimal Variant::DecimalValue() const {
  if (rep_ == kShared) return static_cast<const DecimalBlock*>(scalar_.payload)->value;
  Decimal d;
  d.mantissa = (static_cast<unsigned __int128>(hi_) << 64) | scalar_.u;
  d.scale = static_cast<uint8_t>(aux_ & 0x7F);
  d.negative = (aux_ & 0x80) != 0;
  return d;
}

inline const std::shared_ptr<IUnknown>& Variant::Interface() const {
  return static_cast<const InterfaceBlock*>(scalar_.payload)->object;
}

namespace variant_detail {

[[noreturn]] void RaiseCast(TVarType from, TVarType to);
[[noreturn]] void RaiseOverflow(TVarType from, TVarType to);
[[noreturn]] void RaiseInvalidOp();
[[noreturn]] void RaiseBadIndex();

// The run-time library's general float format: `precision` significant digits, fixed notation
// unless the exponent is too large or too small, "E" exponent without "+".
std::string FloatToStrGeneral(double value, int precision);
// "[blanks][+-]digits[.digits][e[+-]digits][blanks]"; no hexadecimal, infinity or NaN.
bool TryTextToDouble(std::string_view text, double& value);
// Decimal or "$"/"0x" hexadecimal integer text, with optional sign and blanks around.
bool TryTextToInt64(std::string_view text, int64_t& value);
// Rounds half to even.
int64_t RoundHalfEven(double value, bool& ok);
std::string_view TrimBlanks(std::string_view text);

}  // namespace variant_detail
}  // namespace kit
