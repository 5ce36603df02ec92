#include "kit/sys/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "kit/sys/Ascii.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/Hex.h"

namespace kit {

namespace {

// ---- text ----

// What Trim takes off: spaces and control characters.
bool IsSpaceOrControl(char c) {
  return static_cast<unsigned char>(c) <= ' ';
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
      out[i] = upper ? Upper(out[i]) : AsciiLower(out[i]);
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
    const char c = s[i];
    const int value = hex ? HexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (value < 0) return false;
    const auto digit = static_cast<unsigned>(value);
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

std::string Trim(std::string_view s) {
  return TrimLeft(TrimRight(s));
}

std::string TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsSpaceOrControl(s[i])) ++i;
  return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && IsSpaceOrControl(s[n - 1])) --n;
  return std::string(s.substr(0, n));
}

std::string UpperCase(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), Upper);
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
    int d = static_cast<unsigned char>(Upper(a[i])) - static_cast<unsigned char>(Upper(b[i]));
    if (d != 0) return d;
  }
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return std::memcmp(a.data(), b.data(), a.size()) == 0 || CompareText(a, b) == 0;
}

namespace {
uint64_t Load8(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}
uint64_t Load4(const char* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}
}  // namespace

// Eight bytes at a time, the last eight (or four, or three) read overlapping rather than byte by
// byte: names are looked up on hot paths. Texts SameText finds equal differ only in bit 0x20 of
// their letters; with that bit cleared in every byte they hash alike (other bytes that then meet
// only share a bucket).
size_t SameTextHash(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  uint64_t h = n * 0x9E3779B97F4A7C15ull;
  const auto mix = [&h](uint64_t word) {
    h = (h ^ (word & 0xDFDFDFDFDFDFDFDFull)) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  };
  if (n >= 8) {
    size_t at = 0;
    for (; at + 8 <= n; at += 8) mix(Load8(p + at));
    if (at < n) mix(Load8(p + n - 8));
  } else if (n >= 4) {
    mix(Load4(p) | Load4(p + n - 4) << 32);
  } else if (n > 0) {
    const auto byte = [p](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
    mix(byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16);
  }
  return static_cast<size_t>(h);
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