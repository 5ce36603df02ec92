#include "kit/sys/SysUtils.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "kit/sys/Exceptions.h"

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

std::string HexDigits(uint64_t value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), kHex[value & 15]);
    value >>= 4;
  } while (value != 0);
  return out;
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
        if (type == 'x') return PadDigits(HexDigits(arg.AsBits()), precision);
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
        return PadDigits(HexDigits(reinterpret_cast<uintptr_t>(arg.AsPointer())),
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

// ---- text ----

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Latin-1 letters in UTF-8 are C3 80..C3 BE; their case differs by 0x20 in the second byte.
std::string AnsiCase(std::string_view s, bool upper) {
  std::string out(s);
  for (size_t i = 0; i < out.size(); ++i) {
    auto b = static_cast<unsigned char>(out[i]);
    if (b < 0x80) {
      out[i] = upper ? AsciiUpper(out[i]) : AsciiLower(out[i]);
      continue;
    }
    if (i + 1 >= out.size()) break;
    auto next = static_cast<unsigned char>(out[i + 1]);
    if (b == 0xC3) {
      if (upper && next >= 0xA0 && next <= 0xBE && next != 0xB7) {
        out[i + 1] = static_cast<char>(next - 0x20);
      } else if (upper && next == 0xBF) {  // ÿ -> Ÿ (U+0178)
        out[i] = static_cast<char>(0xC5);
        out[i + 1] = static_cast<char>(0xB8);
      } else if (!upper && next >= 0x80 && next <= 0x9E && next != 0x97) {
        out[i + 1] = static_cast<char>(next + 0x20);
      }
      ++i;
    } else if (b == 0xC5 && next == 0xB8 && !upper) {
      out[i] = static_cast<char>(0xC3);
      out[i + 1] = static_cast<char>(0xBF);
      ++i;
    }
  }
  return out;
}

int CompareBytes(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
    if (d != 0) return d;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The original's Val: leading blanks, a sign, "$" / "0x" / "x" for hexadecimal, nothing after the
// digits. Hexadecimal may use every bit of the type (it wraps), decimal must fit.
bool ParseInteger(std::string_view s, int bits, int64_t& value) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  bool hex = false;
  if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= s.size()) return false;
  const uint64_t hex_limit = bits == 64 ? UINT64_MAX : 0xFFFFFFFFull;
  const uint64_t dec_limit =
      (bits == 64 ? uint64_t{INT64_MAX} : uint64_t{INT32_MAX}) + (negative ? 1 : 0);
  uint64_t n = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      digit = (c | 0x20) - 'a' + 10;
    } else {
      return false;
    }
    uint64_t base = hex ? 16 : 10;
    uint64_t limit = hex ? hex_limit : dec_limit;
    if (n > (limit - digit) / base) return false;
    n = n * base + digit;
  }
  if (hex && bits == 32) n = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(n)));
  value = negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
  return true;
}

[[noreturn]] void InvalidInteger(const std::string& s) {
  throw EConvertError("'" + s + "' is not a valid integer value");
}

// Position of the last path delimiter or, when `dot`, the last "." after it; npos if none.
size_t LastDelimiter(std::string_view path, bool dot) {
  for (size_t i = path.size(); i-- > 0;) {
    if (path[i] == PathDelim) return dot ? std::string_view::npos : i;
    if (dot && path[i] == '.') return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args) {
  return Formatter(pattern, args).Run();
}

std::string Trim(std::string_view s) {
  return TrimLeft(TrimRight(s));
}

std::string TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  return std::string(s.substr(0, n));
}

std::string UpperCase(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), AsciiUpper);
  return out;
}

std::string LowerCase(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), AsciiLower);
  return out;
}

std::string AnsiUpperCase(std::string_view s) {
  return AnsiCase(s, true);
}
std::string AnsiLowerCase(std::string_view s) {
  return AnsiCase(s, false);
}

int CompareText(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int d =
        static_cast<unsigned char>(AsciiUpper(a[i])) - static_cast<unsigned char>(AsciiUpper(b[i]));
    if (d != 0) return d;
  }
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}

int AnsiCompareText(std::string_view a, std::string_view b) {
  return CompareBytes(AnsiUpperCase(a), AnsiUpperCase(b));
}

bool AnsiSameText(std::string_view a, std::string_view b) {
  // Case folding keeps the byte length of every letter it knows, so texts of different
  // lengths never match, and plain ASCII needs no folded copies.
  if (a.size() != b.size()) return false;
  bool ascii = true;
  for (size_t i = 0; i < a.size() && ascii; ++i)
    ascii = static_cast<unsigned char>(a[i]) < 0x80 && static_cast<unsigned char>(b[i]) < 0x80;
  if (ascii) return CompareText(a, b) == 0;
  return AnsiCompareText(a, b) == 0;
}

std::string IntToStr(int64_t value) {
  return std::to_string(value);
}

std::string IntToHex(int64_t value, int digits) {
  return PadDigits(HexDigits(static_cast<uint64_t>(value)), digits);
}

int StrToInt(const std::string& s) {
  int value = 0;
  if (!TryStrToInt(s, value)) InvalidInteger(s);
  return value;
}

int StrToIntDef(const std::string& s, int default_value) {
  int value = 0;
  return TryStrToInt(s, value) ? value : default_value;
}

bool TryStrToInt(const std::string& s, int& value) {
  int64_t v = 0;
  if (!ParseInteger(s, 32, v)) return false;
  value = static_cast<int>(v);
  return true;
}

int64_t StrToInt64(const std::string& s) {
  int64_t value = 0;
  if (!TryStrToInt64(s, value)) InvalidInteger(s);
  return value;
}

