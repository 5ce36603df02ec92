// What the Variant sources share and nobody else sees: the heap payload and the text forms of
// numbers.
#pragma once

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

struct Variant::Heap {
  std::string text;
  Decimal decimal;
  std::shared_ptr<IUnknown> intf;
  ArrayData array;
};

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
