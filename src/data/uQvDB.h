// Helpers over recordsets and their fields, and the text helpers the result record formats its
// messages with.
#pragma once

#include <string>
#include <string_view>

#include "kit/com/Variant.h"
#include "kit/sys/Classes.h"
#include "kit/sys/Exceptions.h"

namespace qv {

KIT_DECLARE_EXCEPTION(EBcdException, kit::Exception)
KIT_DECLARE_EXCEPTION(EBcdOverflowException, EBcdException)

// The class library's exact decimal number: at most 64 digits in all.
struct TBcd {
  static constexpr int kMaxDigits = 64;
  bool Negative = false;
  std::string Digits;  // integer digits then fraction digits, no leading zeros
  int Scale = 0;       // how many of Digits are fraction digits

  // "-12.5"; "0" for zero.
  std::string ToString() const;
};

// Reads "[-+]digits[.digits]" with "." as the decimal separator whatever the locale. Fraction
// digits beyond 64 digits in all are dropped; an integer part longer than that raises
// EBcdOverflowException "BCD overflow"; any other text EBcdException "%s is not a valid BCD
// value".
TBcd StrToBcd(std::string_view text);

// Appends the pieces of `text` between `separator`s to `list`. The piece where no separator
// follows ends at the first line feed; what comes after it is dropped.
void SplitText(kit::StringList& list, std::string text, std::string_view separator);

// Formats `message` with the pieces of `arguments` between "~" as its string arguments (none for
// an empty text); leaves it unchanged with more than 12 pieces or when formatting fails.
void FormatMessageArgs(std::string& message, const std::string& arguments);

// A decimal checked through the exact decimal type; every other value as it is. Our variant
// has no type of its own for the exact decimal, so the result stays a decimal (one with the
// same value: 1.50 comes back as 1.5).
kit::Variant DecimalToBcd(const kit::Variant& value);

// Empty only equals Empty, Null only Null; byte arrays compare element by element; the rest by
// the variant's own equality (which raises for other arrays and for interfaces).
bool VariantsEqual(const kit::Variant& a, const kit::Variant& b);

}  // namespace qv
