// Currency, Decimal and the text forms of numbers.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kit/com/VariantInternal.h"

namespace kit {
namespace {

using u128 = unsigned __int128;

// Exclusive bound of a mantissa: the largest one accepted is 79228162514264337593543950335.
constexpr u128 kDecimalLimit = static_cast<u128>(1) << 96;
constexpr int kMaxScale = 28;

u128 Pow10(int n) {
  u128 r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}

// m / div rounded half to even.
u128 DivRound(u128 m, u128 div) {
  // With powers of ten up to 10^28 as divisor, r * 2 stays inside 128 bits. 75 / 10 leaves an
  // exact half after the odd 7 and gives 8, while 25 / 10 stays at 2.
  const u128 q = m / div, r = m % div;
  if (r * 2 > div || (r * 2 == div && (q & 1) != 0)) return q + 1;
  return q;
}

std::string U128ToString(u128 v) {
  // The loop below would leave the text of zero empty.
  if (v == 0) return "0";
  std::string s;
  while (v != 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return s;
}

[[noreturn]] void RaiseFloatOverflow() {
  throw EOverflow("Floating point overflow");
}

// value = 0.digits x 10^exponent, rounded to what 96 bits and 28 decimals hold.
bool BuildDecimal(std::string_view digits, int exponent, Decimal& out) {
  // Digits 12345678 with exponent 4 are all taken, and the scale becomes 8 - 4 = 4, which reads
  // 1234.5678. The sign of `out` is left to the callers, which set it afterwards.
  u128 m = 0;
  size_t used = 0;
  while (used < digits.size()) {
    const u128 next = m * 10 + static_cast<u128>(digits[used] - '0');
    // The second test looks at the scale this digit would bring, so the fraction is cut at 28
    // decimals even when the mantissa has room.
    if (next >= kDecimalLimit || static_cast<int>(used) + 1 - exponent > kMaxScale) break;
    m = next;
    ++used;
  }
  if (used == 0 && !digits.empty() && exponent < -kMaxScale) {
    out = Decimal{};
    return true;  // below the smallest step
  }
  int scale = static_cast<int>(used) - exponent;
  // The first dropped digit alone decides, so a half goes away from zero here, unlike in DivRound.
  if (used < digits.size() && digits[used] >= '5') ++m;
  // A negative scale means zeros missing at the end: 1e20 comes as digit 1 with exponent 21, scale
  // -20, and is multiplied twenty times.
  for (; scale < 0; ++scale) {
    if (m > kDecimalLimit / 10) return false;
    m *= 10;
  }
  // Rounding up can carry the mantissa to exactly 2^96.
  if (m >= kDecimalLimit) return false;
  out.mantissa = m;
  out.scale = static_cast<uint8_t>(scale);
  return true;
}

}  // namespace

namespace variant_detail {

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

std::string FloatToStrGeneral(double value, int precision) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Negative zero ends here too, so it gets no sign.
  if (value == 0) return "0";
  char buf[64];
  // One digit stands before the point, hence precision - 1. The exponent is read after this
  // rounding, so a carry such as 9.99 to 10 is already in it.
  std::snprintf(buf, sizeof buf, "%.*e", precision - 1, value);
  std::string_view s(buf);
  std::string sign;
  if (s.front() == '-') {
    sign = "-";
    s.remove_prefix(1);
  }
  const size_t e = s.find('e');
  const int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = sign;
  // With precision 15, 1e15 becomes "1E15"; 0.0001 has exponent -4 and stays fixed, and 0.00001
  // becomes "1E-5".
  if (exp >= precision || exp < -4) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    return out + "E" + std::to_string(exp);
  }
  if (exp < 0) return out + "0." + std::string(-exp - 1, '0') + digits;
  const size_t int_len = static_cast<size_t>(exp) + 1;
  // Restores the zeros stripped above: 100 has the single digit 1 and int_len 3.
  if (digits.size() <= int_len) return out + digits + std::string(int_len - digits.size(), '0');
  return out + digits.substr(0, int_len) + "." + digits.substr(int_len);
}

bool TryTextToDouble(std::string_view text, double& value) {
  text = TrimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars would also take "inf", "nan" and a second minus sign, so the first character is
  // checked before the call.
  if (text.empty() ||
      !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.'))
    return false;
  double v = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  // Requiring the whole text to be consumed refuses "1,5"; `value` keeps its old content on
  // failure.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  value = negative ? -v : v;
  return true;
}

bool TryTextToInt64(std::string_view text, int64_t& value) {
  text = TrimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.starts_with('$')) {
    base = 16;
    text.remove_prefix(1);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  uint64_t u = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), u, base);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  if (base == 16) {
    // Hexadecimal text gives the bit pattern, as the original's Val does.
    value = negative ? -static_cast<int64_t>(u) : static_cast<int64_t>(u);
    return true;
  }
  // The negative side reaches one further, to 2^63, and the unsigned subtraction below handles
  // that magnitude without overflow.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (u > limit) return false;
  value = negative ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
  return true;
}

int64_t RoundHalfEven(double value, bool& ok) {
  const double r = std::nearbyint(value);  // the default rounding mode is half to even
  // The upper comparison is strict because 2^63 is a double but not an int64_t. NaN and infinity
  // fail the isfinite test.
  ok = std::isfinite(r) && r >= -9223372036854775808.0 && r < 9223372036854775808.0;
  return ok ? static_cast<int64_t>(r) : 0;
}

}  // namespace variant_detail

