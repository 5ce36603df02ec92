#include "data/Scanner.h"

#include <algorithm>
#include <array>

#include "kit/sys/Ascii.h"
#include "kit/sys/Hex.h"
#include "kit/sys/SysUtils.h"

namespace qv {

namespace {

using kit::IsBlank;
using kit::Upper;

constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsHexDigit(char c) {
  return kit::HexValue(c) >= 0;
}
// Words are read a character at a time over long texts: one table look-up per character.
constexpr auto kWordChars = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = IsLetter(static_cast<char>(c)) || IsDigit(static_cast<char>(c)) || c == '_';
  return table;
}();
bool IsWordChar(char c) {
  return kWordChars[static_cast<unsigned char>(c)];
}

// Length, first and last character tell the keywords of a list apart well enough and are cheap
// to take from any word.
inline uint32_t KeywordSignature(std::string_view word) {
  if (word.empty()) return 0;
  return static_cast<uint32_t>(std::min<size_t>(word.size(), 0xFFFF)) |
         uint32_t{static_cast<unsigned char>(Upper(word.front()))} << 16 |
         uint32_t{static_cast<unsigned char>(Upper(word.back()))} << 24;
}

// The first slot to try for a signature in a table of `size` slots (a power of two).
size_t FirstSlot(uint32_t signature, size_t size) {
  return static_cast<size_t>((signature * 0x9E3779B97F4A7C15ull) >> 40) & (size - 1);
}

}  // namespace

const char* TokenKindName(TTokenKind kind) {
  static const char* const names[] = {"tkComment",    "tkEndOfText", "tkUnknown", "tkHexNumber",
                                      "tkIdentifier", "tkInteger",   "tkKeyword", "tkReal",
                                      "tkSymbol",     "tkString"};
  auto i = static_cast<size_t>(kind);
  return i < std::size(names) ? names[i] : "?";
}

// ---- TMyStringList

TMyStringList::TMyStringList(std::initializer_list<std::string> strings) {
  for (const auto& s : strings) Add(s);
}

int TMyStringList::Find(const std::string& s, bool& found) const {
  auto it = std::lower_bound(
      strings_.begin(), strings_.end(), s,
      [](const std::string& a, const std::string& b) { return kit::CompareText(a, b) < 0; });
  found = it != strings_.end() && kit::CompareText(*it, s) == 0;
  return static_cast<int>(it - strings_.begin());
}

int TMyStringList::Add(const std::string& s) {
  if (!sorted_) {
    strings_.push_back(s);
    return Count() - 1;
  }
  bool found = false;
  int index = Find(s, found);
  if (found) return -1;
  strings_.insert(strings_.begin() + index, s);
  return index;
}

void TMyStringList::SetSorted(bool sorted) {
  if (sorted_ == sorted) return;
  if (sorted) Sort();
  sorted_ = sorted;
}

void TMyStringList::Sort() {
  if (SortSuppressed) return;
  std::stable_sort(
      strings_.begin(), strings_.end(),
      [](const std::string& a, const std::string& b) { return kit::CompareText(a, b) < 0; });
}

void TMyStringList::Assign(const TMyStringList& source) {
  if (&source == this) return;
  if (sorted_ && source.sorted_) {
    // The source is in order already: take it over as it is.
    sorted_ = false;
    SortSuppressed = true;
    strings_ = source.strings_;
    sorted_ = true;
    SortSuppressed = false;
    return;
  }
  strings_.clear();
  for (const auto& s : source.strings_) Add(s);
}

// ---- TScanner

TScanner::TScanner(std::string text, std::string_view delimiters, const TMyStringList& keywords)
    : text_(std::move(text)) {
  keywords_.SetSorted(true);
  SetDelimiters(delimiters);
  // The constructor's call is not virtual; a subclass wanting its own rule calls it again.
  TScanner::SetKeywords(keywords);
}

void TScanner::SetDelimiters(std::string_view delimiters) {
  delimiters_.reset();
  for (char c : delimiters) delimiters_.set(static_cast<unsigned char>(c));
  // Quotes, the dollar sign, digits and letters start their own tokens even when delimiters.
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    starts_[i] = IsLetter(c)      ? Start::Letter
                 : c == '0'       ? Start::Zero
                 : IsDigit(c)     ? Start::Digit
                 : c == '$'       ? Start::Dollar
                 : c == '\''      ? Start::Quote
                 : c == '"'       ? Start::DoubleQuote
                 : delimiters_[i] ? Start::Symbol
                                  : Start::Other;
  }
}