int64_t StrToInt64Def(const std::string& s, int64_t default_value) {
  int64_t value = 0;
  return TryStrToInt64(s, value) ? value : default_value;
}

bool TryStrToInt64(const std::string& s, int64_t& value) {
  return ParseInteger(s, 64, value);
}

std::string StringReplace(std::string_view s, std::string_view old_pattern,
                          std::string_view new_pattern, ReplaceFlags flags) {
  if (old_pattern.empty()) return std::string(s);
  std::string haystack = flags.ignore_case ? AnsiUpperCase(s) : std::string(s);
  std::string needle = flags.ignore_case ? AnsiUpperCase(old_pattern) : std::string(old_pattern);
  // Upper-casing Latin-1 keeps byte lengths except for ÿ; fall back to ASCII folding then.
  if (haystack.size() != s.size() || needle.size() != old_pattern.size()) {
    haystack = UpperCase(s);
    needle = UpperCase(old_pattern);
  }
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t found = haystack.find(needle, pos);
    if (found == std::string::npos) break;
    out.append(s.substr(pos, found - pos));
    out.append(new_pattern);
    pos = found + needle.size();
    if (!flags.all) break;
  }
  out.append(s.substr(pos));
  return out;
}

std::string QuotedStr(std::string_view s, char quote) {
  std::string out(1, quote);
  for (char c : s) {
    out += c;
    if (c == quote) out += c;
  }
  return out + quote;
}

std::string AnsiDequotedStr(std::string_view s, char quote) {
  if (s.empty() || s[0] != quote) return std::string(s);
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] != quote) {
      out += s[i];
    } else if (i + 1 < s.size() && s[i + 1] == quote) {
      out += quote;
      ++i;
    } else {
      return out;
    }
  }
  return std::string(s);  // no closing quote
}

bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

FileStamp FileStamp::Of(const std::string& path) {
  FileStamp stamp;
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return stamp;
  stamp.Device = st.st_dev;
  stamp.Inode = st.st_ino;
  stamp.Size = st.st_size;
  stamp.ModifiedNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  stamp.Directory = S_ISDIR(st.st_mode);
  return stamp;
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path) {
  std::string dir = ExcludeTrailingPathDelimiter(path);
  if (dir.empty()) return false;
  if (DirectoryExists(dir)) return true;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return DirectoryExists(dir);
}

bool ForceSharedDirectories(const std::string& path) {
  std::string dir = ExcludeTrailingPathDelimiter(path);
  if (dir.empty()) return false;
  if (DirectoryExists(dir)) return true;
  // The missing folders, from the outermost in, made one by one so each can be opened up.
  std::vector<std::string> missing;
  for (std::string p = dir; !p.empty() && !DirectoryExists(p); p = ExtractFileDir(p)) {
    missing.push_back(p);
    if (p == "/" || ExtractFileDir(p) == p) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0775) != 0) {
      if (errno == EEXIST) continue;  // made by another process meanwhile
      return false;
    }
    struct stat st;
    if (::stat(it->c_str(), &st) == 0) ::chmod(it->c_str(), (st.st_mode & 07777) | S_IRWXG);
  }
  return DirectoryExists(dir);
}

bool DeleteFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

bool RenameFile(const std::string& old_name, const std::string& new_name) {
  // As the original, an existing target is not replaced.
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, old_name.c_str(), AT_FDCWD, new_name.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  struct stat st;
  if (::lstat(new_name.c_str(), &st) == 0) return false;
  return ::rename(old_name.c_str(), new_name.c_str()) == 0;
}

std::string ExtractFileName(std::string_view path) {
  size_t i = LastDelimiter(path, false);
  return std::string(i == std::string_view::npos ? path : path.substr(i + 1));
}

std::string ExtractFilePath(std::string_view path) {
  size_t i = LastDelimiter(path, false);
  return i == std::string_view::npos ? std::string() : std::string(path.substr(0, i + 1));
}

std::string ExtractFileDir(std::string_view path) {
  size_t i = LastDelimiter(path, false);
  if (i == std::string_view::npos) return std::string();
  // Keep the delimiter of the root ("/x" -> "/") and of a doubled delimiter.
  if (i > 0 && path[i - 1] != PathDelim) return std::string(path.substr(0, i));
  return std::string(path.substr(0, i + 1));
}

std::string ExtractFileExt(std::string_view path) {
  size_t i = LastDelimiter(path, true);
  return i == std::string_view::npos ? std::string() : std::string(path.substr(i));
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  size_t i = LastDelimiter(path, true);
  std::string out(i == std::string_view::npos ? path : path.substr(0, i));
  return out + std::string(ext);
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
  std::string out(path);
  if (out.empty() || out.back() != PathDelim) out += PathDelim;
  return out;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
  std::string out(path);
  if (!out.empty() && out.back() == PathDelim) out.pop_back();
  return out;
}

int64_t FileSizeOf(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

// The program's file as it was started: read once, so a program file replaced while running
// (an update) does not turn it into "… (deleted)".
std::string ExecutablePath() {
  static const std::string path = [] {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
  }();
  return path;
}

std::string GetCurrentDir() {
  std::error_code ec;
  auto path = std::filesystem::current_path(ec);
  return ec ? std::string() : path.string();
}

namespace {
// strerror_r comes in a GNU and an XSI flavour.
[[maybe_unused]] std::string ErrorText(const char* result, const char*) {
  return result;
}
[[maybe_unused]] std::string ErrorText(int result, const char* buf) {
  return result == 0 ? buf : "Unknown error";
}
}  // namespace

std::string SysErrorMessage(int error_code) {
  char buf[256] = {};
  return ErrorText(::strerror_r(error_code, buf, sizeof buf), buf);
}

}  // namespace kit