Currency Currency::FromDouble(double d) {
  bool ok;
  const int64_t v = variant_detail::RoundHalfEven(d * 10000.0, ok);
  if (!ok) RaiseFloatOverflow();
  return Currency{v};
}

std::string Currency::ToString() const {
  const bool negative = value < 0;
  // Working on the magnitude keeps the sign of -0.5, whose integer part is 0, and copes with
  // INT64_MIN.
  const uint64_t a = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string out = (negative ? "-" : "") + std::to_string(a / 10000);
  // Adding 10000 keeps the leading zeros: a remainder of 1 becomes "10001", then "0001".
  std::string frac = std::to_string(a % 10000 + 10000).substr(1);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return frac.empty() ? out : out + "." + frac;
}

Decimal Decimal::FromInt64(int64_t v) {
  Decimal d;
  d.negative = v < 0;
  d.mantissa = d.negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  return d;
}

Decimal Decimal::FromDouble(double v) {
  if (!std::isfinite(v)) RaiseFloatOverflow();
  Decimal d;
  if (v == 0) return d;
  // Fifteen significant digits, as the OLE conversion keeps.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", std::fabs(v));
  std::string_view s(buf);
  const size_t e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // BuildDecimal reads the digits as 0.digits while "%e" writes d.ddd, hence one more.
  const int exp = std::atoi(std::string(s.substr(e + 1)).c_str()) + 1;
  if (!BuildDecimal(digits, exp, d)) RaiseFloatOverflow();
  // Tiny negative values round to zero, which carries no sign.
  d.negative = v < 0 && d.mantissa != 0;
  return d;
}

bool Decimal::TryParse(std::string_view text, Decimal& out) {
  text = variant_detail::TrimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::string digits;
  int int_digits = -1;
  for (char c : text) {
    // A second point matches neither branch and falls through to the refusal.
    if (c == '.' && int_digits < 0) {
      int_digits = static_cast<int>(digits.size());
    } else if (c >= '0' && c <= '9') {
      digits += c;
    } else {
      return false;
    }
  }
  if (digits.empty()) return false;
  if (int_digits < 0) int_digits = static_cast<int>(digits.size());
  // Leading zeros would count against the 96 bits for nothing.
  size_t lead = 0;
  // Stops at the point and keeps at least one digit: "007.5" becomes digits 75 with exponent 1.
  while (lead + 1 < digits.size() && digits[lead] == '0' && static_cast<int>(lead) < int_digits) {
    ++lead;
  }
  Decimal d;
  if (!BuildDecimal(std::string_view(digits).substr(lead), int_digits - static_cast<int>(lead), d))
    return false;
  d.negative = negative && d.mantissa != 0;
  out = d;
  return true;
}

Decimal Decimal::Parse(std::string_view text) {
  Decimal d;
  if (!TryParse(text, d))
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  return d;
}

int64_t Decimal::ToInt64() const {
  // Rounds half to even, so 2.5 gives 2 and -7.5 gives -8.
  const u128 q = DivRound(mantissa, Pow10(scale));
  const u128 limit = negative ? (static_cast<u128>(1) << 63) : (static_cast<u128>(1) << 63) - 1;
  if (q > limit) RaiseFloatOverflow();
  const auto u = static_cast<uint64_t>(q);
  return negative ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
}

double Decimal::ToDouble() const {
  const double v = static_cast<double>(mantissa) / static_cast<double>(Pow10(scale));
  return negative ? -v : v;
}

std::string Decimal::ToString() const {
  std::string digits = U128ToString(mantissa);
  // Leaves at least one digit before the point: mantissa 5 with scale 1 becomes "05", then "0.5".
  if (digits.size() <= scale) digits.insert(0, scale - digits.size() + 1, '0');
  std::string frac = digits.substr(digits.size() - scale);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  std::string out =
      (negative && mantissa != 0 ? "-" : "") + digits.substr(0, digits.size() - scale);
  return frac.empty() ? out : out + "." + frac;
}

int Decimal::Compare(const Decimal& other) const {
  const bool neg_a = negative && mantissa != 0, neg_b = other.negative && other.mantissa != 0;
  if (neg_a != neg_b) return neg_a ? -1 : 1;
  const u128 pa = Pow10(scale), pb = Pow10(other.scale);
  int r = 0;
  // Integer parts go first, since scaling whole mantissas to a common scale could exceed 128 bits.
  const u128 ia = mantissa / pa, ib = other.mantissa / pb;
  if (ia != ib) {
    r = ia < ib ? -1 : 1;
  } else {
    // Fractions below 10^28 scaled to the same scale still fit.
    const int s = std::max(scale, other.scale);
    const u128 fa = (mantissa % pa) * Pow10(s - scale);
    const u128 fb = (other.mantissa % pb) * Pow10(s - other.scale);
    r = fa == fb ? 0 : (fa < fb ? -1 : 1);
  }
  // Magnitudes were compared, so two negatives swap: -1.0001 is below -1.
  return neg_a ? -r : r;
}

}  // namespace kit
