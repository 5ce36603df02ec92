// Format: the original's formatting of an "array of const" by a pattern.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kit/sys/Exceptions.h"
#include "kit/sys/Hex.h"
#include "kit/sys/SysUtils.h"

namespace kit {

uint64_t FormatArg::AsBits() const {
  uint64_t bits = kind_ == Kind::Signed ? static_cast<uint64_t>(i_) : u_;
  return wide_ ? bits : (bits & 0xFFFFFFFFu);
}

namespace {

// ---- Format ----

[[noreturn]] void FormatError(std::string_view pattern) {
  throw EConvertError("Format '" + std::string(pattern) +
                      "' invalid or incompatible with argument");
}

// A finite double as decimal digits: value = 0.d1d2d3... x 10^exponent.
struct Decimal {
  bool negative = false;
  std::string digits;  // no leading zero unless the value is zero
  int exponent = 0;

  bool IsZero() const { return digits.find_first_not_of('0') == std::string::npos; }

  // Keeps `count` digits, rounding half away from zero as the original does.
  void RoundTo(int count) {
    if (count < 0) {
      digits = "0";
      exponent = 0;
      return;
    }
    if (count >= static_cast<int>(digits.size())) return;
    bool up = digits[count] >= '5';
    digits.resize(count);
    if (up) {
      int i = count - 1;
      while (i >= 0 && digits[i] == '9') digits[i--] = '0';
      if (i >= 0) {
        ++digits[i];
      } else {
        digits.insert(digits.begin(), '1');
        ++exponent;
      }
    }
    if (digits.empty() || IsZero()) {
      digits = "0";
      exponent = 0;
    }
  }
  char Digit(int i) const {
    return i >= 0 && i < static_cast<int>(digits.size()) ? digits[i] : '0';
  }
};

// 18 significant digits, as the original converts through its 18-digit extended type.
Decimal ToDecimal(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17e", value);
  Decimal d;
  const char* p = buf;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; *p && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') d.digits += *p;
  }
  d.exponent = (*p == 'e' ? std::atoi(p + 1) : 0) + 1;
  if (d.IsZero()) {
    d.digits = "0";
    d.exponent = 0;
    d.negative = false;
  }
  return d;
}

std::string GroupThousands(const std::string& int_part) {
  std::string out;
  int n = static_cast<int>(int_part.size());
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += int_part[i];
  }
  return out;
}

std::string FixedText(double value, int decimals, bool thousands) {
  Decimal d = ToDecimal(value);
  decimals = std::clamp(decimals, 0, 18);
  if (!d.IsZero()) d.RoundTo(d.exponent + decimals);
  std::string int_part;
  for (int i = 0; i < d.exponent; ++i) int_part += d.Digit(i);
  if (int_part.empty()) int_part = "0";
  std::string frac;
  for (int i = 0; i < decimals; ++i) frac += d.Digit(d.exponent + i);
  bool zero = d.IsZero();
  std::string out = (d.negative && !zero) ? "-" : "";
  out += thousands ? GroupThousands(int_part) : int_part;
  if (decimals > 0) out += "." + frac;
  return out;
}

std::string ExponentText(int exponent, bool plus_sign, int min_digits) {
  std::string digits = std::to_string(exponent < 0 ? -exponent : exponent);
  if (static_cast<int>(digits.size()) < min_digits)
    digits.insert(0, min_digits - digits.size(), '0');
  std::string sign = exponent < 0 ? "-" : (plus_sign ? "+" : "");
  return "E" + sign + digits;
}

std::string ScientificText(double value, int precision) {
  precision = std::clamp(precision, 1, 18);
  Decimal d = ToDecimal(value);
  d.RoundTo(precision);
  std::string out = d.negative ? "-" : "";
  out += d.Digit(0);
  if (precision > 1) {
    out += '.';
    for (int i = 1; i < precision; ++i) out += d.Digit(i);
  }
  int exponent = d.IsZero() ? 0 : d.exponent - 1;
  return out + ExponentText(exponent, true, 3);
}

std::string GeneralText(double value, int precision) {
  precision = std::clamp(precision, 1, 18);
  Decimal d = ToDecimal(value);
  d.RoundTo(precision);
  if (d.IsZero()) return "0";
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  int n = static_cast<int>(d.digits.size());
  std::string out = d.negative ? "-" : "";
  // Fixed notation while the integer digits fit the precision and the value is >= 0.00001.
  if (d.exponent <= precision && d.exponent >= -4) {
    if (d.exponent <= 0) {
      out += "0." + std::string(-d.exponent, '0') + d.digits;
    } else {
      for (int i = 0; i < d.exponent; ++i) out += d.Digit(i);
      if (n > d.exponent) out += "." + d.digits.substr(d.exponent);
    }
    return out;
  }
  out += d.digits[0];
  if (n > 1) out += "." + d.digits.substr(1);
  return out + ExponentText(d.exponent - 1, false, 3);
}

