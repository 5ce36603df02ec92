#include "data/Scanner.h"

#include <algorithm>

namespace qv {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsHexLetter(char c) {
  return (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool IsWordChar(char c) {
  return IsLetter(c) || IsDigit(c) || c == '_';
}
char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

int CompareAscii(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(Upper(a[i]));
    auto y = static_cast<unsigned char>(Upper(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string TrimSpaces(const std::string& s) {
  size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

}  // namespace

size_t TScanner::NoCaseHash::operator()(const std::string& s) const {
  size_t h = 14695981039346656037ull;
  for (char c : s) h = (h ^ static_cast<unsigned char>(Upper(c))) * 1099511628211ull;
  return h;
}

bool TScanner::NoCaseEqual::operator()(const std::string& a, const std::string& b) const {
  return SameAscii(a, b);
}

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
      [](const std::string& a, const std::string& b) { return CompareAscii(a, b) < 0; });
  found = it != strings_.end() && CompareAscii(*it, s) == 0;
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
      [](const std::string& a, const std::string& b) { return CompareAscii(a, b) < 0; });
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
  symbol_starts_ = delimiters_;
  for (int c = 0; c < 256; ++c) {
    char ch = static_cast<char>(c);
    if (ch == '"' || ch == '$' || ch == '\'' || IsDigit(ch) || IsLetter(ch))
      symbol_starts_.reset(c);
  }
}

void TScanner::SetKeywords(const TMyStringList& keywords) {
  keywords_.Assign(keywords);
  keyword_set_.clear();
  keyword_set_.insert(keywords_.Items().begin(), keywords_.Items().end());
  keyword_shapes_.assign(kShapeLengths, {});
  for (const auto& k : keywords_.Items()) {
    auto& shape = keyword_shapes_[std::min(k.size(), kShapeLengths - 1)];
    shape.any = true;
    if (k.empty()) continue;
    shape.first.set(static_cast<unsigned char>(Upper(k.front())));
    shape.last.set(static_cast<unsigned char>(Upper(k.back())));
  }
}

// The same answer as walking the list entry by entry, found by hashing instead.
bool TScanner::IsKeyword(const std::string& word) const {
  // Most words are no keyword: one that no entry of its length starts and ends like needs no
  // look-up.
  const auto& shape = keyword_shapes_[std::min(word.size(), kShapeLengths - 1)];
  if (!shape.any) return false;
  if (!word.empty() && (!shape.first[static_cast<unsigned char>(Upper(word.front()))] ||
                        !shape.last[static_cast<unsigned char>(Upper(word.back()))]))
    return false;
  if (!CaseSensitive) return keyword_set_.count(word) > 0;
  for (const auto& k : keywords_.Items()) {
    if (CaseSensitive ? k == word : SameAscii(k, word)) return true;
  }
  return false;
}

void TScanner::Scan() {
  tokens_.clear();
  // SQL text averages a token every two or three bytes; growing the list by copies costs more.
  tokens_.reserve(text_.size() / 2 + 1);
  current_line_ = 1;
  position_ = 1;
  do {
    // The token is recognised in its place in the list, saving a copy of every token.
    TToken& token = tokens_.emplace_back();
    token_text_ = &token.Text;
    NextToken();
    token_text_ = nullptr;
    token.Kind = token_kind_;
    token.Line = token_line_;
    token.Position = token_position_;
    if (token.Kind == TTokenKind::tkIdentifier && IsKeyword(token.Text)) {
      token.Kind = TTokenKind::tkKeyword;
      std::transform(token.Text.begin(), token.Text.end(), token.Text.begin(), Upper);
    }
    if (token.Kind == TTokenKind::tkIdentifier && !AllowIdentifiers)
      token.Kind = TTokenKind::tkUnknown;
    if (OnToken) OnToken(*this, token);
  } while (token_kind_ != TTokenKind::tkEndOfText);
}

// Past the end there is nothing to append: the NUL the text reads as there is not part of it.
void TScanner::AppendChar() {
  if (!AtEnd()) *token_text_ += Peek();
  ReadChar();
}

void TScanner::NextToken() {
  state_ = State::Start;
  token_text_->clear();
  comment_match_ = 0;
  if (AtEnd()) {
    RecordStart();
    token_kind_ = TTokenKind::tkEndOfText;
    return;
  }
  // The two commonest tokens of SQL text, taken without walking the states.
  char c = Peek();
  if (symbol_starts_[static_cast<unsigned char>(c)]) {
    RecordStart();
    token_text_->push_back(c);
    ReadChar();
    token_kind_ = TTokenKind::tkSymbol;
    return;
  }
  if (IsLetter(c)) {
    RecordStart();
    AppendWhile(IsWordChar);
    token_kind_ = TTokenKind::tkIdentifier;
    return;
  }
  // Every rule either consumes a character or finishes the token, so this ends.
  while (!Step(Peek())) {
  }
}

bool TScanner::StepStart(char c) {
  if (AtEnd()) {
    RecordStart();
    return Finish(TTokenKind::tkEndOfText);
  }
  auto go = [&](State next, bool keep) {
    RecordStart();
    keep ? AppendChar() : ReadChar();
    state_ = next;
    return false;
  };
  if (c == '"') return go(State::DoubleQuote, false);
  if (c == '$') return go(State::Dollar, true);
  if (c == '\'') return go(State::Quote, false);
  if (c == '0') return go(State::Zero, true);
  if (IsDigit(c)) {
    RecordStart();  // Digits takes the whole run, this digit included
    state_ = State::Digits;
    return false;
  }
  if (IsLetter(c)) {
    RecordStart();
    AppendWhile(IsWordChar);
    return Finish(TTokenKind::tkIdentifier);
  }
  if (IsDelimiter(c)) {
    RecordStart();
    token_text_->push_back(c);
    ReadChar();
    return Finish(TTokenKind::tkSymbol);
  }
  if (!CommentStart.empty() && c == CommentStart[0]) {
    RecordStart();
    comment_match_ = 1;
    ReadChar();
    state_ = State::Comment;
    return false;
  }
  if (IsBlank(c)) {
    ReadChar();
    return false;
  }
  RecordStart();
  AppendChar();
  return Finish(TTokenKind::tkUnknown);
}

bool TScanner::StepComment(char c) {
  if (comment_match_ < CommentStart.size()) {
    if (!AtEnd() && c == CommentStart[comment_match_]) {
      ++comment_match_;
      ReadChar();
      return false;
    }
    if (comment_match_ == 1 && (IsDelimiter(c) || IsBlank(c))) {
      token_text_->assign(1, CommentStart[0]);
      return Finish(TTokenKind::tkSymbol);
    }
    AppendChar();
    return Finish(TTokenKind::tkUnknown);
  }
  AppendWhile([](char x) { return x != '\n' && x != '\r'; });
  // A comment on the last line ends with the text.
  ReadChar();
  *token_text_ = TrimSpaces(*token_text_);
  return Finish(TTokenKind::tkComment);
}

// The runs a state consumes whole are taken in one piece; the rules are those of one character
// at a time.
bool TScanner::Step(char c) {
  switch (state_) {
    case State::Start:
      return StepStart(c);
    case State::Word:
      AppendWhile(IsWordChar);
      return Finish(TTokenKind::tkIdentifier);
    case State::Digits:
      AppendWhile(IsDigit);
      if (Peek() != '.') return Finish(TTokenKind::tkInteger);
      AppendChar();
      state_ = State::Fraction;
      return false;
    case State::Fraction:
      AppendWhile(IsDigit);
      return Finish(TTokenKind::tkReal);
    case State::Zero:
      if (c == '.') return AppendChar(), state_ = State::Fraction, false;
      if (IsDigit(c)) return AppendChar(), state_ = State::Digits, false;
      if (c == 'X' || c == 'x') {
        AppendChar();
        token_text_->clear();
        state_ = State::HexDigits;
        return false;
      }
      return Finish(TTokenKind::tkInteger);
    case State::HexDigits:
      AppendWhile([](char x) { return IsDigit(x) || IsHexLetter(x); });
      if (IsLetter(Peek())) return AppendChar(), Finish(TTokenKind::tkUnknown);
      return Finish(TTokenKind::tkHexNumber);
    case State::Dollar:
      if (IsDigit(c) || IsHexLetter(c)) {
        token_text_->clear();
        AppendChar();
        state_ = State::HexDigits;
        return false;
      }
      if (IsDelimiter('$')) return Finish(TTokenKind::tkSymbol);
      return AppendChar(), Finish(TTokenKind::tkUnknown);
    case State::Quote:
      return StepQuote('\'');
    case State::DoubleQuote:
      return StepQuote('"');
    case State::Comment:
      return StepComment(c);
  }
  return Finish(TTokenKind::tkUnknown);
}

// Only a single quote has an escape: two in a row stand for one and both stay in the text.
bool TScanner::StepQuote(char quote) {
  AppendWhile([quote](char x) { return x != quote && x != '\0'; });
  if (Peek() == '\0') return Finish(TTokenKind::tkUnknown);
  if (quote == '\'' && Peek(1) == '\'') return AppendChar(), AppendChar(), false;
  ReadChar();
  return Finish(TTokenKind::tkString);
}

}  // namespace qv
