// A character-level tokenizer: identifiers, keywords, numbers, quoted strings, one-character
// symbols and line comments. Every character of the text lands in some token when the blanks are
// delimiters, so a caller can rebuild the text from the token list.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qv {

enum class TTokenKind : uint8_t {
  tkComment,
  tkEndOfText,
  tkUnknown,
  tkHexNumber,
  tkIdentifier,
  tkInteger,
  tkKeyword,
  tkReal,
  tkSymbol,
  tkString
};

// The kind's name as the code spells it ("tkKeyword").
const char* TokenKindName(TTokenKind kind);

struct TToken {
  TTokenKind Kind = TTokenKind::tkEndOfText;
  std::string Text;
  int32_t Line = 1;
  int32_t Position = 1;
};

// A string list that keeps itself sorted when asked to, ignoring duplicates (compared without
// regard to ASCII case), and that takes over an already sorted list without sorting it again.
class TMyStringList {
 public:
  TMyStringList() = default;
  TMyStringList(std::initializer_list<std::string> strings);
  virtual ~TMyStringList() = default;

  // Appends, or inserts at the sorted place while Sorted (a duplicate is dropped); returns the
  // index of the string, or -1 when it was dropped.
  int Add(const std::string& s);
  void Clear() { strings_.clear(); }
  int Count() const { return static_cast<int>(strings_.size()); }
  const std::string& Strings(int index) const { return strings_.at(static_cast<size_t>(index)); }
  const std::vector<std::string>& Items() const { return strings_; }

  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);

  virtual void Assign(const TMyStringList& source);
  virtual void Sort();

  bool SortSuppressed = false;

 private:
  int Find(const std::string& s, bool& found) const;

  std::vector<std::string> strings_;
  bool sorted_ = false;
};

class TScanner {
 public:
  using TTokenEvent = std::function<void(TScanner& sender, TToken& token)>;

  TScanner(std::string text, std::string_view delimiters, const TMyStringList& keywords);
  virtual ~TScanner() = default;
  TScanner(const TScanner&) = delete;
  TScanner& operator=(const TScanner&) = delete;

  virtual bool IsKeyword(const std::string& word) const;
  virtual void SetKeywords(const TMyStringList& keywords);
  virtual void Scan();

  int TokenCount() const { return static_cast<int>(tokens_.size()); }
  // Null when the index is out of range.
  const TToken* Tokens(int index) const {
    return index >= 0 && index < TokenCount() ? &tokens_[static_cast<size_t>(index)] : nullptr;
  }
  const std::string& Text() const { return text_; }
  const TMyStringList& Keywords() const { return keywords_; }

  bool AllowIdentifiers = true;
  bool CaseSensitive = false;
  std::string CommentStart;
  TTokenEvent OnToken;

 protected:
  void SetDelimiters(std::string_view delimiters);

 private:
  enum class State : uint8_t {
    Start,
    Word,
    Digits,
    Fraction,
    Zero,
    HexDigits,
    Dollar,
    Quote,
    DoubleQuote,
    Comment
  };

  void NextToken();
  bool Step(char c);
  bool StepStart(char c);
  bool StepComment(char c);
  bool StepQuote(char quote);
  bool AtEnd() const { return position_ > static_cast<int64_t>(text_.size()); }
  // The character `offset` after the current one; NUL beyond the text.
  char Peek(int64_t offset = 0) const {
    int64_t i = position_ - 1 + offset;
    return i >= 0 && i < static_cast<int64_t>(text_.size()) ? text_[static_cast<size_t>(i)] : '\0';
  }
  // Consumes the longest run of characters that `accept`s.
  template <typename Accept>
  void AppendWhile(Accept accept) {
    if (AtEnd()) return;
    size_t from = static_cast<size_t>(position_ - 1);
    size_t to = from;
    while (to < text_.size() && accept(text_[to])) ++to;
    token_text_->append(text_, from, to - from);
    position_ += static_cast<int64_t>(to - from);
  }
  void ReadChar() { ++position_; }
  void AppendChar();
  void RecordStart() {
    token_line_ = current_line_;
    token_position_ = static_cast<int32_t>(position_);
  }
  bool Finish(TTokenKind kind) {
    token_kind_ = kind;
    return true;
  }
  bool IsDelimiter(char c) const { return delimiters_[static_cast<unsigned char>(c)]; }

  std::vector<TToken> tokens_;
  State state_ = State::Start;
  std::string* token_text_ = nullptr;  // text of the token being recognised, in the list
  TTokenKind token_kind_ = TTokenKind::tkEndOfText;
  int32_t token_line_ = 1;
  int32_t token_position_ = 1;
  std::bitset<256> delimiters_;
  std::bitset<256> symbol_starts_;  // the delimiters that always make a one-character symbol
  TMyStringList keywords_;
  struct NoCaseHash {
    size_t operator()(const std::string& s) const;
  };
  struct NoCaseEqual {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  std::unordered_set<std::string, NoCaseHash, NoCaseEqual> keyword_set_;
  // Per length (the last one: that length or more), the upper-cased first and last characters
  // of the keywords.
  struct KeywordShape {
    bool any = false;
    std::bitset<256> first;
    std::bitset<256> last;
  };
  static constexpr size_t kShapeLengths = 64;
  std::vector<KeywordShape> keyword_shapes_;
  size_t comment_match_ = 0;
  int32_t current_line_ = 1;
  int64_t position_ = 1;
  std::string text_;
};

}  // namespace qv