std::string NonFiniteText(double value) {
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

std::string PadDigits(std::string digits, int precision) {
  if (precision > static_cast<int>(digits.size())) digits.insert(0, precision - digits.size(), '0');
  return digits;
}

class Formatter {
 public:
  Formatter(std::string_view pattern, std::initializer_list<FormatArg> args)
      : pattern_(pattern), args_(args.begin()), count_(static_cast<int>(args.size())) {}

  std::string Run() {
    std::string out;
    while (pos_ < pattern_.size()) {
      char c = pattern_[pos_++];
      if (c != '%') {
        out += c;
        continue;
      }
      if (pos_ < pattern_.size() && pattern_[pos_] == '%') {
        ++pos_;
        out += '%';
        continue;
      }
      out += Specifier();
    }
    return out;
  }

 private:
  [[noreturn]] void Fail() const { FormatError(pattern_); }

  const FormatArg& NextArg() {
    if (next_ < 0 || next_ >= count_) Fail();
    return args_[next_++];
  }

  // A number, or "*" taking an integer argument; -1 when neither is there.
  int Number() {
    if (pos_ < pattern_.size() && pattern_[pos_] == '*') {
      ++pos_;
      const FormatArg& arg = NextArg();
      if (!arg.IsInteger()) Fail();
      return static_cast<int>(arg.AsInt64());
    }
    if (pos_ >= pattern_.size() || pattern_[pos_] < '0' || pattern_[pos_] > '9') return -1;
    int64_t n = 0;
    while (pos_ < pattern_.size() && pattern_[pos_] >= '0' && pattern_[pos_] <= '9') {
      n = std::min<int64_t>(n * 10 + (pattern_[pos_++] - '0'), INT_MAX);
    }
    return static_cast<int>(n);
  }

  std::string Specifier() {
    int n = Number();
    if (n >= 0 && pos_ < pattern_.size() && pattern_[pos_] == ':') {
      ++pos_;
      next_ = n;
      n = -1;
    }
    bool left = false;
    if (n < 0 && pos_ < pattern_.size() && pattern_[pos_] == '-') {
      ++pos_;
      left = true;
    }
    int width = n >= 0 ? n : Number();
    int precision = -1;
    if (pos_ < pattern_.size() && pattern_[pos_] == '.') {
      ++pos_;
      precision = std::max(Number(), 0);
    }
    if (pos_ >= pattern_.size()) Fail();
    char type = static_cast<char>(pattern_[pos_++] | 0x20);
    std::string text = Convert(type, precision);
    if (width > static_cast<int>(text.size())) {
      std::string blanks(width - text.size(), ' ');
      text = left ? text + blanks : blanks + text;
    }
    return text;
  }

  std::string Convert(char type, int precision) {
    const FormatArg& arg = NextArg();
    switch (type) {
      case 'd':
      case 'u':
      case 'x': {
        if (!arg.IsInteger()) Fail();
        if (type == 'x') return PadDigits(HexNumber(arg.AsBits()), precision);
        if (type == 'u') return PadDigits(std::to_string(arg.AsBits()), precision);
        int64_t v = arg.AsInt64();
        if (arg.kind() == FormatArg::Kind::Unsigned)
          return PadDigits(std::to_string(arg.AsBits()), precision);
        uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        return (v < 0 ? "-" : "") + PadDigits(std::to_string(magnitude), precision);
      }
      case 'e':
      case 'f':
      case 'g':
      case 'n':
      case 'm':
        if (arg.kind() != FormatArg::Kind::Float) Fail();
        return FloatText(type, arg.AsFloat(), precision);
      case 'p':
        if (arg.kind() != FormatArg::Kind::Pointer) Fail();
        return PadDigits(HexNumber(reinterpret_cast<uintptr_t>(arg.AsPointer())),
                         static_cast<int>(sizeof(void*) * 2));
      case 's': {
        if (arg.kind() != FormatArg::Kind::String && arg.kind() != FormatArg::Kind::Char) Fail();
        std::string_view s = arg.AsString();
        if (precision >= 0 && precision < static_cast<int>(s.size())) s = s.substr(0, precision);
        return std::string(s);
      }
      default:
        Fail();
    }
  }

  static std::string FloatText(char type, double value, int precision) {
    if (!std::isfinite(value)) return NonFiniteText(value);
    switch (type) {
      case 'e':
        return ScientificText(value, precision < 0 ? 15 : precision);
      case 'f':
        return FixedText(value, precision < 0 ? 2 : precision, false);
      case 'g':
        return GeneralText(value, precision < 0 ? 15 : precision);
      case 'n':
        return FixedText(value, precision < 0 ? 2 : precision, true);
      default: {
        std::string text = FixedText(value, precision < 0 ? 2 : precision, true);
        return text[0] == '-' ? "-$" + text.substr(1) : "$" + text;
      }
    }
  }

  std::string_view pattern_;
  const FormatArg* args_;
  int count_;
  size_t pos_ = 0;
  int next_ = 0;
};
}  // namespace

std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args) {
  return Formatter(pattern, args).Run();
}

std::string IntToHex(int64_t value, int digits) {
  return PadDigits(HexNumber(static_cast<uint64_t>(value)), digits);
}

}  // namespace kit
