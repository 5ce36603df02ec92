// The run-time library's text, number and path helpers that the system relies on; the helpers
// that ask the file system are in kit/os/FileUtils.h.
// Text is UTF-8 bytes throughout: widths, lengths and positions count bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kit {

constexpr char PathDelim = '/';

// One argument of Format: the original's "array of const" element.
class FormatArg {
 public:
  enum class Kind { Signed, Unsigned, Float, Char, String, Pointer };

  FormatArg(int v) : kind_(Kind::Signed), i_(v), wide_(false) {}
  FormatArg(long v) : kind_(Kind::Signed), i_(v), wide_(sizeof(long) > 4) {}
  FormatArg(long long v) : kind_(Kind::Signed), i_(v), wide_(true) {}
  FormatArg(unsigned v) : kind_(Kind::Unsigned), u_(v), wide_(false) {}
  FormatArg(unsigned long v) : kind_(Kind::Unsigned), u_(v), wide_(sizeof(long) > 4) {}
  FormatArg(unsigned long long v) : kind_(Kind::Unsigned), u_(v), wide_(true) {}
  FormatArg(double v) : kind_(Kind::Float), f_(v) {}
  FormatArg(char v) : kind_(Kind::Char), i_(0), c_(v) {}
  FormatArg(const char* v) : kind_(Kind::String), i_(0), s_(v ? v : "") {}
  FormatArg(const std::string& v) : kind_(Kind::String), i_(0), s_(v) {}
  FormatArg(std::string_view v) : kind_(Kind::String), i_(0), s_(v) {}
  FormatArg(const void* v) : kind_(Kind::Pointer), p_(v) {}
  FormatArg(bool) = delete;

  Kind kind() const { return kind_; }
  bool IsInteger() const { return kind_ == Kind::Signed || kind_ == Kind::Unsigned; }
  // The value as a signed 64-bit number (unsigned values wrap).
  int64_t AsInt64() const { return kind_ == Kind::Signed ? i_ : static_cast<int64_t>(u_); }
  // The value as the original shows it in hexadecimal or unsigned: 32 bits unless 64-bit.
  uint64_t AsBits() const;
  double AsFloat() const { return f_; }
  std::string_view AsString() const { return kind_ == Kind::Char ? std::string_view(&c_, 1) : s_; }
  const void* AsPointer() const { return p_; }

 private:
  Kind kind_;
  union {
    int64_t i_;
    uint64_t u_;
    double f_;
    const void* p_;
  };
  std::string_view s_;
  char c_ = 0;
  bool wide_ = false;
};

// "%" [index ":"] ["-"] [width] ["." prec] type, types d u e f g n m p s x, "%%" for "%".
// Raises EConvertError "Format '<pattern>' invalid or incompatible with argument".
std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args);

template <typename... Args>
std::string Format(std::string_view pattern, const Args&... args) {
  return Format(pattern, std::initializer_list<FormatArg>{FormatArg(args)...});
}

// Text helpers.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
// A hash under which texts SameText finds equal hash alike, and the key functions that make an
// unordered container look names up as SameText compares them.
size_t SameTextHash(std::string_view s);
struct SameTextKeyHash {
  size_t operator()(std::string_view s) const { return SameTextHash(s); }
};
struct SameTextKeyEqual {
  bool operator()(std::string_view a, std::string_view b) const { return SameText(a, b); }
};
int AnsiCompareText(std::string_view a, std::string_view b);
bool AnsiSameText(std::string_view a, std::string_view b);

std::string IntToStr(int64_t value);
std::string IntToHex(int64_t value, int digits);
int StrToInt(const std::string& s);
int StrToIntDef(const std::string& s, int default_value);
bool TryStrToInt(const std::string& s, int& value);
int64_t StrToInt64(const std::string& s);
int64_t StrToInt64Def(const std::string& s, int64_t default_value);
bool TryStrToInt64(const std::string& s, int64_t& value);

struct ReplaceFlags {
  bool all = false;
  bool ignore_case = false;
};
std::string StringReplace(std::string_view s, std::string_view old_pattern,
                          std::string_view new_pattern, ReplaceFlags flags = {});
std::string QuotedStr(std::string_view s, char quote = '\'');
// The text between `quote` characters with doubled quotes undone; `s` itself when not quoted.
std::string AnsiDequotedStr(std::string_view s, char quote);

// Paths.
std::string ExtractFileName(std::string_view path);
std::string ExtractFilePath(std::string_view path);
std::string ExtractFileDir(std::string_view path);
std::string ExtractFileExt(std::string_view path);
std::string ChangeFileExt(std::string_view path, std::string_view ext);
std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);
// The system's text for an error number (errno).
std::string SysErrorMessage(int error_code);

}  // namespace kit