void TScanner::SetKeywords(const TMyStringList& keywords) {
  keywords_.Assign(keywords);
  keyword_text_.clear();
  size_t size = 16;
  while (size < 4 * keywords_.Items().size()) size *= 2;
  keyword_slots_.assign(size, {});
  for (const auto& k : keywords_.Items()) {
    if (FindKeyword(k)) continue;  // the same word in other letters: its first spelling stands
    const uint32_t signature = KeywordSignature(k);
    size_t slot = FirstSlot(signature, size);
    while (keyword_slots_[slot].used) slot = (slot + 1) & (size - 1);
    keyword_slots_[slot] = {signature, static_cast<uint32_t>(keyword_text_.size()),
                            static_cast<uint32_t>(k.size()), true};
    for (char c : k) keyword_text_ += Upper(c);
  }
}

// Most words are no keyword: the signature turns them away without reading a keyword.
inline const TScanner::KeywordSlot* TScanner::FindKeyword(std::string_view word) const {
  const uint32_t signature = KeywordSignature(word);
  const size_t mask = keyword_slots_.size() - 1;
  for (size_t slot = FirstSlot(signature, keyword_slots_.size());; slot = (slot + 1) & mask) {
    const KeywordSlot& entry = keyword_slots_[slot];
    if (!entry.used) return nullptr;
    if (entry.signature == signature &&
        kit::SameText(std::string_view(keyword_text_.data() + entry.start, entry.length), word))
      return &entry;
  }
}

inline const TScanner::KeywordSlot* TScanner::KeywordOf(std::string_view word) const {
  if (!CaseSensitive) return FindKeyword(word);
  for (const auto& k : keywords_.Items())
    if (k == word) return FindKeyword(word);
  return nullptr;
}

// The same answer as walking the list entry by entry, found by hashing instead.
bool TScanner::IsKeyword(const std::string& word) const {
  return KeywordOf(word) != nullptr;
}

// ---- recognising tokens
//
// The rules are those of a state machine fed one character at a time; each kind of token is read
// here in one piece. Each function fills the view of the token that starts at `from` (0-based)
// and returns where the next token starts. The string's terminating NUL stands for the NUL that
// is read past the end of the text.

// Digits, then a point and more digits for a real; "0x" starts a hexadecimal number.
size_t TScanner::Number(size_t from, TTokenView& view) const {
  const char* text = text_.c_str();
  size_t i = from + 1;
  if (text[from] == '0' && (text[i] == 'x' || text[i] == 'X')) return HexDigits(from, i + 1, view);
  while (IsDigit(text[i])) ++i;
  TTokenKind kind = TTokenKind::tkInteger;
  if (text[i] == '.') {
    kind = TTokenKind::tkReal;
    ++i;
    while (IsDigit(text[i])) ++i;
  }
  SetView(view, kind, from, from, i);
  return i;
}

// The digits from `digits` on; a letter past them makes the whole a malformed number.
size_t TScanner::HexDigits(size_t from, size_t digits, TTokenView& view) const {
  const char* text = text_.c_str();
  size_t i = digits;
  while (IsHexDigit(text[i])) ++i;
  if (IsLetter(text[i])) {
    SetView(view, TTokenKind::tkUnknown, from, digits, i + 1);
    return i + 1;
  }
  SetView(view, TTokenKind::tkHexNumber, from, digits, i);
  return i;
}

// "$" and hexadecimal digits are a number, a lone "$" a symbol when it is a delimiter; else the
// "$" is unknown and takes the next character with it (none past the end).
size_t TScanner::Dollar(size_t from, TTokenView& view) const {
  const char c = text_.c_str()[from + 1];
  if (IsHexDigit(c)) return HexDigits(from, from + 1, view);
  if (IsDelimiter('$')) {
    SetView(view, TTokenKind::tkSymbol, from, from, from + 1);
    return from + 1;
  }
  // At the end of the text the "$" takes the NUL past it, which is no part of its text.
  SetView(view, TTokenKind::tkUnknown, from, from, std::min(from + 2, text_.size()));
  return from + 2;
}

// Only a single quote has an escape: two in a row stand for one and both stay in the text. A NUL
// (also the end of the text) leaves the string unterminated.
size_t TScanner::Quoted(size_t from, char quote, TTokenView& view) const {
  const char* text = text_.c_str();
  size_t i = from + 1;
  for (;;) {
    while (text[i] != quote && text[i] != '\0') ++i;
    if (text[i] == '\0') {
      SetView(view, TTokenKind::tkUnknown, from, from + 1, i);
      return i;
    }
    if (quote == '\'' && text[i + 1] == '\'') {
      i += 2;
      continue;
    }
    SetView(view, TTokenKind::tkString, from, from + 1, i);
    return i + 1;
  }
}

