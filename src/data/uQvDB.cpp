#include "data/uQvDB.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "kit/sys/SysUtils.h"

namespace qv {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Format over a list of texts known only at run time: one instantiation per count.
using FormatFn = std::string (*)(std::string_view, const std::vector<std::string>&);

template <size_t... I>
std::string FormatWith(std::string_view pattern, const std::vector<std::string>& args) {
  return kit::Format(pattern, {kit::FormatArg(args[I])...});
}

template <size_t... I>
std::string FormatCount(std::string_view pattern, const std::vector<std::string>& args,
                        std::index_sequence<I...>) {
  return FormatWith<I...>(pattern, args);
}

template <size_t N>
std::string FormatN(std::string_view pattern, const std::vector<std::string>& args) {
  return FormatCount(pattern, args, std::make_index_sequence<N>());
}

template <size_t... N>
constexpr std::array<FormatFn, sizeof...(N)> FormatTable(std::index_sequence<N...>) {
  return {&FormatN<N>...};
}

constexpr size_t kMaxMessageArgs = 12;
constexpr auto kFormatByCount = FormatTable(std::make_index_sequence<kMaxMessageArgs + 1>());

}  // namespace

std::string TBcd::ToString() const {
  if (Digits.empty()) return "0";
  std::string text = Negative ? "-" : "";
  const size_t whole = Digits.size() - static_cast<size_t>(Scale);
  text += whole > 0 ? Digits.substr(0, whole) : "0";
  if (Scale > 0) text += "." + Digits.substr(whole);
  return text;
}

TBcd StrToBcd(std::string_view text) {
  const auto invalid = [&] {
    return EBcdException(kit::Format("%s is not a valid BCD value", std::string(text)));
  };
  TBcd bcd;
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) bcd.Negative = text[i++] == '-';
  std::string whole, fraction;
  while (i < text.size() && IsDigit(text[i])) whole += text[i++];
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) fraction += text[i++];
  }
  if (i != text.size() || (whole.empty() && fraction.empty())) throw invalid();
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  if (static_cast<int>(whole.size()) > TBcd::kMaxDigits)
    throw EBcdOverflowException("BCD overflow");
  fraction.resize(std::min(fraction.size(), TBcd::kMaxDigits - whole.size()));
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  bcd.Digits = whole + fraction;
  bcd.Scale = static_cast<int>(fraction.size());
  if (bcd.Digits.empty()) bcd.Negative = false;  // no negative zero
  return bcd;
}

void SplitText(kit::StringList& list, std::string text, std::string_view separator) {
  while (!text.empty()) {
    const size_t at = separator.empty() ? std::string::npos : text.find(separator);
    if (at != std::string::npos) {
      list.Add(text.substr(0, at));
      text.erase(0, at + separator.size());
      continue;
    }
    list.Add(text.substr(0, text.find('\n')));
    return;
  }
}

void FormatMessageArgs(std::string& message, const std::string& arguments) {
  kit::StringList pieces;
  SplitText(pieces, arguments, "~");
  if (static_cast<size_t>(pieces.Count()) > kMaxMessageArgs) return;
  try {
    message = kFormatByCount[static_cast<size_t>(pieces.Count())](message, pieces.Lines());
  } catch (...) {
    // A pattern that does not fit its arguments keeps the message as it was.
  }
}

kit::Variant DecimalToBcd(const kit::Variant& value) {
  const kit::Variant& v = value.Deref();
  if (v.VarType() != kit::varDecimal) return value;
  const TBcd bcd = StrToBcd(kit::StringReplace(v.ToString(), ",", ".", {.all = true}));
  return kit::Variant::FromDecimal(kit::Decimal::Parse(bcd.ToString()));
}

bool VariantsEqual(const kit::Variant& a_in, const kit::Variant& b_in) {
  const kit::Variant a = DecimalToBcd(a_in).Deref();
  const kit::Variant b = DecimalToBcd(b_in).Deref();
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() && b.IsEmpty();
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (a.VarType() == (kit::varArray | kit::varByte)) {
    if (!b.IsArray() || a.ArrayHighBound(1) != b.ArrayHighBound(1)) return false;
    for (int32_t i = a.ArrayLowBound(1); i <= a.ArrayHighBound(1); ++i) {
      if (i < b.ArrayLowBound(1)) return false;
      if (!VariantsEqual(a.GetElement({i}), b.GetElement({i}))) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace qv