// A comment runs to the end of its line and takes one end-of-line character; one on the last
// line ends with the text. A comment start that breaks off after its first character is that
// character as a symbol when a delimiter or blank follows; else the character in hand is unknown.
size_t TScanner::Comment(size_t from, TTokenView& view) const {
  const char* text = text_.c_str();
  const size_t n = text_.size();
  size_t i = from + 1;
  for (size_t matched = 1; matched < CommentStart.size(); ++matched, ++i) {
    const char c = text[i];
    if (i < n && c == CommentStart[matched]) continue;
    if (matched == 1 && (IsDelimiter(c) || IsBlank(c))) {
      SetView(view, TTokenKind::tkSymbol, from, from, from + 1);
      return from + 1;
    }
    SetView(view, TTokenKind::tkUnknown, from, i, std::min(i + 1, n));
    return i + 1;
  }
  size_t end = i;
  while (end < n && text[end] != '\n' && text[end] != '\r') ++end;
  const size_t next = end + 1;
  size_t begin = i;
  while (begin < end && text[begin] == ' ') ++begin;
  while (end > begin && text[end - 1] == ' ') --end;
  SetView(view, TTokenKind::tkComment, from, begin, end);
  return next;
}

// Blanks that are not delimiters are skipped before a token starts. Inline, so that the scanning
// loops keep the read position in a register.
[[gnu::always_inline]] inline size_t TScanner::NextView(size_t from, TTokenView& view) const {
  const char* text = text_.c_str();
  const size_t n = text_.size();
  for (; from < n; ++from) {
    const char c = text[from];
    switch (starts_[static_cast<unsigned char>(c)]) {
      case Start::Symbol:
        SetView(view, TTokenKind::tkSymbol, from, from, from + 1);
        return from + 1;
      case Start::Letter: {
        size_t end = from + 1;
        while (IsWordChar(text[end])) ++end;
        SetView(view, TTokenKind::tkIdentifier, from, from, end);
        return end;
      }
      case Start::Zero:
      case Start::Digit:
        return Number(from, view);
      case Start::Dollar:
        return Dollar(from, view);
      case Start::Quote:
        return Quoted(from, '\'', view);
      case Start::DoubleQuote:
        return Quoted(from, '"', view);
      case Start::Other:
        if (!CommentStart.empty() && c == CommentStart[0]) return Comment(from, view);
        if (IsBlank(c)) continue;
        SetView(view, TTokenKind::tkUnknown, from, from, from + 1);
        return from + 1;
    }
  }
  SetView(view, TTokenKind::tkEndOfText, from, n, n);
  return from;
}

void TScanner::Scan() {
  tokens_.clear();
  // SQL text averages a token every two or three bytes; growing the list by copies costs more.
  tokens_.reserve(text_.size() / 2 + 1);
  current_line_ = 1;
  TTokenView view;
  for (size_t at = 0;;) {
    at = NextView(at, view);
    // The token is made in its place in the list, saving a copy of every token.
    TToken& token = tokens_.emplace_back();
    token.Kind = view.Kind;
    token.Text.assign(TextOf(view));
    token.Line = current_line_;
    token.Position = view.Position;
    if (token.Kind == TTokenKind::tkIdentifier && IsKeyword(token.Text)) {
      token.Kind = TTokenKind::tkKeyword;
      std::transform(token.Text.begin(), token.Text.end(), token.Text.begin(), Upper);
    }
    if (token.Kind == TTokenKind::tkIdentifier && !AllowIdentifiers)
      token.Kind = TTokenKind::tkUnknown;
    if (OnToken) OnToken(*this, token);
    if (view.Kind == TTokenKind::tkEndOfText) return;
  }
}

std::span<const TTokenView> TScanner::ScanViews() {
  if (views_room_ < text_.size() + 1) {
    views_room_ = text_.size() + 1;
    views_ = std::make_unique_for_overwrite<TTokenView[]>(views_room_);
  }
  for (size_t at = 0, count = 0;;) {
    // Filled in its place: a view built aside and copied in stalls on every token.
    TTokenView& view = views_[count++];
    at = NextView(at, view);
    if (view.Kind == TTokenKind::tkIdentifier) {
      if (const KeywordSlot* keyword = KeywordOf(TextOf(view))) {
        view.Kind = TTokenKind::tkKeyword;
        view.TextStart = keyword->start;
        view.TextLength = keyword->length;
      } else if (!AllowIdentifiers) {
        view.Kind = TTokenKind::tkUnknown;
      }
    }
    if (view.Kind == TTokenKind::tkEndOfText) return {views_.get(), count};
  }
}

}  // namespace qv
